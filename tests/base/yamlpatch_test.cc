// The YAML patcher: what each operation rewrites, and that every byte it
// does not change stays as written.
#include "base/yamlpatch.h"

#include "base/yaml.h"

#include <gtest/gtest.h>

namespace zolva::yaml {
namespace {

// The patch cases share this text, and its layout matters: replicas comes last and ends in a line
// break, so a key added at the root is expected as plain text after it. "empty" holds an empty
// flow mapping while "nothing" holds no value at all, two cases that are rewritten differently.
constexpr char kValues[] =
    "# Values for the chart.\n"
    "image:\n"
    "  # where it comes from\n"
    "  registry: docker.io   # upstream\n"
    "  repository: 'bitnami/nginx'\n"
    "  tag: \"1.25\"\n"
    "\n"
    "sidecars:\n"
    "  - name: a\n"
    "  - name: b\n"
    "flow: {x: 1}\n"
    "empty: {}\n"
    "nothing:\n"
    "replicas: 3\n";

// Swaps the first occurrence only, so the text looked for must be unique up to there. A miss gives
// "(not found)" instead of the unchanged text, so a mistyped expectation fails rather than passing
// for a patch that did nothing.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  size_t at = text.find(from);
  return at == std::string::npos ? "(not found)" : text.replace(at, from.size(), to);
}

TEST(YAMLPatch, EachOperationChangesOnlyItsBytes) {
  const std::string v = kValues;
  struct Case {
    const char* what;
    // In these initializers a list of pairs that each start with a string becomes a JSON object,
    // and other lists become arrays: {{"name", "c"}} is an object, {1, 2} an array.
    std::vector<PatchOperation> ops;
    // The whole text, so that a byte altered anywhere else fails the case too.
    std::string want;
  } cases[] = {
      {"a plain value, its comment kept", {{"replace", "/image/registry", "r.example"}},
       replaced(v, "docker.io", "r.example")},
      {"quoting kept", {{"replace", "/image/repository", "o/nginx"}, {"replace", "/image/tag", "2.0"}},
       replaced(replaced(v, "'bitnami/nginx'", "'o/nginx'"), "\"1.25\"", "\"2.0\"")},
      {"a plain value that needs quotes", {{"replace", "/replicas", "yes"}}, replaced(v, "replicas: 3", "replicas: \"yes\"")},
      {"a number", {{"replace", "/replicas", 5}}, replaced(v, "replicas: 3", "replicas: 5")},
      {"a new key after its siblings, indented like them", {{"add", "/image/digest", "sha256:ab"}},
       replaced(v, "  tag: \"1.25\"\n", "  tag: \"1.25\"\n  digest: sha256:ab\n")},
      {"add on an existing key replaces it", {{"add", "/image/tag", "3"}}, replaced(v, "\"1.25\"", "\"3\"")},
      {"a nested mapping in block style", {{"add", "/extra", {{"a", {{"b", "c"}}}, {"d", {1, 2}}}}},
       v + "extra:\n  a:\n    b: c\n  d:\n    - 1\n    - 2\n"},
      {"a sequence item appended and one inserted",
       {{"add", "/sidecars/-", {{"name", "c"}}}, {"add", "/sidecars/0", "z"}},
       replaced(replaced(v, "  - name: b\n", "  - name: b\n  - name: c\n"), "  - name: a\n", "  - z\n  - name: a\n")},
      {"a flow mapping stays flow", {{"add", "/flow/y", "two words"}}, replaced(v, "{x: 1}", "{x: 1, y: two words}")},
      {"an empty mapping becomes a block", {{"add", "/empty/k", "v"}}, replaced(v, "empty: {}\n", "empty:\n  k: v\n")},
      {"a key with no value gains one", {{"replace", "/nothing", "x"}}, replaced(v, "nothing:\n", "nothing: x\n")},
      {"an escaped key", {{"add", "/a~1b~0c", 1}}, v + "a/b~c: 1\n"},
  };
  for (const Case& c : cases) {
    // Each case patches the original text again; only the operations within one case build on each
    // other.
    Result<std::string> out = ApplyPatch(v, c.ops);
    ASSERT_TRUE(out.ok()) << c.what << ": " << out.error().Message();
    EXPECT_EQ(*out, c.want) << c.what;
    // Also guards the expectation itself, which could match byte for byte and still not be YAML.
    EXPECT_TRUE(ParseDocument(*out).ok()) << c.what << ":\n" << *out;
  }
}

TEST(YAMLPatch, BlockScalarsSequenceItemsAndAliases) {
  // The header and both body lines of the block scalar go, and the next key keeps its own line.
  Result<std::string> literal = ApplyPatch("notes: |\n  line one\n  line two\nafter: 1\n", {{"replace", "/notes", "short"}});
  ASSERT_TRUE(literal.ok()) << literal.error().Message();
  EXPECT_EQ(*literal, "notes: short\nafter: 1\n");

  // The new key lines up with "b", two columns in, and lands before the dash of the next item.
  Result<std::string> item = ApplyPatch("list:\n- a: 1\n  b: 2\n- c: 3\n", {{"add", "/list/0/z", true}});
  ASSERT_TRUE(item.ok()) << item.error().Message();
  EXPECT_EQ(*item, "list:\n- a: 1\n  b: 2\n  z: true\n- c: 3\n");

  // The mapping behind the alias also belongs to "base", so a key added through "use" would show
  // up in both.
  Result<std::string> alias = ApplyPatch("base: &b {x: 1}\nuse: *b\n", {{"add", "/use/y", 2}});
  ASSERT_FALSE(alias.ok());
  EXPECT_EQ(alias.error().Message(), "path /use/y goes through an alias");

  // A key a merge key brings in is replaced by a key of the mapping's own,
  // which wins; the anchored mapping, which others merge too, is left.
  const std::string merged = "d: &d {registry: docker.io, sub: {x: 1}}\nimage:\n  <<: *d\n  tag: \"1\"\n";
  Result<std::string> own = ApplyPatch(merged, {{"replace", "/image/registry", "r.example"}});
  ASSERT_TRUE(own.ok()) << own.error().Message();
  EXPECT_EQ(*own, "d: &d {registry: docker.io, sub: {x: 1}}\nimage:\n  <<: *d\n  tag: \"1\"\n  registry: r.example\n");
  // Unlike registry above, the merged key here is a step on the way and not the target: x lives
  // inside the mapping that "d" holds.
  Result<std::string> through = ApplyPatch(merged, {{"replace", "/image/sub/x", 2}});
  ASSERT_FALSE(through.ok());
  EXPECT_EQ(through.error().Message(), "path /image/sub/x goes through a merge key");
}

TEST(YAMLPatch, EmptyDocumentsAndRefusals) {
  Result<std::string> root = ApplyPatch("{}\n", {{"add", "/image", {{"registry", "r"}, {"repository", "o/x"}}}});
  ASSERT_TRUE(root.ok()) << root.error().Message();
  EXPECT_EQ(*root, "image:\n  registry: r\n  repository: o/x\n");
  // An empty pointer names the whole document, so this add supplies the root that an empty text
  // lacks.
  Result<std::string> whole = ApplyPatch("", {{"add", "", {{"a", 1}}}});
  ASSERT_TRUE(whole.ok()) << whole.error().Message();
  EXPECT_EQ(*whole, "a: 1\n");

  struct Case {
    PatchOperation op;
    std::string message;
  } cases[] = {
      {{"replace", "/image/missing", "x"}, "path /image/missing does not exist"},
      {{"add", "/nope/deeper", "x"}, "path /nope/deeper does not exist"},
      {{"add", "/replicas/x", "x"}, "path /replicas/x does not exist: \"x\" is a scalar"},
      {{"add", "/sidecars/7", "x"}, "path /sidecars/7 does not exist: index 7 is out of range"},
      {{"remove", "/replicas", nullptr}, "unsupported patch operation \"remove\""},
      {{"add", "replicas", 1}, "invalid JSON pointer \"replicas\": it must begin with \"/\""},
      {{"add", "/a~2", 1}, "invalid JSON pointer \"/a~2\": \"~\" must be followed by 0 or 1"},
  };
  for (const Case& c : cases) {
    // Add creates the last step of a path only: /extra works above, while /nope/deeper fails for
    // want of its parent.
    Result<std::string> out = ApplyPatch(kValues, {c.op});
    ASSERT_FALSE(out.ok()) << c.op.Path;
    EXPECT_EQ(out.error().Message(), c.message);
  }
}

TEST(YAMLPatch, BlockTextAtAnIndentReadsBackAsTheValue) {
  // nlohmann::json keeps object keys sorted, so "a" is written before "b" despite the order here.
  nlohmann::json v = {{"b", {{"list", {{{"k", "1.0"}, {"m", true}}, "yes"}}, {"x", nullptr}}}, {"a", "plain"}, {"e", nlohmann::json::object()}};
  // With an indent of 4 the dash stands at column 8 and is padded so that "k" and "m" both start
  // at column 12; the scalar item needs no padding. The strings "1.0" and "yes" are quoted, since
  // plain they could read as a number and a boolean.
  std::string text = BlockText(v, 4);
  EXPECT_EQ(text,
            "a: plain\n"
            "b:\n"
            "    list:\n"
            "        -   k: \"1.0\"\n"
            "            m: true\n"
            "        - \"yes\"\n"
            "    x: null\n"
            "e: {}\n");
  EXPECT_TRUE(ParseDocument(text).ok()) << text;
  // Block style has no spelling for a mapping without keys, so the braces stay even at the root.
  EXPECT_EQ(BlockText(nlohmann::json::object(), 4), "{}\n");
}

}  // namespace
}  // namespace zolva::yaml

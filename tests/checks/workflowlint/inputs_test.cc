// Job inputs: destinations, sources, git and dataplane rules, collections
// and shared destinations.
#include <string>

#include <gtest/gtest.h>

#include "checks/workflowlint/inputs.h"
#include "lint_test_support.h"

namespace zolva::workflowlint::testing {
namespace {

// Lints small JSON workflows whose job "use" declares inputs, and compares the refusals with the
// expected location, rule and message. The helpers build the JSON: git and tree each write one
// input, and withInputs wraps a comma-separated list of them in a complete document. A table
// covers refs, repositories, tree destinations, collections, overlaps and dataplane sources, and
// the later tests cover root and escaping paths and call the single validators directly. This
// constant is the full 40-digit commit that git uses unless a test gives another ref.
const std::string kSHA = "0123456789abcdef0123456789abcdef01234567";

// Arguments are pasted into the JSON without escaping, so they must already be valid inside a JSON
// string. An empty ref is replaced by kSHA, which means this helper can't produce an input with an
// empty ref. The extra text lands after the closing quote of ref, still inside the git object, so
// it must begin with a comma, as in the row that adds subdir and paths.
std::string git(std::string_view path, std::string_view repo = "https://github.com/org/repo",
                std::string_view ref = "", std::string_view extra = "") {
  return std::string(R"({"path":")") + std::string(path) + R"(","git":{"repo":")" +
         std::string(repo) + R"(","ref":")" + std::string(ref.empty() ? kSHA : ref) + "\"" +
         std::string(extra) + "}}";
}

// A consuming job "use" with the given inputs and a producer "gen" that
// declares the output "out".
std::string withInputs(const std::string& inputs) {
  // The producer must exist and be listed in needs for a tree source of "gen.out" to have
  // something to refer to. An input's position in the list becomes its index in expected
  // locations, so the second is jobs.use.inputs[1].
  return R"({"jobs":{"gen":{"outputs":{"out":{"path":"out"}},"steps":[{"cmd":["x"]}]},)"
         R"("use":{"needs":["gen"],"steps":[{"cmd":["x"]}],"inputs":[)" +
         inputs + "]}}}";
}

// An empty collection leaves the key out altogether, which makes a plain tree input. The path
// isn't escaped: a test that wants one backslash in the decoded path writes four in an ordinary
// C++ literal, which become two in the JSON.
std::string tree(std::string_view path, std::string_view collection = "") {
  std::string s = std::string(R"({"path":")") + std::string(path) + R"(","tree":"gen.out")";
  if (!collection.empty()) s += std::string(R"(,"collectionPath":")") + std::string(collection) + "\"";
  return s + "}";
}

// Shared by three ways to break the rule: a member too deep, a member that isn't a tree, and a
// collection path that isn't clean.
const char kCollectionMessage[] =
    "collection members must be tree inputs immediately beneath a clean collection path outside .git";
const char kTreePathMessage[] = "tree input path must be a clean workspace-relative directory outside .git";
const char kOwnPathFix[] = "give each input its own `path:`";

// A case holds a label, the workflow text, the expected refusals and the expected fix texts. Empty
// lists for both mean that the workflow must pass.
class InputRulesTest : public ::testing::TestWithParam<LintCase> {};
TEST_P(InputRulesTest, Refusals) { ExpectCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Inputs, InputRulesTest,
    ::testing::Values(
        LintCase{"pinned GitHub commit with a port",
                 withInputs(git("vendor/lib", "https://github.com:443/org/repo")), {}, {}},
        LintCase{"scheme compares without case", withInputs(git("v", "HTTPS://github.com/o/r")), {}, {}},
        LintCase{"mutable refs",
                 withInputs(git("a", "https://github.com/o/r", "main") + "," +
                            git("b", "https://github.com/o/r", kSHA.substr(1)) + "," +
                            git("c", "https://github.com/o/r", "g" + kSHA.substr(1))),
                 {{"jobs.use.inputs[0].git.ref", "mutable_ref",
                   "git ref \"main\" must be a full 40-character commit SHA, resolved before lowering"},
                  {"jobs.use.inputs[1].git.ref", "mutable_ref",
                   "git ref \"" + kSHA.substr(1) +
                       "\" must be a full 40-character commit SHA, resolved before lowering"},
                  {"jobs.use.inputs[2].git.ref", "mutable_ref",
                   "git ref \"g" + kSHA.substr(1) +
                       "\" must be a full 40-character commit SHA, resolved before lowering"}},
                 {}},
        LintCase{"repos off GitHub's https host",
                 withInputs(git("a", "ssh://github.com/o/r") + "," + git("b", "http://github.com/o/r") +
                            "," + git("c", "https://GitHub.com/o/r") + "," +
                            git("d", "https://github.com@evil.example/o/r") + "," +
                            git("e", "https://github.com:x/o/r") + "," + git("f", "github.com/o/r")),
                 {{"jobs.use.inputs[0].git.repo", "non_github_repo",
                   "git repo \"ssh://github.com/o/r\" must be a github.com https URL"},
                  {"jobs.use.inputs[1].git.repo", "non_github_repo",
                   "git repo \"http://github.com/o/r\" must be a github.com https URL"},
                  {"jobs.use.inputs[2].git.repo", "non_github_repo",
                   "git repo \"https://GitHub.com/o/r\" must be a github.com https URL"},
                  {"jobs.use.inputs[3].git.repo", "non_github_repo",
                   "git repo \"https://github.com@evil.example/o/r\" must be a github.com https URL"},
                  {"jobs.use.inputs[4].git.repo", "non_github_repo",
                   "git repo \"https://github.com:x/o/r\" must be a github.com https URL"},
                  {"jobs.use.inputs[5].git.repo", "non_github_repo",
                   "git repo \"github.com/o/r\" must be a github.com https URL"}},
                 {}},
        LintCase{"scoped fetches and a missing repo",
                 withInputs(git("a", "", "", R"(,"subdir":"x","paths":["y"])")),
                 {{"jobs.use.inputs[0].git.subdir", "git_subdir",
                   "subdir-scoped git fetches are not supported by the microvm executor"},
                  {"jobs.use.inputs[0].git.paths", "git_paths",
                   "paths-scoped git fetches are not supported by the microvm executor"},
                  {"jobs.use.inputs[0].git.repo", "missing_repo", "git input has no repo"}},
                 {"remove `subdir:`; the whole repository is fetched",
                  "remove `paths:`; the whole repository is fetched"}},
        LintCase{"no source, after the path refusals",
                 withInputs(R"({"path":"."})"),
                 {{"jobs.use.inputs[0].path", "input_path_root",
                   "input path \".\" resolves to the workspace root, which the change under test "
                   "occupies; declared inputs mount strictly under it"},
                  {"jobs.use.inputs[0]", "missing_input_source", "input has no source"}},
                 {"give the input a `git:` or `dataplane:` source"}},
        LintCase{"unclean tree destinations",
                 withInputs(tree(".git/hooks") + "," + tree("a//b") + "," + tree("c/") + "," +
                            tree("d\\\\e") + "," + tree("src/.git")),
                 {{"jobs.use.inputs[0].path", "tree_input", kTreePathMessage},
                  {"jobs.use.inputs[1].path", "tree_input", kTreePathMessage},
                  {"jobs.use.inputs[2].path", "tree_input", kTreePathMessage},
                  {"jobs.use.inputs[3].path", "tree_input", kTreePathMessage}},
                 {kTreeFix}},
        LintCase{"one collection", withInputs(tree("deps/a", "deps") + "," + tree("deps/b", "deps") + "," +
                                              tree("deps/c", "deps")),
                 {}, {}},
        LintCase{"members not directly beneath, or not trees",
                 withInputs(tree("deps/x/y", "deps") + "," +
                            R"({"path":"deps/g","collectionPath":"deps","git":{"repo":"https://github.com/o/r","ref":")" +
                            kSHA + R"("}})" + "," + tree("d2/a", "./d2")),
                 {{"jobs.use.inputs[0].collectionPath", "tree_input", kCollectionMessage},
                  {"jobs.use.inputs[1].collectionPath", "tree_input", kCollectionMessage},
                  {"jobs.use.inputs[2].collectionPath", "tree_input", kCollectionMessage}},
                 {kTreeFix}},
        LintCase{"nesting with a non-git input",
                 withInputs(tree("out") + "," + git("out/sub")),
                 {{"jobs.use.inputs[1].path", "input_path_overlap",
                   "inputs[1] at \"out/sub\" nests with inputs[0] at \"out\"; a non-git input must "
                   "not share a destination subtree with another input"}},
                 {kOwnPathFix}},
        LintCase{"git inputs may nest", withInputs(git("out") + "," + git("out/sub")), {}, {}},
        LintCase{"git inputs may not share a destination",
                 withInputs(git("out") + "," + git("./out")),
                 {{"jobs.use.inputs[1].path", "duplicate_input_path",
                   "inputs[0] and inputs[1] both unpack into \"./out\"; the later one would silently "
                   "overlay the earlier"}},
                 {kOwnPathFix}},
        LintCase{"dataplane sources and revisions",
                 withInputs(std::string(R"({"path":"d0","dataplane":{"source":"Prod","revision":"r1"}},)") +
                            R"({"path":"d1","dataplane":{"revision":"a\tb"}},)" +
                            R"({"path":"d2","dataplane":{"source":"prod-eu","revision":"${{ x }}"}},)" +
                            R"({"path":"d3","dataplane":{"source":"10.0.0.1:80"}})"),
                 {{"jobs.use.inputs[0].dataplane.source", "dataplane_source",
                   "dataplane source \"Prod\" must be a logical source name (lowercase letters, "
                   "digits, and hyphens, starting with a letter, at most 63 characters), not an endpoint"},
                  {"jobs.use.inputs[1].dataplane.source", "dataplane_source", "dataplane input has no source"},
                  {"jobs.use.inputs[1].dataplane.revision", "dataplane_revision",
                   "dataplane revision must be at most 1024 bytes and contain no control characters"},
                  {"jobs.use.inputs[2].dataplane.revision", "interpolation",
                   "${{ }} interpolation is not part of the workflow contract"},
                  {"jobs.use.inputs[3].dataplane.source", "dataplane_source",
                   "dataplane source \"10.0.0.1:80\" must be a logical source name (lowercase "
                   "letters, digits, and hyphens, starting with a letter, at most 63 characters), "
                   "not an endpoint"},
                  {"jobs.use.inputs[3].dataplane.revision", "dataplane_revision",
                   "dataplane input has no revision"}},
                 {"write the value literally; the contract has no expression language"}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Separates two refusals that both depend on the cleaned path: one leaves the workspace, the other
// lands exactly on its root. The full list is compared, so a path must give one refusal and no
// second one.
TEST(InputRulesTest, DestinationsOutsideOrAtTheRoot) {
  // "a/../.." goes down one level and up two, so it cleans to ".." and escapes, even though it
  // starts with an ordinary name.
  for (const char* path : {"..", "../x", "a/../.."}) {
    EXPECT_EQ(Lint(withInputs(git(path))),
              (std::vector<Want>{{"jobs.use.inputs[0].path", "input_path_escape",
                                  "input path \"" + std::string(path) + "\" escapes the workspace"}}));
  }
  // All four reduce to the root: the empty path counts as ".", and "a/.." cancels itself out. The
  // message quotes the path as written, not its cleaned form.
  for (const char* path : {"", ".", "/", "a/.."}) {
    EXPECT_EQ(Lint(withInputs(git(path))),
              (std::vector<Want>{{"jobs.use.inputs[0].path", "input_path_root",
                                  "input path \"" + std::string(path) +
                                      "\" resolves to the workspace root, which the change under "
                                      "test occupies; declared inputs mount strictly under it"}}));
  }
  // A leading slash is no refusal in itself. The path is taken relative to the workspace, which is
  // also why "/" above means the workspace root and not an escape.
  EXPECT_TRUE(Lint(withInputs(git("/abs"))).empty());
}

// Calls the validators without a workflow around them, which pins their exact limits.
TEST(InputTestsTest, DataplaneNamesRevisionsAndCommits) {
  EXPECT_TRUE(ValidDataplaneSource("a"));
  // A hyphen may end a source name; only the first character has to be a letter.
  EXPECT_TRUE(ValidDataplaneSource("big-"));
  // 63 characters is the longest name accepted, and 64 is the first length refused.
  EXPECT_TRUE(ValidDataplaneSource(std::string(63, 'a')));
  EXPECT_FALSE(ValidDataplaneSource(std::string(64, 'a')));
  EXPECT_FALSE(ValidDataplaneSource("9lives"));
  EXPECT_FALSE(ValidDataplaneSource(""));

  // The revision limit is inclusive: 1024 bytes pass and 1025 fail.
  EXPECT_TRUE(ValidDataplaneRevision(std::string(1024, 'r')));
  EXPECT_FALSE(ValidDataplaneRevision(std::string(1025, 'r')));
  // DEL, 0x7f, counts as a control character although it lies above the printable ASCII range and
  // not below it.
  EXPECT_FALSE(ValidDataplaneRevision("a\x7f"));
  EXPECT_TRUE(ValidDataplaneRevision("caf\u00e9 \u0085"));  // controls above U+007F pass
  EXPECT_TRUE(ValidDataplaneRevision("\xff"));             // invalid bytes read as U+FFFD

  // Hex digits of either case are accepted, even mixed, as long as there are exactly 40. The next
  // line drops the final digit, and the remaining 39 are refused.
  EXPECT_TRUE(IsCommitSHA("ABCDEF0123456789abcdef0123456789ABCDEF01"));
  EXPECT_FALSE(IsCommitSHA("ABCDEF0123456789abcdef0123456789ABCDEF0"));
  EXPECT_FALSE(IsCommitSHA(""));
}

}  // namespace
}  // namespace zolva::workflowlint::testing

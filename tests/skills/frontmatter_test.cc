// SKILL.md front matter: splitting, decoding with positioned and sanitised
// errors, the typed decoding layer beneath it, and the validation rules.
#include <gtest/gtest.h>

#include "base/yaml.h"
#include "base/yaml_decode.h"
#include "skills/skillspec/frontmatter.h"

namespace zolva::skillspec {
namespace {

// Both parse helpers record a mismatch with a non-fatal EXPECT and carry on. Here an unexpected
// error yields an empty Frontmatter, so the caller's field checks still run, with the parse
// message already logged.
Frontmatter mustParse(std::string_view text) {
  Result<Frontmatter> fm = ParseFrontmatter(text);
  EXPECT_TRUE(fm.ok()) << fm.error().Message();
  return fm.ok() ? *fm : Frontmatter{};
}

// The counterpart for input that must be refused. If the text parses after all, the result is an
// empty string, which cannot match the message a caller expects.
std::string parseError(std::string_view text) {
  Result<Frontmatter> fm = ParseFrontmatter(text);
  EXPECT_FALSE(fm.ok()) << text;
  return fm.ok() ? "" : fm.error().Message();
}

// The opening --- has to be the very first bytes: a byte order mark, a space or a blank line ahead
// of it is enough for a refusal.
TEST(Frontmatter, Delimiters) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"\xEF\xBB\xBF---\nname: a\n---\n", "SKILL.md: frontmatter must begin with ---"},
      {" ---\nname: a\n---\n", "SKILL.md: frontmatter must begin with ---"},
      {"\n---\nname: a\n---\n", "SKILL.md: frontmatter must begin with ---"},
      {"--", "SKILL.md: frontmatter must begin with ---"},
      {"---\nname: a\n", "SKILL.md: frontmatter closing --- not found"},
      // The opening line's line feed is consumed, so an immediate closing
      // line has no line feed before it.
      {"---\n---\n", "SKILL.md: frontmatter closing --- not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(parseError(c.text), c.error) << c.text;

  // The blank line supplies the line feed that must precede the closing ---, so this parses where
  // "---\n---\n" does not. Missing fields are no parse error; they come back empty.
  Frontmatter empty = mustParse("---\n\n---\nbody");
  EXPECT_TRUE(empty.Name.empty() && empty.Description.empty());
  // With CRLF line endings the carriage return must not end up in the value.
  EXPECT_EQ(mustParse("---\r\nname: a\r\ndescription: d\r\n---\r\n").Name, "a");
  // The closing line is recognised by its first three dashes: a fourth dash or trailing text still
  // closes the block, and the last line feed may be missing.
  EXPECT_EQ(mustParse("---\nname: a\n----").Name, "a");
  EXPECT_EQ(mustParse("---\nname: a\n--- end\n").Name, "a");
  EXPECT_EQ(mustParse("---name: a\n---").Name, "a");  // front matter on the opening line
}

TEST(Frontmatter, DecodesFieldsAndIgnoresOthers) {
  // "Name" follows "name" and differs from it in case alone, so a case-insensitive match would
  // show up as a wrong value or an error.
  Frontmatter fm = mustParse(
      "---\nname: lint\ndescription: d\nlicense: MIT\ncompatibility: any\nName: other\nextra: [1]\n"
      "metadata:\n  owner: me\n  level: 3\n  tags: [a, b]\nallowed-tools: Read Write\n---\n");
  EXPECT_EQ(fm.Name, "lint");
  EXPECT_EQ(fm.License, "MIT");
  EXPECT_EQ(fm.Compatibility, "any");
  // ASSERT rather than EXPECT, because the next lines dereference Metadata.
  ASSERT_TRUE(fm.Metadata);
  EXPECT_EQ(fm.Metadata->at("owner"), "me");
  // Metadata values keep their YAML types: level is the number 3, not the string "3", and tags
  // stays a list.
  EXPECT_EQ(fm.Metadata->at("level"), 3);
  EXPECT_EQ(fm.Metadata->at("tags").dump(), R"(["a","b"])");
  // The scalar form is split at the space into two patterns, which String() joins with a comma and
  // a space.
  EXPECT_EQ(fm.AllowedTools.String(), "Read, Write");
  EXPECT_TRUE(mustParse("---\nName: x\n---\n").Name.empty());
}

TEST(Frontmatter, YAMLProblemsCiteSKILLmdLinesAndAreEscaped) {
  // A list top level is a decoding error; the line is shifted by the
  // opening line.
  EXPECT_EQ(parseError("---\n- a\n---\n"),
            "SKILL.md: invalid YAML frontmatter: yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into mapping");
  // Several field problems, one per line, each escaped.
  EXPECT_EQ(parseError("---\nname: [x]\ndescription: d\nmetadata: \"\\e[31m\\u202E\"\n---\n"),
            "SKILL.md: invalid YAML frontmatter: yaml: unmarshal errors:\n"
            "  line 2: cannot unmarshal !!seq into string\n"
            "  line 4: cannot unmarshal !!str `\\x1b[31m\\u202e` into map[string]any");
  // A syntax error from the reader.
  std::string syntax = parseError("---\nname: a\ndescription: \"open\n---\n");
  // rfind with position 0 is a starts-with test. It pins the wrapper's prefix and leaves the
  // reader's own wording open.
  EXPECT_EQ(syntax.rfind("SKILL.md: invalid YAML frontmatter: yaml: line ", 0), 0u) << syntax;
}

TEST(Frontmatter, ShiftLinesAndSanitize) {
  EXPECT_EQ(shiftLines("line 2: x; baseline 2; line 10x; line 3", 1), "line 3: x; baseline 2; line 10x; line 4");
  // Twenty nines do not fit in 64 bits, so the number is left as it stands instead of wrapping.
  EXPECT_EQ(shiftLines("line 99999999999999999999", 1), "line 99999999999999999999");
  EXPECT_EQ(shiftLines("line 2", 0), "line 2");
  // The literal is split after some hex escapes because C++ would otherwise read the following c,
  // d or e as another hex digit. Backslash and quote pass through unchanged.
  EXPECT_EQ(sanitize("a\tb\x1b" "c\xE2\x80\xAE" "d\xF3\xA0\x80\x81" "e\xff\\\""),
            "a\\tb\\x1bc\\u202ed\\U000e0001e\\xff\\\"");
  // 0x7f is shown as a byte, whereas U+0085, a valid two-byte sequence, is shown as a code point.
  EXPECT_EQ(sanitize("\x7f\xC2\x85\xE2\x80\xA8"), "\\x7f\\u0085\\u2028");
}

TEST(Frontmatter, AllowedToolsKeyChecksCiteTheirLines) {
  struct Case {
    std::string yaml, error;
  } cases[] = {
      {"name: a\ndescription: d\nallowed-tools: &a Read\n", "SKILL.md: allowed-tools cannot carry an anchor (line 4)"},
      {"x: &a Read\nallowed-tools: *a\n", "SKILL.md: allowed-tools cannot use an alias (line 3)"},
      {"allowed-tools: !!binary UmVhZA==\n",
       "SKILL.md: allowed-tools must be a string or a list of strings: tag \"!!binary\" at line 2 is not allowed"},
      {"allowed-tools:\n  - &x Read\n  - !!int 3\n",
       "SKILL.md: allowed-tools cannot carry an anchor (line 3)\nallowed-tools must be a string or a list of "
       "strings: tag \"!!int\" at line 4 is not allowed"},
      {"allowed-tools: Read\nallowed-tools: Read\n", "SKILL.md: duplicate allowed-tools key (lines 2 and 3)"},
      {"<<: {a: b}\n", "SKILL.md: frontmatter merge key (<<) at line 2 is not allowed"},
      {"&k name: a\n", "SKILL.md: frontmatter key \"name\" at line 2 has an anchor; anchors cannot be used on keys"},
      {"!!int 1: a\n", "SKILL.md: frontmatter key \"1\" at line 2 has tag \"!!int\"; only !!str is allowed on keys"},
      {"? [a]\n: b\n", "SKILL.md: frontmatter key at line 2 must be a string"},
      {"allowed-tools: {a: b}\n", "SKILL.md: allowed-tools must be a string or a list of strings"},
      {"allowed-tools: [[Read]]\n",
       "SKILL.md: allowed-tools must be a string or a list of strings: list entries must be strings"},
      {"allowed-tools: [Read Write]\n", "SKILL.md: allowed-tools list entry \"Read Write\" is not a single tool pattern"},
  };
  for (const Case& c : cases) EXPECT_EQ(parseError("---\n" + c.yaml + "---\n"), c.error) << c.yaml;
  // Explicit tags are accepted when they state the kind the key and value need anyway.
  EXPECT_EQ(mustParse("---\n!!str allowed-tools: !!seq [Read]\n---\n").AllowedTools.String(), "Read");
}

// An empty folder turns the directory name check off, so tests of other rules can leave it out.
ValidationResult validate(Frontmatter fm, std::string_view folder = "", bool warnings = false) {
  return ValidateFrontmatter(fm, folder, warnings);
}

// Keeps the order of Errors, so comparing the whole vector pins both the messages and their
// sequence.
std::vector<std::string> texts(const ValidationResult& r) {
  std::vector<std::string> out;
  for (const Error& e : r.Errors) out.push_back(e.Message());
  return out;
}

TEST(Frontmatter, NameRules) {
  for (std::string ok : {"a", "a--b", "my-skill", "a1"}) {
    EXPECT_TRUE(validate({.Name = ok, .Description = "d"}).ErrorsFor(ErrNameValidation()).empty()) << ok;
  }
  // The trailing line feed guards against a pattern match that lets "$" stop just before it.
  for (std::string bad : {"a-", "-a", "A", "a_b", "a b", "a\n"}) {
    auto found = validate({.Name = bad, .Description = "d"}).ErrorsFor(ErrNameValidation());
    ASSERT_EQ(found.size(), 1u) << bad;
    EXPECT_NE(found[0].Message().find("must match [a-z][a-z0-9-]*[a-z0-9]"), std::string::npos);
  }
  EXPECT_TRUE(validate({.Name = std::string(64, 'a'), .Description = "d"}).Errors.empty());
  EXPECT_EQ(texts(validate({.Name = std::string(65, 'a'), .Description = "d"})),
            std::vector<std::string>{"name \"" + std::string(65, 'a') + "\" exceeds 64 character limit (got 65)"});
  EXPECT_EQ(texts(validate({.Name = "other", .Description = "d"}, "my-skill")),
            std::vector<std::string>{"name \"other\" does not match directory basename \"my-skill\""});
  // A name failing several rules gets one error per rule.
  EXPECT_EQ(validate({.Name = "A" + std::string(64, 'a'), .Description = "d"}, "x").Errors.size(), 3u);
}

// "é" takes two bytes in UTF-8. 500 of them are 1000 bytes and pass the limit of 1024; 600 are
// 1200 bytes and fail, although they are fewer than 1024 characters.
TEST(Frontmatter, LengthRulesCountBytes) {
  std::string e500, e600;
  for (int i = 0; i < 500; ++i) e500 += "é";
  for (int i = 0; i < 600; ++i) e600 += "é";
  EXPECT_TRUE(validate({.Name = "a", .Description = std::string(1024, 'x')}).Errors.empty());
  EXPECT_TRUE(validate({.Name = "a", .Description = e500}).Errors.empty());
  EXPECT_EQ(texts(validate({.Name = "a", .Description = e600})),
            std::vector<std::string>{"description exceeds 1024 character limit (got 1200)"});
  EXPECT_EQ(texts(validate({.Name = "a", .Description = "d", .Compatibility = std::string(501, 'c')})),
            std::vector<std::string>{"compatibility exceeds 500 character limit (got 501)"});
  EXPECT_EQ(texts(validate({})), (std::vector<std::string>{"name field is required and must be non-empty",
                                                           "description field is required and must be non-empty"}));
}

TEST(Frontmatter, WarningsAndErrorsFor) {
  EXPECT_TRUE(validate({.Name = "a", .Description = "d"}).Warnings.empty());
  // One byte over 20 * 1024 triggers the size warning. The same text also breaks the 1024 limit,
  // hence the single error further down.
  ValidationResult strict = validate({.Name = "a", .Description = std::string(20481, 'x')}, "", true);
  EXPECT_EQ(strict.Warnings, (std::vector<std::string>{"license field is recommended",
                                                       "description exceeds recommended 20 KB limit (got 20481 bytes)"}));
  EXPECT_EQ(strict.Errors.size(), 1u);

  // Three rules fail here: the capital in the name, the missing description and the unclosed
  // parenthesis. The plain error added next belongs to no rule, so ErrorsFor must leave it out
  // while Error() still joins it in.
  ValidationResult r = validate({.Name = "A", .AllowedTools = {{"Bash(ls"}}});
  r.Errors.push_back(NewError("plain"));
  ASSERT_EQ(r.ErrorsFor(ErrNameValidation()).size(), 1u);
  EXPECT_TRUE(Is(r.ErrorsFor(ErrNameValidation())[0], ErrNameValidation()));
  EXPECT_FALSE(Is(r.ErrorsFor(ErrNameValidation())[0], ErrDescriptionValidation()));
  auto tools = r.ErrorsFor(ErrAllowedToolsValidation());
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].Message(),
            "allowed-tools: tool pattern validation: \"Bash(ls\": missing closing \")\"");
  EXPECT_EQ(r.Error(), texts(r)[0] + "; " + texts(r)[1] + "; " + texts(r)[2] + "; plain");
}

TEST(YAMLDecode, StrictModeRefusesUnknownAndRepeatedKeys) {
  // Returns the status alone; the decoded name is dropped. An empty document has no root node, so
  // a null pointer is passed for it.
  auto decode = [](std::string_view text, bool strict) -> Status {
    Result<yaml::Node> doc = yaml::ParseDocument(text);
    if (!doc.ok()) return doc.error();
    std::string name;
    return yaml::DecodeMapping(doc->Content.empty() ? nullptr : &doc->Content[0], *doc,
                               {yaml::StringField("name", &name)}, {.strict = strict, .type_name = "Policy"});
  };
  EXPECT_TRUE(decode("name: a\nother: b\n", false).ok());
  EXPECT_EQ(decode("name: a\nother: b\n", true).error().Message(), "yaml: line 2: field other not found in type Policy");
  EXPECT_EQ(decode("name: a\nname: b\n", true).error().Message(),
            "yaml: line 2: mapping key \"name\" already defined at line 1");
  Status shape = decode("name: {a: 1}\n", false);
  ASSERT_NE(shape.error().As<yaml::UnmarshalErrors>(), nullptr);
  // No shift happens at this layer: the line is the YAML text's own.
  EXPECT_EQ(shape.error().Message(), "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!map into string");
}

TEST(YAMLDecode, AliasesInValuesAreFollowedWithinABudget) {
  Result<yaml::Node> doc = yaml::ParseDocument("a: &x hello\nname: *x\n");
  ASSERT_TRUE(doc.ok());
  std::string name;
  ASSERT_TRUE(yaml::DecodeMapping(&doc->Content[0], *doc, {yaml::StringField("name", &name)}).ok());
  EXPECT_EQ(name, "hello");
  // Nested aliases that would expand past the decoder's budget are refused
  // (past a million nodes the read itself refuses them).
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Each list holds ten aliases of the one before, so the leaves grow tenfold per letter: a has
  // 10, b 100, and e reaches 100,000. That is few enough for ParseDocument to accept, which leaves
  // the refusal to DecodeMapping.
  for (char c = 'b'; c <= 'e'; ++c) {
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", " : "") + "*" + static_cast<char>(c - 1);
    bomb += "]\n";
  }
  bomb += "metadata: {k: *e}\n";
  Result<yaml::Node> big = yaml::ParseDocument(bomb);
  ASSERT_TRUE(big.ok());
  std::map<std::string, nlohmann::json> meta;
  Status s = yaml::DecodeMapping(&big->Content[0], *big, {yaml::JSONMapField("metadata", &meta)});
  EXPECT_FALSE(s.ok());
}

}  // namespace
}  // namespace zolva::skillspec

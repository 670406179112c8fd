// The allowed-tools grammar: splitting, the list and text forms, the
// canonical round trip and the pattern rules.
#include <gtest/gtest.h>

#include "base/yaml.h"
#include "skills/skillspec/errors.h"
#include "skills/skillspec/frontmatter.h"
#include "skills/skillspec/tools.h"

namespace zolva::skillspec {
namespace {

using List = std::vector<std::string>;

// Spaces, commas, tabs, newlines and form feeds separate entries only outside parentheses. An
// unclosed "(" keeps the rest in one entry, and a stray ")" does not stop later splitting, so "a)
// b" gives two. A no-break space is no separator, and an invalid byte becomes U+FFFD.
TEST(AllowedTools, Splitting) {
  struct Case {
    std::string text;
    List want;
  } cases[] = {
      {"Read Write, Edit", {"Read", "Write", "Edit"}},
      {"Bash(git status, git log) Read", {"Bash(git status, git log)", "Read"}},
      {"Bash(git status", {"Bash(git status"}},
      {"a) b", {"a)", "b"}},
      {"\fRead\f", {"Read"}},
      {"Read\xC2\xA0Write", {"Read\xC2\xA0Write"}},
      {"R\xff", {"R\xEF\xBF\xBD"}},
      {" ,\t\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitAllowedTools(c.text), c.want) << c.text;
}

// The value is pasted in as YAML source, so quotes, "~" and tags such as "!!str" mean what YAML
// makes of them. A parse error is passed on unchanged for callers that compare its message.
Result<List> decode(std::string_view frontmatterValue) {
  Result<Frontmatter> fm = ParseFrontmatter("---\nallowed-tools: " + std::string(frontmatterValue) + "\n---\n");
  if (!fm.ok()) return fm.error();
  return fm->AllowedTools.items;
}

// An unquoted null means no tools, while the quoted "null" is a tool of that name. Null and blank
// list entries are dropped.
TEST(AllowedTools, TextAndListFormsDecodeAlike) {
  struct Case {
    std::string value;
    List want;
  } cases[] = {
      {"Bash(git status, git log) Read", {"Bash(git status, git log)", "Read"}},
      {"[\"Bash(git status, git log)\", Read]", {"Bash(git status, git log)", "Read"}},
      {"", {}},
      {"~", {}},
      {"null", {}},
      {"[]", {}},
      {"[null, \"  \", ~]", {}},
      {"\"null\"", {"null"}},
      {"!!str Read", {"Read"}},
      {"Bash(git status", {"Bash(git status"}},
  };
  for (const Case& c : cases) {
    Result<List> got = decode(c.value);
    ASSERT_TRUE(got.ok()) << c.value << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.value;
  }
  // Entries are joined with ", ". Splitting that text again gives the same two entries, because
  // the inner comma sits inside parentheses.
  EXPECT_EQ((AllowedTools{{"Bash(git status, git log)", "Read"}}).String(), "Bash(git status, git log), Read");
}

// The two entries join to "Bash(git, Read". Its open parenthesis hides the comma, so splitting
// gives one entry where there were two, and the list is refused. A lone "Bash(git status" passes
// in the test above, since nothing follows for it to swallow.
TEST(AllowedTools, RoundTripRefusesListsThatDoNotSurvive) {
  Result<List> bad = decode("[\"Bash(git\", Read]");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(),
            "SKILL.md: allowed-tools entry \"Bash(git\" does not survive as its own tool in the canonical string "
            "\"Bash(git, Read\"");
  EXPECT_TRUE(checkRoundTrip({}).ok());
  EXPECT_EQ(checkRoundTrip({"Read"}).ok(), true);
}

// An empty problem means the pattern is accepted. Limits count bytes: "B(" plus 511 letters plus
// ")" is 514, over the limit for the whole pattern although the name is one byte long. In "Bash
// (ls)" the space belongs to the name, so the name rule refuses it.
TEST(AllowedTools, PatternRules) {
  struct Case {
    std::string pattern, problem;
  } cases[] = {
      {"Bash(git status:*)", ""},
      {"mcp__server__tool", ""},
      {"Web-Fetch", ""},
      {"Bash(git:* status)", "\":*\" may appear only at the end of the scope"},
      {"Bash()", "scope is empty"},
      {"Bash( )", "scope is empty"},
      {"Bash(a(b))", "scope must be a single parenthesized group with no nested or unbalanced parentheses"},
      {"Bash($(x))", "scope must be a single parenthesized group with no nested or unbalanced parentheses"},
      {"Bash(ls) x", "unexpected text after the closing \")\""},
      {"Bash(ls", "missing closing \")\""},
      {"Read)", "\")\" without a matching \"(\""},
      {"(ls)", "tool name is empty"},
      {"9tool", "tool name must match [A-Za-z][A-Za-z0-9_-]*"},
      {"Bash (ls)", "tool name must match [A-Za-z][A-Za-z0-9_-]*"},
      {"my.tool", "tool name must match [A-Za-z][A-Za-z0-9_-]*"},
      {std::string(129, 'a'), "tool name exceeds 128 bytes (got 129)"},
      {"B(" + std::string(511, 'a') + ")", "exceeds 512 bytes (got 514)"},
      {"Bash(a\tb)", "scope contains control or format character U+0009"},
      {"Bash(a\xE2\x80\x8B" "b)", "scope contains control or format character U+200B"},
      {"Bash(a\\b)", "scope contains a backslash; write literal characters, not escape sequences"},
      {"Bash({x})", "scope contains a brace; write a literal command, not a {placeholder}"},
      {"Bash(a\xE2\x80\xA8)", "contains line or paragraph separator U+2028"},
      {"Bash(\xff)", "not valid UTF-8"},
  };
  for (const Case& c : cases) EXPECT_EQ(toolPatternProblem(c.pattern), c.problem) << c.pattern;
  // The public check wraps the same problem text with the quoted pattern and an error kind that
  // Is() can match, so callers need not compare strings.
  Status s = ValidateToolPattern("Bash(ls");
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(Is(s.error(), ErrToolPatternValidation()));
  EXPECT_EQ(s.error().Message(), "tool pattern validation: \"Bash(ls\": missing closing \")\"");
}

}  // namespace
}  // namespace zolva::skillspec

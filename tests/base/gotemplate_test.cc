/*
 * Template texts are parsed, executed against JSON data and compared with the expected output or
 * error. All tests but the last go through run, which folds both stages into one string, so a
 * table row can expect plain text, a PARSE error or an EXEC error in the same way. The last test
 * calls Parse and Execute itself because it needs a stream that refuses writes.
 */
#include "base/gotemplate.h"

#include <sstream>

#include <gtest/gtest.h>

#include "base/json.h"

namespace zolva::gotemplate {
namespace {

using json = nlohmann::json;

std::string run(const std::string& text, const json& data) {
  Result<Template> t = Parse("t", text);
  if (!t.ok()) return "PARSE: " + t.error().Message();
  std::ostringstream out;
  Status s = t->Execute(out, data);
  // Text that reached the stream before the failure is dropped, so a row sees either whole output
  // or an error.
  if (!s.ok()) return "EXEC: " + s.error().Message();
  return out.str();
}

TEST(GoTemplateTest, FieldsPipelinesAndControl) {
  // Absent is a key that exists with a null value: it prints as <no value> and counts as false in
  // a with.
  json data = {{"Packages", {{"Added", {{{"Name", "curl"}, {"Version", "8.5"}}, {{"Name", "zlib"}, {"Version", "1.3"}}}},
                             {"Removed", json::array()}}},
               {"Title", "diff"}, {"Count", 3}, {"Absent", nullptr}};
  // A piped value becomes the last argument: add 1 2 | mul 2 is mul 2 3, giving 6, and .Title
  // piped to printf fills %s and leaves nothing for %d. Version 1.10.0 satisfies >=1.2 because the
  // parts compare as numbers, 10 above 2.
  const std::pair<const char*, const char*> cases[] = {
      {"{{range .Packages.Added}}{{.Name}} {{end}}", "curl zlib "},
      {"{{range $i, $p := .Packages.Added}}{{$i}}={{$p.Name}};{{end}}", "0=curl;1=zlib;"},
      {"{{range .Packages.Removed}}x{{else}}none{{end}}", "none"},
      {"{{if gt (len .Packages.Added) 1}}many{{else if .Packages.Added}}one{{else}}zero{{end}}", "many"},
      {"{{with .Title}}[{{.}}]{{end}}{{with .Absent}}no{{end}}", "[diff]"},
      {"{{$t := .Title | upper}}{{$t}} {{.Title | printf \"%s!%d\" | lower}}", "DIFF diff!%!d(missing)"},
      {"{{printf \"%s has %d\" .Title .Count}}", "diff has 3"},
      {"a  {{- .Title -}}  b", "adiffb"},
      {"{{/* note */}}{{.Absent}}", "<no value>"},
      {"{{join \", \" (list \"a\" \"b\")}} {{add 1 2 | mul 2}} {{div 7 2}}", "a, b 6 3"},
      {"{{sha256sum \"abc\" | trunc 8}} {{b64enc \"hi\"}} {{urlquery \"a b&c\"}}", "ba7816bf aGk= a+b%26c"},
      {"{{regexReplaceAll \"[0-9]+\" .Title \"N\"}}{{regexMatch \"^d\" .Title}}", "difftrue"},
      {"{{semverCompare \">=1.2\" \"1.10.0\"}} {{(semver \"v1.2.3-rc1\").Prerelease}}", "true rc1"},
      {"{{date \"2006-01-02 15:04\" \"2025-03-04T17:05:09Z\"}}", "2025-03-04 17:05"},
      {"{{(dict \"a\" 1 \"b\" 2).b}} {{keys (dict \"x\" 1) | first}} {{default \"d\" .Absent}}", "2 x d"},
      {"{{`raw \\n`}} {{eq .Count 3}} {{and 1 0}} {{or 0 \"x\"}} {{not true}}", "raw \\n true 0 x false"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(run(text, data), want) << text;
}

TEST(GoTemplateTest, ClearErrors) {
  for (const char* bad : {"{{if .A}}x", "{{end}}", "{{.A", "{{range}}{{end}}", "{{\"open}}", "{{template \"x\"}}",
                          "{{else}}"}) {
    // With position 0, rfind can match only at the start, so this tests the prefix and leaves the
    // wording of the message open.
    EXPECT_EQ(run(bad, json::object()).rfind("PARSE: ", 0), 0u) << bad;
  }
  // An unknown function is reported when the template runs, not when it is parsed.
  EXPECT_EQ(run("{{nope 1}}", json::object()), "EXEC: template: t: function \"nope\" not defined");
  EXPECT_EQ(run("{{range .A}}{{end}}", json{{"A", 1}}).rfind("EXEC: ", 0), 0u);
  EXPECT_EQ(run("{{regexMatch \"(\" \"x\"}}", json::object()).rfind("EXEC: ", 0), 0u);
  EXPECT_EQ(run("{{.A 1}}", json::object()).rfind("PARSE: ", 0) == 0 || run("{{.A 1}}", json::object()).rfind("EXEC: ", 0) == 0, true);
}

// A field the data lacks fails the template, so a misspelt field (or the
// JSON output's member names) fails the command instead of printing
// "<no value>" or nothing.
TEST(GoTemplateTest, AFieldTheDataLacksIsAnError) {
  json data = {{"Packages", {{"Added", json::array({{{"Name", "curl"}}})}}}, {"Absent", nullptr}};
  // Keys match by exact case, so .packages misses although Packages is there. Absent does exist,
  // so stepping into it gives the null message instead of the missing-key one.
  const std::pair<const char*, const char*> cases[] = {
      {"{{.Missing}}", "EXEC: template: t: map has no entry for key \"Missing\""},
      {"{{range .packages.added}}{{.name}}{{end}}", "EXEC: template: t: map has no entry for key \"packages\""},
      {"{{range .Packages.Added}}{{.Version}}{{end}}", "EXEC: template: t: map has no entry for key \"Version\""},
      {"{{$p := .Packages}}{{$p.Removed}}", "EXEC: template: t: map has no entry for key \"Removed\""},
      {"{{with .Missing}}x{{end}}", "EXEC: template: t: map has no entry for key \"Missing\""},
      {"{{.Absent.Name}}", "EXEC: template: t: can't evaluate field Name of a null value"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(run(text, data), want) << text;
}

// Server strings reach the template cleaned as a terminal line is, member
// names and what the decoders bring back included; the template's own
// text keeps its line breaks.
TEST(GoTemplateTest, TheDataReachesTheTemplateCleaned) {
  // OWN and ED are split by a window-title sequence, a clear-screen sequence and a carriage
  // return, then followed by a line feed and the right-to-left override U+202E. Cleaning leaves
  // OWNED.
  const std::string hostile = "OWN\x1b]0;title\x07\x1b[2J\rED\n\u202e";
  json data = {{"Name", hostile},
               {"List", json::array({hostile})},
               {"Map", {{"k\x1b[31m", hostile}}},
               {"Encoded", "G1szMW0NChs="},  // ESC [31m CR LF ESC
               {"Doc", R"({"a":"\u001b[2J\r"})"}};
  const std::pair<const char*, const char*> cases[] = {
      {"{{.Name}}\n", "OWNED\n"},
      {"{{range .List}}{{.}}{{end}}", "OWNED"},
      {"{{range $k, $v := .Map}}{{$k}}={{$v}}{{end}}", "k=OWNED"},
      {"{{.Encoded | b64dec}}", ""},
      {"{{(fromJson .Doc).a}}", ""},
      {"{{printf \"%s\\n\" .Name}}", "OWNED\n"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(run(text, data), want) << text;
}

// A printing failure is the template's error.
TEST(GoTemplateTest, AnOutputThatCannotBeWrittenIsAnError) {
  Result<Template> t = Parse("t", "{{.A}}");
  ASSERT_TRUE(t.ok());
  std::ostringstream out;
  // The stream is broken before Execute starts, so no write can succeed and the failure has to
  // surface in the returned status.
  out.setstate(std::ios::badbit);
  Status s = t->Execute(out, json{{"A", "x"}});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "template: t: writing the output failed");
}

}  // namespace
}  // namespace zolva::gotemplate

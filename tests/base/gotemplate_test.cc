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
  if (!s.ok()) return "EXEC: " + s.error().Message();
  return out.str();
}

TEST(GoTemplateTest, FieldsPipelinesAndControl) {
  json data = {{"Packages", {{"Added", {{{"Name", "curl"}, {"Version", "8.5"}}, {{"Name", "zlib"}, {"Version", "1.3"}}}},
                             {"Removed", json::array()}}},
               {"Title", "diff"}, {"Count", 3}};
  const std::pair<const char*, const char*> cases[] = {
      {"{{range .Packages.Added}}{{.Name}} {{end}}", "curl zlib "},
      {"{{range $i, $p := .Packages.Added}}{{$i}}={{$p.Name}};{{end}}", "0=curl;1=zlib;"},
      {"{{range .Packages.Removed}}x{{else}}none{{end}}", "none"},
      {"{{if gt (len .Packages.Added) 1}}many{{else if .Packages.Added}}one{{else}}zero{{end}}", "many"},
      {"{{with .Title}}[{{.}}]{{end}}{{with .Missing}}no{{end}}", "[diff]"},
      {"{{$t := .Title | upper}}{{$t}} {{.Title | printf \"%s!%d\" | lower}}", "DIFF diff!%!d(missing)"},
      {"{{printf \"%s has %d\" .Title .Count}}", "diff has 3"},
      {"a  {{- .Title -}}  b", "adiffb"},
      {"{{/* note */}}{{.Missing}}", "<no value>"},
      {"{{join \", \" (list \"a\" \"b\")}} {{add 1 2 | mul 2}} {{div 7 2}}", "a, b 6 3"},
      {"{{sha256sum \"abc\" | trunc 8}} {{b64enc \"hi\"}} {{urlquery \"a b&c\"}}", "ba7816bf aGk= a+b%26c"},
      {"{{regexReplaceAll \"[0-9]+\" .Title \"N\"}}{{regexMatch \"^d\" .Title}}", "difftrue"},
      {"{{semverCompare \">=1.2\" \"1.10.0\"}} {{(semver \"v1.2.3-rc1\").Prerelease}}", "true rc1"},
      {"{{date \"2006-01-02 15:04\" \"2025-03-04T17:05:09Z\"}}", "2025-03-04 17:05"},
      {"{{(dict \"a\" 1 \"b\" 2).b}} {{keys (dict \"x\" 1) | first}} {{default \"d\" .Missing}}", "2 x d"},
      {"{{`raw \\n`}} {{eq .Count 3}} {{and 1 0}} {{or 0 \"x\"}} {{not true}}", "raw \\n true 0 x false"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(run(text, data), want) << text;
}

TEST(GoTemplateTest, ClearErrors) {
  for (const char* bad : {"{{if .A}}x", "{{end}}", "{{.A", "{{range}}{{end}}", "{{\"open}}", "{{template \"x\"}}",
                          "{{else}}"}) {
    EXPECT_EQ(run(bad, json::object()).rfind("PARSE: ", 0), 0u) << bad;
  }
  EXPECT_EQ(run("{{nope 1}}", json::object()), "EXEC: template: t: function \"nope\" not defined");
  EXPECT_EQ(run("{{range .A}}{{end}}", json{{"A", 1}}).rfind("EXEC: ", 0), 0u);
  EXPECT_EQ(run("{{regexMatch \"(\" \"x\"}}", json::object()).rfind("EXEC: ", 0), 0u);
  EXPECT_EQ(run("{{.A 1}}", json::object()).rfind("PARSE: ", 0) == 0 || run("{{.A 1}}", json::object()).rfind("EXEC: ", 0) == 0, true);
}

}  // namespace
}  // namespace zolva::gotemplate

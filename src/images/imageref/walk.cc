#include <fnmatch.h>

#include "images/dockerfile/extract.h"
#include "images/imageref/imageref.h"
#include "oci/reference.h"

namespace zolva::imageref {

namespace tree = images::tree;

namespace {

bool skippedDir(std::string_view name) {
  return name == ".git" || name == "node_modules" || name == "vendor" || name == ".terraform" || name == "testdata";
}

bool matchesAny(std::string_view base, std::initializer_list<const char*> patterns) {
  std::string b(base);
  for (const char* p : patterns)
    if (::fnmatch(p, b.c_str(), 0) == 0) return true;
  return false;
}

std::string besideChart(const std::string& dir) { return dir == "." ? "Chart.yaml" : dir + "/Chart.yaml"; }

// Chart templates are Go templates, not YAML.
bool isChartTemplates(const tree::Tree& t, const std::string& path) {
  return tree::Base(path) == "templates" && t.IsRegular(besideChart(tree::Dir(path)));
}

}  // namespace

WalkResult Walk(const tree::Tree& t) {
  WalkResult out;
  Status st = tree::Walk(t, [&](const std::string& path, const tree::Entry& e) {
    if (e.Type == tree::EntryType::kDirectory) {
      if (path != "." && (skippedDir(e.Name) || isChartTemplates(t, path))) return tree::Visit::kSkipDir;
      return tree::Visit::kContinue;
    }
    if (e.Type != tree::EntryType::kRegular || dockerfile::IsDockerfile(path)) return tree::Visit::kContinue;
    if (matchesAny(e.Name, {"*.yaml", "*.yml", "*.json"})) {
      out.Structured.push_back(path);
    } else if (matchesAny(e.Name, {"*.tf", "*.tfvars", "*.sh", "Makefile*"})) {
      out.Text.push_back(path);
    }
    return tree::Visit::kContinue;
  });
  if (!st.ok()) out.Err = st.error();
  return out;
}

std::string AppVersion(const tree::Tree& t, const std::string& path) {
  std::string chart = besideChart(tree::Dir(path));
  if (!t.IsRegular(chart)) return "";
  Result<std::string> content = t.ReadFile(chart);
  return content.ok() ? ChartAppVersion(*content) : "";
}

std::string ChartAppVersion(std::string_view content) {
  Result<ChartVersion> v = ParseChartAppVersion(content);
  return v.ok() ? v->Version : "";
}

std::optional<std::string> Validate(std::string_view text) {
  if (text.find("://") != std::string_view::npos) return std::nullopt;
  if (!oci::ParseReference(text).ok()) return std::nullopt;
  return std::string(text);
}

}  // namespace zolva::imageref

/*
 * Walks an image source tree and sorts its regular files into structured ones and line-scanned
 * text ones by name, leaving out Dockerfiles and directories that are skipped whole. It also reads
 * the app version from the Chart.yaml beside a given file, and decides whether a piece of text is
 * acceptable as an image reference. The version lookups turn a failure into an empty string, while
 * the walk reports its failure next to the lists gathered so far.
 */
#include <fnmatch.h>

#include <set>

#include "base/gotext.h"
#include "images/dockerfile/extract.h"
#include "images/imageref/imageref.h"
#include "oci/reference.h"

namespace zolva::imageref {

namespace tree = images::tree;

namespace {

bool skippedDir(std::string_view name) {
  return name == ".git" || name == "node_modules" || name == "vendor" || name == ".terraform" || name == "testdata";
}

// fnmatch needs a terminated string, which a string_view does not promise, hence the copy.
// Matching is case-sensitive, so "APP.YAML" is not picked up.
bool matchesAny(std::string_view base, std::initializer_list<const char*> patterns) {
  std::string b(base);
  for (const char* p : patterns)
    if (::fnmatch(p, b.c_str(), 0) == 0) return true;
  return false;
}

// Paths directly under the root have "." as their directory and are written without a "./" prefix.
std::string besideChart(const std::string& dir) { return dir == "." ? "Chart.yaml" : dir + "/Chart.yaml"; }

// Chart templates are Go templates, not YAML.
bool isChartTemplates(const tree::Tree& t, const std::string& path) {
  // The name alone is not enough: a "templates" directory with no Chart.yaml beside it is walked
  // like any other.
  return tree::Base(path) == "templates" && t.IsRegular(besideChart(tree::Dir(path)));
}

// A file path that the lenient reference grammar would take for a
// repository: "./assets/splash.png" in an app manifest names a picture.
bool isFilePath(std::string_view text) {
  if (text.substr(0, 2) == "./" || text.substr(0, 3) == "../") return true;
  // The last dot starts an extension only if no "/", ":" or "@" follows it. "assets/logo.PNG" is a
  // picture, while "registry.io/app" passes because a slash comes after its dot.
  size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || text.find_first_of("/:@", dot) != std::string_view::npos) return false;
  std::string ext = gotext::ToLower(text.substr(dot + 1));
  static const std::set<std::string, std::less<>> kPictures = {"png", "jpg",  "jpeg", "gif", "svg", "webp", "ico",
                                                                "bmp", "tif", "tiff", "avif", "heic", "heif"};
  return kPictures.count(ext) > 0;
}

}  // namespace

WalkResult Walk(const tree::Tree& t) {
  WalkResult out;
  Status st = tree::Walk(t, [&](const std::string& path, const tree::Entry& e) {
    if (e.Type == tree::EntryType::kDirectory) {
      // The root is exempt, so a tree is walked whatever its own entry is called.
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

// An empty result covers a missing chart, an unreadable one and one that does not parse; callers
// cannot tell these apart.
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

// Both checks come before the parser because its grammar is lenient enough to accept file paths.
// The text is returned unchanged, not in a normalised form.
std::optional<std::string> Validate(std::string_view text) {
  if (text.find("://") != std::string_view::npos || isFilePath(text)) return std::nullopt;
  if (!oci::ParseReference(text).ok()) return std::nullopt;
  return std::string(text);
}

}  // namespace zolva::imageref

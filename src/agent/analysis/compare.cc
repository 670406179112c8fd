// Comparisons of two images' SBOMs: packages by name, files and shared
// libraries by path.

#include "agent/analysis/sbom.h"
#include "base/gotext.h"
#include "base/json.h"

namespace zolva::agent::analysis {
namespace {

using json = nlohmann::json;

// PackageInfo repeats Package's four fields in the same order, and both initialisers here are
// positional, so a field moved in either struct shifts values without a compile error.
PackageInfo infoOf(const Package& p) { return {p.Name, p.Version, p.Type, p.PURL}; }

// Keyed by name; the package enumerated last wins.
std::map<std::string, PackageInfo> packageSet(const SBOM& s, const std::string& type) {
  // A std::map, so ComparePackages walks both images in name order and its lists come out sorted
  // whatever order the databases were read in.
  std::map<std::string, PackageInfo> out;
  for (const auto& p : s.Packages) {
    // An empty type lets packages of every type through.
    if (!type.empty() && p.Type != type) continue;
    out[p.Name] = infoOf(p);
  }
  return out;
}

// Both inputs are ordered sets, so the lists come out in path order. With a = {/x, /y}, b = {/y,
// /z} and the word "files", the summary reads "Found 1 files only in original, 1 only in
// migrated".
FileComparison compareSets(const std::set<std::string>& a, const std::set<std::string>& b, const char* word) {
  FileComparison c;
  for (const auto& p : a) {
    if (!b.count(p)) c.OriginalOnly.push_back(p);
  }
  for (const auto& p : b) {
    if (!a.count(p)) c.MigratedOnly.push_back(p);
  }
  c.Match = c.OriginalOnly.empty() && c.MigratedOnly.empty();
  c.Summary = c.Match ? fmt::format("Images have identical {}", word)
                      : fmt::format("Found {} {} only in original, {} only in migrated", c.OriginalOnly.size(), word,
                                    c.MigratedOnly.size());
  return c;
}

std::set<std::string> librariesOf(const SBOM& s) {
  std::set<std::string> out;
  for (const auto& p : s.Files) {
    if (isLibraryPath(p)) out.insert(p);
  }
  return out;
}

json infoJSON(const PackageInfo& p) {
  json j = {{"name", p.Name}, {"version", p.Version}, {"type", p.Type}};
  if (!p.PURL.empty()) j["purl"] = p.PURL;
  return j;
}

}  // namespace

bool isLibraryPath(const std::string& path) {
  // "/lib/libz.so" passes by its suffix and "/lib/libz.so.1" by the inner ".so."; "/lib/libz.sox"
  // passes neither test.
  return gotext::HasSuffix(path, ".so") || path.find(".so.") != std::string::npos;
}

// Two passes: the first finds names missing from the migrated image and names whose version
// changed, the second finds names that are new. Original {a 1, b 1} against migrated {b 2, c 1}
// puts a in OriginalOnly, b in Different and c in MigratedOnly.
PackageComparison ComparePackages(const SBOM& original, const SBOM& migrated, const std::string& type) {
  auto a = packageSet(original, type), b = packageSet(migrated, type);
  PackageComparison c;
  for (const auto& [name, p] : a) {
    auto it = b.find(name);
    if (it == b.end()) {
      c.OriginalOnly.push_back(p);
    } else if (it->second.Version != p.Version) {
      // Positional: the original's version must come before the migrated one. The type is taken
      // from the original's package.
      c.Different.push_back({name, p.Version, it->second.Version, p.Type});
    }
  }
  for (const auto& [name, p] : b) {
    if (!a.count(name)) c.MigratedOnly.push_back(p);
  }
  c.Match = c.OriginalOnly.empty() && c.MigratedOnly.empty() && c.Different.empty();
  c.Summary = c.Match ? "Images have identical packages"
                      : fmt::format("Found {} packages only in original, {} only in migrated, {} with different versions",
                                    c.OriginalOnly.size(), c.MigratedOnly.size(), c.Different.size());
  return c;
}

FileComparison CompareFiles(const SBOM& original, const SBOM& migrated) {
  return compareSets(original.Files, migrated.Files, "files");
}

LibraryComparison CompareLibraries(const SBOM& original, const SBOM& migrated) {
  return compareSets(librariesOf(original), librariesOf(migrated), "libraries");
}

// Unlike packageSet, this keeps enumeration order and every package that shares a name with
// another.
std::vector<PackageInfo> ListPackages(const SBOM& sbom, const std::string& type) {
  std::vector<PackageInfo> out;
  for (const auto& p : sbom.Packages) {
    if (type.empty() || p.Type == type) out.push_back(infoOf(p));
  }
  return out;
}

json ToJSON(const PackageInfo& p) { return infoJSON(p); }

json ToJSON(const PackageComparison& c) {
  // Match and summary are written in every case, the lists only when they hold something, so a
  // reader has to take a missing list as empty.
  json j = {{"match", c.Match}, {"summary", c.Summary}};
  auto infos = [](const std::vector<PackageInfo>& v) {
    json a = json::array();
    for (const auto& p : v) a.push_back(infoJSON(p));
    return a;
  };
  if (!c.OriginalOnly.empty()) j["original_only"] = infos(c.OriginalOnly);
  if (!c.MigratedOnly.empty()) j["migrated_only"] = infos(c.MigratedOnly);
  if (!c.Different.empty()) {
    json d = json::array();
    for (const auto& p : c.Different) {
      // Each inner pair starts with a string, which makes nlohmann build an object here and not a
      // nested array.
      d.push_back({{"name", p.Name}, {"original_version", p.OriginalVersion}, {"migrated_version", p.MigratedVersion},
                   {"type", p.Type}});
    }
    j["different"] = d;
  }
  return j;
}

json ToJSON(const FileComparison& c) {
  json j = {{"match", c.Match}, {"summary", c.Summary}};
  if (!c.OriginalOnly.empty()) j["original_only"] = c.OriginalOnly;
  if (!c.MigratedOnly.empty()) j["migrated_only"] = c.MigratedOnly;
  return j;
}

}  // namespace zolva::agent::analysis

/*
 * Gathers the manifests and Yarn patch files that synchronisation reads, as a list sorted by path.
 * collectProjectManifestInputs drives the rest: it lists the manifests, works out which folders
 * the root declares as workspaces, and parses each manifest, failing on a broken one only where it
 * is declared. For Yarn it also checks the specifiers, and for Yarn Berry it resolves the patch
 * paths they name and reads those files last, through a projectFS opened on the root. The pattern
 * matcher serves only the question whether a folder is declared.
 */
#include "libraries/jsremediate/manifest_inputs.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <optional>
#include <set>

#include "base/gopath.h"
#include "base/gotext.h"
#include "base/path_join.h"
#include "libraries/jsremediate/errors.h"
#include "libraries/jsremediate/pnpm_workspace.h"
#include "libraries/jsremediate/projectfs.h"
#include "libraries/jsremediate/provenance.h"
#include "libraries/lockfile/sandbox.h"

namespace zolva::jsremediate {

namespace {

constexpr const char* kYarnSections[] = {"dependencies", "devDependencies", "optionalDependencies", "resolutions"};

// Calls `fn(section, name, spec)` for every string member of the sections.
template <class Fn>
Status eachYarnSpecifier(const strictjson::Value& manifest, Fn fn) {
  // Sections that are not objects and entries that are not strings are passed over without error.
  // The first error from `fn` ends the walk.
  for (const char* section : kYarnSections) {
    const strictjson::Value* v = manifest.Find(section);
    if (v == nullptr || !v->IsObject()) continue;
    for (const strictjson::Member& m : v->members)
      if (m.value.IsString()) ZOLVA_RETURN_IF_ERROR(fn(section, m.name, m.value.text));
  }
  return OkStatus();
}

// Splitting on "/" turns a leading, trailing or doubled slash into an empty element, so "/a", "a/"
// and "a//b" are all refused along with "." and ".." elements.
bool localPath(std::string_view p) {
  if (p.empty() || p.find('\0') != std::string_view::npos) return false;
  for (const std::string& element : gotext::Split(p, "/"))
    if (element.empty() || element == "." || element == "..") return false;
  return true;
}

// A folder pattern's path elements: "./" and trailing "/" dropped.
std::vector<std::string> patternElements(std::string_view pattern) {
  std::vector<std::string> out;
  for (std::string& element : gotext::Split(pattern, "/"))
    if (!element.empty() && element != ".") out.push_back(std::move(element));
  return out;
}

// One element of a folder pattern, as a shell pattern: "*" for any run of
// characters, "?" for one, "[...]" for one of a set ("!" or "^" first to
// negate, "a-z" ranges), "\\" to take the next character as it is.
struct elementPattern {
  struct Item {
    enum Kind { kChar, kAny, kStar, kSet } kind = kChar;
    char c = 0;
    bool negated = false;
    std::vector<std::pair<char, char>> ranges;
    bool matches(char x) const {
      if (kind == kAny) return true;
      if (kind == kChar) return x == c;
      bool in = false;
      // An inclusive test against each range; a single character is stored as a range from itself
      // to itself.
      for (auto [lo, hi] : ranges) in = in || (x >= lo && x <= hi);
      return in != negated;
    }
  };
  std::vector<Item> items;

  explicit elementPattern(std::string_view p) {
    for (size_t i = 0; i < p.size(); ++i) {
      Item it;
      if (p[i] == '*') {
        it.kind = Item::kStar;
      } else if (p[i] == '?') {
        // The search for "]" starts two past the "[", because a "]" directly after the bracket is
        // a member of the set. A "[" with no such closing bracket is an ordinary character.
        it.kind = Item::kAny;
      } else if (p[i] == '[' && p.find(']', i + 2) != std::string_view::npos) {
        it.kind = Item::kSet;
        size_t j = i + 1;
        if (p[j] == '!' || p[j] == '^') it.negated = true, ++j;
        // `first` lets a leading "]" in as a member: "[]a]" matches "]" or "a".
        for (bool first = true; j < p.size() && (first || p[j] != ']'); first = false) {
          const char lo = p[j++];
          // A "-" just before the closing bracket is no range, so "[a-]" matches "a" or "-".
          if (j + 1 < p.size() && p[j] == '-' && p[j + 1] != ']') {
            it.ranges.push_back({lo, p[j + 1]});
            j += 2;
          } else {
            it.ranges.push_back({lo, lo});
          }
        }
        // `j` stands on the closing bracket, which the loop's own increment then passes.
        i = j;
      } else {
        // A backslash that ends the pattern has nothing to escape and stands for itself.
        if (p[i] == '\\' && i + 1 < p.size()) ++i;
        it.c = p[i];
      }
      items.push_back(std::move(it));
    }
  }

  // Greedy, going back only to the last "*": at most length × items steps.
  bool matches(std::string_view s) const {
    size_t i = 0, k = 0, star = std::string_view::npos, resume = 0;
    while (k < s.size()) {
      if (i < items.size() && items[i].kind == Item::kStar) {
        star = i++;
        resume = k;
      } else if (i < items.size() && items[i].matches(s[k])) {
        ++i, ++k;
      } else if (star != std::string_view::npos) {
        // On a mismatch the last "*" takes one more character and matching restarts after it. For
        // "a*b" over "axbb", the star first takes nothing, then "x", then "xb", and the final "b"
        // matches.
        i = star + 1;
        k = ++resume;
      } else {
        return false;
      }
    }
    while (i < items.size() && items[i].kind == Item::kStar) ++i;
    return i == items.size();
  }
};

// Whether the folder's elements match the pattern's: "**" stands for any
// number of elements, any other element is a shell pattern for one. Filled
// as a table, so a pattern of many "**" costs no more than its size.
bool folderMatches(const std::vector<std::string>& patternText, const std::vector<std::string>& folder) {
  std::vector<elementPattern> pattern;
  for (const std::string& element : patternText) pattern.emplace_back(element);
  const size_t p = pattern.size(), f = folder.size();
  // at[i][j]: pattern[i:] matches folder[j:].
  std::vector<std::vector<char>> at(p + 1, std::vector<char>(f + 1, 0));
  // An exhausted pattern matches only an exhausted folder, so the rest of this last row stays 0.
  at[p][f] = 1;
  for (size_t i = p; i-- > 0;) {
    for (size_t j = f + 1; j-- > 0;) {
      if (patternText[i] == "**") {
        at[i][j] = at[i + 1][j] || (j < f && at[i][j + 1]);
      } else {
        at[i][j] = j < f && at[i + 1][j + 1] && pattern[i].matches(folder[j]);
      }
    }
  }
  return at[0][0] != 0;
}

// A list of patterns, or nothing when the value is not one.
std::optional<std::vector<std::string>> patternList(const strictjson::Value& v) {
  // An empty array is a valid list of no patterns, which differs from nothing: the first declares
  // no folder beyond the root, the second makes the caller declare every folder.
  if (!v.IsArray()) return std::nullopt;
  std::vector<std::string> out;
  for (const strictjson::Value& e : v.elements) {
    if (!e.IsString()) return std::nullopt;
    out.push_back(e.text);
  }
  return out;
}

// The folder of a manifest below the root ("" for the root's own).
std::string manifestFolder(const std::string& root, const std::string& manifest) {
  // With root "/repo", the manifest "/repo/packages/a/package.json" gives "packages/a". Both are
  // expected in cleaned form, since the prefix is compared as text.
  std::string_view rel = manifest;
  if (gotext::HasPrefix(rel, root)) rel.remove_prefix(root.size());
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  if (gotext::HasSuffix(rel, "package.json")) rel.remove_suffix(std::strlen("package.json"));
  while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
  return std::string(rel);
}

}  // namespace

bool workspaceDeclaration::declares(std::string_view folder) const {
  // The root counts as declared whatever the patterns say, so no exclusion can remove it.
  if (everyFolder || folder.empty()) return true;
  const std::vector<std::string> elements = patternElements(folder);
  bool included = false;
  for (const std::string& pattern : patterns) {
    const bool exclusion = gotext::HasPrefix(pattern, "!");
    if (folderMatches(patternElements(exclusion ? std::string_view(pattern).substr(1) : pattern), elements)) {
      if (exclusion) return false;
      included = true;
    }
  }
  return included;
}

// npm, Yarn, Bun and Deno read "workspaces" of the root's package.json (a
// list, or Yarn's and Bun's object with "packages"); pnpm reads "packages"
// of pnpm-workspace.yaml. A declaration of another shape declares every
// folder, so that every manifest must parse as before.
Result<workspaceDeclaration> declaredWorkspaces(const std::string& root, const strictjson::Value& rootManifest,
                                                ManagerVariant variant) {
  workspaceDeclaration out;
  if (variant == ManagerVariant::kPnpmLegacy || variant == ManagerVariant::kPnpm11) {
    ZOLVA_ASSIGN_OR_RETURN(fileSnapshot file, snapshotFile(root + "/" + std::string(kPnpmWorkspaceFile)));
    // Without the workspace file there are no patterns, so only the root's own manifest is
    // declared.
    if (!file.exists) return out;
    auto packages = pnpmWorkspacePackages(file.data);
    // Fails towards strictness: if the package list cannot be read, every folder is declared and
    // every manifest must parse.
    if (!packages.ok() || !*packages) out.everyFolder = true;
    else out.patterns = std::move(**packages);
    return out;
  }
  const strictjson::Value* declared = rootManifest.Find("workspaces");
  if (declared == nullptr || declared->IsNull()) return out;
  if (declared->IsObject()) {
    declared = declared->Find("packages");
    // An object without "packages" declares no workspaces, while one whose "packages" is not a
    // list of strings declares every folder.
    if (declared == nullptr || declared->IsNull()) return out;
  }
  std::optional<std::vector<std::string>> patterns = patternList(*declared);
  if (!patterns) out.everyFolder = true;
  else out.patterns = std::move(*patterns);
  return out;
}

Result<std::vector<std::string>> projectManifestPaths(const std::string& root) {
  ZOLVA_ASSIGN_OR_RETURN(projectFS fs, projectFS::open(root));
  auto paths = fs.manifestPaths();
  // Closed before either result is checked, so a failed listing also closes the folder. The
  // listing's error is reported ahead of the closing one.
  Status closed = fs.close();
  if (!paths.ok()) return paths.error();
  if (!closed.ok()) return closed.error();
  return paths;
}

Status validateYarnManifestFetchers(const strictjson::Value& manifest) {
  return eachYarnSpecifier(manifest, [](const char* section, const std::string& name, const std::string& spec) -> Status {
    jslockfile::FetchProtocol protocol = jslockfile::YarnExecutableFetchProtocol(spec);
    if (protocol.found)
      return notRepresentable("Yarn {} entry {} uses an executable {} fetch", section, gotext::Quote(name), protocol.label);
    return OkStatus();
  });
}

Result<std::vector<jslockfile::YarnManifestPatchFile>> yarnManifestProjectPatchFiles(const strictjson::Value& manifest) {
  std::vector<jslockfile::YarnManifestPatchFile> out;
  Status st = eachYarnSpecifier(manifest, [&](const char* section, const std::string& name, const std::string& spec) -> Status {
    // An unusable reference becomes an error that carries both errNotRepresentable and the
    // underlying cause, with the section and entry named in its text.
    auto files = jslockfile::YarnManifestPatchFiles(spec);
    if (!files.ok())
      return WrapText(Join({errNotRepresentable(), files.error()}), fmt::format("{}: Yarn {} entry {} has an unsafe patch reference: {}",
                                                 errNotRepresentable().Message(), section, gotext::Quote(name),
                                                 files.error().Message()));
    out.insert(out.end(), files->begin(), files->end());
    return OkStatus();
  });
  if (!st.ok()) return st.error();
  // std::unique drops only neighbouring equals, so the list is sorted first. For equal paths, the
  // reference relative to the manifest comes before the project-relative one.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.Path != b.Path) return a.Path < b.Path;
    return !a.ProjectRelative && b.ProjectRelative;
  });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Checks in two stages: the path as text, then the path with links resolved. The text stage comes
// first, so a path refused there never reaches the file system.
Result<std::string> resolveProjectPatchPath(const std::string& root, const std::string& base, const std::string& patch) {
  auto notLocal = [&] { return notRepresentable("Yarn project patch path {} is not a local path", gotext::Quote(patch)); };
  if (!localPath(patch)) return notLocal();
  auto joined = paths::JoinWithin(base, patch);
  if (!joined.ok()) return notLocal();
  const std::string candidate = gopath::Clean(*joined);
  // The root itself is refused too, as a patch has to be something below it.
  if (!jsexec::pathWithinRoot(candidate, gopath::Clean(root), jsexec::OS::kPosix) || candidate == gopath::Clean(root))
    return notRepresentable("Yarn project patch path {} escapes the project root", gotext::Quote(patch));
  char rootBuf[PATH_MAX], candidateBuf[PATH_MAX];
  // The root is resolved as well, because a project opened through a link would otherwise not
  // contain its own resolved files.
  if (::realpath(root.c_str(), rootBuf) == nullptr)
    return Errorf("resolve Yarn project root symlinks: {}", std::strerror(errno));
  if (::realpath(candidate.c_str(), candidateBuf) == nullptr) {
    // A missing patch is not refused here; collectProjectManifestInputs reports it when it reads
    // the file.
    if (errno == ENOENT) return candidate;
    return Errorf("resolve Yarn project patch symlinks {}: {}", candidate, std::strerror(errno));
  }
  if (!jsexec::pathWithinRoot(candidateBuf, rootBuf, jsexec::OS::kPosix))
    return notRepresentable("Yarn project patch path {} resolves outside the project root", gotext::Quote(patch));
  // Returns the path as named in the project rather than its resolved target, in the same cleaned
  // form as the manifest paths it is later compared with.
  return candidate;
}

Result<std::vector<FileInput>> collectProjectManifestInputs(const std::string& root, const std::string& rootManifestPath,
                                                            const std::string& rootManifestBytes, ManagerVariant variant,
                                                            std::vector<SkippedManifest>& skipped) {
  auto manifests = projectManifestPaths(root);
  if (!manifests.ok()) return Wrapf(manifests.error(), "collect project package manifests");
  const bool yarn = variant == ManagerVariant::kYarnClassic || variant == ManagerVariant::kYarnBerry;
  const std::string rootManifest = gopath::Clean(rootManifestPath);
  // Without a readable root every manifest counts (the root's own refusal
  // below names the fault).
  workspaceDeclaration declared{true, {}};
  if (auto rootDoc = decodeUniqueJSON(rootManifestBytes); rootDoc.ok() && rootDoc->IsObject()) {
    ZOLVA_ASSIGN_OR_RETURN(declared, declaredWorkspaces(root, *rootDoc, variant));
  }
  const std::string cleanRoot = gopath::Clean(root);
  std::vector<FileInput> inputs;
  std::set<std::string> patches;
  for (const std::string& path : *manifests) {
    const std::string cleaned = gopath::Clean(path);
    std::string bytes;
    // The root manifest's content comes from the caller and is not read again, so the input holds
    // the very bytes the caller passed.
    if (cleaned == rootManifest) {
      bytes = rootManifestBytes;
    } else {
      ZOLVA_ASSIGN_OR_RETURN(fileSnapshot snap, snapshotFile(path));
      // The path was listed a moment ago, so a file that is gone by now stops the collection
      // instead of being left out.
      if (!snap.exists) return Errorf("read project package manifest {}: file does not exist", path);
      bytes = std::move(snap.data);
    }
    auto doc = decodeUniqueJSON(bytes);
    if (!doc.ok() || !doc->IsObject()) {
      const std::string why = doc.ok() ? "package.json root must be an object" : doc.error().Message();
      // The root's folder is "", which is always declared; the explicit comparison states the same
      // rule directly.
      if (cleaned == rootManifest || declared.declares(manifestFolder(cleanRoot, cleaned))) {
        if (!doc.ok()) return Wrapf(doc.error(), "parse project package manifest {}", path);
        return Errorf("parse project package manifest {}: {}", path, why);
      }
      // The undeclared manifest is reported as skipped, yet its bytes still become an input. It
      // takes no part in the Yarn checks, which need a parsed document.
      skipped.push_back({cleaned, why});
      inputs.push_back({cleaned, std::move(bytes)});
      continue;
    }
    if (yarn)
      if (Status st = validateYarnManifestFetchers(*doc); !st.ok())
        return Wrapf(st.error(), "validate project package manifest {}", path);
    if (variant == ManagerVariant::kYarnBerry) {
      auto files = yarnManifestProjectPatchFiles(*doc);
      if (!files.ok()) return Wrapf(files.error(), "validate project package manifest {}", path);
      for (const auto& f : *files) {
        // The base depends on the reference: "patches/a.patch" named in
        // /repo/packages/x/package.json means /repo/patches/a.patch when project-relative, and
        // /repo/packages/x/patches/a.patch otherwise.
        ZOLVA_ASSIGN_OR_RETURN(std::string resolved,
                               resolveProjectPatchPath(root, f.ProjectRelative ? root : gopath::Dir(cleaned), f.Path));
        // A set, so a patch named by several manifests is read once.
        patches.insert(resolved);
      }
    }
    inputs.push_back({cleaned, std::move(bytes)});
  }
  // A patch path that is already among the inputs must not be added a second time, so those paths
  // are filtered out before reading.
  std::set<std::string> known;
  for (const FileInput& in : inputs) known.insert(in.Path);
  std::vector<std::string> unread;
  for (const std::string& patch : patches)
    if (!known.count(patch)) unread.push_back(patch);
  if (!unread.empty()) {
    // Read below the root, so a patch in a folder that does not exist is
    // a missing file rather than an unopenable folder.
    ZOLVA_ASSIGN_OR_RETURN(projectFS fs, projectFS::open(root));
    // Wrapped in a lambda so that an early error return still reaches the close below before the
    // error is passed on.
    Status read = [&]() -> Status {
      for (const std::string& patch : unread) {
        ZOLVA_ASSIGN_OR_RETURN(fileSnapshot snap, fs.snapshot(patch));
        if (!snap.exists) return Errorf("read Yarn project patch {}: file does not exist", patch);
        inputs.push_back({patch, std::move(snap.data)});
      }
      return OkStatus();
    }();
    (void)fs.close();
    ZOLVA_RETURN_IF_ERROR(read);
  }
  // Patches were appended after the manifests, so sorting by path makes the order independent of
  // how each input was found.
  std::sort(inputs.begin(), inputs.end(), [](const FileInput& a, const FileInput& b) { return a.Path < b.Path; });
  return inputs;
}

}  // namespace zolva::jsremediate

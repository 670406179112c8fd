#include "libraries/jsremediate/manifest_inputs.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <set>

#include "base/gopath.h"
#include "base/gotext.h"
#include "base/path_join.h"
#include "libraries/jsremediate/errors.h"
#include "libraries/jsremediate/projectfs.h"
#include "libraries/jsremediate/provenance.h"
#include "libraries/lockfile/sandbox.h"

namespace zolva::jsremediate {

namespace {

constexpr const char* kYarnSections[] = {"dependencies", "devDependencies", "optionalDependencies", "resolutions"};

// Calls `fn(section, name, spec)` for every string member of the sections.
template <class Fn>
Status eachYarnSpecifier(const strictjson::Value& manifest, Fn fn) {
  for (const char* section : kYarnSections) {
    const strictjson::Value* v = manifest.Find(section);
    if (v == nullptr || !v->IsObject()) continue;
    for (const strictjson::Member& m : v->members)
      if (m.value.IsString()) ZOLVA_RETURN_IF_ERROR(fn(section, m.name, m.value.text));
  }
  return OkStatus();
}

bool localPath(std::string_view p) {
  if (p.empty() || p.find('\0') != std::string_view::npos) return false;
  for (const std::string& element : gotext::Split(p, "/"))
    if (element.empty() || element == "." || element == "..") return false;
  return true;
}

}  // namespace

Result<std::vector<std::string>> projectManifestPaths(const std::string& root) {
  ZOLVA_ASSIGN_OR_RETURN(projectFS fs, projectFS::open(root));
  auto paths = fs.manifestPaths();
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
    auto files = jslockfile::YarnManifestPatchFiles(spec);
    if (!files.ok())
      return WrapText(Join({errNotRepresentable(), files.error()}), fmt::format("{}: Yarn {} entry {} has an unsafe patch reference: {}",
                                                 errNotRepresentable().Message(), section, gotext::Quote(name),
                                                 files.error().Message()));
    out.insert(out.end(), files->begin(), files->end());
    return OkStatus();
  });
  if (!st.ok()) return st.error();
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.Path != b.Path) return a.Path < b.Path;
    return !a.ProjectRelative && b.ProjectRelative;
  });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Result<std::string> resolveProjectPatchPath(const std::string& root, const std::string& base, const std::string& patch) {
  auto notLocal = [&] { return notRepresentable("Yarn project patch path {} is not a local path", gotext::Quote(patch)); };
  if (!localPath(patch)) return notLocal();
  auto joined = paths::JoinWithin(base, patch);
  if (!joined.ok()) return notLocal();
  const std::string candidate = gopath::Clean(*joined);
  if (!jsexec::pathWithinRoot(candidate, gopath::Clean(root), jsexec::OS::kPosix) || candidate == gopath::Clean(root))
    return notRepresentable("Yarn project patch path {} escapes the project root", gotext::Quote(patch));
  char rootBuf[PATH_MAX], candidateBuf[PATH_MAX];
  if (::realpath(root.c_str(), rootBuf) == nullptr)
    return Errorf("resolve Yarn project root symlinks: {}", std::strerror(errno));
  if (::realpath(candidate.c_str(), candidateBuf) == nullptr) {
    if (errno == ENOENT) return candidate;
    return Errorf("resolve Yarn project patch symlinks {}: {}", candidate, std::strerror(errno));
  }
  if (!jsexec::pathWithinRoot(candidateBuf, rootBuf, jsexec::OS::kPosix))
    return notRepresentable("Yarn project patch path {} resolves outside the project root", gotext::Quote(patch));
  return candidate;
}

Result<std::vector<FileInput>> collectProjectManifestInputs(const std::string& root, const std::string& rootManifestPath,
                                                            const std::string& rootManifestBytes, ManagerVariant variant) {
  auto manifests = projectManifestPaths(root);
  if (!manifests.ok()) return Wrapf(manifests.error(), "collect project package manifests");
  const bool yarn = variant == ManagerVariant::kYarnClassic || variant == ManagerVariant::kYarnBerry;
  const std::string rootManifest = gopath::Clean(rootManifestPath);
  std::vector<FileInput> inputs;
  std::set<std::string> patches;
  for (const std::string& path : *manifests) {
    const std::string cleaned = gopath::Clean(path);
    std::string bytes;
    if (cleaned == rootManifest) {
      bytes = rootManifestBytes;
    } else {
      ZOLVA_ASSIGN_OR_RETURN(fileSnapshot snap, snapshotFile(path));
      if (!snap.exists) return Errorf("read project package manifest {}: file does not exist", path);
      bytes = std::move(snap.data);
    }
    auto doc = decodeUniqueJSON(bytes);
    if (!doc.ok()) return Wrapf(doc.error(), "parse project package manifest {}", path);
    if (!doc->IsObject()) return Errorf("parse project package manifest {}: package.json root must be an object", path);
    if (yarn)
      if (Status st = validateYarnManifestFetchers(*doc); !st.ok())
        return Wrapf(st.error(), "validate project package manifest {}", path);
    if (variant == ManagerVariant::kYarnBerry) {
      auto files = yarnManifestProjectPatchFiles(*doc);
      if (!files.ok()) return Wrapf(files.error(), "validate project package manifest {}", path);
      for (const auto& f : *files) {
        ZOLVA_ASSIGN_OR_RETURN(std::string resolved,
                               resolveProjectPatchPath(root, f.ProjectRelative ? root : gopath::Dir(cleaned), f.Path));
        patches.insert(resolved);
      }
    }
    inputs.push_back({cleaned, std::move(bytes)});
  }
  std::set<std::string> known;
  for (const FileInput& in : inputs) known.insert(in.Path);
  std::vector<std::string> unread;
  for (const std::string& patch : patches)
    if (!known.count(patch)) unread.push_back(patch);
  if (!unread.empty()) {
    // Read below the root, so a patch in a folder that does not exist is
    // a missing file rather than an unopenable folder.
    ZOLVA_ASSIGN_OR_RETURN(projectFS fs, projectFS::open(root));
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
  std::sort(inputs.begin(), inputs.end(), [](const FileInput& a, const FileInput& b) { return a.Path < b.Path; });
  return inputs;
}

}  // namespace zolva::jsremediate

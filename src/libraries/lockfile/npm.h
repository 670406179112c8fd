// npm lockfiles: package-lock.json, npm-shrinkwrap.json and
// node_modules/.package-lock.json. NpmHandler reads lockfileVersion 2 and 3
// (the `packages` map keyed by install path, and the legacy `dependencies`
// tree beside it); NpmV1Handler reads lockfileVersion 1 (the tree only).
// Both rewrite `integrity` and `resolved` members in place.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libraries/lockfile/package.h"

namespace zolva::jslockfile {

// One decoded entry of `packages`.
struct npmPackageEntry {
  std::string Name;  // "name": present for aliases and workspace links
  std::string Version;
  std::string Resolved;
  std::string Integrity;
  bool InBundle = false;  // "inBundle": inside a bundle, its bundler's or the project's own
};

// One node of the legacy `dependencies` tree, flattened.
struct npmV1Entry {
  std::vector<std::string> path;  // member names from the top-level tree down
  std::string Name;               // the member name (an alias when aliased)
  std::string RegistryName;
  std::string Version;
  std::string Resolved;
  std::string Integrity;
  bool Bundled = false;  // "bundled": shipped inside its parent's tarball
};

// A byte range of the document as read; empty when unknown.
struct npmRange {
  size_t start = 0;
  size_t end = 0;
};

struct npmUpdate {
  std::string path;
  std::string oldIntegrity;
  std::string newIntegrity;
  size_t slot = 0;  // the entry's index in document order
};
struct npmResolvedUpdate {
  std::string path;
  std::string oldResolved;
  std::string newResolved;
  size_t slot = 0;
};
struct npmV1IntUpdate {
  std::vector<std::string> path;
  std::string oldIntegrity;
  std::string newIntegrity;
};
struct npmV1ResolvedUpdate {
  std::vector<std::string> path;
  std::string oldResolved;
  std::string newResolved;
};

// The text after the last "node_modules/" of an install path, else empty.
std::string_view npmPathToName(std::string_view path);
// The registry name and version of an npm alias ("npm:<name>@<version>"),
// else (name, version) unchanged.
std::pair<std::string, std::string> npmV1PackageIdentity(std::string_view name, std::string_view version);

// The reason an entry that ships inside its parent's tarball is left
// alone: nothing fetches it, so no registry's hash or URL applies to it.
inline constexpr char kBundledReason[] = "bundled";

// The copy key of a legacy entry: its path joined with ">", which no
// package name holds.
std::string npmLegacyKey(const std::vector<std::string>& path);

// The flattened legacy tree with a name index, shared by both codecs.
class npmLegacyTree {
 public:
  std::vector<npmV1Entry> entries;
  std::unordered_map<std::string, std::vector<size_t>> byName;
  std::unordered_map<std::string, size_t> byKey;  // by npmLegacyKey

  void clear();
  void index();
};

class NpmHandler : public Handler, public CompletePackagesProvider, public CopyEditor {
 public:
  std::string_view Format() const override { return "npm"; }
  Result<std::string> Marshal() const override;
  bool NeedsFallbackTarball(std::string_view name, std::string_view version) const override;
  std::vector<Package> Packages() const override;
  Status Parse(std::string_view data) override;
  bool SetFallbackTarball(std::string_view name, std::string_view version,
                          std::string_view tarballURL) override;
  bool UpdateIntegrity(std::string_view name, std::string_view version, std::string_view integrity) override;
  bool UpdateResolved(std::string_view name, std::string_view version, std::string_view resolved) override;

  std::vector<Package> completePackages() const override;

  bool UpdateCopyIntegrity(const Package& copy, std::string_view integrity) override;
  bool UpdateCopyResolved(const Package& copy, std::string_view resolved) override;
  bool CopyNeedsFallbackTarball(const Package& copy) const override;
  bool SetCopyFallbackTarball(const Package& copy, std::string_view tarballURL) override;

 private:
  struct Slot {
    std::string path;
    std::string derivedName;
    npmPackageEntry entry;
    npmRange integrityAt, resolvedAt;  // the string values as read, when they are strings
    std::vector<size_t> legacy;  // the legacy entries that describe this install
    bool shipsInParent = false;  // bundled by the dependency above it
  };
  // Marks the installs a dependency bundles: those npm takes out of the
  // bundling package's tarball rather than fetching.
  void markShippedInParent();
  // The registry entry a package of Packages() names; null for any other.
  Slot* copySlot(const Package& copy);
  const Slot* copySlot(const Package& copy) const;
  // Pairs each legacy entry with the install it describes: the one at its
  // path, else one of its name and version that holds its integrity.
  void pairLegacy();
  // Set an install's integrity or tarball URL and record the edit.
  void setIntegrity(Slot& s, std::string_view integrity);
  void setResolved(Slot& s, std::string_view url);
  // Sets the copy's tarball URL, and that of the legacy entries that held
  // the same one; true when the copy's changed.
  bool setCopyResolved(Slot& s, std::string_view url);
  // Calls fn(slot, legacyEntry) for every entry of either view that matches;
  // one of the two is null. Self is NpmHandler or const NpmHandler.
  template <class Self, class Fn>
  static void forMatches(Self& self, std::string_view name, std::string_view version, Fn&& fn);
  bool setResolved(std::string_view name, std::string_view version, std::string_view url, bool fallbackOnly);
  // Marshal for the common case, without locating anything; nothing when
  // the edits need the general path.
  std::optional<std::string> spliceRecorded() const;

  std::string originalData;
  std::vector<Slot> packages;  // document order; install paths are unique
  std::unordered_map<std::string, std::vector<size_t>> packagesByName;
  std::unordered_map<std::string, size_t> packagesByPath;
  npmLegacyTree legacy;
  std::vector<npmUpdate> updates;
  std::vector<npmResolvedUpdate> resolvedUpdates;
  std::vector<npmV1IntUpdate> legacyUpdates;
  std::vector<npmV1ResolvedUpdate> legacyResolved;
};

class NpmV1Handler : public Handler, public CopyEditor {
 public:
  std::string_view Format() const override { return "npm"; }
  Result<std::string> Marshal() const override;
  bool NeedsFallbackTarball(std::string_view name, std::string_view version) const override;
  std::vector<Package> Packages() const override;
  Status Parse(std::string_view data) override;
  bool SetFallbackTarball(std::string_view name, std::string_view version,
                          std::string_view tarballURL) override;
  bool UpdateIntegrity(std::string_view name, std::string_view version, std::string_view integrity) override;
  bool UpdateResolved(std::string_view name, std::string_view version, std::string_view resolved) override;

  bool UpdateCopyIntegrity(const Package& copy, std::string_view integrity) override;
  bool UpdateCopyResolved(const Package& copy, std::string_view resolved) override;
  bool CopyNeedsFallbackTarball(const Package& copy) const override;
  bool SetCopyFallbackTarball(const Package& copy, std::string_view tarballURL) override;

 private:
  // The registry entry a package of Packages() names; null for any other.
  npmV1Entry* copyEntry(const Package& copy);
  const npmV1Entry* copyEntry(const Package& copy) const;
  // Calls fn(entry) for every registry entry named `name` at `version`.
  template <class Self, class Fn>
  static void forMatches(Self& self, std::string_view name, std::string_view version, Fn&& fn);

  std::string originalData;
  npmLegacyTree legacy;
  std::vector<npmV1IntUpdate> updates;
  std::vector<npmV1ResolvedUpdate> resolvedUpdates;
};

}  // namespace zolva::jslockfile

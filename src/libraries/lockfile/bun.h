// Bun's text lockfile bun.lock: JSON with comments and trailing commas. The
// codec lists registry packages and rewrites tuple elements in place, so the
// file's comments, commas, spacing and member order survive.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json_edit.h"
#include "libraries/lockfile/package.h"

namespace zolva::jslockfile {

struct bunPackageEntry {
  std::string key;
  std::string name;            // the package key as well
  std::string dependencyName;  // the name the project uses
  std::string resolved;        // tuple element 0
  std::string tarball;         // element 1; empty when null
  bool tarballNull = false;    // element 1 is the literal null
  std::string integrity;       // element 3
  // Split from `resolved`.
  std::string resolvedName;
  std::string resolvedVersion;
  bool registry = false;
};

struct bunUpdate {
  std::string key;
  std::string resolved;
  std::string oldIntegrity;
  std::string newIntegrity;
};

struct bunTarballUpdate {
  std::string key;
  std::string resolved;
  std::string oldTarball;
  bool oldTarballNull = false;
  std::string newTarball;
};

// Comments overwritten with spaces (line breaks kept), so offsets stay valid.
Result<std::string> stripJSONComments(std::string_view data);
// Commas before a closing "]" or "}" left out (for decoding only).
std::string stripTrailingCommas(std::string_view data);
// The name under which the project uses the package keyed `key`.
std::string bunDependencyName(std::string_view key, std::string_view resolvedName);
// The range of element `index` of the tuple of package `key`.
Result<jsonedit::Span> findBunTupleElement(std::string_view data, std::string_view key, size_t index);
// JSON string text as Bun's writer compares it: \n \r \t, other control
// characters as \u00XX, web-safe escapes, invalid UTF-8 as U+FFFD.
std::string encodeBunString(std::string_view value);

// Bun keeps an entry per install path ("a/b"), so one name and version can
// stand at several keys, each with a hash of its own: the hash updater edits
// them one at a time (CopyEditor), each copy by its key.
class BunHandler : public Handler, public CopyEditor {
 public:
  std::string_view Format() const override { return "bun"; }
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
  std::vector<size_t> matches(std::string_view name, std::string_view version) const;
  // The entry a package of Packages() names, when the codec may rewrite it.
  std::optional<size_t> copyEntry(const Package& copy) const;
  bool editable(const bunPackageEntry& e) const;
  // Each records the edit and is true when the stored value changed.
  bool setIntegrity(bunPackageEntry& e, std::string_view integrity);
  bool setTarball(bunPackageEntry& e, std::string_view url, bool fallbackOnly);
  static bool needsFallback(const bunPackageEntry& e);
  bool setTarball(std::string_view name, std::string_view version, std::string_view url, bool fallbackOnly);

  std::string originalData;
  bool parsed_ = false;
  std::vector<bunPackageEntry> packages;  // document order; keys are unique
  std::unordered_map<std::string, std::vector<size_t>> byName;  // dependency and resolved names
  std::unordered_map<std::string, size_t> byKey;
  std::vector<bunUpdate> updates;
  std::vector<bunTarballUpdate> tarballUpdates;
};

}  // namespace zolva::jslockfile

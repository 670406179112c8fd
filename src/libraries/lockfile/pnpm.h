// The codec of pnpm-lock.yaml (lockfile versions 5, 6 and 9, with the
// environment documents of pnpm 10 and 11). Updates splice the bytes of the
// changed values into the document that holds them; when a splice cannot be
// found or does not read back, only the edited documents are re-encoded and
// every other document is kept byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/yaml.h"
#include "libraries/lockfile/package.h"

namespace zolva::jslockfile {

struct pnpmDocument {
  size_t start = 0;
  size_t end = 0;  // exclusive
};
std::vector<pnpmDocument> splitPnpmDocuments(std::string_view data);

struct pnpmKeyParts {
  std::string name;
  std::string version;
};
pnpmKeyParts parsePnpmPackageKey(std::string_view key, bool slashForm);

struct pnpmUpdate {
  std::string packageKey;
  int packageLine = 0;
  size_t packageByteColumn = 0;  // bytes from the start of the key's line
  std::string oldValue;           // empty when inserting
  std::string newValue;
  bool insert = false;
  // For a tarball inserted into a resolution that holds an integrity: that
  // integrity, which pnpm writes first, and after which the tarball goes.
  std::string integrityBefore;
};

// One YAML document of the file that lists packages: the project document,
// or one of the package-manager environment (pnpm 11 pins pnpm itself, and
// pnpm 10 the config dependencies, in a document before the project's).
struct pnpmPackagesDocument {
  pnpmDocument range;
  yaml::Node root;
  bool project = false;
  bool slashForm = false;  // keys as "/name/version" (lockfile version 5)
  // Pair indices into `packages` by name "\0" version; the mapping's keys
  // never change after Parse.
  std::unordered_map<std::string, std::vector<size_t>> index;
  std::vector<pnpmUpdate> updates;
  std::vector<pnpmUpdate> tarballUpdates;
};

// Packages() lists the project document's registry entries; EveryEntry()
// adds those of the environment documents, each a copy of its own
// (CopyEditor), so that the hash updater counts and edits them too.
class PnpmHandler : public Handler, public CopyEditor, public EveryEntryProvider {
 public:
  std::string_view Format() const override { return "pnpm"; }
  Result<std::string> Marshal() const override;
  bool NeedsFallbackTarball(std::string_view name, std::string_view version) const override;
  std::vector<Package> Packages() const override;
  Status Parse(std::string_view data) override;
  bool SetFallbackTarball(std::string_view name, std::string_view version, std::string_view tarballURL) override;
  bool UpdateIntegrity(std::string_view name, std::string_view version, std::string_view integrity) override;
  bool UpdateResolved(std::string_view name, std::string_view version, std::string_view resolved) override;

  std::vector<Package> EveryEntry() const override;
  bool UpdateCopyIntegrity(const Package& copy, std::string_view integrity) override;
  bool UpdateCopyResolved(const Package& copy, std::string_view resolved) override;
  bool CopyNeedsFallbackTarball(const Package& copy) const override;
  bool SetCopyFallbackTarball(const Package& copy, std::string_view tarballURL) override;

  bool HasConfigDependencies() const { return hasConfigDependencies; }
  // The bytes of every document but the project document, in file order.
  std::string PreservedSections() const;
  // Set by Marshal when it had to re-encode a document (its comments and
  // layout are then lost); empty otherwise.
  const std::string& FallbackNote() const { return fallbackNote_; }

 private:
  // The entry is a registry resolution (no git, directory or other type)
  // whose tarball (none: the default registry) is one of Sources().
  bool fromRegistry(const yaml::Node& entry) const;
  std::vector<Package> documentPackages(size_t doc) const;
  // The entry a package of EveryEntry() names, when the codec may rewrite it.
  std::optional<std::pair<size_t, size_t>> copyEntry(const Package& copy) const;
  bool setIntegrity(size_t doc, size_t pair, std::string_view integrity);
  bool setTarball(size_t doc, size_t pair, std::string_view url, bool fallbackOnly);
  bool needsFallback(size_t doc, size_t pair) const;
  Result<std::string> byteRewrite(const pnpmPackagesDocument& doc) const;
  bool readsBack(const std::string& data) const;
  Result<std::string> marshalYAML(const pnpmPackagesDocument& doc) const;

  bool parsed_ = false;
  std::string originalData;
  std::vector<pnpmPackagesDocument> docs_;  // file order
  size_t project_ = 0;                      // the project document's place in docs_
  bool hasConfigDependencies = false;
  mutable std::string fallbackNote_;
  template <class Fn>
  void forMatching(std::string_view name, std::string_view version, Fn fn);
  template <class Fn>
  void forMatching(std::string_view name, std::string_view version, Fn fn) const;
};

}  // namespace zolva::jslockfile

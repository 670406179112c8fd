// The codec of pnpm-lock.yaml (lockfile versions 5, 6 and 9, with pnpm 10's
// environment documents). Updates splice the bytes of the changed values into
// the project document; when a splice cannot be found or does not read back,
// only the project document is re-encoded and every other document is kept
// byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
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

class PnpmHandler : public Handler {
 public:
  std::string_view Format() const override { return "pnpm"; }
  Result<std::string> Marshal() const override;
  bool NeedsFallbackTarball(std::string_view name, std::string_view version) const override;
  std::vector<Package> Packages() const override;
  Status Parse(std::string_view data) override;
  bool SetFallbackTarball(std::string_view name, std::string_view version, std::string_view tarballURL) override;
  bool UpdateIntegrity(std::string_view name, std::string_view version, std::string_view integrity) override;
  bool UpdateResolved(std::string_view name, std::string_view version, std::string_view resolved) override;

  bool HasConfigDependencies() const { return hasConfigDependencies; }
  // The bytes of every document but the project document, in file order.
  std::string PreservedSections() const { return prefix + suffix; }
  // Set by Marshal when it had to re-encode the project document (its
  // comments and layout are then lost); empty otherwise.
  const std::string& FallbackNote() const { return fallbackNote_; }

 private:
  bool slashForm() const;
  // The entry is a registry resolution (no git, directory or other type)
  // whose tarball (none: the default registry) is one of Sources().
  bool fromRegistry(const yaml::Node& entry) const;
  bool setTarball(std::string_view name, std::string_view version, std::string_view url, bool fallbackOnly);
  Result<std::string> byteRewrite() const;
  bool readsBack(const std::string& data) const;
  Result<std::string> marshalYAML() const;

  yaml::Node root;
  bool parsed_ = false;
  std::string originalData;
  std::string prefix, project, suffix;
  std::vector<pnpmUpdate> updates;
  std::vector<pnpmUpdate> tarballUpdates;
  bool hasConfigDependencies = false;
  mutable std::string fallbackNote_;
  // Pair indices into `packages` by name "\0" version, built by Parse; the
  // mapping's keys never change afterwards.
  std::unordered_map<std::string, std::vector<size_t>> index_;
  template <class Fn>
  void forMatching(std::string_view name, std::string_view version, Fn fn);
  template <class Fn>
  void forMatching(std::string_view name, std::string_view version, Fn fn) const;
};

}  // namespace zolva::jslockfile

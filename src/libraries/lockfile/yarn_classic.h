// The codec of Yarn Classic's text yarn.lock (format v1): entries keep their
// raw lines, so every line an update does not touch is written back as read.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "libraries/lockfile/package.h"
#include "libraries/lockfile/yarn_reference.h"

namespace zolva::jslockfile {

struct yarnEntry {
  std::string specifiers;  // the key line without one trailing ":"
  std::string name;
  std::string registryName;
  std::string version;
  std::string integrity;
  std::string resolved;
  std::vector<std::string> before;  // the blank lines above the key line, as read
  std::vector<std::string> lines;   // key line first, without "\n"
  int integrityLineIdx = -1;
  int resolvedLineIdx = -1;
  bool registry = false;
};

std::vector<std::string> yarnDescriptors(std::string_view specifiers);
bool yarnDescriptorIsRegistryEntry(std::string_view descriptor);

class YarnHandler : public Handler,
                    public ShasumFragmentHandler,
                    public ExecutableFetchProtocolProbe,
                    public EveryEntryProvider {
 public:
  std::string_view Format() const override { return "yarn"; }
  Result<std::string> Marshal() const override;
  bool NeedsFallbackTarball(std::string_view name, std::string_view version) const override;
  std::vector<Package> Packages() const override;
  Status Parse(std::string_view data) override;
  bool SetFallbackTarball(std::string_view name, std::string_view version, std::string_view tarballURL) override;
  bool UpdateIntegrity(std::string_view name, std::string_view version, std::string_view integrity) override;
  bool UpdateResolved(std::string_view name, std::string_view version, std::string_view resolved) override;
  std::string AppendShasumFragment(std::string_view resolved, std::string_view shasum) const override;
  FetchProtocol ExecutableFetchProtocol() const override;
  // Registry entries as Packages() lists them, and every other entry (git,
  // file, link, tarball) with the reason its descriptor gives.
  std::vector<Package> EveryEntry() const override;

 private:
  Status closeEntry(yarnEntry* entry);
  // A rewritten line, with the "\r" of a CRLF file kept.
  std::string lineText(std::string text) const;
  // The entry's stored tarball (none: the default registry) is one of Sources().
  bool fromRegistry(const yarnEntry& e) const;
  bool rewriteResolved(std::string_view name, std::string_view version, std::string_view url, bool fallbackOnly);

  Package package(const yarnEntry& e) const;

  std::vector<yarnEntry> entries;
  std::vector<std::string> headerLines_;  // as read
  std::vector<std::string> trailer_;      // the blank lines after the last entry, as read
  bool crlf_ = false;  // the file's lines end with "\r\n"
  std::unordered_set<std::string> seenDescriptors_;
  std::unordered_map<std::string, std::vector<size_t>> byName_;  // registry entries by name
  template <class Fn>
  void forMatching(std::string_view name, std::string_view version, Fn fn);
};

}  // namespace zolva::jslockfile

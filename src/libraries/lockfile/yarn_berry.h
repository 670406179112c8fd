// The codec of Yarn 2+'s YAML yarn.lock. The reader is strict: npm entries
// must agree with their resolution and workspace entries with theirs, or the
// whole lockfile is refused. The writer never re-serialises: Marshal turns
// recorded changes into byte edits of the text as read (checksum lines
// removed, resolution values replaced), after checking those bytes still say
// what was parsed.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/yaml.h"
#include "libraries/lockfile/package.h"
#include "libraries/lockfile/yarn_reference.h"

namespace zolva::jslockfile {

struct yarnBerryDescriptor {
  std::string raw, name, registryName, reference, protocol;
};
struct yarnBerryLocator {
  std::string name, registryName, version;
  bool ok = false;
};

bool parseYarnBerryDescriptor(std::string_view text, yarnBerryDescriptor* out);
yarnBerryLocator parseYarnBerryNpmLocator(std::string_view text);
std::vector<std::string> yarnBerryDescriptors(std::string_view key, std::string_view resolution);
std::string extractYarnBerryArchiveURL(std::string_view resolution);
std::string encodeURIComponent(std::string_view text);

enum class yarnBerryEntryKind : unsigned char { kOther = 0, kNpm = 1 };

struct yarnBerryEntry {
  size_t pairIndex = 0;  // the key's index in the top mapping's content
  yarnBerryEntryKind kind = yarnBerryEntryKind::kOther;
  std::vector<yarnBerryDescriptor> descriptors;
  std::string registryName, version, resolution;
};

class YarnBerryHandler : public Handler,
                         public ReplaceOnlyHandler,
                         public CompletePackagesProvider,
                         public ExecutableFetchProtocolProbe {
 public:
  std::string_view Format() const override { return "yarn-berry"; }
  bool ReplaceOnly() const override { return true; }
  Result<std::string> Marshal() const override;
  bool NeedsFallbackTarball(std::string_view name, std::string_view version) const override;
  std::vector<Package> Packages() const override;
  std::vector<Package> completePackages() const override;
  Status Parse(std::string_view data) override;
  bool SetFallbackTarball(std::string_view name, std::string_view version, std::string_view tarballURL) override;
  bool UpdateIntegrity(std::string_view name, std::string_view version, std::string_view integrity) override;
  bool UpdateResolved(std::string_view name, std::string_view version, std::string_view resolved) override;
  FetchProtocol ExecutableFetchProtocol() const override;
  std::vector<std::string> ResolutionDescriptors(std::string_view name, std::string_view version) const;

 private:
  struct ChecksumUpdate {
    std::string entryKey, oldChecksum;
  };
  struct ResolutionUpdate {
    std::string entryKey, oldResolution, newResolution;
  };

  yaml::Node* top();
  const yaml::Node* top() const;
  const std::string& keyText(const yarnBerryEntry& e) const;
  yaml::Node* value(const yarnBerryEntry& e);
  bool matches(const yarnBerryEntry& e, std::string_view name, std::string_view version) const;
  Package package(const yarnBerryEntry& e, const yarnBerryDescriptor& d) const;
  bool setArchiveURL(std::string_view name, std::string_view version, std::string_view url, bool fallbackOnly);
  std::vector<std::pair<std::string, std::string>> syncPatchEntries(const std::string& oldLocator,
                                                                    const std::string& newLocator);
  void clearChecksum(const std::string& key, yaml::Node* entryValue);

  yaml::Node root;
  std::vector<yarnBerryEntry> entries;
  std::string originalData;
  bool parsed_ = false;
  std::vector<ChecksumUpdate> updates;
  std::vector<ResolutionUpdate> archiveUrlUpdates;
  // Entry indices by key text and by first ident, and the pairs whose
  // resolution is a patch: updates look up instead of walking the file.
  std::unordered_map<std::string, std::vector<size_t>> byName_;
  std::vector<size_t> patchPairs_;
  std::vector<size_t> candidates(std::string_view name) const;
};

}  // namespace zolva::jslockfile

// A two-level cache (memory, then one JSON file per key) of an image's
// configuration and packages, keyed by the registry's digest of the
// reference, or "local:" and the reference text's SHA-256 when the registry
// cannot say. Entries never expire; the tools share one per process, in
// the user's cache folder: a file there answers for the engine, so none
// may come from the checkout a command runs in (its keys are computable).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "agent/analysis/sbom.h"
#include "agent/engine/client.h"
#include "agent/engine/inspect.h"
#include "base/context.h"
#include "base/result.h"

namespace zolva::agent::cache {

inline constexpr int kCacheVersion = 2;

using ImageConfig = docker::ImageConfig;
using PackageInfo = analysis::PackageInfo;

struct Image {
  std::string Digest;
  std::optional<ImageConfig> Config;
};
struct CachedImageInfo {
  int Version = 0;
  ::zolva::agent::cache::Image Image;
  std::string ImageRef;
  std::string CachedAt;  // RFC 3339 in local time
  std::vector<PackageInfo> Packages;
};
struct Stats {
  int MemoryEntries = 0;
  int DiskEntries = 0;
  int64_t DiskSize = 0;
};

class Cache {
 public:
  // The registry's digest of a reference; the default asks the registry.
  using DigestFunc = std::function<Result<std::string>(const Context&, const std::string& ref)>;
  // `cache_dir` is a folder of the user's own (its links are followed);
  // empty: the entries stay in memory.
  explicit Cache(std::string cache_dir, DigestFunc digest = nullptr);

  std::string GetDigest(const Context& ctx, const std::string& ref) const;
  std::optional<CachedImageInfo> Get(const std::string& key);
  std::optional<CachedImageInfo> GetByRef(const Context& ctx, const std::string& ref);
  Status Set(CachedImageInfo info);
  Result<Image> GetOrCreateImage(const Context& ctx, docker::Client& client, const std::string& ref);
  Result<std::vector<PackageInfo>> GetOrCreatePackages(const Context& ctx, const std::string& ref,
                                                       analysis::SBOMCache& sboms);
  Status Clear();
  Status ClearByDigest(const std::string& key);
  Result<Stats> GetStats() const;
  std::string cacheFilePath(const std::string& key) const;

  // Seam for tests: how the engine is asked for a configuration.
  using ConfigFunc = std::function<Result<ImageConfig>(const Context&, docker::Client&, const std::string&)>;
  void SetConfigFunc(ConfigFunc fn) { config_ = std::move(fn); }

 private:
  std::string dir_;
  DigestFunc digest_;
  ConfigFunc config_;
  mutable std::shared_mutex mu_;
  std::map<std::string, CachedImageInfo> memory_;
};

// The entry's file text and back; the parse refuses another version.
std::string EncodeEntry(const CachedImageInfo& info);
Result<CachedImageInfo> DecodeEntry(const std::string& text);

}  // namespace zolva::agent::cache

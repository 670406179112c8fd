// A stateful fake of the libraries catalogue services: artifacts, the
// malware block list, the resolution cache and ecosystem entitlements.
// Every call needs the expected bearer and is recorded with its metadata;
// listings page by tokens (or cursors) the fake issued, refuse an unknown
// one, answer at most `SetMaxPage` items whatever page size is asked, and
// report the number of matches as the total (or the total a test sets).
// A fake set to repeat its token hands back the same next token forever, as
// a faulty service would. Entitlements refuse a parent-less call, a second
// entitlement of an ecosystem, and the ecosystems a test marks refused.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "tests/fake/platform/call_log.h"
#include "tests/fake/platform/uidp_match.h"
#include "zolvane/platform/libraries/v1/artifacts.libraries.platform.grpc.pb.h"
#include "zolvane/platform/libraries/v1/entitlements.libraries.platform.grpc.pb.h"
#include "zolvane/platform/libraries/v1/malware.libraries.platform.grpc.pb.h"
#include "zolvane/platform/libraries/v1/resolution_cache.libraries.platform.grpc.pb.h"

namespace zolva::fake::librariescatalog {

namespace lib = ::zolvane::platform::libraries;

// "/zolvane.platform.libraries.<service>/<method>".
std::string Method(std::string_view service, std::string_view method);

class State : public CallLog {
 public:
  // The most items one page answers, whatever is asked.
  void SetMaxPage(int size);
  // The total the listings report instead of the number of matches.
  void SetTotal(std::optional<int64_t> total);
  // Every page after the first carries the same next token.
  void SetRepeatToken(bool repeat);

  std::vector<lib::Artifact> artifacts;
  lib::ArtifactVersionList versions;
  lib::GetArtifactCountResponse counts;
  std::vector<lib::MalwareBlockListEntry> malware;
  std::vector<lib::ResolutionCacheEntry> cacheEntries;
  std::vector<lib::ResolutionCacheWatermark> watermarks;
  lib::ZapResolutionCacheSummary zapSummary;  // answered to each zap, marked replayed for a repeated key
  std::vector<lib::Entitlement> entitlements;
  std::set<int> refusedEcosystems;  // Create fails with PERMISSION_DENIED for these

  // Used by the services.
  // The slice [from, to) of `n` matches that `token` and the asked size
  // select, and the next token; lock held.
  grpc::Status slice(const std::string& token, int64_t asked, size_t n, size_t* from, size_t* to, std::string* next);

  mutable std::mutex mu;
  std::set<std::string> zapKeys;
  long counter = 0;

 private:
  int maxPage_ = 1000;
  std::optional<int64_t> total_;
  bool repeat_ = false;
  std::set<std::string> issued_;

 public:
  int64_t totalOf(size_t matches) const { return total_ ? *total_ : static_cast<int64_t>(matches); }
};

class ArtifactsService final : public lib::Artifacts::Service {
 public:
  explicit ArtifactsService(State& s) : s_(s) {}
  grpc::Status List(grpc::ServerContext* ctx, const lib::ArtifactFilter* req, lib::ArtifactList* resp) override;
  grpc::Status ListVersions(grpc::ServerContext* ctx, const lib::ArtifactVersionFilter* req,
                            lib::ArtifactVersionList* resp) override;
  grpc::Status GetArtifactCount(grpc::ServerContext* ctx, const lib::GetArtifactCountRequest* req,
                                lib::GetArtifactCountResponse* resp) override;

 private:
  State& s_;
};

class MalwareService final : public lib::Malware::Service {
 public:
  explicit MalwareService(State& s) : s_(s) {}
  grpc::Status ListBlockList(grpc::ServerContext* ctx, const lib::MalwareBlockListFilter* req,
                             lib::MalwareBlockListEntryList* resp) override;

 private:
  State& s_;
};

class ResolutionCacheService final : public lib::ResolutionCache::Service {
 public:
  explicit ResolutionCacheService(State& s) : s_(s) {}
  grpc::Status Zap(grpc::ServerContext* ctx, const lib::ZapResolutionCacheRequest* req,
                   lib::ZapResolutionCacheSummary* resp) override;
  grpc::Status SetOptOut(grpc::ServerContext* ctx, const lib::ResolutionCacheOptOutRequest* req,
                         lib::ResolutionCacheOptOut* resp) override;
  grpc::Status Status(grpc::ServerContext* ctx, const lib::ResolutionCacheStatusFilter* req,
                      lib::ResolutionCacheStatus* resp) override;
  grpc::Status List(grpc::ServerContext* ctx, const lib::ResolutionCacheEntryFilter* req,
                    lib::ResolutionCacheEntryList* resp) override;

 private:
  State& s_;
};

class EntitlementsService final : public lib::Entitlements::Service {
 public:
  explicit EntitlementsService(State& s) : s_(s) {}
  grpc::Status Create(grpc::ServerContext* ctx, const lib::CreateEntitlementRequest* req,
                      lib::Entitlement* resp) override;
  grpc::Status List(grpc::ServerContext* ctx, const lib::EntitlementFilter* req, lib::EntitlementList* resp) override;
  grpc::Status Delete(grpc::ServerContext* ctx, const lib::DeleteEntitlementRequest* req,
                      google::protobuf::Empty* resp) override;

 private:
  State& s_;
};

// The four services over one state, ready to hand to StartFakePlatform.
struct LibrariesCatalogFake {
  State state;
  ArtifactsService artifacts{state};
  MalwareService malware{state};
  ResolutionCacheService cache{state};
  EntitlementsService entitlements{state};
  std::vector<grpc::Service*> services() { return {&artifacts, &malware, &cache, &entitlements}; }
};

}  // namespace zolva::fake::librariescatalog

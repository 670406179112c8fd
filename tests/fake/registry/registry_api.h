// A stateful fake of the registry API: the first-generation Registry
// service and the v2 ReposService and TagsService over one shared store of
// repositories and tags, with each tag's history, the architectures of
// index digests and the public catalog. Like the platform it refuses a call without the
// expected bearer and an unknown page token; pages by offset tokens; and
// offers per-call latency, scripted failures, every request with its
// metadata, and the most ListTags calls it saw in flight at once.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "tests/fake/platform/scripted_server.h"
#include "tests/fake/platform/uidp_match.h"
#include "zolvane/platform/iam/v1/group.platform.grpc.pb.h"
#include "zolvane/platform/registry/v1/charts.platform.grpc.pb.h"
#include "zolvane/platform/registry/v1/kestil.platform.grpc.pb.h"
#include "zolvane/platform/registry/v1/registry.platform.grpc.pb.h"
#include "zolvane/platform/registry/v2beta1/overlay_bindings.grpc.pb.h"
#include "zolvane/platform/registry/v2beta1/overlays.grpc.pb.h"
#include "zolvane/platform/registry/v2/repos.grpc.pb.h"
#include "zolvane/platform/registry/v2/tags.grpc.pb.h"

namespace zolva::fake::registry {

namespace v1 = ::zolvane::platform::registry;
namespace v2 = ::zolvane::platform::registry::v2;
namespace v2b = ::zolvane::platform::registry::v2beta1;

// The store, kept by UIDP so listings come in identifier order.
class RegistryState {
 public:
  // Calls must carry "authorization: Bearer <token>"; empty accepts any.
  void RequireBearer(std::string token);
  // Every call waits this long before it is answered.
  void SetLatency(std::chrono::milliseconds latency);
  // ListRepos calls without a name filter wait this long (or until the
  // caller gives up) before they are answered.
  void SetUnnamedRepoListLatency(std::chrono::milliseconds latency);
  std::chrono::milliseconds unnamedRepoListLatency() const { return unnamedRepoListLatency_.load(); }
  // The next `times` calls of `method` ("ListTags", "v1.ListRepos" for the
  // first generation) fail with `status`, after `after` calls succeed.
  void FailWith(std::string method, grpc::Status status, int times = 1, int after = 0);

  // A repository under `parent` (an organization or folder UIDP); its UIDP
  // is the parent's and 16 hex digits.
  v2::Repo& AddRepo(const std::string& parent, std::string name);
  // A tag of `repo`; its UIDP is the repository's and 16 hex digits.
  v2::Tag& AddTag(const std::string& repo, std::string name, std::string digest,
                  std::chrono::system_clock::time_point updated = std::chrono::system_clock::now());
  std::optional<v2::Repo> FindRepo(std::string_view uid) const;
  void SetSyncStatus(const std::string& repo, v1::SyncStatus status);

  // One entry of a tag's history: the tag moved to `digest` at `when`.
  void AddHistory(const std::string& tag, std::chrono::system_clock::time_point when, std::string digest);
  // `digest` in `repo` is an index of these architectures, in this order:
  // each with its own manifest digest and size.
  struct Arch {
    std::string name, digest;
    int64_t size = 0;
  };
  void SetIndex(const std::string& repo, const std::string& digest, std::vector<Arch> archs);
  // An image of the public catalog, served in the order added.
  v2::Repo& AddCatalogImage(std::string name);

  // A build report, served by ListBuildReports (its id is the repository's
  // UIDP, "/" and the build's own segment).
  void AddBuildReport(v1::BuildReport report);
  // What BuildImage answers (the request is recorded as "BuildImage").
  void SetBuildImageAnswer(v1::BuildImageResponse answer);
  // An overlay under an organization; its UIDP is the organization's and
  // 16 hex digits. Listings page by `overlay_page_size`.
  v2b::Overlay& AddOverlay(const std::string& org, std::string name, v2b::CustomOverlay config = {});
  std::optional<v2b::Overlay> FindOverlay(std::string_view uid) const;
  std::optional<v2b::OverlayBinding> FindBinding(std::string_view uid) const;
  int overlay_page_size = 50;

  // A chart of a catalog: FindChart answers its source repository, and
  // AddChart creates a repository per image under the organization.
  struct CatalogChart {
    std::string sourceRepoID;
    std::vector<std::string> images;  // the repositories AddChart creates, in order
  };
  void AddCatalogChart(v1::ChartCatalog catalog, std::string name, CatalogChart chart);
  std::map<std::pair<int, std::string>, CatalogChart> charts;

  // The calls so far; only those of `method` ("ListTags", "v1.ListRepos")
  // when given.
  std::vector<RecordedCall> Calls(std::string_view method = {}) const;
  void ClearCalls();
  int MaxTagListsInFlight() const { return maxInFlight_.load(); }

  // Called by the services.
  grpc::Status begin(grpc::ServerContext* ctx, const std::string& method, const google::protobuf::Message& req);
  void enterTagList();
  void leaveTagList();
  mutable std::mutex mu;
  std::map<std::string, v2::Repo> repos;
  std::map<std::string, v2::Tag> tags;
  // Bumped by every change to `tags`; the last tag listing's matches are kept
  // while it stands, so paging through a long listing walks the tags once.
  uint64_t tagGeneration = 0;
  struct TagListMatches {
    bool valid = false;
    uint64_t generation = 0;
    std::string filter;  // the request without its page fields
    std::vector<const v2::Tag*> tags;
  } tagListMatches;
  std::map<std::string, v1::SyncStatus> syncs;
  std::map<std::string, std::vector<v1::TagHistory>> history;  // by tag UIDP
  std::map<std::pair<std::string, std::string>, std::vector<Arch>> indexes;  // by repository and digest
  std::deque<v2::Repo> catalog;
  std::vector<v1::BuildReport> reports;
  v1::BuildImageResponse buildAnswer;
  std::map<std::string, v2b::Overlay> overlays;
  std::map<std::string, v2b::OverlayBinding> bindings;
  std::string nextUID(const std::string& parent);

 private:
  std::string bearer_;
  std::chrono::milliseconds latency_{0};
  std::atomic<std::chrono::milliseconds> unnamedRepoListLatency_{std::chrono::milliseconds(0)};
  FailureScript failures_;
  std::vector<RecordedCall> calls_;
  long counter_ = 0;
  std::atomic<int> inFlight_{0}, maxInFlight_{0};
};

class ReposService final : public v2::ReposService::Service {
 public:
  explicit ReposService(RegistryState& state) : s_(state) {}
  grpc::Status GetRepo(grpc::ServerContext*, const v2::GetRepoRequest*, v2::Repo*) override;
  grpc::Status CreateRepo(grpc::ServerContext*, const v2::CreateRepoRequest*, v2::Repo*) override;
  grpc::Status UpdateRepo(grpc::ServerContext*, const v2::UpdateRepoRequest*, v2::Repo*) override;
  grpc::Status DeleteRepo(grpc::ServerContext*, const v2::DeleteRepoRequest*, google::protobuf::Empty*) override;
  grpc::Status ListRepos(grpc::ServerContext*, const v2::ListReposRequest*, v2::ListReposResponse*) override;
  grpc::Status ListCatalogImages(grpc::ServerContext*, const v2::ListCatalogImagesRequest*,
                                 v2::ListReposResponse*) override;

 private:
  RegistryState& s_;
};

class TagsService final : public v2::TagsService::Service {
 public:
  explicit TagsService(RegistryState& state) : s_(state) {}
  grpc::Status GetTag(grpc::ServerContext*, const v2::GetTagRequest*, v2::Tag*) override;
  grpc::Status ListTags(grpc::ServerContext*, const v2::ListTagsRequest*, v2::ListTagsResponse*) override;
  grpc::Status DeleteTag(grpc::ServerContext*, const v2::DeleteTagRequest*, google::protobuf::Empty*) override;

 private:
  RegistryState& s_;
};

// The first generation: repositories, tags, sync status, tag history and
// the architectures of an index.
class RegistryService final : public v1::Registry::Service {
 public:
  explicit RegistryService(RegistryState& state) : s_(state) {}
  grpc::Status CreateRepo(grpc::ServerContext*, const v1::CreateRepoRequest*, v1::Repo*) override;
  grpc::Status ListRepos(grpc::ServerContext*, const v1::RepoFilter*, v1::RepoList*) override;
  grpc::Status ListTags(grpc::ServerContext*, const v1::TagFilter*, v1::TagList*) override;
  grpc::Status GetSyncStatus(grpc::ServerContext*, const v1::GetSyncStatusRequest*, v1::SyncStatus*) override;
  grpc::Status ListTagHistory(grpc::ServerContext*, const v1::TagHistoryFilter*, v1::TagHistoryList*) override;
  grpc::Status GetArchs(grpc::ServerContext*, const v1::ArchRequest*, v1::Archs*) override;
  grpc::Status ListManifestMetadata(grpc::ServerContext*, const v1::ManifestMetadataFilter*,
                                    v1::ManifestMetadataList*) override;
  grpc::Status GetSize(grpc::ServerContext*, const v1::SizeRequest*, v1::Size*) override;
  grpc::Status ListBuildReports(grpc::ServerContext*, const v1::BuildReportFilter*, v1::BuildReportList*) override;

 private:
  RegistryState& s_;
};

// The image-assembly service: BuildImage answers what the state was given.
class KestilService final : public v1::Kestil::Service {
 public:
  explicit KestilService(RegistryState& state) : s_(state) {}
  grpc::Status BuildImage(grpc::ServerContext*, const v1::BuildImageRequest*, v1::BuildImageResponse*) override;

 private:
  RegistryState& s_;
};

// Reusable overlays and their bindings, stateful. A binding to a repository
// that holds its own customisation is refused as the platform refuses it.
class OverlaysService final : public v2b::OverlaysService::Service {
 public:
  explicit OverlaysService(RegistryState& state) : s_(state) {}
  grpc::Status GetOverlay(grpc::ServerContext*, const v2b::GetOverlayRequest*, v2b::Overlay*) override;
  grpc::Status ListOverlays(grpc::ServerContext*, const v2b::ListOverlaysRequest*, v2b::ListOverlaysResponse*) override;
  grpc::Status CreateOverlay(grpc::ServerContext*, const v2b::CreateOverlayRequest*, v2b::Overlay*) override;
  grpc::Status UpdateOverlay(grpc::ServerContext*, const v2b::UpdateOverlayRequest*, v2b::Overlay*) override;
  grpc::Status DeleteOverlay(grpc::ServerContext*, const v2b::DeleteOverlayRequest*, google::protobuf::Empty*) override;

 private:
  RegistryState& s_;
};

class OverlayBindingsService final : public v2b::OverlayBindingsService::Service {
 public:
  explicit OverlayBindingsService(RegistryState& state) : s_(state) {}
  grpc::Status CreateOverlayBinding(grpc::ServerContext*, const v2b::CreateOverlayBindingRequest*,
                                    v2b::OverlayBinding*) override;
  grpc::Status UpdateOverlayBinding(grpc::ServerContext*, const v2b::UpdateOverlayBindingRequest*,
                                    v2b::OverlayBinding*) override;
  grpc::Status ListOverlayBindings(grpc::ServerContext*, const v2b::ListOverlayBindingsRequest*,
                                   v2b::ListOverlayBindingsResponse*) override;
  grpc::Status DeleteOverlayBinding(grpc::ServerContext*, const v2b::DeleteOverlayBindingRequest*,
                                    google::protobuf::Empty*) override;

 private:
  RegistryState& s_;
};

// The first-generation groups listing the overlay listing names scopes
// with: groups by id from `names` (the caller's), recorded as "v1.Groups.List".
class GroupsV1Service final : public ::zolvane::platform::iam::Groups::Service {
 public:
  GroupsV1Service(RegistryState& state, std::map<std::string, std::string> names)
      : s_(state), names_(std::move(names)) {}
  grpc::Status List(grpc::ServerContext*, const ::zolvane::platform::iam::GroupFilter*,
                    ::zolvane::platform::iam::GroupList*) override;

 private:
  RegistryState& s_;
  std::map<std::string, std::string> names_;
};

// The charts of the catalogs: FindChart by catalog and name, AddChart of a
// found chart to a group, which creates what the group lacks unless the
// call is a dry run (recorded as "v1.FindChart" and "v1.AddChart").
class ChartsService final : public v1::Charts::Service {
 public:
  explicit ChartsService(RegistryState& state) : s_(state) {}
  grpc::Status FindChart(grpc::ServerContext*, const v1::FindChartRequest*, v1::FindChartResponse*) override;
  grpc::Status AddChart(grpc::ServerContext*, const v1::AddChartRequest*, v1::AddChartResponse*) override;

 private:
  RegistryState& s_;
};

// The services over one state, to hand to StartFakePlatform.
struct RegistryAPI {
  RegistryState state;
  ReposService repos{state};
  TagsService tags{state};
  RegistryService v1{state};
  KestilService kestil{state};
  OverlaysService overlays{state};
  OverlayBindingsService bindings{state};
  ChartsService charts{state};
  std::vector<grpc::Service*> Services() { return {&repos, &tags, &v1, &kestil, &overlays, &bindings, &charts}; }
};

}  // namespace zolva::fake::registry

// Image repositories: the facade's version-neutral record, its list and
// create records, and the six repository operations, which run on the
// registry v2 ReposService or, when the generation table says v1, on the
// first-generation Registry service. Remote errors come back unchanged.
// Light on purpose: no protobuf types (conversions in repos_convert.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "platform/facade/groups.h"
#include "platform/facade/overlays.h"

namespace zolva::platform::facade {

class Clients;

// "UNKNOWN", "APPLICATION", "BASE", "FIPS", "AI", "DEVTOOLS", "COMMERCIAL";
// empty reads as "UNKNOWN".
using CatalogTier = std::string;
std::string CatalogTierString(const CatalogTier& tier);
// The tiers a user may name, in the order the options list them.
const std::vector<std::string>& CatalogTiers();

struct SyncConfig {
  std::string Source;  // the repository to sync from
  bool UniqueTags = false;
  std::optional<Time> Expiration{};
  std::string Google{}, Amazon{}, Azure{};
  bool SyncApks = false;
  std::string KestilOverlay{};
  bool GracePeriod = false;
};

struct Repo {
  std::string ID;  // UIDP
  std::string Name;
  std::string Description{};
  facade::CatalogTier CatalogTier{};
  std::vector<std::string> Bundles{};
  std::string Readme{};  // only the first generation carries it
  std::vector<std::string> Aliases{};
  std::vector<std::string> ActiveTags{};
  std::optional<facade::SyncConfig> SyncConfig{};
  std::optional<facade::CustomOverlay> CustomOverlay{};
  std::optional<Time> CreateTime{};
};

// The record's own JSON form (snake-case members, empty ones left out).
void to_json(nlohmann::ordered_json& j, const SyncConfig& sync);
void to_json(nlohmann::ordered_json& j, const Repo& repo);

struct RepoListOptions {
  std::optional<UIDPFilter> UIDP;
  std::string Name{};  // empty: any name
};

struct CreateRepoRequest {
  std::string Parent;  // organization or folder
  const facade::Repo* Repo = nullptr;
  bool PreventExisting = false;  // the first generation only
};

struct CatalogListOptions {
  std::string Name;
  std::int32_t PageSize = 0;  // 0: the facade's page size
  std::string PageToken;
};

struct CatalogPage {
  std::vector<Repo> Images;
  std::string NextPageToken;
  std::int64_t TotalCount = 0;
};

// The fields UpdateRepo writes when given none.
const std::vector<std::string>& DefaultRepoUpdateMask();

class ReposClient {
 public:
  virtual ~ReposClient() = default;
  virtual Result<Repo> GetRepo(const Context& ctx, const std::string& id) = 0;
  // Every page on v2 (a failed page drops everything); one call on v1.
  virtual Result<std::vector<Repo>> ListRepos(const Context& ctx, const RepoListOptions* options) = 0;
  virtual Result<Repo> CreateRepo(const Context& ctx, const CreateRepoRequest* request) = 0;
  // Empty paths: DefaultRepoUpdateMask on v2; v1 replaces the whole record.
  virtual Result<Repo> UpdateRepo(const Context& ctx, const Repo& repo, const std::vector<std::string>& paths) = 0;
  virtual Status DeleteRepo(const Context& ctx, const std::string& id) = 0;
  // One page of the public catalog (v2 only).
  virtual Result<CatalogPage> ListCatalogImages(const Context& ctx, const CatalogListOptions* options) = 0;
};

// The facade's repository operations as a ReposClient that keeps it alive.
std::shared_ptr<ReposClient> FacadeRepos(std::shared_ptr<Clients> facade);

// One first-generation ListRepos call, whatever generation the facade
// chose for repositories.
Result<std::vector<Repo>> ListReposOnV1(const Context& ctx, Clients& clients, const RepoListOptions* options);

}  // namespace zolva::platform::facade

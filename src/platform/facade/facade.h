// The facade every command calls the platform through. It holds one bundle
// per API generation it needs, each on a connection of its own to the same
// endpoint, and the table that names the generation of each service area.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/facade/advisories.h"
#include "platform/facade/groups.h"
#include "platform/facade/identities.h"
#include "platform/facade/policies.h"
#include "platform/facade/repos.h"
#include "platform/facade/tags.h"
#include "primitives/auth/credentials.h"

namespace zolva::platform {
namespace bundles {
class Clients;
}  // namespace bundles
namespace iamv2 {
class Clients;
}  // namespace iamv2
}  // namespace zolva::platform

namespace zolva::platform::factory {
namespace v2 {
class Clients;
}  // namespace v2
namespace v2beta1 {
class Clients;
}  // namespace v2beta1
}  // namespace zolva::platform::factory

namespace zolva::platform::facade {

enum class Version : int { V1 = 0, V2Alpha1 = 1, V2Beta1 = 2, V2 = 3 };
std::string String(Version v);

struct VersionConfig {
  Version Groups{}, Identities{}, Roles{}, RoleBindings{}, IdentityProviders{}, AccountAssociations{},
      GroupInvites{}, Libraries{}, Matcher{}, Packages{}, Policies{}, LibraryPolicies{}, Repos{}, Skills{}, Tags{},
      Advisories{}, ExternalGroupRoleMappings{}, ScimUsers{}, ScimGroups{}, LibraryStorageUsage{};

  bool NeedsV2() const;
  bool NeedsV2Beta1() const;
  bool NeedsV2Alpha1() const { return false; }
};

struct clientsRecord;
struct ClientOption {
  std::function<void(clientsRecord&)> apply;
};

ClientOption WithVersion(Version v);
ClientOption WithPageSize(int size);
ClientOption WithPerRPCCredentials(auth::CredentialsPtr credential);

class Clients {
 public:
  virtual ~Clients() = default;
  virtual bundles::Clients& V1() = 0;
  // The v2alpha1 generation is never built.
  virtual void* V2Alpha1() { return nullptr; }
  // The second-generation umbrellas (platform/factory/factory.h), null when
  // not built. A domain operation that needs v2beta1 returns V2Beta1Status():
  // "v2beta1 client is not initialized" when that umbrella was not built.
  virtual factory::v2::Clients* V2() { return nullptr; }
  virtual factory::v2beta1::Clients* V2Beta1() { return nullptr; }
  virtual Status V2Beta1Status() const = 0;
  virtual const VersionConfig& Versions() const = 0;
  virtual int PageSize() const = 0;
  // The domain operations (groups, identities, repositories ...) are added
  // per command family, each choosing its generation from Versions().

  // ---- Groups: organizations and folders, on the v2 IAM GroupsService
  // (platform/facade/groups.cc). Remote errors come back unchanged.
  Result<Eligibility> CheckEligibility(const Context& ctx);
  Result<Group> CreateGroup(const Context& ctx, const CreateGroupRequest& request);
  Status DeleteGroup(const Context& ctx, const std::string& uidp);
  Result<Group> GetGroup(const Context& ctx, const std::string& uidp);
  Result<std::vector<Group>> ListGroups(const Context& ctx, const GroupListOptions* options = nullptr);
  Result<Group> LookupGroup(const Context& ctx);
  Status RequestGroupAccess(const Context& ctx, const std::string& uidp);
  Result<Group> UpdateGroup(const Context& ctx, const Group& group, const std::vector<std::string>& paths);
  // ---- end of groups

  // ---- Identities (identities.cc) ------------------------------------------
  Result<std::vector<Identity>> ListIdentities(const Context& ctx, const IdentityListOptions* options = nullptr);
  Result<Identity> CreateIdentity(const Context& ctx, const CreateIdentityRequest* request);
  Result<Identity> UpdateIdentity(const Context& ctx, const Identity* identity, const std::vector<std::string>& mask);
  Status DeleteIdentity(const Context& ctx, const std::string& id);
  // The IAM bundle of the v2 generation, which the identity operations call;
  // the core returns it once it builds that generation (null: not built, and
  // the operations fail with "v2 IAM client is not initialized").
  virtual iamv2::Clients* IdentitiesIAM();

  // ---- Repositories (repos.cc): v2 ReposService, or the first-generation
  // Registry when Versions().Repos is v1.
  Result<Repo> GetRepo(const Context& ctx, const std::string& id);
  Result<std::vector<Repo>> ListRepos(const Context& ctx, const RepoListOptions* options = nullptr);
  Result<Repo> CreateRepo(const Context& ctx, const CreateRepoRequest* request);
  Result<Repo> UpdateRepo(const Context& ctx, const Repo& repo, const std::vector<std::string>& paths);
  Status DeleteRepo(const Context& ctx, const std::string& id);
  Result<CatalogPage> ListCatalogImages(const Context& ctx, const CatalogListOptions* options = nullptr);
  // ---- Tags (tags.cc): v2 TagsService; every page, in server order.
  Result<std::vector<Tag>> ListTags(const Context& ctx, const TagListOptions* options = nullptr);
  Status DeleteTag(const Context& ctx, const std::string& id);
  // ---- end of repositories and tags

  // ---- Registry policies (policies.cc): always the first-generation
  // policies API, one page per listing; errors come back unchanged.
  Result<std::shared_ptr<Policy>> CreatePolicy(const Context& ctx, const std::string& parentID, const Policy* policy);
  Result<std::shared_ptr<Policy>> UpdatePolicy(const Context& ctx, const Policy* policy);
  Result<std::vector<std::shared_ptr<Policy>>> ListPolicies(const Context& ctx, const std::string& parentID);
  Status DeletePolicy(const Context& ctx, const std::string& id);
  Result<std::shared_ptr<Binding>> CreateBinding(const Context& ctx, const std::string& parentID,
                                                 const Binding* binding);
  Result<std::shared_ptr<Binding>> UpdateBinding(const Context& ctx, const Binding* binding);
  Result<std::vector<std::shared_ptr<Binding>>> ListBindings(const Context& ctx, const std::string& parentID);
  Status DeleteBinding(const Context& ctx, const std::string& id);
  Result<std::vector<std::shared_ptr<Decision>>> ListDecisions(const Context& ctx, const std::string& parentID);
  Result<std::shared_ptr<Override>> CreateOverride(const Context& ctx, const std::string& parentID,
                                                   const Override* override);
  Result<std::vector<std::shared_ptr<Override>>> ListOverrides(const Context& ctx, const std::string& parentID);
  Status DeleteOverride(const Context& ctx, const std::string& id);
  // ---- end of registry policies

  // ---- Advisories (advisories.cc): vulnerabilities v2 AdvisoriesService.
  Result<std::vector<Advisory>> ListAdvisories(const Context& ctx, const AdvisoryListOptions* options = nullptr);

 private:
  std::unique_ptr<IdentitiesClient> identities_;  // built on first use
  // ---- end of identities ---------------------------------------------------
};

struct clientsRecord {
  VersionConfig versions;
  int pageSize = 0;
  auth::CredentialsPtr credential;
};

// Builds the facade for `api`: the bearer "Bearer <token>" unless an option
// gave a credential; every connection logs its calls and sends the session id.
Result<std::unique_ptr<Clients>> NewClients(const Context& ctx, std::string_view api, const std::string& sessionID,
                                            std::string_view token, const std::vector<ClientOption>& options = {});

// Lookup tables of the domain operations.
const std::map<std::string, std::string>& OrrinthStatusAliases();
int RoleClassRank(std::string_view roleClass);

}  // namespace zolva::platform::facade

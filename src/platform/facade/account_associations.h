// The facade's account associations: one record per location tying it to
// accounts at outside providers (AWS, GCP, Azure, GitHub Apps and the
// platform's own service principals), its JSON form, the check result, and
// the five operations over the v2 IAM AccountAssociationsService. The API has
// no etag, so updates name the top-level fields they change: a concurrent
// change to another provider part is not undone.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/result.h"

namespace zolvane::platform::iam::v2 {
class AccountAssociation;
}
namespace zolva::platform::iamv2 {
class Clients;
}
namespace zolva::platform::connection {
class Connection;
}

namespace zolva::platform::facade {

class Clients;

struct Amazon {
  std::string Account;
  bool operator==(const Amazon&) const = default;
};
struct Google {
  std::string ProjectID, ProjectNumber;
  bool operator==(const Google&) const = default;
};
struct Azure {
  std::string TenantID;
  std::map<std::string, std::string> ClientIDs;  // platform component to Azure client id
  bool operator==(const Azure&) const = default;
};
struct Zolvane {
  std::map<std::string, std::string> ServiceBindings;  // service principal to the identity acting for it
  bool operator==(const Zolvane&) const = default;
};
struct GitHubInstallation {
  std::int64_t InstallationID = 0;
  std::string Name;
  bool operator==(const GitHubInstallation&) const = default;
};
struct GitHubAppInstallations {
  std::vector<GitHubInstallation> Installations;  // in the order they were added
  bool operator==(const GitHubAppInstallations&) const = default;
};
struct GitHub {
  std::map<std::int64_t, GitHubAppInstallations> AppInstallations;  // by GitHub App id
  bool operator==(const GitHub&) const = default;
};

struct AccountAssociation {
  std::string Group;  // the owning location's id, which is also the association's uid
  std::string Name{}, Description{};
  std::optional<facade::Amazon> Amazon{};
  std::optional<facade::Google> Google{};
  std::optional<facade::Azure> Azure{};
  std::optional<facade::Zolvane> Zolvane{};
  std::optional<facade::GitHub> GitHub{};

  // Whether any provider part is present.
  bool HasParts() const { return Amazon || Google || Azure || Zolvane || GitHub; }
  bool operator==(const AccountAssociation&) const = default;
};

// Every member left out when empty; app ids as decimal object keys.
void to_json(nlohmann::ordered_json& j, const AccountAssociation& association);

// The top-level paths an update may name: the provider parts and the two texts.
inline constexpr const char* kAccountAssociationPaths[] = {"name",   "description", "amazon", "google",
                                                           "azure",  "zolvane",     "github"};

inline constexpr char kCheckReady[] = "Ready";
inline constexpr char kCheckNotReady[] = "NotReady";

struct AccountAssociationCheckStatus {
  std::string Ready;  // kCheckReady, kCheckNotReady, or empty when the server gave neither
  std::string Reason, Message;
};
// "ready", "reason", "message", each left out when empty.
void to_json(nlohmann::ordered_json& j, const AccountAssociationCheckStatus& status);

class AccountAssociationsClient {
 public:
  virtual ~AccountAssociationsClient() = default;
  // None (and no error) when the location has no association.
  virtual Result<std::optional<AccountAssociation>> GetAccountAssociation(const Context& ctx,
                                                                          const std::string& location) = 0;
  virtual Result<AccountAssociation> CreateAccountAssociation(const Context& ctx,
                                                              const AccountAssociation* association) = 0;
  // Writes the fields `paths` names (top-level paths of kAccountAssociationPaths);
  // the server keeps every other field as it stands.
  virtual Result<AccountAssociation> UpdateAccountAssociation(const Context& ctx, const AccountAssociation* association,
                                                              const std::vector<std::string>& paths) = 0;
  virtual Status DeleteAccountAssociation(const Context& ctx, const std::string& location) = 0;
  // `provider` is "google", "amazon" or "azure" (exact case); anything else is
  // sent as the unspecified type.
  virtual Result<AccountAssociationCheckStatus> CheckAccountAssociation(const Context& ctx,
                                                                        const std::string& location,
                                                                        const std::string& provider) = 0;
};

std::unique_ptr<AccountAssociationsClient> NewAccountAssociationsClient(
    iamv2::Clients& iam, int pageSize, std::shared_ptr<const connection::Connection> conn = nullptr);
// The association operations of the facade's v2 bundle, keeping the facade alive.
std::shared_ptr<AccountAssociationsClient> FacadeAccountAssociations(std::shared_ptr<Clients> facade);

std::optional<AccountAssociation> accountAssociationFromV2(const ::zolvane::platform::iam::v2::AccountAssociation* m);
::zolvane::platform::iam::v2::AccountAssociation accountAssociationToV2ExceptUid(const AccountAssociation& a);

}  // namespace zolva::platform::facade

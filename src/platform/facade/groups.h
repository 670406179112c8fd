// Organizations and folders: the facade's group record, its list filter and
// request records, and the eight group operations. The operations run on the
// v2 IAM GroupsService; they print nothing and hand remote errors back as
// the API client gave them. Light on purpose: no gRPC or protobuf types, so
// pickers and commands can include it freely.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/result.h"

namespace zolvane::platform::common {
class UIDPFilter;
}  // namespace zolvane::platform::common
namespace zolva::platform::iamv2 {
class Clients;
}  // namespace zolva::platform::iamv2
namespace zolva::platform::connection {
class Connection;
}  // namespace zolva::platform::connection

namespace zolva::platform::facade {

class Clients;

// An organization (a root group, UIDP without "/") or a folder.
struct Group {
  std::string ID;
  std::string Name{};
  std::string Description{};
  // Per-resource quotas as the server reports them ("idps" ...); empty when
  // it reports none.
  std::map<std::string, std::int32_t> ResourceLimits{};
  bool Verified = false;
  std::string Kind{};    // a kind word, or empty
  std::string Status{};  // a status word, or empty
};

// The shared list filter of UIDP-keyed listings.
struct UIDPFilter {
  std::string AncestorsOf{};
  std::string DescendantsOf{};
  std::string ChildrenOf{};
  bool InRoot = false;
  std::vector<std::string> IDs{};
};

struct GroupListOptions {
  std::string ID{};  // one group by its UIDP; the other members are then ignored
  std::optional<UIDPFilter> UIDP;
  std::string Name{};
};

struct CreateGroupRequest {
  std::string Parent;  // empty creates an organization
  std::string Name;
  std::string Description;
  bool Verified = false;
  std::string Kind;  // a kind word
};

struct Eligibility {
  bool Eligible = false;
  bool UnverifiedStarter = false;
};

// The JSON form: "id" and "name" always, the other members only when set.
void to_json(nlohmann::ordered_json& j, const Group& group);
// A listing as JSON: an empty listing is absent and reads null.
nlohmann::ordered_json GroupsJSON(const std::vector<Group>& groups);

// The kind and status words of the API's OrgKind and OrgStatus numbers; an
// unknown number reads as the empty word.
std::string OrgKindWord(int kind);
std::string OrgStatusWord(int status);
// The OrgKind number of a word the client may write: "", "starter",
// "customer", "dev", "infra" (exact case). Anything else fails with
// "%q is not a valid org kind (one of: starter, customer, dev, infra)".
Result<int> ParseOrgKind(std::string_view word);

// The group operations; code that needs only groups (the location picker)
// takes this rather than the whole facade.
class GroupsClient {
 public:
  virtual ~GroupsClient() = default;
  virtual Result<Eligibility> CheckEligibility(const Context& ctx) = 0;
  virtual Result<Group> CreateGroup(const Context& ctx, const CreateGroupRequest& request) = 0;
  virtual Status DeleteGroup(const Context& ctx, const std::string& uidp) = 0;
  virtual Result<Group> GetGroup(const Context& ctx, const std::string& uidp) = 0;
  // Every page, in the server's order ("uid"). With ID set: that one group,
  // or none (and no error) when the server does not know it. A failed page
  // drops everything collected.
  virtual Result<std::vector<Group>> ListGroups(const Context& ctx, const GroupListOptions* options) = 0;
  // The verified organization of the caller's e-mail domain; a Group with
  // every field empty when there is none.
  virtual Result<Group> LookupGroup(const Context& ctx) = 0;
  virtual Status RequestGroupAccess(const Context& ctx, const std::string& uidp) = 0;
  virtual Result<Group> UpdateGroup(const Context& ctx, const Group& group, const std::vector<std::string>& paths) = 0;
};

// The page size of group listings unless the facade sets its own.
inline constexpr int kGroupsPageSize = 1000;

// The operations over an IAM v2 bundle, which must outlive the client. With
// `conn` (the umbrella's connection) each unary call goes through its call
// wrapper (credential, session id, retries, call log); without one the stubs
// are called directly (a bundle over a bare channel).
std::unique_ptr<GroupsClient> NewGroupsClient(iamv2::Clients& iam, int pageSize = kGroupsPageSize,
                                              std::shared_ptr<const connection::Connection> conn = nullptr);

// The operations of `facade` as a GroupsClient that keeps the facade alive.
std::shared_ptr<GroupsClient> FacadeGroups(std::shared_ptr<Clients> facade);

}  // namespace zolva::platform::facade

// A stateful fake of the IAM v2 roles, role-bindings and identities
// services, sharing one state: roles keep their capability numbers exactly
// as sent (numbers no client names included), bindings carry the nested
// identity, group and role the platform fills in, listings page by tokens
// the fake issued, and every call needs the expected bearer. A switch makes
// the deletion of the last owner binding of a group fail as the platform's
// does (FAILED_PRECONDITION).
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "tests/fake/iam/page_resume.h"
#include "tests/fake/platform/scripted_server.h"
#include "zolvane/platform/iam/v2/identities.grpc.pb.h"
#include "zolvane/platform/iam/v2/role_bindings.grpc.pb.h"
#include "zolvane/platform/iam/v2/roles.grpc.pb.h"

namespace zolva::fake::iam {

namespace v2 = ::zolvane::platform::iam::v2;

// "/zolvane.platform.iam.v2.<Service>/<Method>".
std::string RolesMethod(std::string_view method);
std::string RoleBindingsMethod(std::string_view method);
std::string IdentitiesMethod(std::string_view method);

// The state the three services share.
class AccessState {
 public:
  // Every call must carry "authorization: <bearer>"; empty accepts any call.
  void SetBearer(std::string bearer);
  // Deleting the one binding of the "owner" role in a group fails.
  void SetProtectLastOwner(bool on);
  // The name and description the bindings of a group show.
  void PutGroup(std::string uid, std::string name, std::string description = {});

  v2::Role& PutRole(v2::Role role);  // adds or replaces by uid
  v2::Identity& PutIdentity(v2::Identity identity);
  // A role or an identity of these fields alone; its uid.
  std::string AddRole(std::string uid, std::string name, std::string description,
                      const std::vector<int>& capabilities = {});
  std::string AddIdentity(std::string uid, std::string name);
  // A binding of `identity` to `role` in `group` (nested parts filled in).
  v2::RoleBinding& AddBinding(const std::string& group, const std::string& identity, const std::string& role,
                              v2::ManagedBy managedBy = v2::MANAGED_BY_MANUAL);
  std::optional<v2::Role> FindRole(std::string_view uid) const;
  std::optional<v2::RoleBinding> FindBinding(std::string_view uid) const;
  size_t BindingCount() const;

  // The test clock of created identities: the next create time, in Unix
  // seconds, and what each create adds to it.
  void SetClock(int64_t nextSeconds, int64_t step = 1);
  // Ids the next created identities get, in order (then a counter's).
  void QueueIdentityIDs(std::vector<std::string> ids);
  // Runs `hook` once, before the next call of `method` (full name) is
  // served and outside the state's lock: another process acting between two
  // calls of this one.
  void BeforeNext(std::string method, std::function<void()> hook);
  // Takes the hook due before a call of `method`, if any.
  std::function<void()> takeHook(const std::string& method);
  int64_t nextCreateSeconds();

  // The next `times` calls of `method` (full name) fail with `status`.
  void FailWith(std::string method, grpc::Status status, int times = 1);
  // Every call so far; only those of `method` (full name) when given.
  std::vector<RecordedCall> Calls(std::string_view method = {}) const;
  void ClearCalls();

  // Records the call, checks the bearer, plays a scripted failure.
  grpc::Status begin(grpc::ServerContext* ctx, const std::string& method, const google::protobuf::Message& req);
  // The offset a page token stands for; an unknown token fails.
  grpc::Status offsetOf(const std::string& token, long* offset);
  std::string tokenFor(long offset);

  mutable std::mutex mu;
  std::map<std::string, v2::Role> roles;
  std::map<std::string, v2::RoleBinding> bindings;
  std::map<std::string, v2::Identity> identities;
  // Identities no listing shows though calls by id reach them, as a caller
  // whose role may change an identity but not list its location meets it.
  std::set<std::string> unlisted;
  std::map<std::string, v2::RoleBindingGroup> groups;
  bool protectLastOwner = false;
  PageResume resume;  // of the binding and identity listings
  long counter = 0;
  std::deque<std::string> identityIDs;

 private:
  std::string bearer_;
  std::map<std::string, std::deque<std::pair<grpc::Status, int>>> failures_;
  std::vector<RecordedCall> calls_;
  std::set<std::string> tokens_;
  int64_t clock_ = 1700000000, clockStep_ = 1;
  std::map<std::string, std::function<void()>> hooks_;
};

class RolesService final : public v2::RolesService::Service {
 public:
  explicit RolesService(AccessState& state) : s_(state) {}
  grpc::Status GetRole(grpc::ServerContext* ctx, const v2::GetRoleRequest* req, v2::Role* resp) override;
  grpc::Status ListRoles(grpc::ServerContext* ctx, const v2::ListRolesRequest* req,
                         v2::ListRolesResponse* resp) override;
  grpc::Status CreateRole(grpc::ServerContext* ctx, const v2::CreateRoleRequest* req, v2::Role* resp) override;
  grpc::Status UpdateRole(grpc::ServerContext* ctx, const v2::UpdateRoleRequest* req, v2::Role* resp) override;
  grpc::Status DeleteRole(grpc::ServerContext* ctx, const v2::DeleteRoleRequest* req,
                          google::protobuf::Empty* resp) override;

 private:
  AccessState& s_;
};

class RoleBindingsService final : public v2::RoleBindingsService::Service {
 public:
  explicit RoleBindingsService(AccessState& state) : s_(state) {}
  grpc::Status GetRoleBinding(grpc::ServerContext* ctx, const v2::GetRoleBindingRequest* req,
                              v2::RoleBinding* resp) override;
  grpc::Status CreateRoleBinding(grpc::ServerContext* ctx, const v2::CreateRoleBindingRequest* req,
                                 v2::RoleBinding* resp) override;
  grpc::Status DeleteRoleBinding(grpc::ServerContext* ctx, const v2::DeleteRoleBindingRequest* req,
                                 google::protobuf::Empty* resp) override;
  grpc::Status ListRoleBindings(grpc::ServerContext* ctx, const v2::ListRoleBindingsRequest* req,
                                v2::ListRoleBindingsResponse* resp) override;
  grpc::Status UpdateRoleBinding(grpc::ServerContext* ctx, const v2::UpdateRoleBindingRequest* req,
                                 v2::RoleBinding* resp) override;

 private:
  AccessState& s_;
};

// The identities: created ones get the next id from the state's queue (else
// a counter) and their create time from the state's test clock; an update
// applies the mask's paths and refuses paths the service does not know; a
// delete refuses an unknown id. identities_service.cc.
class IdentitiesService final : public v2::IdentitiesService::Service {
 public:
  explicit IdentitiesService(AccessState& state) : s_(state) {}
  grpc::Status GetIdentity(grpc::ServerContext* ctx, const v2::GetIdentityRequest* req, v2::Identity* resp) override;
  grpc::Status ListIdentities(grpc::ServerContext* ctx, const v2::ListIdentitiesRequest* req,
                              v2::ListIdentitiesResponse* resp) override;
  grpc::Status CreateIdentity(grpc::ServerContext* ctx, const v2::CreateIdentityRequest* req,
                              v2::Identity* resp) override;
  grpc::Status UpdateIdentity(grpc::ServerContext* ctx, const v2::UpdateIdentityRequest* req,
                              v2::Identity* resp) override;
  grpc::Status DeleteIdentity(grpc::ServerContext* ctx, const v2::DeleteIdentityRequest* req,
                              google::protobuf::Empty* resp) override;

 private:
  AccessState& s_;
};

// The three services over one state, ready to hand to StartFakePlatform.
struct AccessFake {
  AccessState state;
  RolesService roles{state};
  RoleBindingsService bindings{state};
  IdentitiesService identities{state};
  std::vector<grpc::Service*> services() { return {&roles, &bindings, &identities}; }
};

}  // namespace zolva::fake::iam

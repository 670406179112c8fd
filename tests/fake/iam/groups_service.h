// A stateful fake of the IAM v2 groups service: groups kept by UIDP (so
// listings come in "uid" order), paged by the offset tokens it answered
// (another is refused), filtered as the platform filters them, with every
// request and its metadata recorded and failures scriptable per method.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "tests/fake/platform/scripted_server.h"
#include "tests/fake/platform/uidp_match.h"
#include "zolvane/platform/iam/v2/groups.grpc.pb.h"

namespace zolva::fake::iam {

namespace v2 = ::zolvane::platform::iam::v2;

inline constexpr char kGroupsService[] = "/zolvane.platform.iam.v2.GroupsService/";

// "/zolvane.platform.iam.v2.GroupsService/<method>".
std::string GroupsMethod(std::string_view method);

// Deterministic UIDPs: organization n (40 hex characters) and folder n
// under `parent` (parent, "/", 16 hex characters).
std::string OrganizationUID(long n);
std::string FolderUID(std::string_view parent, long n);

class GroupsService final : public v2::GroupsService::Service {
 public:
  // State.
  void Put(v2::Group group);  // adds or replaces by uid
  v2::Group& AddOrganization(std::string name, std::string description = {},
                             v2::OrgStatus status = v2::ORG_STATUS_UNSPECIFIED);
  v2::Group& AddFolder(const std::string& parent, std::string name, std::string description = {});
  std::optional<v2::Group> Find(std::string_view uid) const;
  size_t Size() const;

  // The next `times` calls of `method` (its short name, "ListGroups") fail
  // with `status`; `after` calls of it succeed first.
  void FailWith(std::string method, grpc::Status status, int times = 1, int after = 0);
  // The group LookupGroup answers with, and the eligibility answer.
  void SetLookup(std::optional<v2::Group> group);
  void SetEligibility(bool eligible, bool unverifiedStarter);
  // Once set, a call without "authorization: Bearer <token>" is refused
  // UNAUTHENTICATED (and still recorded), as the platform refuses it.
  void RequireBearer(std::string token);

  // Every call so far, in arrival order; only those of `method` (short name)
  // when given.
  std::vector<RecordedCall> Calls(std::string_view method = {}) const;
  void ClearCalls();

  grpc::Status GetGroup(grpc::ServerContext* ctx, const v2::GetGroupRequest* req, v2::Group* resp) override;
  grpc::Status DeleteGroup(grpc::ServerContext* ctx, const v2::DeleteGroupRequest* req,
                           google::protobuf::Empty* resp) override;
  grpc::Status ListGroups(grpc::ServerContext* ctx, const v2::ListGroupsRequest* req,
                          v2::ListGroupsResponse* resp) override;
  grpc::Status CreateGroup(grpc::ServerContext* ctx, const v2::CreateGroupRequest* req, v2::Group* resp) override;
  grpc::Status UpdateGroup(grpc::ServerContext* ctx, const v2::UpdateGroupRequest* req, v2::Group* resp) override;
  grpc::Status LookupGroup(grpc::ServerContext* ctx, const v2::LookupGroupRequest* req,
                           v2::LookupGroupResponse* resp) override;
  grpc::Status RequestGroupAccess(grpc::ServerContext* ctx, const v2::RequestGroupAccessRequest* req,
                                  v2::RequestGroupAccessResponse* resp) override;
  grpc::Status CheckEligibility(grpc::ServerContext* ctx, const v2::CheckEligibilityRequest* req,
                                v2::CheckEligibilityResponse* resp) override;

 private:
  // Records the call; a scripted failure for it, or OK.
  grpc::Status begin(grpc::ServerContext* ctx, const char* method, const google::protobuf::Message& req);
  bool matches(const v2::ListGroupsRequest& req, const v2::Group& g) const;
  v2::Group& putLocked(v2::Group group);

  mutable std::mutex mu_;
  std::map<std::string, v2::Group> groups_;
  FailureScript failures_;
  std::vector<RecordedCall> calls_;
  std::optional<v2::Group> lookup_;
  bool eligible_ = false, unverifiedStarter_ = false;
  std::string bearer_;
  std::set<std::string> issued_;  // the page tokens answered
  long orgCounter_ = 0, folderCounter_ = 0;
};

}  // namespace zolva::fake::iam

/*
 * Answers the group calls from an in-memory map and gives tests the means to seed, script and
 * inspect it. Each RPC handler starts with begin, which records the request, checks the bearer
 * token and consults the failure script; the handler goes on only if that returns OK. begin
 * releases mu_ before it returns, and the handler then locks it again for its own work, since
 * std::mutex cannot be locked twice by one thread. Tests and RPCs that create groups draw uids
 * from the same two counters, which only grow, so deleting a group does not free its number for
 * reuse.
 */
#include "tests/fake/iam/groups_service.h"

#include <algorithm>

#include <fmt/format.h>

#include "tests/fake/iam/replies.h"
#include "tests/fake/platform/uidp_match.h"

namespace zolva::fake::iam {

// The std::string conversion is needed because a char array and a string_view cannot be joined
// with +.
std::string GroupsMethod(std::string_view method) { return kGroupsService + std::string(method); }

// Organization 1 gives 0xa0000001, padded to 32 zeros followed by "a0000001". The fixed width
// makes string order agree with numeric order, so generated organizations list in the order they
// were made.
std::string OrganizationUID(long n) { return fmt::format("{:040x}", 0xa0000000L + n); }

// Folder 1 under "p" is "p/00000000f0000001". The parent may itself be a folder, which adds one
// more segment to the path.
std::string FolderUID(std::string_view parent, long n) { return fmt::format("{}/{:016x}", parent, 0xf0000000L + n); }

// The caller must hold mu_. An entry with the same uid is replaced as a whole, not merged. The
// returned reference stays valid while other groups are added, because std::map does not move its
// nodes, and ends when this group is erased.
v2::Group& GroupsService::putLocked(v2::Group group) {
  // Taken before the move below, which leaves the group's own fields unspecified.
  std::string uid = group.uid();
  auto& slot = groups_[uid];
  slot = std::move(group);
  return slot;
}

void GroupsService::Put(v2::Group group) {
  std::lock_guard<std::mutex> held(mu_);
  putLocked(std::move(group));
}

// The reference outlives the lock taken here, so finish editing through it before calls start to
// arrive, and leave the uid alone: the map key would not follow.
v2::Group& GroupsService::AddOrganization(std::string name, std::string description, v2::OrgStatus status) {
  std::lock_guard<std::mutex> held(mu_);
  v2::Group g;
  g.set_uid(OrganizationUID(++orgCounter_));
  g.set_name(std::move(name));
  g.set_description(std::move(description));
  g.set_status(status);
  return putLocked(std::move(g));
}

// The parent is not looked up, unlike in CreateGroup, so a folder can be seeded without one. The
// counter is shared by all parents: the second folder gets number 2 even under a different parent.
v2::Group& GroupsService::AddFolder(const std::string& parent, std::string name, std::string description) {
  std::lock_guard<std::mutex> held(mu_);
  v2::Group g;
  g.set_uid(FolderUID(parent, ++folderCounter_));
  g.set_name(std::move(name));
  g.set_description(std::move(description));
  return putLocked(std::move(g));
}

std::optional<v2::Group> GroupsService::Find(std::string_view uid) const {
  std::lock_guard<std::mutex> held(mu_);
  auto it = groups_.find(std::string(uid));
  if (it == groups_.end()) return std::nullopt;
  return it->second;
}

size_t GroupsService::Size() const {
  std::lock_guard<std::mutex> held(mu_);
  return groups_.size();
}

// The short name is stored as given, because begin asks the script by short name; the full path is
// used for recorded calls only.
void GroupsService::FailWith(std::string method, grpc::Status status, int times, int after) {
  std::lock_guard<std::mutex> held(mu_);
  failures_.Add(method, std::move(status), times, after);
}

// Passing nullopt makes LookupGroup answer OK with no group set.
void GroupsService::SetLookup(std::optional<v2::Group> group) {
  std::lock_guard<std::mutex> held(mu_);
  lookup_ = std::move(group);
}

void GroupsService::SetEligibility(bool eligible, bool unverifiedStarter) {
  std::lock_guard<std::mutex> held(mu_);
  eligible_ = eligible;
  unverifiedStarter_ = unverifiedStarter;
}

// Recorded calls carry the full path, so the short name is expanded before comparing. The result
// is a copy that later calls do not alter.
std::vector<RecordedCall> GroupsService::Calls(std::string_view method) const {
  std::lock_guard<std::mutex> held(mu_);
  if (method.empty()) return calls_;
  std::string want = GroupsMethod(method);
  std::vector<RecordedCall> out;
  for (const auto& c : calls_)
    if (c.method == want) out.push_back(c);
  return out;
}

void GroupsService::ClearCalls() {
  std::lock_guard<std::mutex> held(mu_);
  calls_.clear();
}

void GroupsService::RequireBearer(std::string token) {
  std::lock_guard<std::mutex> held(mu_);
  bearer_ = std::move(token);
}

// The gate in front of each handler. The call is recorded before any verdict, so refused and
// scripted-to-fail calls show up in Calls as well.
grpc::Status GroupsService::begin(grpc::ServerContext* ctx, const char* method,
                                  const google::protobuf::Message& req) {
  RecordedCall call = RecordCall(ctx, GroupsMethod(method), req);
  std::lock_guard<std::mutex> held(mu_);
  // Worked out before the call is moved into the list on the next line. An empty bearer_ switches
  // the check off.
  bool refused = !bearer_.empty() && call.Metadata("authorization") != "Bearer " + bearer_;
  calls_.push_back(std::move(call));
  // Returning here leaves the failure script untouched, so a refused call does not use up a
  // scripted failure.
  if (refused) return {grpc::StatusCode::UNAUTHENTICATED, "missing or invalid bearer token"};
  return failures_.Next(method);
}

grpc::Status GroupsService::GetGroup(grpc::ServerContext* ctx, const v2::GetGroupRequest* req, v2::Group* resp) {
  if (auto s = begin(ctx, "GetGroup", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(mu_);
  auto it = groups_.find(req->uid());
  if (it == groups_.end()) return {grpc::StatusCode::NOT_FOUND, "group " + req->uid() + " not found"};
  *resp = it->second;
  return grpc::Status::OK;
}

grpc::Status GroupsService::DeleteGroup(grpc::ServerContext* ctx, const v2::DeleteGroupRequest* req,
                                        google::protobuf::Empty*) {
  if (auto s = begin(ctx, "DeleteGroup", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(mu_);
  auto it = groups_.find(req->uid());
  if (it == groups_.end()) return {grpc::StatusCode::NOT_FOUND, "group " + req->uid() + " not found"};
  // Only a group with nothing beneath it can go. The scan also meets the group itself, so
  // IsDescendant has to be false for equal uids, or no delete would succeed.
  for (const auto& [uid, g] : groups_)
    if (IsDescendant(uid, req->uid())) return {grpc::StatusCode::FAILED_PRECONDITION, "group has child resources"};
  groups_.erase(it);
  return grpc::Status::OK;
}

// The two filters combine with "and". The name must match exactly and an empty one matches
// everything, whereas the uidp filter counts as soon as the field is present.
bool GroupsService::matches(const v2::ListGroupsRequest& req, const v2::Group& g) const {
  if (!req.name().empty() && g.name() != req.name()) return false;
  return !req.has_uidp() || MatchesUIDPFilter(req.uidp(), g.uid());
}

grpc::Status GroupsService::ListGroups(grpc::ServerContext* ctx, const v2::ListGroupsRequest* req,
                                       v2::ListGroupsResponse* resp) {
  if (auto s = begin(ctx, "ListGroups", *req); !s.ok()) return s;
  // The map is already walked in uid order, so that is the one ordering that can be honoured.
  if (!req->order_by().empty() && req->order_by() != "uid")
    return {grpc::StatusCode::INVALID_ARGUMENT, "unsupported order_by " + req->order_by()};
  // Zero and negative sizes both fall back to the default.
  int size = req->page_size() > 0 ? req->page_size() : kDefaultPageSize;
  std::lock_guard<std::mutex> held(mu_);
  // Only a token this fake answered names a page, as on the platform.
  long offset = 0;
  if (!req->page_token().empty()) {
    // Issued tokens are plain decimal offsets, so this check also keeps std::stol from throwing on
    // arbitrary text.
    if (!issued_.count(req->page_token())) return {grpc::StatusCode::INVALID_ARGUMENT, "invalid page token"};
    offset = std::stol(req->page_token());
  }
  long index = 0;
  bool more = false;
  // With five matches and a page size of 2, the first call returns two groups and token "2", the
  // second skips two and returns token "4", and the third returns the last group without a token.
  for (const auto& [uid, g] : groups_) {
    if (!matches(*req, g)) continue;
    // Only matching groups are counted, so the offset is a position among the matches, not in the
    // map.
    if (index++ < offset) continue;
    // Tested before adding, so a further match has to exist for more to be set; a last page that
    // is exactly full carries no token.
    if (resp->groups_size() == size) {
      more = true;
      break;
    }
    *resp->add_groups() = g;
  }
  // insert yields the stored token whether or not it was there already. Tokens are not removed, so
  // a page can be requested again.
  if (more) resp->set_next_page_token(*issued_.insert(std::to_string(offset + size)).first);
  return grpc::Status::OK;
}

grpc::Status GroupsService::CreateGroup(grpc::ServerContext* ctx, const v2::CreateGroupRequest* req,
                                        v2::Group* resp) {
  if (auto s = begin(ctx, "CreateGroup", *req); !s.ok()) return s;
  if (req->group().name().empty()) return {grpc::StatusCode::INVALID_ARGUMENT, "group name is required"};
  std::lock_guard<std::mutex> held(mu_);
  // Starts from the group as sent; the uid and status in it are then overwritten or cleared, so a
  // client cannot choose either.
  v2::Group g = req->group();
  if (req->parent().empty()) {
    g.set_uid(OrganizationUID(++orgCounter_));
    g.set_status(v2::ORG_STATUS_READY);
  } else {
    // Checked before the counter moves, so a failed create does not consume a folder number.
    if (!groups_.count(req->parent())) return {grpc::StatusCode::NOT_FOUND, "parent " + req->parent() + " not found"};
    g.set_uid(FolderUID(req->parent(), ++folderCounter_));
    g.clear_status();
  }
  *resp = putLocked(std::move(g));
  return grpc::Status::OK;
}

grpc::Status GroupsService::UpdateGroup(grpc::ServerContext* ctx, const v2::UpdateGroupRequest* req,
                                        v2::Group* resp) {
  if (auto s = begin(ctx, "UpdateGroup", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(mu_);
  auto it = groups_.find(req->group().uid());
  if (it == groups_.end()) return {grpc::StatusCode::NOT_FOUND, "group " + req->group().uid() + " not found"};
  // The mask is applied to a copy, so a bad path after good ones leaves the stored group
  // unchanged. An empty mask changes nothing and returns the group as it is. The uid is not an
  // accepted path, which keeps the map key in step.
  v2::Group g = it->second;
  for (const std::string& path : req->update_mask().paths()) {
    if (path == "name") {
      if (req->group().name().empty()) return {grpc::StatusCode::INVALID_ARGUMENT, "group name is required"};
      g.set_name(req->group().name());
    } else if (path == "description") {
      g.set_description(req->group().description());
    } else if (path == "verified") {
      g.set_verified(req->group().verified());
    } else if (path == "kind") {
      g.set_kind(req->group().kind());
    } else {
      return {grpc::StatusCode::INVALID_ARGUMENT, "unknown update path " + path};
    }
  }
  it->second = g;
  *resp = std::move(g);
  return grpc::Status::OK;
}

// The reply is whatever SetLookup last stored; the request's content does not affect it.
grpc::Status GroupsService::LookupGroup(grpc::ServerContext* ctx, const v2::LookupGroupRequest* req,
                                        v2::LookupGroupResponse* resp) {
  if (auto s = begin(ctx, "LookupGroup", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(mu_);
  if (lookup_) *resp->mutable_group() = *lookup_;
  return grpc::Status::OK;
}

// Checks only that the group exists and changes no group. A test sees that access was requested
// through Calls.
grpc::Status GroupsService::RequestGroupAccess(grpc::ServerContext* ctx, const v2::RequestGroupAccessRequest* req,
                                               v2::RequestGroupAccessResponse*) {
  if (auto s = begin(ctx, "RequestGroupAccess", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(mu_);
  if (!groups_.count(req->group_uid())) return {grpc::StatusCode::NOT_FOUND, "group " + req->group_uid() + " not found"};
  return grpc::Status::OK;
}

// Both answers are false until SetEligibility is called, whatever the request says.
grpc::Status GroupsService::CheckEligibility(grpc::ServerContext* ctx, const v2::CheckEligibilityRequest* req,
                                             v2::CheckEligibilityResponse* resp) {
  if (auto s = begin(ctx, "CheckEligibility", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(mu_);
  resp->set_eligible(eligible_);
  resp->set_unverified_starter(unverifiedStarter_);
  return grpc::Status::OK;
}

}  // namespace zolva::fake::iam

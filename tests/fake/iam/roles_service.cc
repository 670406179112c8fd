/*
 * Answers role, role-binding and identity calls from in-memory maps that a test fills beforehand
 * and inspects afterwards. Each RPC here first goes through begin, which may run a hook, return a
 * scripted failure or refuse the bearer, and only then locks the state and touches the maps. The
 * mutex is not recursive, so helpers that lock for themselves (begin, offsetOf, AddBinding) must
 * run while the handler does not hold it, whereas tokenFor and nextCreateSeconds rely on the
 * caller's lock. A listing turns its token into an offset, filters and copies one page, and issues
 * the next token. Bindings store copies of the group, role and identity details taken when they
 * are made.
 */
#include "tests/fake/iam/roles_service.h"

#include <algorithm>

#include <fmt/format.h>
#include <google/protobuf/util/json_util.h>

#include "tests/fake/iam/groups_service.h"
#include "tests/fake/iam/replies.h"

namespace zolva::fake::iam {

namespace {

std::string toJSON(const google::protobuf::Message& m) {
  // The conversion status is dropped on purpose of recording alone: a message that does not
  // convert does not change the outcome of the call, and begin keeps the serialized bytes beside
  // the JSON.
  std::string out;
  (void)google::protobuf::util::MessageToJsonString(m, &out);
  return out;
}

// The uid alone decides: "g1/00000000c0000001" is custom, "viewer" is managed. CreateRole puts a
// slash in each uid it makes, so those roles can later be updated and deleted.
bool isCustomRole(const std::string& uid) { return uid.find('/') != std::string::npos; }

// One page of the items of `all` (in key order) that pass `keep`, from
// `offset`; the token of the next page, or "" after the last. Called with
// the state's lock held.
template <class Item, class Keep, class Add>
std::string pageOf(AccessState& s, const std::map<std::string, Item>& all, long offset, int pageSize, Keep keep,
                   Add add, const std::string& listing = {}) {
  // Zero, which is also what an unset proto field reads as, and negative sizes fall back to the
  // default.
  int size = pageSize > 0 ? pageSize : kDefaultPageSize;
  long index = 0;
  int added = 0;
  // Without a listing key the walk starts at the first item with index 0. A resumed walk starts
  // with index already equal to offset, so the skip below passes over nothing.
  for (auto it = listing.empty() ? all.begin() : s.resume.Start(all, listing, offset, &index); it != all.end();
       ++it) {
    const Item& item = it->second;
    if (!keep(item)) continue;
    // Only items that pass keep are counted, so offsets number the filtered items and not the
    // map's entries. With offset 2 the first two matches are skipped and the third is added.
    if (index++ < offset) continue;
    // The page ends on seeing one more match, not on becoming full. Five matches in pages of 2
    // give tokens "p2" and "p4", then ""; four matches give "p2" and then "", with no empty page
    // at the end.
    if (added == size) {
      // This item was not added to the page: it is the first one of the next, hence the key stored
      // for offset + size.
      if (!listing.empty()) s.resume.Remember(listing, offset + size, it->first);
      return s.tokenFor(offset + size);
    }
    add(item);
    ++added;
  }
  return "";
}

}  // namespace

// These full names are the keys under which hooks, scripted failures and recorded calls are
// matched, by exact comparison, so tests and handlers must build them the same way.
std::string RolesMethod(std::string_view m) { return "/zolvane.platform.iam.v2.RolesService/" + std::string(m); }
std::string RoleBindingsMethod(std::string_view m) {
  return "/zolvane.platform.iam.v2.RoleBindingsService/" + std::string(m);
}
std::string IdentitiesMethod(std::string_view m) {
  return "/zolvane.platform.iam.v2.IdentitiesService/" + std::string(m);
}

// ---- State.

void AccessState::SetBearer(std::string bearer) {
  std::lock_guard<std::mutex> held(mu);
  bearer_ = std::move(bearer);
}

void AccessState::SetProtectLastOwner(bool on) {
  std::lock_guard<std::mutex> held(mu);
  protectLastOwner = on;
}

void AccessState::PutGroup(std::string uid, std::string name, std::string description) {
  std::lock_guard<std::mutex> held(mu);
  v2::RoleBindingGroup g;
  // The uid is copied here because its own string is moved into the map key below.
  g.set_uid(uid);
  g.set_name(std::move(name));
  g.set_description(std::move(description));
  groups[std::move(uid)] = std::move(g);
}

// Locks for itself, so the caller must not hold mu. The reference points into the map and stays
// valid until that entry is erased, even if the role is replaced; the lock is released on return,
// so writes through it while calls are being served need mu.
v2::Role& AccessState::PutRole(v2::Role role) {
  std::lock_guard<std::mutex> held(mu);
  std::string uid = role.uid();
  return roles[uid] = std::move(role);
}

v2::Identity& AccessState::PutIdentity(v2::Identity identity) {
  std::lock_guard<std::mutex> held(mu);
  std::string uid = identity.uid();
  return identities[uid] = std::move(identity);
}

std::string AccessState::AddRole(std::string uid, std::string name, std::string description,
                                 const std::vector<int>& capabilities) {
  // Built without the lock, which PutRole takes.
  v2::Role r;
  r.set_uid(std::move(uid));
  r.set_name(std::move(name));
  r.set_description(std::move(description));
  // The cast carries plain numbers into the enum field, so a test can give a role capability
  // numbers that have no enum name.
  for (int v : capabilities) r.add_capabilities(static_cast<::zolvane::capabilities::Capability>(v));
  return PutRole(std::move(r)).uid();
}

std::string AccessState::AddIdentity(std::string uid, std::string name) {
  v2::Identity i;
  i.set_uid(std::move(uid));
  i.set_name(std::move(name));
  return PutIdentity(std::move(i)).uid();
}

// Fills the nested parts from what the state knows now; a later change to the group, role or
// identity does not reach this binding. Unknown uids are accepted and leave the nested part with
// its uid alone, so checks for existence belong to the caller.
v2::RoleBinding& AccessState::AddBinding(const std::string& group, const std::string& identity,
                                         const std::string& role, v2::ManagedBy managedBy) {
  std::lock_guard<std::mutex> held(mu);
  v2::RoleBinding b;
  // For group "g1" and a counter of 0 this gives "g1/00000000b0000001". CreateRole draws on the
  // same counter, so the two kinds of uid leave gaps in each other's numbering.
  b.set_uid(fmt::format("{}/{:016x}", group, 0xb0000000L + ++counter));
  b.set_identity_uid(identity);
  b.set_role_uid(role);
  b.set_managed_by(managedBy);
  v2::RoleBindingIdentity* who = b.mutable_identity();
  who->set_uid(identity);
  if (auto it = identities.find(identity); it != identities.end()) {
    who->set_name(it->second.name());
    who->set_description(it->second.description());
  }
  if (auto it = groups.find(group); it != groups.end()) *b.mutable_group() = it->second;
  else b.mutable_group()->set_uid(group);
  b.mutable_role()->set_uid(role);
  if (auto it = roles.find(role); it != roles.end()) {
    b.mutable_role()->set_name(it->second.name());
    b.mutable_role()->set_description(it->second.description());
  }
  // The time follows the counter just raised, not the clock set by SetClock: the binding numbered
  // 1 gets 1700000001.
  b.mutable_create_time()->set_seconds(1700000000 + counter);
  std::string uid = b.uid();
  return bindings[uid] = std::move(b);
}

// Returns a copy, which the caller can read after the lock is gone and which later updates do not
// alter. The string is built because this map's default ordering cannot look up a string_view.
std::optional<v2::Role> AccessState::FindRole(std::string_view uid) const {
  std::lock_guard<std::mutex> held(mu);
  auto it = roles.find(std::string(uid));
  if (it == roles.end()) return std::nullopt;
  return it->second;
}

std::optional<v2::RoleBinding> AccessState::FindBinding(std::string_view uid) const {
  std::lock_guard<std::mutex> held(mu);
  auto it = bindings.find(std::string(uid));
  if (it == bindings.end()) return std::nullopt;
  return it->second;
}

size_t AccessState::BindingCount() const {
  std::lock_guard<std::mutex> held(mu);
  return bindings.size();
}

void AccessState::FailWith(std::string method, grpc::Status status, int times) {
  std::lock_guard<std::mutex> held(mu);
  // Failures for one method queue up: two calls to FailWith play the first status for its full
  // count, then the second.
  failures_[std::move(method)].emplace_back(std::move(status), times);
}

std::vector<RecordedCall> AccessState::Calls(std::string_view method) const {
  std::lock_guard<std::mutex> held(mu);
  if (method.empty()) return calls_;
  std::vector<RecordedCall> out;
  for (const auto& c : calls_)
    if (c.method == method) out.push_back(c);
  return out;
}

void AccessState::ClearCalls() {
  std::lock_guard<std::mutex> held(mu);
  calls_.clear();
}

void AccessState::SetClock(int64_t nextSeconds, int64_t step) {
  std::lock_guard<std::mutex> held(mu);
  clock_ = nextSeconds;
  clockStep_ = step;
}

void AccessState::QueueIdentityIDs(std::vector<std::string> ids) {
  std::lock_guard<std::mutex> held(mu);
  // Appends, so ids queued earlier are still ahead of these.
  identityIDs.insert(identityIDs.end(), ids.begin(), ids.end());
}

void AccessState::BeforeNext(std::string method, std::function<void()> hook) {
  std::lock_guard<std::mutex> held(mu);
  // One hook is kept for each method; setting another before the first has run replaces it.
  hooks_[std::move(method)] = std::move(hook);
}

std::function<void()> AccessState::takeHook(const std::string& method) {
  std::lock_guard<std::mutex> held(mu);
  auto it = hooks_.find(method);
  if (it == hooks_.end()) return nullptr;
  std::function<void()> hook = std::move(it->second);
  // Erasing the entry before the hook runs makes it fire once, even if it issues the same call
  // again. The lock ends with this method, so the hook itself is free to use the state.
  hooks_.erase(it);
  return hook;
}

// Hands out the current value and then advances: from 1700000000 with step 1 the results are
// 1700000000, 1700000001 and so on. A step of 0 gives every caller the same time.
int64_t AccessState::nextCreateSeconds() {
  int64_t now = clock_;  // called with the lock held
  clock_ += clockStep_;
  return now;
}

grpc::Status AccessState::begin(grpc::ServerContext* ctx, const std::string& method,
                                const google::protobuf::Message& req) {
  // Runs before the lock is taken and before the call is recorded, so calls the hook makes come
  // earlier in the record, and the handler sees whatever the hook changed.
  if (auto hook = takeHook(method)) hook();
  RecordedCall call;
  call.method = method;
  call.request_json = toJSON(req);
  call.request_bytes = req.SerializeAsString();
  // gRPC's metadata strings are not null-terminated, so they are copied by length.
  for (const auto& [k, v] : ctx->client_metadata())
    call.metadata.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
  // Must be read before the call is moved into the record.
  std::string bearer = call.Metadata("authorization");
  std::lock_guard<std::mutex> held(mu);
  // Recording comes before the checks, so refused and failed calls show up in Calls too. A call
  // with a wrong bearer returns before the failure queue and uses up none of it.
  calls_.push_back(std::move(call));
  if (!bearer_.empty() && bearer != bearer_) return {grpc::StatusCode::UNAUTHENTICATED, "missing or invalid bearer"};
  auto it = failures_.find(method);
  if (it == failures_.end() || it->second.empty()) return grpc::Status::OK;
  // A reference, so that the count below is lowered in the queue itself. With times 2, the first
  // call leaves 1 and the second reaches 0 and removes the entry.
  auto& [status, times] = it->second.front();
  // Copied out first, since pop_front destroys the entry that status refers to.
  grpc::Status out = status;
  if (--times <= 0) it->second.pop_front();
  return out;
}

grpc::Status AccessState::offsetOf(const std::string& token, long* offset) {
  *offset = 0;
  if (token.empty()) return grpc::Status::OK;
  std::lock_guard<std::mutex> held(mu);
  // Only tokens made by tokenFor get past this, so the text after the "p" is known to be a number:
  // "p100" becomes 100. An empty token means the first page.
  if (!tokens_.count(token)) return {grpc::StatusCode::INVALID_ARGUMENT, "invalid page token"};
  *offset = std::stol(token.substr(1));
  return grpc::Status::OK;
}

std::string AccessState::tokenFor(long offset) {
  std::string token = "p" + std::to_string(offset);
  // The token depends on the offset alone, and the set absorbs repeats, so listing the same page
  // again yields the same token.
  tokens_.insert(token);  // called with the lock held by the listing
  return token;
}

// ---- Roles.

grpc::Status RolesService::GetRole(grpc::ServerContext* ctx, const v2::GetRoleRequest* req, v2::Role* resp) {
  if (auto st = s_.begin(ctx, RolesMethod("GetRole"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  auto it = s_.roles.find(req->uid());
  if (it == s_.roles.end()) return NotFound("role", req->uid());
  *resp = it->second;
  return grpc::Status::OK;
}

grpc::Status RolesService::ListRoles(grpc::ServerContext* ctx, const v2::ListRolesRequest* req,
                                     v2::ListRolesResponse* resp) {
  if (auto st = s_.begin(ctx, RolesMethod("ListRoles"), *req); !st.ok()) return st;
  long offset = 0;
  // Has to come before the lock below, because offsetOf takes it as well.
  if (auto st = s_.offsetOf(req->page_token(), &offset); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  auto keep = [&](const v2::Role& r) {
    // The name must match in full, and an empty one means no name filter. Both filters have to
    // pass.
    if (!req->name().empty() && r.name() != req->name()) return false;
    // Managed roles live at the root and show in every listing.
    return !req->has_uidp() || !isCustomRole(r.uid()) || MatchesUIDPFilter(req->uidp(), r.uid());
  };
  // No listing key is passed, so roles are counted from the first item on each page, even when the
  // state is frozen.
  resp->set_next_page_token(
      pageOf(s_, s_.roles, offset, req->page_size(), keep, [&](const v2::Role& r) { *resp->add_roles() = r; }));
  return grpc::Status::OK;
}

grpc::Status RolesService::CreateRole(grpc::ServerContext* ctx, const v2::CreateRoleRequest* req, v2::Role* resp) {
  if (auto st = s_.begin(ctx, RolesMethod("CreateRole"), *req); !st.ok()) return st;
  if (req->role().name().empty()) return {grpc::StatusCode::INVALID_ARGUMENT, "role name is required"};
  if (req->role().capabilities_size() == 0) return {grpc::StatusCode::INVALID_ARGUMENT, "role needs capabilities"};
  std::lock_guard<std::mutex> held(s_.mu);
  if (!s_.groups.count(req->parent())) return NotFound("group", req->parent());
  v2::Role role = req->role();
  // Replaces any uid the client sent. With parent "g1" and a counter of 4 the result is
  // "g1/00000000c0000005". The number is drawn after the checks, so refused requests use none.
  role.set_uid(fmt::format("{}/{:016x}", req->parent(), 0xc0000000L + ++s_.counter));
  *resp = s_.roles[role.uid()] = role;
  return grpc::Status::OK;
}

grpc::Status RolesService::UpdateRole(grpc::ServerContext* ctx, const v2::UpdateRoleRequest* req, v2::Role* resp) {
  if (auto st = s_.begin(ctx, RolesMethod("UpdateRole"), *req); !st.ok()) return st;
  // The mask has to be present but may be empty, which is a request to replace everything.
  if (!req->has_update_mask()) return {grpc::StatusCode::INVALID_ARGUMENT, "update_mask is required"};
  std::lock_guard<std::mutex> held(s_.mu);
  auto it = s_.roles.find(req->role().uid());
  if (it == s_.roles.end()) return NotFound("role", req->role().uid());
  if (!isCustomRole(it->first)) return {grpc::StatusCode::PERMISSION_DENIED, "managed roles cannot be changed"};
  // An empty mask replaces every writable field; a path the service does
  // not know is refused. Capabilities are kept exactly as sent.
  v2::Role role = it->second;
  // The edits go to a copy that is stored only at the end, so an unknown path leaves the stored
  // role as it was.
  const auto& paths = req->update_mask().paths();
  auto wanted = [&](const char* path) { return paths.empty() || std::find(paths.begin(), paths.end(), path) != paths.end(); };
  for (const std::string& path : paths) {
    if (path != "name" && path != "description" && path != "capabilities")
      return {grpc::StatusCode::INVALID_ARGUMENT, "unknown update path " + path};
  }
  if (wanted("name")) role.set_name(req->role().name());
  if (wanted("description")) role.set_description(req->role().description());
  // The whole list is replaced, not merged; an empty list in the request clears it.
  if (wanted("capabilities")) *role.mutable_capabilities() = req->role().capabilities();
  *resp = it->second = role;
  return grpc::Status::OK;
}

grpc::Status RolesService::DeleteRole(grpc::ServerContext* ctx, const v2::DeleteRoleRequest* req,
                                      google::protobuf::Empty*) {
  if (auto st = s_.begin(ctx, RolesMethod("DeleteRole"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  auto it = s_.roles.find(req->uid());
  if (it == s_.roles.end()) return NotFound("role", req->uid());
  if (!isCustomRole(it->first)) return {grpc::StatusCode::PERMISSION_DENIED, "managed roles cannot be deleted"};
  // A binding in any group blocks the deletion, so no stored binding is left pointing at a role
  // this call removed.
  for (const auto& [uid, b] : s_.bindings)
    if (b.role_uid() == req->uid()) return {grpc::StatusCode::FAILED_PRECONDITION, "role is still bound"};
  s_.roles.erase(it);
  return grpc::Status::OK;
}

// ---- Role bindings.

grpc::Status RoleBindingsService::GetRoleBinding(grpc::ServerContext* ctx, const v2::GetRoleBindingRequest* req,
                                                 v2::RoleBinding* resp) {
  if (auto st = s_.begin(ctx, RoleBindingsMethod("GetRoleBinding"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  auto it = s_.bindings.find(req->uid());
  if (it == s_.bindings.end()) return NotFound("role binding", req->uid());
  *resp = it->second;
  return grpc::Status::OK;
}

grpc::Status RoleBindingsService::CreateRoleBinding(grpc::ServerContext* ctx,
                                                    const v2::CreateRoleBindingRequest* req, v2::RoleBinding* resp) {
  if (auto st = s_.begin(ctx, RoleBindingsMethod("CreateRoleBinding"), *req); !st.ok()) return st;
  {
    // The block ends the lock before AddBinding, which would otherwise deadlock on the same mutex.
    std::lock_guard<std::mutex> held(s_.mu);
    if (!s_.groups.count(req->parent())) return NotFound("group", req->parent());
    if (!s_.roles.count(req->role_binding().role_uid())) return NotFound("role", req->role_binding().role_uid());
    // Any non-empty identity is accepted, known or not, unlike the group and the role, which must
    // exist.
    if (req->role_binding().identity_uid().empty()) return {grpc::StatusCode::INVALID_ARGUMENT, "identity_uid is required"};
  }
  *resp = s_.AddBinding(req->parent(), req->role_binding().identity_uid(), req->role_binding().role_uid());
  return grpc::Status::OK;
}

grpc::Status RoleBindingsService::DeleteRoleBinding(grpc::ServerContext* ctx,
                                                    const v2::DeleteRoleBindingRequest* req,
                                                    google::protobuf::Empty*) {
  if (auto st = s_.begin(ctx, RoleBindingsMethod("DeleteRoleBinding"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  auto it = s_.bindings.find(req->uid());
  if (it == s_.bindings.end()) return NotFound("role binding", req->uid());
  const v2::RoleBinding& b = it->second;
  // The check reads the role name stored in the binding, so renaming the role later does not
  // change which bindings count as owners.
  if (s_.protectLastOwner && b.role().name() == "owner") {
    int owners = 0;
    for (const auto& [uid, other] : s_.bindings)
      if (other.group().uid() == b.group().uid() && other.role().name() == "owner") ++owners;
    // The count includes the binding being deleted, so 1 means it is the last. With two owner
    // bindings in a group the first deletion succeeds and the second is refused. Bindings are
    // counted, not distinct identities.
    if (owners == 1) return {grpc::StatusCode::FAILED_PRECONDITION, "cannot remove the last owner of a group"};
  }
  s_.bindings.erase(it);
  return grpc::Status::OK;
}

grpc::Status RoleBindingsService::ListRoleBindings(grpc::ServerContext* ctx, const v2::ListRoleBindingsRequest* req,
                                                   v2::ListRoleBindingsResponse* resp) {
  if (auto st = s_.begin(ctx, RoleBindingsMethod("ListRoleBindings"), *req); !st.ok()) return st;
  long offset = 0;
  if (auto st = s_.offsetOf(req->page_token(), &offset); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  auto keep = [&](const v2::RoleBinding& b) { return !req->has_uidp() || MatchesUIDPFilter(req->uidp(), b.uid()); };
  // The listing key leaves out the page token, so the pages of one walk share it, but it includes
  // the filter and page size: changing either starts the count from the first item again.
  resp->set_next_page_token(pageOf(s_, s_.bindings, offset, req->page_size(), keep,
                                   [&](const v2::RoleBinding& b) { *resp->add_role_bindings() = b; },
                                   PageResume::ListingOf(*req)));
  return grpc::Status::OK;
}

grpc::Status RoleBindingsService::UpdateRoleBinding(grpc::ServerContext* ctx,
                                                    const v2::UpdateRoleBindingRequest* req, v2::RoleBinding* resp) {
  if (auto st = s_.begin(ctx, RoleBindingsMethod("UpdateRoleBinding"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  auto it = s_.bindings.find(req->role_binding().uid());
  if (it == s_.bindings.end()) return NotFound("role binding", req->role_binding().uid());
  // Paths are applied in order to a copy, so a failure on a later path discards the earlier
  // changes as well. An empty mask changes nothing here, whereas in UpdateRole it replaces all
  // writable fields.
  v2::RoleBinding b = it->second;
  for (const std::string& path : req->update_mask().paths()) {
    if (path == "role_uid") {
      auto role = s_.roles.find(req->role_binding().role_uid());
      if (role == s_.roles.end()) return NotFound("role", req->role_binding().role_uid());
      // The flat uid and the nested role must change together, because the owner check in
      // DeleteRoleBinding reads the nested name while DeleteRole reads the flat uid.
      b.set_role_uid(role->first);
      b.mutable_role()->set_uid(role->first);
      b.mutable_role()->set_name(role->second.name());
      b.mutable_role()->set_description(role->second.description());
    } else if (path == "identity_uid") {
      const std::string& id = req->role_binding().identity_uid();
      b.set_identity_uid(id);
      // Clearing first keeps the previous identity's name and description from staying on when the
      // new one is unknown.
      b.mutable_identity()->Clear();
      b.mutable_identity()->set_uid(id);
      if (auto who = s_.identities.find(id); who != s_.identities.end()) b.mutable_identity()->set_name(who->second.name());
    } else {
      return {grpc::StatusCode::INVALID_ARGUMENT, "unknown update path " + path};
    }
  }
  *resp = it->second = b;
  return grpc::Status::OK;
}

// ---- Identities.

grpc::Status IdentitiesService::GetIdentity(grpc::ServerContext* ctx, const v2::GetIdentityRequest* req,
                                            v2::Identity* resp) {
  if (auto st = s_.begin(ctx, IdentitiesMethod("GetIdentity"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  // The unlisted set is not consulted, so an identity hidden from listings is still found by its
  // uid.
  auto it = s_.identities.find(req->uid());
  if (it == s_.identities.end()) return NotFound("identity", req->uid());
  *resp = it->second;
  return grpc::Status::OK;
}

grpc::Status IdentitiesService::ListIdentities(grpc::ServerContext* ctx, const v2::ListIdentitiesRequest* req,
                                               v2::ListIdentitiesResponse* resp) {
  if (auto st = s_.begin(ctx, IdentitiesMethod("ListIdentities"), *req); !st.ok()) return st;
  long offset = 0;
  if (auto st = s_.offsetOf(req->page_token(), &offset); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  auto keep = [&](const v2::Identity& i) {
    // Hidden identities are rejected before pageOf counts, so they take up no offset and leave no
    // short page.
    return !s_.unlisted.count(i.uid()) && (!req->has_uidp() || MatchesUIDPFilter(req->uidp(), i.uid()));
  };
  resp->set_next_page_token(pageOf(s_, s_.identities, offset, req->page_size(), keep,
                                   [&](const v2::Identity& i) { *resp->add_identities() = i; },
                                   PageResume::ListingOf(*req)));
  return grpc::Status::OK;
}

}  // namespace zolva::fake::iam

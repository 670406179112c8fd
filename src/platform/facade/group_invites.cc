/*
 * Sends group invite requests to the IAM service and converts the replies into the facade's plain
 * records. iamGroupInvites does the v2 work: it fills a protobuf request, sends it through its
 * call helper or the bundle's paged listing, and passes the reply to the FromV2 converters.
 * facadeGroupInvites offers the same interface over a whole facade and fetches an inner client
 * through client() at the start of each operation. CreateGroupInviteWithGroup stands apart, using
 * the first-generation service and the FromV1 converters. The converters accept null and give an
 * empty record or no role.
 */
#include "platform/facade/group_invites.h"

#include <algorithm>
#include <google/protobuf/timestamp.pb.h>
#include <grpcpp/client_context.h>

#include "frame/logger.h"
#include "platform/bundles/bundles.h"
#include "platform/call.h"
#include "platform/facade/internal/time_convert.h"
#include "platform/facade/internal/v2call.h"
#include "platform/iam_v1_clients.h"
#include "platform/iamv2/clients.h"
#include "primitives/capabilities/capabilities.h"
#include "zolvane/platform/iam/v1/group_invites.platform.pb.h"
#include "zolvane/platform/iam/v1/role.platform.pb.h"
#include "zolvane/platform/iam/v2/group_invites.grpc.pb.h"

namespace zolva::platform::facade {

namespace {

namespace v2 = ::zolvane::platform::iam::v2;
namespace v1 = ::zolvane::platform::iam;
using GroupInvitesStub = v2::GroupInvitesService::StubInterface;

// Protobuf returns a default Timestamp, the 1970 epoch, for a field that was not sent. Testing
// presence first keeps "no time given" apart from a real time: absence becomes Time{}.
Time timeOf(bool present, const google::protobuf::Timestamp& t) { return present ? timeFromProto(t) : Time{}; }

// Holds the bundle by reference, so the bundle must outlive this object, while the connection is
// shared.
class iamGroupInvites final : public GroupInvitesClient {
 public:
  // A page size of zero or less falls back to 1000; 1 and above are used as given.
  iamGroupInvites(iamv2::Clients& iam, int pageSize, connection::ConnectionPtr conn)
      : iam_(iam), pageSize_(pageSize > 0 ? pageSize : 1000), conn_(std::move(conn)) {}

  Result<GroupInvite> CreateGroupInvite(const Context& ctx, const CreateGroupInviteRequest& r) override {
    v2::CreateGroupInviteRequest req;
    req.set_parent(r.Group);
    v2::GroupInvite* invite = req.mutable_group_invite();
    invite->set_role_uid(r.Role);
    invite->set_email(r.Email);
    // The nanosecond count is split into whole seconds and a remainder: 90.5 s is 90'500'000'000
    // ns, giving 90 seconds and 500'000'000 nanos. The remainder stays under 1'000'000'000 in
    // magnitude, so it fits int32. C++ division truncates toward zero, so both parts of a negative
    // TTL carry the same sign, as a protobuf Duration requires.
    invite->mutable_ttl()->set_seconds(r.TTL.count() / 1'000'000'000);
    invite->mutable_ttl()->set_nanos(static_cast<int32_t>(r.TTL.count() % 1'000'000'000));
    invite->set_single_use(r.SingleUse);
    ZOLVA_ASSIGN_OR_RETURN(v2::GroupInvite made,
                           call<v2::GroupInvite>(ctx, "CreateGroupInvite", &GroupInvitesStub::CreateGroupInvite, req));
    return groupInviteFromV2(ctx, &made);
  }

  Result<std::vector<StoredGroupInvite>> ListGroupInvites(const Context& ctx,
                                                          const GroupInviteListOptions* options) override {
    // Stands in for null options, so a null pointer lists with no filter.
    GroupInviteListOptions none;
    const GroupInviteListOptions& o = options ? *options : none;
    // An ID switches to a single get, wrapped in a list of one. An error from that get, not-found
    // included, is returned as an error and not as an empty list.
    if (!o.ID.empty()) {
      v2::GetGroupInviteRequest req;
      req.set_uid(o.ID);
      ZOLVA_ASSIGN_OR_RETURN(v2::GroupInvite got, call<v2::GroupInvite>(ctx, "GetGroupInvite", &GroupInvitesStub::GetGroupInvite, req));
      return std::vector<StoredGroupInvite>{storedGroupInviteFromV2(ctx, &got)};
    }
    v2::ListGroupInvitesRequest req;
    req.set_page_size(pageSize_);
    req.set_key_id(o.KeyID);
    // mutable_uidp() would mark the filter as present even if nothing were set in it, so it is
    // called only when there is a group to filter by.
    if (!o.Group.empty()) req.mutable_uidp()->set_descendants_of(o.Group);
    // The paged listing belongs to the bundle and does not go through call, so conn_ plays no part
    // in it.
    ZOLVA_ASSIGN_OR_RETURN(std::vector<v2::GroupInvite> listed, iam_.ListGroupInvitesAll(ctx, &req));
    std::vector<StoredGroupInvite> invites;
    invites.reserve(listed.size());
    for (const v2::GroupInvite& m : listed) invites.push_back(storedGroupInviteFromV2(ctx, &m));
    return invites;
  }

  Status DeleteGroupInvite(const Context& ctx, const std::string& uidp) override {
    v2::DeleteGroupInviteRequest req;
    req.set_uid(uidp);
    // The reply is an empty message, so only success or the error is passed on.
    auto done = call<google::protobuf::Empty>(ctx, "DeleteGroupInvite", &GroupInvitesStub::DeleteGroupInvite, req);
    if (!done.ok()) return done.error();
    return OkStatus();
  }

 private:
  // Resp is named by the caller, and Req follows from the request and the stub method. The method
  // text is passed separately from the pointer fn, so the two must be kept in step by hand.
  template <class Resp, class Req>
  Result<Resp> call(const Context& ctx, const char* method,
                    grpc::Status (GroupInvitesStub::*fn)(grpc::ClientContext*, const Req&, Resp*), const Req& req) {
    return CallMethod<v2::GroupInvitesService, Resp>(ctx, conn_, iam_.GroupInvitesService(), method, fn, req);
  }

  iamv2::Clients& iam_;
  int pageSize_;
  connection::ConnectionPtr conn_;
};

// Each operation first asks client() for the inner client; if that fails, its error is returned
// and no request is made.
class facadeGroupInvites final : public GroupInvitesClient {
 public:
  explicit facadeGroupInvites(std::shared_ptr<Clients> facade) : facade_(std::move(facade)) {}
  Result<GroupInvite> CreateGroupInvite(const Context& ctx, const CreateGroupInviteRequest& r) override {
    ZOLVA_ASSIGN_OR_RETURN(GroupInvitesClient * c, client());
    return c->CreateGroupInvite(ctx, r);
  }
  Result<std::vector<StoredGroupInvite>> ListGroupInvites(const Context& ctx, const GroupInviteListOptions* o) override {
    ZOLVA_ASSIGN_OR_RETURN(GroupInvitesClient * c, client());
    return c->ListGroupInvites(ctx, o);
  }
  Status DeleteGroupInvite(const Context& ctx, const std::string& uidp) override {
    ZOLVA_ASSIGN_OR_RETURN(GroupInvitesClient * c, client());
    return c->DeleteGroupInvite(ctx, uidp);
  }

 private:
  // The returned pointer is borrowed and callers use it at once. The lambda states how to make the
  // client from the parts builtOnce supplies, and built_ is the slot for it.
  Result<GroupInvitesClient*> client() {
    return builtOnce(facade_, built_, [](iamv2::Clients& iam, int pageSize, connection::ConnectionPtr conn) {
      return NewGroupInvitesClient(iam, pageSize, std::move(conn));
    });
  }
  // Declared before built_ and therefore destroyed after it, so the facade is still held while the
  // inner client, which refers to a bundle, goes away.
  std::shared_ptr<Clients> facade_;
  std::unique_ptr<GroupInvitesClient> built_;
};

}  // namespace

std::optional<InviteRole> inviteRoleFromV2(const Context& ctx, const v2::GroupInviteRole* m) {
  if (!m) return std::nullopt;
  InviteRole role{m->uid(), m->name(), m->description(), {}};
  // Capabilities arrive as enum numbers. One that has no name here is logged and skipped, so the
  // role can list fewer capabilities than the server sent, but the conversion still succeeds.
  for (int value : m->capabilities()) {
    auto cap = static_cast<capabilities::Capability>(value);
    Result<std::string> name = capabilities::Stringify(cap);
    if (!name.ok() || name->empty()) {
      logging::WarnContextf(ctx, "failed to stringify {}: {}", capabilities::ToString(cap),
                            name.ok() ? std::string("no name") : name.error().Message());
      continue;
    }
    role.Capabilities.push_back(std::move(*name));
  }
  // Sorting the names makes the result independent of the server's order; duplicates are kept.
  std::sort(role.Capabilities.begin(), role.Capabilities.end());
  return role;
}

GroupInvite groupInviteFromV2(const Context& ctx, const v2::GroupInvite* m) {
  if (!m) return {};
  // role() on a message without one returns a default instance, so has_role() is tested and null
  // passed instead. Otherwise a missing role would appear as a present but blank one.
  return GroupInvite{m->uid(), timeOf(m->has_expiration_time(), m->expiration_time()), m->key_id(), m->code(),
                     inviteRoleFromV2(ctx, m->has_role() ? &m->role() : nullptr)};
}

StoredGroupInvite storedGroupInviteFromV2(const Context& ctx, const v2::GroupInvite* m) {
  if (!m) return {};
  return StoredGroupInvite{m->uid(),
                           timeOf(m->has_expiration_time(), m->expiration_time()),
                           m->key_id(),
                           m->email(),
                           timeOf(m->has_create_time(), m->create_time()),
                           m->single_use(),
                           inviteRoleFromV2(ctx, m->has_role() ? &m->role() : nullptr)};
}

// First-generation capabilities are already strings, so they are copied without lookup and none is
// dropped; only the sort is shared with the v2 form.
std::optional<InviteRole> inviteRoleFromV1(const v1::Role* m) {
  if (!m) return std::nullopt;
  InviteRole role{m->id(), m->name(), m->description(), {m->capabilities().begin(), m->capabilities().end()}};
  std::sort(role.Capabilities.begin(), role.Capabilities.end());
  return role;
}

GroupInvite groupInviteFromV1(const v1::GroupInvite* m) {
  if (!m) return {};
  return GroupInvite{m->id(), timeOf(m->has_expiration(), m->expiration()), m->key_id(), m->code(),
                     inviteRoleFromV1(m->has_role() ? &m->role() : nullptr)};
}

Result<GroupInvite> CreateGroupInviteWithGroup(const Context& ctx, bundles::Clients& v1,
                                               const CreateGroupInviteRequest& r) {
  // The parameter named v1 does not hide the namespace here, because a name before :: is looked up
  // only among namespaces, types and templates.
  v1::GroupInviteRequest req;
  req.set_group(r.Group);
  req.set_role(r.Role);
  req.mutable_ttl()->set_seconds(r.TTL.count() / 1'000'000'000);
  req.mutable_ttl()->set_nanos(static_cast<int32_t>(r.TTL.count() % 1'000'000'000));
  req.set_email(r.Email);
  // The extra parentheses keep the comma between the template arguments from being read as a
  // separator of macro arguments.
  ZOLVA_ASSIGN_OR_RETURN(v1::GroupInvite made,
                         (CallMethod<v1::GroupInvites, v1::GroupInvite>(
                             ctx, v1.Connection(), v1.IAM().GroupInvites(), "CreateWithGroup",
                             &v1::GroupInvites::StubInterface::CreateWithGroup, req)));
  return groupInviteFromV1(&made);
}

// A null conn is accepted and stored as it is; call hands it on to CallMethod.
std::unique_ptr<GroupInvitesClient> NewGroupInvitesClient(iamv2::Clients& iam, int pageSize,
                                                          std::shared_ptr<const connection::Connection> conn) {
  return std::make_unique<iamGroupInvites>(iam, pageSize, std::move(conn));
}

std::shared_ptr<GroupInvitesClient> FacadeGroupInvites(std::shared_ptr<Clients> facade) {
  return std::make_shared<facadeGroupInvites>(std::move(facade));
}

}  // namespace zolva::platform::facade

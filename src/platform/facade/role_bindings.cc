/*
 * Converts role bindings between the v2 IAM messages, the facade's plain record and JSON, and runs
 * create, delete, list and update over gRPC. One client class works on a given IAM bundle; a
 * second wraps a shared facade, obtains the first kind through builtOnce and forwards each call to
 * it. Single replies go through RoleBindingFromV2, which converts a copy, while listed messages
 * are converted in place. Both routes end in takeRoleBinding, so a field added to the record must
 * be filled there and written in to_json.
 */
#include "platform/facade/role_bindings.h"

#include <grpcpp/client_context.h>

#include "base/json.h"
#include "platform/bundles/bundles.h"
#include "platform/call.h"
#include "platform/facade/internal/time_convert.h"
#include "platform/facade/internal/uidp_convert.h"
#include "platform/facade/internal/v2call.h"
#include "platform/iamv2/clients.h"
#include "zolvane/platform/iam/v2/role_bindings.grpc.pb.h"

namespace zolva::platform::facade {

namespace {

namespace v2 = ::zolvane::platform::iam::v2;
using RoleBindingsStub = v2::RoleBindingsService::StubInterface;

// Any value besides the two named ones, including a number this client has no case for, gives an
// empty string, which to_json then leaves out.
std::string managedByLabel(v2::ManagedBy value) {
  switch (value) {
    case v2::MANAGED_BY_MANUAL: return "MANUAL";
    case v2::MANAGED_BY_SCIM: return "SCIM";
    default: return "";
  }
}

// Moves the message's strings out: a long listing converts every binding
// once, so copying them would double its allocations.
RoleBinding takeRoleBinding(v2::RoleBinding& m) {
  // The mutable_ accessors point at the message's own strings, so after the move the caller must
  // not rely on what m's strings hold.
  auto take = [](std::string* s) { return std::move(*s); };
  RoleBinding b;
  b.ID = take(m.mutable_uid());
  // A timestamp that is present but all zero counts as unknown, like an absent one, and CreatedAt
  // stays unset. Seconds 0 with nanos 5 is still converted.
  if (m.has_create_time() && (m.create_time().seconds() != 0 || m.create_time().nanos() != 0)) {
    b.CreatedAt = timeFromProto(m.create_time());
  }
  // The has_ test comes first because mutable_identity would create an absent submessage. Without
  // an identity the four strings simply stay empty; group and role below work the same way.
  if (m.has_identity()) {
    auto* identity = m.mutable_identity();
    b.IdentityID = take(identity->mutable_uid());
    b.Email = take(identity->mutable_email());
    b.ClaimMatchIssuer = take(identity->mutable_issuer());
    b.ClaimMatchSubject = take(identity->mutable_subject());
  }
  if (m.has_group()) {
    auto* group = m.mutable_group();
    b.GroupID = take(group->mutable_uid());
    b.GroupName = take(group->mutable_name());
    b.GroupDescription = take(group->mutable_description());
  }
  if (m.has_role()) {
    auto* role = m.mutable_role();
    b.RoleID = take(role->mutable_uid());
    b.RoleName = take(role->mutable_name());
    b.RoleDescription = take(role->mutable_description());
  }
  b.ManagedBy = managedByLabel(m.managed_by());
  b.ManagedByUIDP = take(m.mutable_managed_by_uidp());
  return b;
}

// The IAM bundle is held by reference and must outlive this object. Only the unary calls use
// conn_; the listing takes its route from the bundle's own connection.
class iamRoleBindings final : public RoleBindingsClient {
 public:
  // A page size of zero or less becomes 1000: 0 and -5 both give 1000, while 50 stays 50.
  iamRoleBindings(iamv2::Clients& iam, int pageSize, connection::ConnectionPtr conn)
      : iam_(iam), pageSize_(pageSize > 0 ? pageSize : 1000), conn_(std::move(conn)) {}

  Result<RoleBinding> CreateRoleBinding(const Context& ctx, const CreateRoleBindingRequest& request) override {
    v2::CreateRoleBindingRequest req;
    req.set_parent(request.Parent);
    // Writes name the identity and role by flat uid fields; the nested identity and role messages
    // that takeRoleBinding reads are not filled in requests.
    req.mutable_role_binding()->set_identity_uid(request.IdentityID);
    req.mutable_role_binding()->set_role_uid(request.RoleID);
    ZOLVA_ASSIGN_OR_RETURN(v2::RoleBinding made,
                           call<v2::RoleBinding>(ctx, "CreateRoleBinding", &RoleBindingsStub::CreateRoleBinding, req));
    return RoleBindingFromV2(made);
  }

  Status DeleteRoleBinding(const Context& ctx, const std::string& uidp) override {
    v2::DeleteRoleBindingRequest req;
    req.set_uid(uidp);
    // The reply is an Empty message, so only the error is worth taking out of the Result.
    auto done = call<google::protobuf::Empty>(ctx, "DeleteRoleBinding", &RoleBindingsStub::DeleteRoleBinding, req);
    if (!done.ok()) return done.error();
    return OkStatus();
  }

  Result<std::vector<RoleBinding>> ListRoleBindings(const Context& ctx,
                                                    const RoleBindingListOptions* options) override {
    // Declared in the function's scope so that the reference below stays valid; a null options
    // pointer then acts as no id and no filter.
    RoleBindingListOptions none;
    const RoleBindingListOptions& o = options ? *options : none;
    // An id is looked up with one unary call and wrapped in a one-element vector, so a failed
    // lookup comes back as an error, not as an empty list.
    if (!o.ID.empty()) {
      v2::GetRoleBindingRequest req;
      req.set_uid(o.ID);
      ZOLVA_ASSIGN_OR_RETURN(v2::RoleBinding got,
                             call<v2::RoleBinding>(ctx, "GetRoleBinding", &RoleBindingsStub::GetRoleBinding, req));
      return std::vector<RoleBinding>{RoleBindingFromV2(got)};
    }
    v2::ListRoleBindingsRequest req;
    // mutable_uidp creates the submessage, so it is called only for a given filter; otherwise the
    // request carries no uidp at all.
    if (o.UIDP) FillUIDPFilter(*o.UIDP, *req.mutable_uidp());
    req.set_page_size(pageSize_);
    // takeRoleBinding runs inside the paging, which is why the page accessor hands out a mutable
    // list. What reaches convertAll is already a facade record, so its converter only moves it on.
    return convertAll<RoleBinding>(
        PagedListConverted<RoleBinding>(ctx, &req, "role_bindings",
                                        RouteOf<v2::RoleBindingsService>(iam_.CallConnection(), "ListRoleBindings"),
                                        iam_.RoleBindingsService(), &RoleBindingsStub::ListRoleBindings,
                                        [](v2::ListRoleBindingsResponse& r) { return r.mutable_role_bindings(); },
                                        takeRoleBinding),
        [](RoleBinding&& b) { return std::move(b); });
  }

  Result<RoleBinding> UpdateRoleBinding(const Context& ctx, const RoleBinding& binding,
                                        const std::vector<std::string>& paths) override {
    v2::UpdateRoleBindingRequest req;
    v2::RoleBinding* message = req.mutable_role_binding();
    // The id selects the binding; identity and role are the only other values sent. Changes to
    // Email, GroupID or the role's name in the record do not reach the server.
    message->set_uid(binding.ID);
    message->set_identity_uid(binding.IdentityID);
    message->set_role_uid(binding.RoleID);
    // Paths are added unchanged, in the caller's order, duplicates included. With no paths the
    // mask is not created, unlike in UpdateRole, which sends an empty one.
    for (const std::string& path : paths) req.mutable_update_mask()->add_paths(path);
    ZOLVA_ASSIGN_OR_RETURN(v2::RoleBinding updated,
                           call<v2::RoleBinding>(ctx, "UpdateRoleBinding", &RoleBindingsStub::UpdateRoleBinding, req));
    return RoleBindingFromV2(updated);
  }

 private:
  // Resp is named by the caller and Req is deduced. The method string must name the same RPC as
  // fn, since nothing here compares the two.
  template <class Resp, class Req>
  Result<Resp> call(const Context& ctx, const char* method,
                    grpc::Status (RoleBindingsStub::*fn)(grpc::ClientContext*, const Req&, Resp*), const Req& req) {
    return CallMethod<v2::RoleBindingsService, Resp>(ctx, conn_, iam_.RoleBindingsService(), method, fn, req);
  }

  iamv2::Clients& iam_;
  int pageSize_;
  connection::ConnectionPtr conn_;
};

// Each method asks client() first, so a failure to get the inner client is returned before any
// binding call is made.
class facadeRoleBindings final : public RoleBindingsClient {
 public:
  explicit facadeRoleBindings(std::shared_ptr<Clients> facade) : facade_(std::move(facade)) {}
  Result<RoleBinding> CreateRoleBinding(const Context& ctx, const CreateRoleBindingRequest& r) override {
    ZOLVA_ASSIGN_OR_RETURN(RoleBindingsClient * c, client());
    return c->CreateRoleBinding(ctx, r);
  }
  Status DeleteRoleBinding(const Context& ctx, const std::string& uidp) override {
    ZOLVA_ASSIGN_OR_RETURN(RoleBindingsClient * c, client());
    return c->DeleteRoleBinding(ctx, uidp);
  }
  Result<std::vector<RoleBinding>> ListRoleBindings(const Context& ctx, const RoleBindingListOptions* o) override {
    ZOLVA_ASSIGN_OR_RETURN(RoleBindingsClient * c, client());
    return c->ListRoleBindings(ctx, o);
  }
  Result<RoleBinding> UpdateRoleBinding(const Context& ctx, const RoleBinding& b,
                                        const std::vector<std::string>& paths) override {
    ZOLVA_ASSIGN_OR_RETURN(RoleBindingsClient * c, client());
    return c->UpdateRoleBinding(ctx, b, paths);
  }

 private:
  Result<RoleBindingsClient*> client() { return builtOnce(facade_, built_, NewRoleBindingsClient); }
  // Keep this above built_: members are destroyed in reverse order, and the inner client refers to
  // a bundle that lives with the facade.
  std::shared_ptr<Clients> facade_;
  std::unique_ptr<RoleBindingsClient> built_;
};

}  // namespace

RoleBinding RoleBindingFromV2(const v2::RoleBinding& m) {
  // takeRoleBinding empties the strings it reads and m is const, so it works on a copy.
  v2::RoleBinding copy = m;
  return takeRoleBinding(copy);
}

void to_json(nlohmann::ordered_json& j, const RoleBinding& b) {
  j = nlohmann::ordered_json::object();
  j["id"] = b.ID;
  // ordered_json keeps insertion order, so the order of the put calls is the order of keys in the
  // output.
  auto put = [&j](const char* key, const std::string& value) {
    if (!value.empty()) j[key] = value;
  };
  put("identity_id", b.IdentityID);
  put("email", b.Email);
  put("claim_match_issuer", b.ClaimMatchIssuer);
  put("claim_match_subject", b.ClaimMatchSubject);
  put("group_id", b.GroupID);
  put("group_name", b.GroupName);
  put("group_description", b.GroupDescription);
  put("role_id", b.RoleID);
  put("role_name", b.RoleName);
  put("role_description", b.RoleDescription);
  put("managed_by", b.ManagedBy);
  put("managed_by_uidp", b.ManagedByUIDP);
  if (b.CreatedAt.set) {
    // The offset is zeroed on a copy, so the record keeps its own.
    Time utc = b.CreatedAt;
    utc.offset_seconds = 0;
    j["created_at"] = FormatRFC3339Nano(utc);
  }
}

std::unique_ptr<RoleBindingsClient> NewRoleBindingsClient(iamv2::Clients& iam, int pageSize,
                                                          std::shared_ptr<const connection::Connection> conn) {
  return std::make_unique<iamRoleBindings>(iam, pageSize, std::move(conn));
}

// Building the wrapper does not look for the v2 bundle; that happens when an operation is called.
std::shared_ptr<RoleBindingsClient> FacadeRoleBindings(std::shared_ptr<Clients> facade) {
  return std::make_shared<facadeRoleBindings>(std::move(facade));
}

}  // namespace zolva::platform::facade

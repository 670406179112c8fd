/*
 * Maps roles between the v2 IAM messages and the facade record, classes and sorts them, writes
 * them as JSON and runs the four role calls. Capabilities are numbers in the messages and names in
 * the record: parseCaps and setCaps translate on the way out, RoleFromV2 on the way in. Numbers
 * without a name are kept aside in the record, so a role that is read, edited and passed to
 * UpdateRole still carries them. The facade-backed client gets the IAM-backed one through
 * builtOnce and forwards to it.
 */
#include "platform/facade/roles.h"

#include <algorithm>
#include <grpcpp/client_context.h>

#include "base/gotext.h"
#include "base/json.h"
#include "frame/logger.h"
#include "platform/call.h"
#include "platform/facade/internal/uidp_convert.h"
#include "platform/facade/internal/v2call.h"
#include "platform/iamv2/clients.h"
#include "primitives/capabilities/capabilities.h"
#include "zolvane/capabilities/capabilities.pb.h"
#include "zolvane/platform/iam/v2/roles.grpc.pb.h"

namespace zolva::platform::facade {

namespace {

namespace v2 = ::zolvane::platform::iam::v2;
using RolesStub = v2::RolesService::StubInterface;

// Known names become values; an unknown one is left out with a warning.
std::vector<int> parseCaps(const Context& ctx, const std::vector<std::string>& names) {
  // The result keeps the order and duplicates of the names but can be shorter: three names with
  // one unknown give two values, and the caller's request still goes ahead.
  std::vector<int> values;
  values.reserve(names.size());
  for (const std::string& name : names) {
    capabilities::Capability cap = capabilities::Parse(name);
    if (cap == ::zolvane::capabilities::UNKNOWN) {
      logging::WarnContextf(ctx, "unknown capability {}, skipping", gotext::Quote(name));
      continue;
    }
    values.push_back(static_cast<int>(cap));
  }
  return values;
}

// Appends the named values first, then the unnamed ones, without removing duplicates. The cast
// lets a number go out even though this client has no name for it.
void setCaps(v2::Role& message, const std::vector<int>& named, const std::vector<int>& unnamed) {
  for (int v : named) message.add_capabilities(static_cast<::zolvane::capabilities::Capability>(v));
  for (int v : unnamed) message.add_capabilities(static_cast<::zolvane::capabilities::Capability>(v));
}

// The IAM bundle is not owned and must outlive this object. conn_ serves the unary calls; listing
// goes through the bundle's ListRolesAll instead.
class iamRoles final : public RolesClient {
 public:
  // The fallback covers zero and negative sizes, so ListRoles does not send a page size below 1.
  iamRoles(iamv2::Clients& iam, int pageSize, connection::ConnectionPtr conn)
      : iam_(iam), pageSize_(pageSize > 0 ? pageSize : 1000), conn_(std::move(conn)) {}

  Result<Role> CreateRole(const Context& ctx, const CreateRoleRequest& request) override {
    v2::CreateRoleRequest req;
    req.set_parent(request.Parent);
    v2::Role* role = req.mutable_role();
    role->set_name(request.Name);
    role->set_description(request.Description);
    // A create request holds names only, hence the empty second list. A misspelled name is dropped
    // with a warning and does not fail the call, so the role made can have fewer capabilities than
    // asked for.
    setCaps(*role, parseCaps(ctx, request.Capabilities), {});
    ZOLVA_ASSIGN_OR_RETURN(v2::Role made, call<v2::Role>(ctx, "CreateRole", &RolesStub::CreateRole, req));
    return RoleFromV2(ctx, made);
  }

  Status DeleteRole(const Context& ctx, const std::string& uidp) override {
    v2::DeleteRoleRequest req;
    req.set_uid(uidp);
    auto done = call<google::protobuf::Empty>(ctx, "DeleteRole", &RolesStub::DeleteRole, req);
    if (!done.ok()) return done.error();
    return OkStatus();
  }

  Result<std::vector<Role>> ListRoles(const Context& ctx, const RoleListOptions* options) override {
    RoleListOptions none;
    const RoleListOptions& o = options ? *options : none;
    // This branch returns before the other options are read; the single role is wrapped in a
    // vector so that both branches give the same shape.
    if (!o.ID.empty()) {
      v2::GetRoleRequest req;
      req.set_uid(o.ID);
      ZOLVA_ASSIGN_OR_RETURN(v2::Role got, call<v2::Role>(ctx, "GetRole", &RolesStub::GetRole, req));
      return std::vector<Role>{RoleFromV2(ctx, got)};
    }
    v2::ListRolesRequest req;
    if (o.UIDP) FillUIDPFilter(*o.UIDP, *req.mutable_uidp());
    req.set_name(o.Name);
    req.set_page_size(pageSize_);
    // The listing arrives as a full vector of messages before conversion starts, so messages and
    // records are in memory together; on an error no role is converted.
    ZOLVA_ASSIGN_OR_RETURN(std::vector<v2::Role> listed, iam_.ListRolesAll(ctx, &req));
    std::vector<Role> roles;
    roles.reserve(listed.size());
    for (const v2::Role& m : listed) roles.push_back(RoleFromV2(ctx, m));
    return roles;
  }

  Result<Role> UpdateRole(const Context& ctx, const Role& role, const std::vector<std::string>& paths) override {
    v2::UpdateRoleRequest req;
    v2::Role* message = req.mutable_role();
    message->set_uid(role.ID);
    message->set_name(role.Name);
    message->set_description(role.Description);
    // The numbers RoleFromV2 kept aside are appended to the parsed names: a role read with three
    // named and one unnamed capability is written with four. A Role built by hand must fill
    // UnnamedCapabilities itself to keep such grants.
    setCaps(*message, parseCaps(ctx, role.Capabilities), role.UnnamedCapabilities);
    // Fetched outside the loop on purpose: the call creates the mask, so it is present even when
    // paths is empty.
    google::protobuf::FieldMask* mask = req.mutable_update_mask();
    for (const std::string& path : paths) mask->add_paths(path);
    ZOLVA_ASSIGN_OR_RETURN(v2::Role updated, call<v2::Role>(ctx, "UpdateRole", &RolesStub::UpdateRole, req));
    return RoleFromV2(ctx, updated);
  }

 private:
  // Supplies the stub and connection, leaving callers the RPC name and the matching stub method,
  // which must be changed together.
  template <class Resp, class Req>
  Result<Resp> call(const Context& ctx, const char* method, grpc::Status (RolesStub::*fn)(grpc::ClientContext*, const Req&, Resp*),
                    const Req& req) {
    return CallMethod<v2::RolesService, Resp>(ctx, conn_, iam_.RolesService(), method, fn, req);
  }

  iamv2::Clients& iam_;
  int pageSize_;
  connection::ConnectionPtr conn_;
};

// The inner client is requested in each method and not in the constructor, so a facade without a
// v2 bundle shows up as an error from the operation.
class facadeRoles final : public RolesClient {
 public:
  explicit facadeRoles(std::shared_ptr<Clients> facade) : facade_(std::move(facade)) {}
  Result<Role> CreateRole(const Context& ctx, const CreateRoleRequest& r) override {
    ZOLVA_ASSIGN_OR_RETURN(RolesClient * c, client());
    return c->CreateRole(ctx, r);
  }
  Status DeleteRole(const Context& ctx, const std::string& uidp) override {
    ZOLVA_ASSIGN_OR_RETURN(RolesClient * c, client());
    return c->DeleteRole(ctx, uidp);
  }
  Result<std::vector<Role>> ListRoles(const Context& ctx, const RoleListOptions* o) override {
    ZOLVA_ASSIGN_OR_RETURN(RolesClient * c, client());
    return c->ListRoles(ctx, o);
  }
  Result<Role> UpdateRole(const Context& ctx, const Role& role, const std::vector<std::string>& paths) override {
    ZOLVA_ASSIGN_OR_RETURN(RolesClient * c, client());
    return c->UpdateRole(ctx, role, paths);
  }

 private:
  Result<RolesClient*> client() { return builtOnce(facade_, built_, NewRolesClient); }
  // Must be declared before built_, so that the facade is released only after the client that
  // refers to its bundle.
  std::shared_ptr<Clients> facade_;
  std::unique_ptr<RolesClient> built_;
};

}  // namespace

// The order of the tests decides: id "a/b" with the "internal" capability is custom, "b" with it
// is internal, and "b" without it is system. The class is worked out anew on each call, so it
// follows changes to the id or capabilities.
RoleClass Role::Class() const {
  if (ID.find('/') != std::string::npos) return kRoleCustom;
  if (std::find(Capabilities.begin(), Capabilities.end(), "internal") != Capabilities.end()) return kRoleInternal;
  return kRoleSystem;
}

void SortRoles(std::vector<Role>& roles) {
  // Names compare by byte, so "Zeta" comes before "alpha" within a class. std::sort is not stable:
  // roles equal in class and name may end up in either order.
  std::sort(roles.begin(), roles.end(), [](const Role& a, const Role& b) {
    int ra = RoleClassRank(a.Class()), rb = RoleClassRank(b.Class());
    if (ra != rb) return ra < rb;
    return a.Name < b.Name;
  });
}

void to_json(nlohmann::ordered_json& j, const Role& role) {
  j = nlohmann::ordered_json::object();
  j["id"] = role.ID;
  j["name"] = role.Name;
  if (!role.Description.empty()) j["description"] = role.Description;
  // Unnamed numbers are not written, so a role that has only those shows no "capabilities" key.
  if (!role.Capabilities.empty()) j["capabilities"] = role.Capabilities;
  j["type"] = role.Class();
}

Role RoleFromV2(const Context& ctx, const v2::Role& m) {
  Role role;
  role.ID = m.uid();
  role.Name = m.name();
  role.Description = m.description();
  for (int value : m.capabilities()) {
    auto cap = static_cast<capabilities::Capability>(value);
    Result<std::string> name = capabilities::Stringify(cap);
    // ok() must be tested before the name is dereferenced. An empty name is treated like a failed
    // lookup, so no blank entry gets into Capabilities.
    if (name.ok() && !name->empty()) {
      role.Capabilities.push_back(std::move(*name));
      continue;
    }
    logging::DebugContextf(ctx, "keeping capability {} of role {}, which has no name in this client",
                           capabilities::ToString(cap), role.ID);
    // The number is stored as it came, in the server's order; only the names are sorted below.
    role.UnnamedCapabilities.push_back(value);
  }
  std::sort(role.Capabilities.begin(), role.Capabilities.end());
  return role;
}

std::unique_ptr<RolesClient> NewRolesClient(iamv2::Clients& iam, int pageSize,
                                            std::shared_ptr<const connection::Connection> conn) {
  return std::make_unique<iamRoles>(iam, pageSize, std::move(conn));
}

// The shared pointer moves into the wrapper, which holds the facade for as long as the wrapper
// itself lives.
std::shared_ptr<RolesClient> FacadeRoles(std::shared_ptr<Clients> facade) {
  return std::make_shared<facadeRoles>(std::move(facade));
}

}  // namespace zolva::platform::facade

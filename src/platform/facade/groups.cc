/*
 * Runs the group operations against the v2 IAM service and converts between its messages and the
 * plain Group record. A Clients method gets a short-lived iamGroups from v2Groups, which fails if
 * the facade has no v2 bundle, and forwards to it. iamGroups builds the request, sends unary calls
 * through its call helper, and moves the reply's texts out with takeGroup. facadeGroups goes the
 * other way round, presenting a facade as a GroupsClient, so its calls pass through Clients and
 * then iamGroups. The remaining functions handle JSON, the kind and status words and the UIDP
 * filter.
 */
#include "platform/facade/groups.h"

#include "base/gotext.h"
#include "base/json.h"
#include "base/rpc_status.h"
#include "platform/bundles/bundles.h"
#include "platform/call.h"
#include "platform/connection/connection.h"
#include "platform/facade/facade.h"
#include "platform/facade/internal/uidp_convert.h"
#include "platform/facade/internal/v2call.h"
#include "platform/factory/factory.h"
#include "platform/iam_v1_clients.h"
#include "platform/iamv2/clients.h"
#include "zolvane/platform/common/v1/uidp.platform.pb.h"
#include "zolvane/platform/iam/v2/groups.grpc.pb.h"

namespace zolva::platform::facade {

namespace {

namespace v2 = ::zolvane::platform::iam::v2;

// The group a message holds, its texts taken over: the records of a long
// listing cost no second copy of them.
Group takeGroup(v2::Group& message) {
  // The message's strings are left moved-from, so a caller must not read its uid, name or
  // description afterwards.
  Group group;
  group.ID = std::move(*message.mutable_uid());
  group.Name = std::move(*message.mutable_name());
  group.Description = std::move(*message.mutable_description());
  group.Verified = message.verified();
  // Kind and status are stored as words; a number without a word becomes the empty string.
  group.Kind = OrgKindWord(message.kind());
  group.Status = OrgStatusWord(message.status());
  // A protobuf map has no defined iteration order. Copying it into a std::map sorts the limits by
  // resource name, which also fixes their order in the JSON.
  for (const auto& [resource, limit] : message.resource_limits()) group.ResourceLimits.emplace(resource, limit);
  return group;
}

// An error that carries no RPC status, such as one raised locally, counts as something other than
// not-found.
bool isNotFound(const Error& err) {
  std::optional<RpcStatus> status = FindRpcStatus(err);
  return status && status->code == rpccode::kNotFound;
}

// The groups of one IAM v2 bundle.
class iamGroups : public GroupsClient {
 public:
  // Zero or a negative page size selects kGroupsPageSize. The connection may be null, and call
  // then takes its direct path.
  iamGroups(iamv2::Clients& iam, int pageSize, connection::ConnectionPtr conn)
      : iam_(iam), pageSize_(pageSize > 0 ? pageSize : kGroupsPageSize), conn_(std::move(conn)) {}

  Result<Eligibility> CheckEligibility(const Context& ctx) override {
    ZOLVA_ASSIGN_OR_RETURN(v2::CheckEligibilityResponse resp,
                           call<v2::CheckEligibilityResponse>(ctx, v2::CheckEligibilityRequest(),
                                                              "CheckEligibility", &GroupsStub::CheckEligibility));
    return Eligibility{resp.eligible(), resp.unverified_starter()};
  }

  Result<Group> CreateGroup(const Context& ctx, const CreateGroupRequest& request) override {
    // Parsed before the request is built, so a word such as "team" fails without a remote call. An
    // empty kind passes and is sent as ORG_KIND_UNSPECIFIED.
    ZOLVA_ASSIGN_OR_RETURN(int kind, ParseOrgKind(request.Kind));
    v2::CreateGroupRequest req;
    req.set_parent(request.Parent);
    v2::Group* group = req.mutable_group();
    group->set_name(request.Name);
    group->set_description(request.Description);
    group->set_verified(request.Verified);
    group->set_kind(static_cast<v2::OrgKind>(kind));
    // The returned group is built from the server's reply, not from the request, so it carries the
    // assigned ID and whatever status and limits the server reports.
    ZOLVA_ASSIGN_OR_RETURN(v2::Group created, call<v2::Group>(ctx, req, "CreateGroup", &GroupsStub::CreateGroup));
    return takeGroup(created);
  }

  Status DeleteGroup(const Context& ctx, const std::string& uidp) override {
    v2::DeleteGroupRequest req;
    req.set_uid(uidp);
    Result<google::protobuf::Empty> resp = call<google::protobuf::Empty>(ctx, req, "DeleteGroup", &GroupsStub::DeleteGroup);
    if (!resp.ok()) return resp.error();
    return OkStatus();
  }

  Result<Group> GetGroup(const Context& ctx, const std::string& uidp) override {
    v2::GetGroupRequest req;
    req.set_uid(uidp);
    ZOLVA_ASSIGN_OR_RETURN(v2::Group got, call<v2::Group>(ctx, req, "GetGroup", &GroupsStub::GetGroup));
    return takeGroup(got);
  }

  Result<std::vector<Group>> ListGroups(const Context& ctx, const GroupListOptions* options) override {
    GroupListOptions none;
    // Null options behave like default ones: no ID, no UIDP filter and an empty name.
    const GroupListOptions& opts = options ? *options : none;
    if (!opts.ID.empty()) return listOne(ctx, opts.ID);
    v2::ListGroupsRequest req;
    // The filter message is created only when the caller supplied one, since mutable_uidp() by
    // itself marks the field as present.
    if (opts.UIDP) FillUIDPFilter(*opts.UIDP, *req.mutable_uidp());
    req.set_name(opts.Name);
    // A fixed sort key gives the pages one common order, which the combined list keeps.
    req.set_order_by("uid");
    req.set_page_size(pageSize_);
    // Each record is turned into a Group by takeGroup during paging, so convertAll has only to
    // move finished groups along. The route comes from the bundle's CallConnection(), not from
    // conn_, so the listing does not depend on whether this client was given a connection.
    return convertAll<Group>(
        PagedListConverted<Group>(ctx, &req, "groups", RouteOf<v2::GroupsService>(iam_.CallConnection(), "ListGroups"),
                                  iam_.GroupsService(), &GroupsStub::ListGroups,
                                  [](v2::ListGroupsResponse& r) { return r.mutable_groups(); }, takeGroup),
        [](Group&& group) { return std::move(group); });
  }

  Result<Group> LookupGroup(const Context& ctx) override {
    ZOLVA_ASSIGN_OR_RETURN(v2::LookupGroupResponse resp,
                           call<v2::LookupGroupResponse>(ctx, v2::LookupGroupRequest(), "LookupGroup",
                                                         &GroupsStub::LookupGroup));
    // A reply without a group is a successful answer, so callers must check for an empty ID rather
    // than expect an error.
    if (!resp.has_group()) return Group{};
    return takeGroup(*resp.mutable_group());
  }

  Status RequestGroupAccess(const Context& ctx, const std::string& uidp) override {
    v2::RequestGroupAccessRequest req;
    req.set_group_uid(uidp);
    Result<v2::RequestGroupAccessResponse> resp =
        call<v2::RequestGroupAccessResponse>(ctx, req, "RequestGroupAccess", &GroupsStub::RequestGroupAccess);
    if (!resp.ok()) return resp.error();
    return OkStatus();
  }

  Result<Group> UpdateGroup(const Context& ctx, const Group& group, const std::vector<std::string>& paths) override {
    // A kind read as "team" or "aws_marketplace" cannot be written back,
    // whichever fields the update names.
    ZOLVA_ASSIGN_OR_RETURN(int kind, ParseOrgKind(group.Kind));
    // The message carries the ID and the four writable fields whatever the paths say, and the mask
    // tells the server which of them to apply. With paths {"description"}, name, verified and kind
    // are still sent but not named in the mask. Status and ResourceLimits are not sent at all.
    v2::UpdateGroupRequest req;
    v2::Group* message = req.mutable_group();
    message->set_uid(group.ID);
    message->set_name(group.Name);
    message->set_description(group.Description);
    message->set_verified(group.Verified);
    message->set_kind(static_cast<v2::OrgKind>(kind));
    // The mask is present even when paths is empty. Paths are passed on unchecked, so they must be
    // the API's own field names.
    google::protobuf::FieldMask* mask = req.mutable_update_mask();
    for (const std::string& path : paths) mask->add_paths(path);
    ZOLVA_ASSIGN_OR_RETURN(v2::Group updated, call<v2::Group>(ctx, req, "UpdateGroup", &GroupsStub::UpdateGroup));
    return takeGroup(updated);
  }

 private:
  using GroupsStub = v2::GroupsService::StubInterface;

  // Sends one unary request by one of two routes and returns either the reply or the error. Both
  // routes end in the same stub method, so the operations above need not know whether a connection
  // was given.
  template <class Resp, class Req>
  Result<Resp> call(const Context& ctx, const Req& req, const char* name,
                    grpc::Status (GroupsStub::*method)(grpc::ClientContext*, const Req&, Resp*)) {
    GroupsStub& stub = iam_.GroupsService();
    // Without a connection the stub method is wrapped for CallUnary, and name is not used.
    if (!conn_) {
      return CallUnary<Resp>(ctx, req, [&](grpc::ClientContext* c, const Req& r, Resp* out) {
        return (stub.*method)(c, r, out);
      });
    }
    Resp resp;
    // A gRPC path has the form /package.Service/Method, so name must be the exact method name.
    // Nothing ties it to the method pointer, and a mismatch would compile and give the wrong path.
    std::string full = "/" + std::string(v2::GroupsService::service_full_name()) + "/" + name;
    Status called = connection::Call(ctx, *conn_, full, stub, method, req, &resp);
    if (!called.ok()) return called.error();
    return resp;
  }

  // Reuses GetGroup and changes only its not-found error; a denied or failed call is still
  // reported as an error.
  Result<std::vector<Group>> listOne(const Context& ctx, const std::string& uidp) {
    Result<Group> group = GetGroup(ctx, uidp);
    if (group.ok()) return std::vector<Group>{std::move(*group)};
    // An unknown identifier is an empty answer, not a failure: callers then
    // try the text as a path or a name.
    if (isNotFound(group.error())) return std::vector<Group>{};
    return group.error();
  }

  // A plain reference: the bundle's owner must keep it alive for as long as this client is used.
  iamv2::Clients& iam_;
  int pageSize_;
  connection::ConnectionPtr conn_;
};

// The facade's own operations behind the GroupsClient interface.
class facadeGroups : public GroupsClient {
 public:
  // f_ is bound through keep_, not through the parameter, which is already moved from and null by
  // then. This works because keep_ is declared first and members are initialized in declaration
  // order. The facade must not be null, as it is dereferenced here.
  explicit facadeGroups(std::shared_ptr<Clients> facade) : keep_(std::move(facade)), f_(*keep_) {}
  Result<Eligibility> CheckEligibility(const Context& ctx) override { return f_.CheckEligibility(ctx); }
  Result<Group> CreateGroup(const Context& ctx, const CreateGroupRequest& r) override { return f_.CreateGroup(ctx, r); }
  Status DeleteGroup(const Context& ctx, const std::string& uidp) override { return f_.DeleteGroup(ctx, uidp); }
  Result<Group> GetGroup(const Context& ctx, const std::string& uidp) override { return f_.GetGroup(ctx, uidp); }
  Result<std::vector<Group>> ListGroups(const Context& ctx, const GroupListOptions* o) override {
    return f_.ListGroups(ctx, o);
  }
  Result<Group> LookupGroup(const Context& ctx) override { return f_.LookupGroup(ctx); }
  Status RequestGroupAccess(const Context& ctx, const std::string& uidp) override {
    return f_.RequestGroupAccess(ctx, uidp);
  }
  Result<Group> UpdateGroup(const Context& ctx, const Group& g, const std::vector<std::string>& paths) override {
    return f_.UpdateGroup(ctx, g, paths);
  }

 private:
  // Keeps the facade that f_ refers to alive; swapping these two declarations would make f_ bind
  // through an uninitialized pointer.
  std::shared_ptr<Clients> keep_;
  Clients& f_;
};

// The groups of the facade's v2 bundle.
Result<std::unique_ptr<GroupsClient>> v2Groups(Clients& facade) {
  // V2() can be null, and this check turns that into an ordinary error for every operation that
  // follows. A new client is made per call, which costs one small allocation and leaves no cached
  // state to go stale.
  factory::v2::Clients* v2 = facade.V2();
  if (!v2) return NewError("v2 client is not initialized");
  return NewGroupsClient(v2->IAM(), facade.PageSize(), v2->Connection());
}

}  // namespace

// The client lives until the end of this call, so its reference into the v2 bundle is not kept
// beyond it. The other operations below follow the same pattern.
Result<Eligibility> Clients::CheckEligibility(const Context& ctx) {
  ZOLVA_ASSIGN_OR_RETURN(auto groups, v2Groups(*this));
  return groups->CheckEligibility(ctx);
}

Result<Group> Clients::CreateGroup(const Context& ctx, const CreateGroupRequest& request) {
  ZOLVA_ASSIGN_OR_RETURN(auto groups, v2Groups(*this));
  return groups->CreateGroup(ctx, request);
}

Status Clients::DeleteGroup(const Context& ctx, const std::string& uidp) {
  ZOLVA_ASSIGN_OR_RETURN(auto groups, v2Groups(*this));
  return groups->DeleteGroup(ctx, uidp);
}

// An unknown UIDP is an error here, whereas ListGroups with the same ID gives an empty list.
Result<Group> Clients::GetGroup(const Context& ctx, const std::string& uidp) {
  ZOLVA_ASSIGN_OR_RETURN(auto groups, v2Groups(*this));
  return groups->GetGroup(ctx, uidp);
}

Result<std::vector<Group>> Clients::ListGroups(const Context& ctx, const GroupListOptions* options) {
  ZOLVA_ASSIGN_OR_RETURN(auto groups, v2Groups(*this));
  return groups->ListGroups(ctx, options);
}

Result<Group> Clients::LookupGroup(const Context& ctx) {
  ZOLVA_ASSIGN_OR_RETURN(auto groups, v2Groups(*this));
  return groups->LookupGroup(ctx);
}

Status Clients::RequestGroupAccess(const Context& ctx, const std::string& uidp) {
  ZOLVA_ASSIGN_OR_RETURN(auto groups, v2Groups(*this));
  return groups->RequestGroupAccess(ctx, uidp);
}

// A kind that cannot be written is rejected only after the v2 bundle has been found, so a missing
// bundle is reported first.
Result<Group> Clients::UpdateGroup(const Context& ctx, const Group& group, const std::vector<std::string>& paths) {
  ZOLVA_ASSIGN_OR_RETURN(auto groups, v2Groups(*this));
  return groups->UpdateGroup(ctx, group, paths);
}

// Found by the JSON library through argument-dependent lookup, so it must stay in the namespace of
// Group. Members keep insertion order, which makes the order of these statements the order of the
// output. A group with ID "a/b", name "b" and nothing else gives {"id":"a/b","name":"b"}.
void to_json(nlohmann::ordered_json& j, const Group& group) {
  j = nlohmann::ordered_json::object();
  j["id"] = group.ID;
  j["name"] = group.Name;
  if (!group.Description.empty()) j["description"] = group.Description;
  if (!group.ResourceLimits.empty()) j["resource_limits"] = group.ResourceLimits;
  // False is left out, so a reader must take a missing "verified" as false.
  if (group.Verified) j["verified"] = true;
  if (!group.Kind.empty()) j["kind"] = group.Kind;
  if (!group.Status.empty()) j["status"] = group.Status;
}

nlohmann::ordered_json GroupsJSON(const std::vector<Group>& groups) {
  if (groups.empty()) return nullptr;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // Adding a Group converts it implicitly through to_json above.
  for (const Group& group : groups) list.push_back(group);
  return list;
}

// Knows more words than ParseOrgKind accepts: "aws_marketplace" and "team" can be read but not
// written. A new kind needs a case here, and one there too if clients may set it.
std::string OrgKindWord(int kind) {
  switch (kind) {
    case v2::ORG_KIND_STARTER: return "starter";
    case v2::ORG_KIND_CUSTOMER: return "customer";
    case v2::ORG_KIND_DEV: return "dev";
    case v2::ORG_KIND_INFRA: return "infra";
    case v2::ORG_KIND_AWS_MARKETPLACE: return "aws_marketplace";
    case v2::ORG_KIND_TEAM: return "team";
    default: return "";
  }
}

std::string OrgStatusWord(int status) {
  switch (status) {
    case v2::ORG_STATUS_READY: return "ready";
    case v2::ORG_STATUS_INITIALIZING: return "initializing";
    default: return "";  // suspended and unspecified read as no status
  }
}

// Returns a plain int so that the header needs no protobuf types; callers cast it to v2::OrgKind.
// The words must match those of OrgKindWord, or a group read from the server could not be sent
// back.
Result<int> ParseOrgKind(std::string_view word) {
  if (word.empty()) return static_cast<int>(v2::ORG_KIND_UNSPECIFIED);
  if (word == "starter") return static_cast<int>(v2::ORG_KIND_STARTER);
  if (word == "customer") return static_cast<int>(v2::ORG_KIND_CUSTOMER);
  if (word == "dev") return static_cast<int>(v2::ORG_KIND_DEV);
  if (word == "infra") return static_cast<int>(v2::ORG_KIND_INFRA);
  return NewError(gotext::Quote(word) + " is not a valid org kind (one of: starter, customer, dev, infra)");
}

std::unique_ptr<GroupsClient> NewGroupsClient(iamv2::Clients& iam, int pageSize,
                                              std::shared_ptr<const connection::Connection> conn) {
  return std::make_unique<iamGroups>(iam, pageSize, std::move(conn));
}

// The result shares ownership of the facade, so the caller may drop its own pointer.
std::shared_ptr<GroupsClient> FacadeGroups(std::shared_ptr<Clients> facade) {
  return std::make_shared<facadeGroups>(std::move(facade));
}

// The single fields are overwritten but the IDs are appended, so out should start empty: filling
// the same message twice would list the IDs twice.
void FillUIDPFilter(const UIDPFilter& filter, ::zolvane::platform::common::UIDPFilter& out) {
  out.set_ancestors_of(filter.AncestorsOf);
  out.set_descendants_of(filter.DescendantsOf);
  out.set_children_of(filter.ChildrenOf);
  out.set_in_root(filter.InRoot);
  for (const std::string& id : filter.IDs) out.add_ids(id);
}

}  // namespace zolva::platform::facade

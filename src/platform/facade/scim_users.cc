/*
 * Lists SCIM users over the v2beta1 IAM service and turns them into plain records that can be
 * written as JSON. The facade overload resolves the bundle and page size and calls the other
 * overload, which pages through the service. Listed messages are converted in place by
 * takeScimUser, while ScimUserFromV2Beta1 serves callers that hold a const message.
 */
#include "platform/facade/scim_users.h"

#include "base/json.h"
#include "platform/bundles/bundles.h"
#include "platform/call.h"
#include "platform/facade/internal/time_convert.h"
#include "platform/facade/internal/v2call.h"
#include "platform/facade/tags.h"
#include "platform/iamv2beta1/clients.h"

namespace zolva::platform::facade {

namespace v2beta1 = ::zolvane::platform::iam::v2beta1;

namespace {

// Moves the message's strings out: a long listing converts every user once.
ScimUser takeScimUser(v2beta1::ScimUser& m) {
  // The strings of m are given up here, so m must not be read for them afterwards; the flag and
  // times are only read.
  ScimUser u;
  u.ID = std::move(*m.mutable_uid());
  u.IdentityProviderID = std::move(*m.mutable_identity_provider_uid());
  u.UserName = std::move(*m.mutable_user_name());
  u.ExternalID = std::move(*m.mutable_external_id());
  u.DisplayName = std::move(*m.mutable_display_name());
  u.Active = m.active();
  u.IdentityID = std::move(*m.mutable_iam_identity_uid());
  if (m.has_create_time()) u.CreateTime = timeFromProto(m.create_time());
  if (m.has_update_time()) u.UpdateTime = timeFromProto(m.update_time());
  return u;
}

}  // namespace

ScimUser ScimUserFromV2Beta1(const v2beta1::ScimUser& m) {
  // The copy takes the loss of its strings, leaving the caller's message whole.
  v2beta1::ScimUser copy = m;
  return takeScimUser(copy);
}

void to_json(nlohmann::ordered_json& j, const ScimUser& u) {
  j = nlohmann::ordered_json::object();
  // Used for the optional members only; the keys assigned directly appear even when their value is
  // empty or false.
  auto put = [&j](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  j["id"] = u.ID;
  j["identity_provider_id"] = u.IdentityProviderID;
  j["user_name"] = u.UserName;
  put("external_id", u.ExternalID);
  put("display_name", u.DisplayName);
  j["active"] = u.Active;
  put("identity_id", u.IdentityID);
  j["create_time"] = JSONTime(u.CreateTime);
  j["update_time"] = JSONTime(u.UpdateTime);
}

Result<std::vector<ScimUser>> ListScimUsers(const Context& ctx, iamv2beta1::Clients& iam, int pageSize,
                                            const ScimUserListOptions* options) {
  ScimUserListOptions none;
  const ScimUserListOptions& o = options ? *options : none;
  v2beta1::ListScimUsersRequest req;
  req.set_parent(o.IdentityProvider);
  req.set_user_name(o.UserName);
  req.set_external_id(o.ExternalID);
  // Three states matter: true, false and absent. Setting the field only when a value is given
  // keeps a search for inactive users distinct from no filter.
  if (o.Active) req.set_active(*o.Active);
  req.set_page_size(pageSize);
  // The paging already yields finished ScimUser records through takeScimUser, so the last lambda
  // just moves each one into the result.
  return convertAll<ScimUser>(
      PagedListConverted<ScimUser>(ctx, &req, "scim_users",
                                   RouteOf<v2beta1::ScimUsersService>(iam.CallConnection(), "ListScimUsers"),
                                   iam.ScimUsersService(), &v2beta1::ScimUsersService::StubInterface::ListScimUsers,
                                   [](v2beta1::ListScimUsersResponse& r) { return r.mutable_scim_users(); },
                                   takeScimUser),
      [](ScimUser&& u) { return std::move(u); });
}

Result<std::vector<ScimUser>> ListScimUsers(const Context& ctx, Clients& facade, const ScimUserListOptions* options) {
  // The error for an unavailable bundle is returned from here, ahead of any call to the service.
  ZOLVA_ASSIGN_OR_RETURN(iamv2beta1::Clients * iam, v2beta1IAMOf(facade));
  return ListScimUsers(ctx, *iam, facade.PageSize(), options);
}

}  // namespace zolva::platform::facade

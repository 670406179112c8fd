/*
 * Lists SCIM groups through the v2beta1 IAM client and turns each message into a plain record that
 * can be written as JSON. The facade overload finds the bundle and page size, then hands over to
 * the other overload, which builds the request and converts the results with ScimGroupFromV2Beta1.
 */
#include "platform/facade/scim_groups.h"

#include "base/json.h"
#include "platform/facade/internal/time_convert.h"
#include "platform/facade/internal/v2call.h"
#include "platform/facade/tags.h"
#include "platform/iamv2beta1/clients.h"

namespace zolva::platform::facade {

namespace v2beta1 = ::zolvane::platform::iam::v2beta1;

ScimGroup ScimGroupFromV2Beta1(const v2beta1::ScimGroup& m) {
  ScimGroup g;
  g.ID = m.uid();
  g.IdentityProviderID = m.identity_provider_uid();
  g.ExternalID = m.external_id();
  g.DisplayName = m.display_name();
  g.ExternalIDDerived = m.external_id_derived();
  g.MemberCount = m.member_count();
  g.ActiveMemberCount = m.active_member_count();
  g.NeedsFullSync = m.needs_full_sync();
  // Without the has_ test an absent time would be read as a default Timestamp, which is the 1970
  // epoch, instead of staying unset.
  if (m.has_create_time()) g.CreateTime = timeFromProto(m.create_time());
  if (m.has_update_time()) g.UpdateTime = timeFromProto(m.update_time());
  return g;
}

void to_json(nlohmann::ordered_json& j, const ScimGroup& g) {
  j = nlohmann::ordered_json::object();
  j["id"] = g.ID;
  j["identity_provider_id"] = g.IdentityProviderID;
  j["external_id"] = g.ExternalID;
  if (!g.DisplayName.empty()) j["display_name"] = g.DisplayName;
  j["external_id_derived"] = g.ExternalIDDerived;
  j["member_count"] = g.MemberCount;
  j["active_member_count"] = g.ActiveMemberCount;
  j["needs_full_sync"] = g.NeedsFullSync;
  j["create_time"] = JSONTime(g.CreateTime);
  j["update_time"] = JSONTime(g.UpdateTime);
}

Result<std::vector<ScimGroup>> ListScimGroups(const Context& ctx, iamv2beta1::Clients& iam, int pageSize,
                                              const ScimGroupListOptions* options) {
  // Stands in for a null options pointer, which then means empty strings for parent, external id
  // and display name.
  ScimGroupListOptions none;
  const ScimGroupListOptions& o = options ? *options : none;
  v2beta1::ListScimGroupsRequest req;
  req.set_parent(o.IdentityProvider);
  req.set_external_id(o.ExternalID);
  req.set_display_name(o.DisplayName);
  // Passed on as given; no default replaces zero or a negative size here.
  req.set_page_size(pageSize);
  return convertAll<ScimGroup>(iam.ListScimGroupsIter(ctx, &req), ScimGroupFromV2Beta1);
}

Result<std::vector<ScimGroup>> ListScimGroups(const Context& ctx, Clients& facade,
                                              const ScimGroupListOptions* options) {
  // A failure to get the v2beta1 bundle returns here, before a request is built.
  ZOLVA_ASSIGN_OR_RETURN(iamv2beta1::Clients * iam, v2beta1IAMOf(facade));
  return ListScimGroups(ctx, *iam, facade.PageSize(), options);
}

}  // namespace zolva::platform::facade

/*
 * Answers group queries with a single List call to the IAM groups service over the bundle's
 * connection and copies each returned item into a facade Group. A lookup by UIDP is the same List
 * with only the ID set, so both queries share one filter, one copy loop and one way of returning
 * errors.
 */
#include "cmdkit/v1_groups_client.h"

#include "platform/bundles/bundles.h"
#include "platform/connection/connection.h"
#include "platform/facade/internal/uidp_convert.h"
#include "platform/iam_v1_clients.h"
#include "zolvane/platform/iam/v1/group.platform.grpc.pb.h"

namespace zolva::commands {

Result<std::vector<platform::facade::Group>> v1GroupsClient::ListGroups(const Context& ctx,
                                                                    const platform::facade::GroupListOptions* options) {
  ::zolvane::platform::iam::GroupFilter filter;
  // Null options leave the filter empty, and the nested UIDP part is created only when the caller
  // gave one.
  if (options) {
    filter.set_id(options->ID);
    if (options->UIDP) platform::facade::FillUIDPFilter(*options->UIDP, *filter.mutable_uidp());
    filter.set_name(options->Name);
  }
  ::zolvane::platform::iam::GroupList list;
  ZOLVA_RETURN_IF_ERROR(platform::connection::Call(
      ctx, *bundle_->Connection(), "/" + std::string(::zolvane::platform::iam::Groups::service_full_name()) + "/List",
      bundle_->IAM().Groups(), &::zolvane::platform::iam::Groups::StubInterface::List, filter, &list));
  std::vector<platform::facade::Group> out;
  for (const auto& g : list.items()) {
    platform::facade::Group group;
    group.ID = g.id();
    group.Name = g.name();
    group.Description = g.description();
    group.Verified = g.verified();
    out.push_back(std::move(group));
  }
  return out;
}

Result<platform::facade::Group> v1GroupsClient::GetGroup(const Context& ctx, const std::string& uidp) {
  platform::facade::GroupListOptions byID;
  byID.ID = uidp;
  ZOLVA_ASSIGN_OR_RETURN(auto found, ListGroups(ctx, &byID));
  // List succeeds with no items when nothing matches, so emptiness must become an error here
  // before front() is read.
  if (found.empty()) return Errorf("group {} not found", uidp);
  return found.front();
}

}  // namespace zolva::commands

// The group operations over the first-generation IAM groups service alone,
// for commands that open their own platform clients: the name lookups of a
// group flag are one "/zolvane.platform.iam.Groups/List".
#pragma once

#include <memory>

#include "platform/bundles/bundles.h"
#include "platform/facade/facade.h"
#include "platform/facade/uidp_filter.h"
#include "platform/iam_v1_clients.h"
#include "zolvane/platform/iam/v1/group.platform.grpc.pb.h"

namespace zolva::commands {

// Answers every lookup with the List call: ListGroups sends the filter, and GetGroup goes through
// ListGroups with the filter's ID set. The remaining overrides exist because the interface
// requires them; they return the same error without contacting the platform. The client shares
// ownership of the bundle, so the connection stays usable for as long as this object lives.
class v1GroupsClient final : public platform::facade::GroupsClient {
 public:
  explicit v1GroupsClient(std::shared_ptr<platform::bundles::Clients> bundle) : bundle_(std::move(bundle)) {}

  Result<std::vector<platform::facade::Group>> ListGroups(const Context& ctx, const platform::facade::GroupListOptions* options) override {
    ::zolvane::platform::iam::GroupFilter filter;
    // Null options leave the filter at its protobuf defaults, so the request carries no id, name
    // or uidp condition.
    if (options) {
      filter.set_id(options->ID);
      // mutable_uidp() creates the submessage merely by being called, so it is reached only when a
      // UIDP filter was given; otherwise an empty one would count as present in the request.
      if (options->UIDP) platform::facade::FillUIDPFilter(*options->UIDP, *filter.mutable_uidp());
      filter.set_name(options->Name);
    }
    ::zolvane::platform::iam::GroupList list;
    ZOLVA_RETURN_IF_ERROR(platform::connection::Call(
        ctx, *bundle_->Connection(), "/" + std::string(::zolvane::platform::iam::Groups::service_full_name()) + "/List",
        bundle_->IAM().Groups(), &::zolvane::platform::iam::Groups::StubInterface::List, filter, &list));
    std::vector<platform::facade::Group> out;
    // Four fields are carried over; whatever else facade::Group holds keeps its default value.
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
  Result<platform::facade::Group> GetGroup(const Context& ctx, const std::string& uidp) override {
    platform::facade::GroupListOptions byID;
    byID.ID = uidp;
    ZOLVA_ASSIGN_OR_RETURN(auto found, ListGroups(ctx, &byID));
    // The emptiness check has to come first, since front() on an empty vector is undefined.
    if (found.empty()) return Errorf("group {} not found", uidp);
    return found.front();
  }
  Result<platform::facade::Eligibility> CheckEligibility(const Context&) override { return unsupported(); }
  Result<platform::facade::Group> CreateGroup(const Context&, const platform::facade::CreateGroupRequest&) override { return unsupported(); }
  Status DeleteGroup(const Context&, const std::string&) override { return unsupported(); }
  Result<platform::facade::Group> LookupGroup(const Context&) override { return unsupported(); }
  Status RequestGroupAccess(const Context&, const std::string&) override { return unsupported(); }
  Result<platform::facade::Group> UpdateGroup(const Context&, const platform::facade::Group&, const std::vector<std::string>&) override {
    return unsupported();
  }

 private:
  // One Error value serves both return shapes, as it converts to Status and to any Result.
  static Error unsupported() { return NewError("not available on the first-generation groups client"); }
  std::shared_ptr<platform::bundles::Clients> bundle_;
};

}  // namespace zolva::commands

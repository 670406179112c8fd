// The group operations over the first-generation IAM groups service alone,
// for commands that open their own platform clients: the name lookups of a
// group flag are one "/zolvane.platform.iam.Groups/List".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/facade/groups.h"

namespace zolva::platform::bundles {
// Declared ahead only, since this header holds the bundle through a shared_ptr and calls nothing
// on it.
class Clients;
}  // namespace zolva::platform::bundles

namespace zolva::commands {

// Only ListGroups and GetGroup reach the service, the second by way of the first. The remaining
// overrides exist to satisfy the interface and return an error without making a call.
class v1GroupsClient final : public platform::facade::GroupsClient {
 public:
  explicit v1GroupsClient(std::shared_ptr<platform::bundles::Clients> bundle) : bundle_(std::move(bundle)) {}

  // Null options list with an empty filter.
  Result<std::vector<platform::facade::Group>> ListGroups(const Context& ctx,
                                                          const platform::facade::GroupListOptions* options) override;
  // Fails when no group comes back, and takes the first when there are several.
  Result<platform::facade::Group> GetGroup(const Context& ctx, const std::string& uidp) override;
  Result<platform::facade::Eligibility> CheckEligibility(const Context&) override { return unsupported(); }
  Result<platform::facade::Group> CreateGroup(const Context&, const platform::facade::CreateGroupRequest&) override { return unsupported(); }
  Status DeleteGroup(const Context&, const std::string&) override { return unsupported(); }
  Result<platform::facade::Group> LookupGroup(const Context&) override { return unsupported(); }
  Status RequestGroupAccess(const Context&, const std::string&) override { return unsupported(); }
  Result<platform::facade::Group> UpdateGroup(const Context&, const platform::facade::Group&, const std::vector<std::string>&) override {
    return unsupported();
  }

 private:
  // The one Error converts to Status as well as to the Result types returned above.
  static Error unsupported() { return NewError("not available on the first-generation groups client"); }
  // Must not be null, as ListGroups dereferences it on each call.
  std::shared_ptr<platform::bundles::Clients> bundle_;
};

}  // namespace zolva::commands

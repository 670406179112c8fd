#include "cmdkit/library_ecosystems.h"

#include "base/gotext.h"
#include "platform/bundles/bundles.h"
#include "platform/call.h"
#include "platform/libraries/libraries_v1_clients.h"
#include "zolvane/platform/libraries/v1/entitlements.libraries.platform.grpc.pb.h"

namespace zolva::cmdkit {

namespace lib = ::zolvane::platform::libraries;

const std::vector<std::string>& LibraryEcosystemWords() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (int v = lib::Ecosystem_MIN; v <= lib::Ecosystem_MAX; ++v)
      if (lib::Ecosystem_IsValid(v) && v != lib::UNKNOWN)
        out.push_back(gotext::ToLower(lib::Ecosystem_Name(static_cast<lib::Ecosystem>(v))));
    return out;
  }();
  return names;
}

Result<bool> LibraryEntitled(const Context& ctx, platform::bundles::Clients& v1, const std::string& orgID,
                             const std::string& ecosystem) {
  lib::Ecosystem value;
  if (!lib::Ecosystem_Parse(gotext::ToUpper(ecosystem), &value)) return false;
  lib::EntitlementFilter filter;
  filter.set_parent_id(orgID);
  filter.add_ecosystems(value);
  auto listed = platform::CallMethod<lib::Entitlements>(ctx, v1.Connection(), v1.Libraries().Entitlements(), "List",
                                                        &lib::Entitlements::StubInterface::List, filter);
  if (!listed.ok()) return listed.error();
  return listed->items_size() > 0;
}

}  // namespace zolva::cmdkit

// Before a session: the group sees images in the platform registry, the
// user's credentials open it, and a named external registry answers and
// accepts the user's Docker credentials. Failures become short sentences
// that say what to do.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "agent/tools/tool.h"
#include "base/context.h"
#include "base/printable.h"
#include "base/result.h"
#include "oci/keychain.h"

namespace zolva::agent::client {

// Whether the external registry may be used, or the reason the session
// cannot pull. An unusable external registry beside a working pull check
// is only a warning on `warnings`.
Result<bool> CheckRegistryAccess(const Context& ctx, tools::RegistryClientPtr registry, const std::string& domain,
                                 const std::string& groupID, const std::string& externalRegistry,
                                 oci::KeychainPtr keychain, printable::Writer warnings);
Status CheckPullCapability(const Context& ctx, tools::RegistryClientPtr registry, const std::string& domain,
                           const std::string& groupID, oci::KeychainPtr keychain);
// Where the host a probe reaches came from, so that its words send the user
// back to the value that named it.
inline constexpr std::string_view kExternalRegistryValue = "your --external-registry value";
inline constexpr std::string_view kPlatformRegistrySetting = "the platform.registry setting";

Status probeRegistry(const Context& ctx, const std::string& host, oci::KeychainPtr keychain, std::string_view given);
std::string registryHostFromPrefix(std::string prefix);
Error translatePlatformError(const Error& err);
Error translateRegistryError(const std::string& host, const Error& err, std::string_view given);

}  // namespace zolva::agent::client

// Helpers the client's files share.
#pragma once

#include <string>

#include "libraries/ecosystems/client.h"

namespace zolva::ecosystems::internal {

// A verbose line, when the client is verbose and the call has a log.
void Say(const EcosystemsProxyClient& c, const Sinks& sinks, const std::string& line);
// A warning for the user, whatever the verbosity.
void Warn(const Sinks& sinks, const std::string& line);
// Writes a new owner-only file, refusing a link in its place.
Status WritePrivateFile(const std::string& path, std::string_view data);

}  // namespace zolva::ecosystems::internal

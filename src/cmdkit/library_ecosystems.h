// The ecosystems of the first-generation libraries API as words, and the
// entitlement check on one of them, for commands that must not parse the
// API's generated code.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zolva::platform::bundles {
class Clients;
}  // namespace zolva::platform::bundles

namespace zolva::cmdkit {

// The API's ecosystem names but UNKNOWN, lower-cased, in the enumeration's order.
const std::vector<std::string>& LibraryEcosystemWords();

// Whether the organization shows an entitlement to `ecosystem` (an
// ecosystem name in any case; another name has none, without a call). The
// remote error of a failed listing comes back unchanged.
Result<bool> LibraryEntitled(const Context& ctx, platform::bundles::Clients& v1, const std::string& orgID,
                             const std::string& ecosystem);

}  // namespace zolva::cmdkit

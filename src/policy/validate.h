// Custom policies checked by the service without being stored: a raw
// expression against the resource types given, or a manifest's expression
// and parameters against the types it declares.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "policy/messages.h"

namespace zolva::policy {

struct PolicyValidation {
  bool valid = false;
  std::vector<std::string> diagnostics;    // "line L:C: message", else the message; cleaned
  std::vector<std::string> resourceTypes;  // as sent, not cleaned
};

// A refused call is the remote status as our error.
Result<PolicyValidation> validateExpression(const Context& ctx, platform::policiesv1::Clients& api,
                                            const std::string& expression, const std::vector<std::string>& types);
// A manifest that does not read goes through `readError` for the caller's hint.
Result<PolicyValidation> validateManifest(const Context& ctx, platform::policiesv1::Clients& api,
                                          std::string_view manifest, Error (*readError)(const Error&));

}  // namespace zolva::policy

// What the policies API's single calls share: the reading of a refusal's
// field violations and the artifact a record names. The calls themselves
// take and give records (policy/records.h).
#pragma once

#include <optional>
#include <string>

#include "base/rpc_status.h"
#include "policy/messages.h"

namespace zolva::policy {

// The status message with one "\n  field: description" per field violation
// of its BadRequest detail; none when it carries no violation.
std::optional<std::string> enrichWithFieldViolations(const RpcStatus& status);

// The artifact a record names: `artifact_id`, else the older `digest`.
std::string artifactOf(const pv1::Decision& d);
std::string artifactOf(const pv1::Override& o);

}  // namespace zolva::policy

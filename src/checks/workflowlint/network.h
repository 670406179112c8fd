// Egress allow-lists: entry parsing, the standalone list check and the
// check that a foreach instance's allow-list stays within its check's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "checks/workflowlint/ip_prefix.h"
#include "sandbox/runtime/workflow/v1/workflow.pb.h"

namespace zolva::workflowlint {

// The prefix an entry names (masked for a CIDR; a single-address prefix
// for an address), or nothing when it is not an address or CIDR.
std::optional<IPPrefix> EgressPrefix(std::string_view entry);

// No error, or an error whose text is the Report of the list's refusals.
Error ValidateEgress(const google::protobuf::RepeatedPtrField<std::string>& egress);

// Whether an instance's own network (absent: inherits) stays within the
// check's allow-list and keeps what the check's GitHub token needs.
Error ValidateInstanceNetwork(const zolvane::sandbox::runtime::workflow::v1::Job& check,
                              const zolvane::sandbox::runtime::workflow::v1::Foreach::Instance::Network* network);

// Some entry, less one trailing ".", is the GitHub API host or the
// wildcard over its domain, byte for byte.
bool EgressReachesGitHubAPI(const google::protobuf::RepeatedPtrField<std::string>& egress);

}  // namespace zolva::workflowlint

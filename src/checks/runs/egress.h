// How the migrator reads a finished job's egress: the suggested entries it
// adopts and the count of refused traffic.
#pragma once

#include <string>
#include <vector>

#include "sandbox/runtime/workflowrun/v1/workflowrun.pb.h"

namespace zolva::runs {

namespace wr = ::zolvane::sandbox::runtime::workflowrun::v1;

// The job's suggested entries trimmed, empty ones dropped, sorted by bytes
// without repeats and without the every-name wildcard "*".
std::vector<std::string> AdoptableEgress(const wr::JobRun& job);

// DNS and TCP observations whose verdict is not exactly "allow", each
// counted once whatever its count.
int RefusedTraffic(const wr::EgressReport& report);

}  // namespace zolva::runs

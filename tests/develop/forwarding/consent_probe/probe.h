// consent-probe: a test-only driver over the forwarding data model (not a
// command of zolva). One call per run, its result or error as one JSON line:
//   binding TEXT | git METHOD PATH [QUERY] | oci METHOD PATH [QUERY]
//   repo URL | with VALUE...
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zolva::consentprobe {

// The exit status: 0 with a result, 1 with an error, 2 for bad usage.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace zolva::consentprobe

// A GitHub Actions workflow on pull requests of many jobs, each with a
// matrix of one axis and a run of steps, as monorepos write them: the
// migrator drafts a check for each instance of each job.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace zolva::testing {

// `jobs` jobs of a `values`-value matrix (none for 0) and `steps` steps
// (a checkout, then runs), their commands padded so the file is about
// `bytes` long.
inline std::string MatrixWorkflow(int jobs, int values, int steps, size_t bytes) {
  std::string out = "name: matrix\non: [pull_request]\njobs:\n";
  const size_t perJob = (bytes - out.size()) / static_cast<size_t>(jobs);
  for (int n = 0; n < jobs; ++n) {
    std::string head = fmt::format("  job{:05}:\n    runs-on: ubuntu-latest\n", n);
    if (values > 0) {
      head += "    strategy:\n      matrix:\n        shard: [1";
      for (int v = 2; v <= values; ++v) head += fmt::format(", {}", v);
      head += "]\n";
    }
    head += "    steps:\n      - uses: actions/checkout@v4\n";
    std::vector<std::string> runs;
    size_t used = head.size();
    for (int s = 0; s + 1 < steps; ++s) {
      runs.push_back(fmt::format("      - run: make -C svc{} step{}{}", n, s, values > 0 ? " SHARD=${{ matrix.shard }}" : ""));
      used += runs.back().size() + 1;
    }
    const size_t pad = used < perJob && !runs.empty() ? (perJob - used) / runs.size() : 0;
    out += head;
    for (const std::string& run : runs) out += run + (pad > 3 ? " V=" + std::string(pad - 3, 'x') : "") + "\n";
  }
  return out;
}

}  // namespace zolva::testing

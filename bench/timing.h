// Wall-clock timing the whole-run benchmarks share: seconds since a start,
// and a shell command's run beside which our figure is printed.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zolva::bench {

using Clock = std::chrono::steady_clock;

inline double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The seconds `command` took under /bin/sh; a failure is reported, not fatal.
inline double timeShell(const std::string& command) {
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return since(start);
}

}  // namespace zolva::bench

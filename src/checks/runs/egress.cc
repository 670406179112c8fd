/*
 * Reduces a job's egress data to a sorted list of entries and a number.
 */
#include "checks/runs/egress.h"

#include <algorithm>

#include "base/gotext.h"

namespace zolva::runs {

std::vector<std::string> AdoptableEgress(const wr::JobRun& job) {
  std::vector<std::string> entries;
  for (const std::string& suggested : job.suggested_egress()) {
    std::string entry = gotext::TrimSpace(suggested);
    if (!entry.empty() && entry != "*") entries.push_back(std::move(entry));
  }
  // std::unique drops only adjacent repeats, so the sort must come first; trimming earlier lets "
  // a" and "a" merge.
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  return entries;
}

int RefusedTraffic(const wr::EgressReport& report) {
  int refused = 0;
  // The comparison adds 0 or 1, so an empty verdict counts as refused.
  for (const auto& dns : report.dns()) refused += dns.verdict() != "allow";
  for (const auto& tcp : report.tcp()) refused += tcp.verdict() != "allow";
  return refused;
}

}  // namespace zolva::runs

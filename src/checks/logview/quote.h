// Failure quotes: the end of what failed a step (a process's output, or a
// failing Go test's events), read backwards from the log a group of nearby
// segments at a time until the cleaned lines fill the budget, with the log
// ranges shown, the bytes left out and those the plane no longer holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "checks/logview/job.h"

namespace zolvane::sandbox::runtime::workflowrun::v1 {
class FailureItem;
}  // namespace zolvane::sandbox::runtime::workflowrun::v1
namespace zolva::runs {
struct FailureItemRecord;
struct LogPiece;
}  // namespace zolva::runs

namespace zolva::logview {

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

struct GoTest {
  std::string Package, Test;
};

struct quoteLine {
  std::string text;
  Ranges ranges;
};

struct Quoted {
  std::optional<GoTest> Test;
  std::string Text;
  Ranges Ranges_;
  int64_t OmittedBytes = 0;
  int64_t NotRetainedBytes = 0;
  std::string LogDigest;
  std::optional<std::pair<int64_t, int64_t>> More;  // (offset, length)

  std::vector<quoteLine> lines;
  logview::Ranges segments;
  int64_t earlier = 0;

  // Trims the quote again from its kept lines; never reads the log.
  void Cut(int budget);
};

inline constexpr int64_t kGroupGap = 65536;
inline constexpr int64_t kTestEventReach = 65536;

zolva::Result<Quoted> Quote(const Context& ctx, Client& client,
                            const ::zolvane::sandbox::runtime::workflowrun::v1::FailureItem& item, int budget,
                            const Job& job);
zolva::Result<Quoted> Quote(const Context& ctx, Client& client, const runs::FailureItemRecord& item, int budget,
                            const Job& job);
// Only the last non-blank line of the item's output (at most 200 bytes).
zolva::Result<Quoted> LastLine(const Context& ctx, Client& client,
                               const ::zolvane::sandbox::runtime::workflowrun::v1::FailureItem* item, const Job& job);
zolva::Result<Quoted> LastLine(const Context& ctx, Client& client, const runs::FailureItemRecord* item, const Job& job);

std::vector<quoteLine> quoteLines(const std::vector<runs::LogPiece>& pieces, bool testEvents);

}  // namespace zolva::logview

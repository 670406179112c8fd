// The four bounded views of one check's log, each read straight from the
// plane: a byte window, the tail, grep matches with context, and the lines
// the plane's parser names as errors (falling back to the tail). Each stays
// within its budget, says what it left out and where to read on; nothing
// here prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "checks/logview/job.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace zolva::logview {

class reader;

struct Annotation {
  int64_t Offset = 0, EndOffset = 0;
  std::string Kind, Level, Parser, Message;
};

struct Gap {
  int64_t Offset = 0, Size = 0;
  std::string Reason;
};

struct Excerpt {
  std::string WorkflowRun, Workflow, Check;
  int32_t Attempt = 0;
  int64_t Offset = 0, EndOffset = 0;
  std::string LogDigest, View, Kind, Level;
  std::vector<Annotation> Annotations;
  std::string Text;
  bool Truncated = false;
};

struct Summary {
  std::string View, WorkflowRun, Workflow, Check;
  int32_t Attempt = 0;
  std::string LogDigest, Unit;
  int64_t Shown = 0;
  std::optional<int64_t> Total;
  bool Truncated = false;
  std::optional<int64_t> NextOffset;
  std::string Fallback;
  std::vector<std::string> Notes;
  std::vector<Gap> Gaps;
};

struct Result {
  std::vector<Excerpt> Excerpts;
  logview::Summary Summary;
};

// 0 in any field means its default.
struct Limits {
  int Context = 0;
  int64_t Offset = 0;
  int Max = 0;
  int MaxBytes = 0;        // 65,536
  int64_t ScanBytes = 0;   // how far past Offset grep reads: 64 MiB
  int FallbackLines = 0;   // 30
};

inline constexpr int64_t kWindowBytes = 65536;
inline constexpr int64_t kScanBytes = 67108864;

// The smaller of n and the line limit: every excerpt's budget.
int64_t budget(int64_t n);

zolva::Result<Result> Window(const Context& ctx, Client& client, int64_t offset, int64_t size, const Job& job);
zolva::Result<Result> Tail(const Context& ctx, Client& client, int n, const Job& job, const Limits& limits);
zolva::Result<Result> Grep(const Context& ctx, Client& client, const re2::RE2& pattern, const Job& job,
                           const Limits& limits);
zolva::Result<Result> Errors(const Context& ctx, Client& client, const Job& job, const Limits& limits);

// The context range of an error: n lines before `start` and after `end`.
// Each side's look starts at (n + 1) × 256 bytes and doubles while short,
// saturating, until it reaches 65,536 bytes.
zolva::Result<std::pair<int64_t, int64_t>> contextRange(const Context& ctx, reader& r, int64_t n, int64_t start,
                                                       int64_t end);

}  // namespace zolva::logview

// Job log pages: the check that a page's bytes match its offsets (plain
// bytes advance one offset each; a marker line stands for each stretch not
// retained and advances to its end), the gaps reported once, the last log
// digest, and the two readers built on it: a copy from offset 0 to the end
// and the migrator's tail.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "checks/runs/run_records.h"
#include "platform/sandbox/clients.h"

namespace zolva::runs {

namespace wr = ::zolvane::sandbox::runtime::workflowrun::v1;
using platform::sandbox::WorkflowRunsClient;

inline constexpr std::string_view kGapMarker = "# [not retained: ";
inline constexpr int64_t kTailBytes = 8192;
inline constexpr int kMaxTailCalls = 64;
inline constexpr std::string_view kTailTruncated = "\n[log truncated: not read to its end]\n";

// A run of page content placed in the log: plain bytes [offset, end), or a
// marker standing for the gap [offset, end) whose data is the marker line as
// the page held it (with the line feed that opens it after an open line).
struct LogPiece {
  int64_t offset = 0;
  int64_t end = 0;
  std::string data;
  bool marker = false;
};

// Places one page's content, asked at log offset `start`, in the log. A gap
// whose marker is missing ends the gap walk and the rest counts as plain
// bytes; the page then passes only when its bytes end at `next`. Gap ends
// saturate, so a gap reaching past the 64-bit range fails the offsets check
// instead of wrapping.
Result<std::vector<LogPiece>> SplitLogPage(int64_t start, std::string_view content, int64_t next,
                                           const google::protobuf::RepeatedPtrField<wr::LogGap>& gaps);

// Checks that `content`, beginning at log offset `start`, ends at `next`
// given the page's gaps, with a marker wherever a gap falls inside the page.
Status CheckLogPage(int64_t start, std::string_view content, int64_t next,
                    const google::protobuf::RepeatedPtrField<wr::LogGap>& gaps);

// What a reader of successive pages keeps.
class LogPages {
 public:
  // Takes one answer to a request from `requestOffset` (ignored when the
  // request asked for a tail: the answer's own offset counts then).
  Status Accept(const wr::GetJobLogResponse& page, int64_t requestOffset, bool tail);

  const std::string& digest() const { return digest_; }
  // Every gap seen, once, by log offset.
  const std::map<int64_t, wr::LogGap>& gaps() const { return gaps_; }

 private:
  std::string digest_;
  std::map<int64_t, wr::LogGap> gaps_;
};

// Reads a log from `request`'s offset to its end (ended, or a page with no
// bytes), handing each page's content to `write`. `request` names the
// workflow run, the job and, when chosen, the attempt.
Result<LogPages> CopyLog(const Context& ctx, WorkflowRunsClient& client, wr::GetJobLogRequest request,
                         const std::function<Status(std::string_view)>& write);

// The last 8192 bytes of a job's log (no attempt named), read in at most 64
// calls; when the log was not read to its end the text says so. A job with
// no log, or a plane that keeps none, gives an empty tail.
Result<std::string> ReadLogTail(const Context& ctx, WorkflowRunsClient& client, const std::string& workflowRun,
                                const std::string& job);

}  // namespace zolva::runs

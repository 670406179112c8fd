/*
 * Places the bytes of job log pages at their log offsets and reads whole logs or their tails page
 * by page. SplitLogPage cuts a page into plain pieces and gap markers, CheckLogPage uses that
 * split to accept or refuse the page, and LogPages::Accept runs the check before it records the
 * digest and gaps. CopyLog passes each page through Accept before writing it out. ReadLogTail
 * keeps its own loop over a bounded buffer.
 */
#include "checks/runs/logs.h"

#include <algorithm>
#include <vector>

#include "base/rpc_status.h"

namespace zolva::runs {

namespace {

Error mismatch() { return NewError("the log's bytes do not match their offsets"); }

// An error that carries no RPC status is not taken as a missing log, so the caller reports it.
bool meansNoLog(const Error& err) {
  auto status = FindRpcStatus(err);
  return status && (status->code == rpccode::kNotFound || status->code == rpccode::kUnimplemented);
}

}  // namespace

namespace {

// An end past the 64-bit range becomes INT64_MAX, which CheckLogPage treats as a refused gap.
int64_t gapEnd(const wr::LogGap& gap) {
  int64_t end = 0;
  if (__builtin_add_overflow(gap.log_offset(), gap.size(), &end)) return INT64_MAX;
  return end;
}

// Where the marker of a gap starts at content position `at`: there, or one
// byte on when the bytes before left a line open and the plane put a line
// feed first; npos when no marker stands there.
size_t markerStart(std::string_view content, size_t at) {
  // `at` must not exceed the content size, or substr throws. For "abc\n# [not retained: " and `at`
  // 3, the line before is open, so the marker starts at 4.
  size_t look = at;
  if (at > 0 && content[at - 1] != '\n' && at < content.size() && content[at] == '\n') look = at + 1;
  if (content.substr(look).substr(0, kGapMarker.size()) != kGapMarker) return std::string_view::npos;
  return look;
}

}  // namespace

Result<std::vector<LogPiece>> SplitLogPage(int64_t start, std::string_view content, int64_t next,
                                           const google::protobuf::RepeatedPtrField<wr::LogGap>& gaps) {
  std::vector<const wr::LogGap*> sorted;
  for (const wr::LogGap& gap : gaps) sorted.push_back(&gap);
  // The walk below only moves forward, so the gaps must come in ascending offset order, whatever
  // order the page lists them in.
  std::sort(sorted.begin(), sorted.end(),
            [](const wr::LogGap* a, const wr::LogGap* b) { return a->log_offset() < b->log_offset(); });
  std::vector<LogPiece> pieces;
  // `position` counts log offsets and `at` counts content bytes. They advance together over plain
  // bytes but part at a marker, whose length has nothing to do with the size of its gap.
  int64_t position = start;
  size_t at = 0;
  auto plain = [&](size_t n) {
    pieces.push_back({position, position + static_cast<int64_t>(n), std::string(content.substr(at, n)), false});
    position += static_cast<int64_t>(n);
    at += n;
  };
  for (const wr::LogGap* gap : sorted) {
    const int64_t gapStart = gap->log_offset();
    const int64_t end = gapEnd(*gap);
    // The gap ends at or before the current position, as one before the page or a repeated entry
    // does, so no marker is due here.
    if (position >= end) continue;
    if (position < gapStart) {
      // Unsigned subtraction keeps the distance exact even where the signed difference would
      // overflow.
      const uint64_t distance = static_cast<uint64_t>(gapStart) - static_cast<uint64_t>(position);
      // The page's bytes run out before this gap starts; later gaps start no earlier, so the walk
      // can end.
      if (content.size() - at < distance) break;
      plain(static_cast<size_t>(distance));
    }
    const size_t begin = markerStart(content, at);
    if (begin == std::string_view::npos) break;
    const size_t lf = content.find('\n', begin);
    const size_t markerEnd = lf == std::string_view::npos ? content.size() : lf + 1;
    // The piece keeps the gap's own start even when the page begins inside the gap, because
    // CheckLogPage finds markers by that offset.
    pieces.push_back({gapStart, end, std::string(content.substr(at, markerEnd - at)), true});
    // Jumps over the whole gap. With start 0, content of "abc\n" and a marker line, and a gap at 4
    // of size 10, the pieces are [0, 4) and [4, 14), so `next` must be 14.
    position = end;
    at = markerEnd;
  }
  if (at < content.size()) {
    const size_t rest = content.size() - at;
    int64_t end = 0;
    if (__builtin_add_overflow(position, static_cast<int64_t>(rest), &end)) end = INT64_MAX;
    pieces.push_back({position, end, std::string(content.substr(at)), false});
    position = end;
  }
  if (!content.empty() && position != next) {
    return Errorf("the log's bytes do not match their offsets (read to {}, the server says {})", position, next);
  }
  return pieces;
}

Status CheckLogPage(int64_t start, std::string_view content, int64_t next,
                    const google::protobuf::RepeatedPtrField<wr::LogGap>& gaps) {
  // A page without bytes has nothing to place and passes whatever its offsets and gaps say.
  if (content.empty()) return OkStatus();
  for (const wr::LogGap& gap : gaps) {
    if (gap.size() < 0 || gap.log_offset() < 0 || gapEnd(gap) == INT64_MAX) return mismatch();
  }
  auto pieces = SplitLogPage(start, content, next, gaps);
  if (!pieces.ok()) return mismatch();
  // Every gap that begins inside the bytes the page covers must have its
  // marker there.
  for (const wr::LogGap& gap : gaps) {
    // Only gaps that overlap [start, next) need a marker; a page may also list gaps outside its
    // range.
    if (gapEnd(gap) <= start || gap.log_offset() >= next) continue;
    bool marked = false;
    for (const LogPiece& p : *pieces) marked = marked || (p.marker && p.offset == gap.log_offset());
    if (!marked) return mismatch();
  }
  return OkStatus();
}

Status LogPages::Accept(const wr::GetJobLogResponse& page, int64_t requestOffset, bool tail) {
  // For a tail request the server chooses where the page starts, so the answer's offset is the one
  // to check against.
  const int64_t start = tail ? page.offset() : requestOffset;
  // The check comes first, so a refused page leaves the digest and the gaps as they were.
  ZOLVA_RETURN_IF_ERROR(CheckLogPage(start, page.content(), page.next_offset(), page.gaps()));
  if (!page.log_digest().empty()) digest_ = page.log_digest();
  // emplace keeps the first gap stored at an offset, so one repeated on later pages is held once.
  for (const wr::LogGap& gap : page.gaps()) gaps_.emplace(gap.log_offset(), gap);
  return OkStatus();
}

Result<LogPages> CopyLog(const Context& ctx, WorkflowRunsClient& client, wr::GetJobLogRequest request,
                         const std::function<Status(std::string_view)>& write) {
  LogPages pages;
  for (int n = 0; n < kMaxLogPages; ++n) {
    if (ctx.Done()) return ctx.Err();
    auto page = client.GetJobLog(ctx, request);
    if (!page.ok()) return Wrapf(page.error(), "reading the log of {}", request.job());
    // Accepting before writing keeps a mismatched page from reaching `write`; pages written
    // earlier stay written when a later one fails.
    ZOLVA_RETURN_IF_ERROR(pages.Accept(*page, request.offset(), false));
    if (!page->content().empty()) ZOLVA_RETURN_IF_ERROR(write(page->content()));
    // A consistent page with bytes ends past its offset: the copy advances.
    if (page->ended() || page->content().empty()) return pages;
    request.set_offset(page->next_offset());
  }
  return TooManyLogPages(request.job());
}

Error TooManyLogPages(std::string_view shown) {
  return Errorf("reading the log of {}: more than {} pages", shown, kMaxLogPages);
}

Result<std::string> ReadLogTail(const Context& ctx, WorkflowRunsClient& client, const std::string& workflowRun,
                                const std::string& job) {
  wr::GetJobLogRequest request;
  request.set_name(workflowRun);
  request.set_job(job);
  request.set_tail_bytes(kTailBytes);
  request.set_limit(kTailBytes);
  std::string tail;
  for (int call = 0; call < kMaxTailCalls; ++call) {
    if (ctx.Done()) return ctx.Err();
    auto page = client.GetJobLog(ctx, request);
    if (!page.ok()) {
      if (meansNoLog(page.error())) return std::string();
      return Wrapf(page.error(), "reading the log tail of {}", job);
    }
    tail += page->content();
    // Keeps the newest bytes only: 8000 held plus 500 new makes 8500, so the first 308 go.
    if (tail.size() > static_cast<size_t>(kTailBytes)) tail.erase(0, tail.size() - kTailBytes);
    // An empty page of a live log means the reader has caught up, and the tail is returned without
    // the truncation note.
    if (page->ended() || (page->live() && page->content().empty())) return tail;
    // A page that neither ends the log nor moves past its offset would be
    // asked for again and again.
    if (page->content().empty() && page->next_offset() <= request.offset()) return tail;
    // Only the first call asks for a tail. Later calls must read on from the next offset, or they
    // would ask for the tail again.
    request.clear_tail_bytes();
    request.clear_limit();
    request.set_offset(page->next_offset());
  }
  // The call budget ran out before the end. The note is added after trimming, so the result can be
  // longer than kTailBytes.
  return tail + std::string(kTailTruncated);
}

}  // namespace zolva::runs

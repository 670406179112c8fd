#include "checks/runs/logs.h"

#include <algorithm>
#include <vector>

#include "base/rpc_status.h"

namespace zolva::runs {

namespace {

Error mismatch() { return NewError("the log's bytes do not match their offsets"); }

// The length of the marker line at `at` (with the line feed that may stand
// before it when the bytes before do not end a line), or 0 when none stands
// there.
size_t markerAt(std::string_view content, size_t at) {
  size_t begin = at;
  if (content.compare(begin, kGapMarker.size(), kGapMarker) != 0) {
    const bool lineOpen = at > 0 && content[at - 1] != '\n';
    if (!lineOpen || content.compare(at, 1, "\n") != 0 ||
        content.compare(at + 1, kGapMarker.size(), kGapMarker) != 0) {
      return 0;
    }
    begin = at + 1;
  }
  size_t lf = content.find('\n', begin + kGapMarker.size());
  return (lf == std::string_view::npos ? content.size() : lf + 1) - at;
}

bool meansNoLog(const Error& err) {
  auto status = FindRpcStatus(err);
  return status && (status->code == rpccode::kNotFound || status->code == rpccode::kUnimplemented);
}

}  // namespace

Status CheckLogPage(int64_t start, std::string_view content, int64_t next,
                    const google::protobuf::RepeatedPtrField<wr::LogGap>& gaps) {
  if (content.empty()) return OkStatus();
  // The gaps the page can touch, in log order.
  std::vector<const wr::LogGap*> pending;
  for (const wr::LogGap& gap : gaps) {
    int64_t end = 0;
    if (gap.size() < 0 || gap.log_offset() < 0 || __builtin_add_overflow(gap.log_offset(), gap.size(), &end)) {
      return mismatch();
    }
    if (end > start) pending.push_back(&gap);
  }
  std::sort(pending.begin(), pending.end(),
            [](const wr::LogGap* a, const wr::LogGap* b) { return a->log_offset() < b->log_offset(); });

  int64_t position = start;
  size_t gap = 0;
  size_t i = 0;
  while (i < content.size()) {
    // A marker stands where the next gap begins (or at once, for a page
    // that begins inside it).
    if (gap < pending.size() && pending[gap]->log_offset() <= position) {
      size_t marker = markerAt(content, i);
      if (marker == 0) return mismatch();
      position = pending[gap]->log_offset() + pending[gap]->size();
      ++gap;
      i += marker;
      continue;
    }
    // Plain bytes up to the next gap.
    const int64_t room = gap < pending.size() ? pending[gap]->log_offset() - position : INT64_MAX - position;
    const size_t plain = std::min<size_t>(content.size() - i, static_cast<uint64_t>(room));
    if (plain == 0) return mismatch();
    position += static_cast<int64_t>(plain);
    i += plain;
  }
  return position == next ? OkStatus() : mismatch();
}

Status LogPages::Accept(const wr::GetJobLogResponse& page, int64_t requestOffset, bool tail) {
  const int64_t start = tail ? page.offset() : requestOffset;
  ZOLVA_RETURN_IF_ERROR(CheckLogPage(start, page.content(), page.next_offset(), page.gaps()));
  if (!page.log_digest().empty()) digest_ = page.log_digest();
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
    ZOLVA_RETURN_IF_ERROR(pages.Accept(*page, request.offset(), false));
    if (!page->content().empty()) ZOLVA_RETURN_IF_ERROR(write(page->content()));
    // A consistent page with bytes ends past its offset: the copy advances.
    if (page->ended() || page->content().empty()) return pages;
    request.set_offset(page->next_offset());
  }
  return Errorf("reading the log of {}: more than {} pages", request.job(), kMaxLogPages);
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
    if (tail.size() > static_cast<size_t>(kTailBytes)) tail.erase(0, tail.size() - kTailBytes);
    if (page->ended() || (page->live() && page->content().empty())) return tail;
    // A page that neither ends the log nor moves past its offset would be
    // asked for again and again.
    if (page->content().empty() && page->next_offset() <= request.offset()) return tail;
    request.clear_tail_bytes();
    request.clear_limit();
    request.set_offset(page->next_offset());
  }
  return tail + std::string(kTailTruncated);
}

}  // namespace zolva::runs

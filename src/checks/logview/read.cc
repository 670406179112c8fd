/*
 * Fetches log pages and turns them into byte ranges or lines. Both readRange and scan loop over
 * page, moving on by the next offset of each reply and failing once kMaxLogPages is reached. On
 * the way page records the digest and gaps in the reader, so these reflect the reads made so far.
 * scan and linesOf feed pieces to a splitter, which needs a final flush to hand over a line
 * without a line feed.
 */
#include "checks/logview/read.h"

#include <algorithm>

#include "base/gotext.h"
#include "base/rpc_status.h"

namespace zolva::logview {

int64_t addSat(int64_t a, int64_t b) {
  int64_t out = 0;
  // Addition overflows only when both signs agree, so the sign of b alone picks the limit.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? INT64_MAX : INT64_MIN;
  return out;
}

int64_t mulSat(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
  return out;
}

Result<std::vector<piece>> splitPage(int64_t offset, std::string_view content, int64_t next,
                                     const google::protobuf::RepeatedPtrField<wr::LogGap>& gaps) {
  return runs::SplitLogPage(offset, content, next, gaps);
}

Result<reader::Page> reader::page(const Context& ctx, int64_t offset, int64_t limit) {
  wr::GetJobLogRequest request;
  request.set_name(job_.WorkflowRun);
  request.set_job(job_.Check);
  request.set_offset(offset);
  request.set_limit(limit);
  if (job_.Attempt > 0) request.set_attempt(job_.Attempt);
  auto got = client_->GetJobLog(ctx, request);
  if (!got.ok()) {
    auto status = FindRpcStatus(got.error());
    if (status && status->code == rpccode::kNotFound)
      return WrapText(got.error(), "check " + gotext::Quote(job_.Check) + " has no log: " + got.error().Message());
    return WrapText(got.error(), "reading the log of check " + gotext::Quote(job_.Check) + ": " + got.error().Message());
  }
  if (!got->log_digest().empty()) digest_ = got->log_digest();
  // Keyed by offset, so reading the same page again replaces a gap instead of adding it twice.
  for (const wr::LogGap& gap : got->gaps()) gaps_[gap.log_offset()] = gap;
  ZOLVA_ASSIGN_OR_RETURN(std::vector<piece> pieces, splitPage(offset, got->content(), got->next_offset(), got->gaps()));
  // An empty page also counts as done, which keeps the loops from asking for the same offset
  // again.
  return Page{std::move(pieces), got->next_offset(), got->ended() || got->content().empty()};
}

namespace {

Error tooManyPages(const Job& job) {
  return runs::TooManyLogPages("check " + gotext::Quote(job.Check));
}

}  // namespace

Result<reader::Range> reader::readRange(const Context& ctx, int64_t from, int64_t to) {
  Range out;
  int64_t at = from;
  for (int pages = 0; at < to; ++pages) {
    if (pages == runs::kMaxLogPages) return tooManyPages(job_);
    ZOLVA_ASSIGN_OR_RETURN(Page p, page(ctx, at, to - at));
    for (piece& pc : p.pieces) {
      if (pc.offset >= to) break;
      // Text is trimmed to the range, but a marker keeps its full extent and may end past `to`, so
      // callers must clip it.
      if (!pc.marker && pc.end > to) {
        pc.data.resize(static_cast<size_t>(to - pc.offset));
        pc.end = to;
      }
      out.pieces.push_back(std::move(pc));
    }
    if (!p.pieces.empty() && p.next > at) at = p.next;
    if (p.done) {
      out.reached = std::min(at, to);
      // Reading 100 to 300 of a log that ends at 250 gives reached 250 and ended true. If the log
      // goes on past `to`, ended is false.
      out.ended = p.next <= to;
      return out;
    }
  }
  out.reached = std::min(at, to);
  out.ended = false;
  return out;
}

Result<int64_t> reader::scan(const Context& ctx, int64_t from, const std::function<bool(line&)>& each,
                             const std::function<void(const piece&)>& onPiece) {
  bool stopped = false;
  splitter lines([&](line& l) {
    if (stopped) return false;
    if (!each(l)) stopped = true;
    return !stopped;
  });
  int64_t at = from;
  for (int pages = 0;; ++pages) {
    if (pages == runs::kMaxLogPages) return tooManyPages(job_);
    ZOLVA_ASSIGN_OR_RETURN(Page p, page(ctx, at, 0));
    for (const piece& pc : p.pieces) {
      if (onPiece) onPiece(pc);
      // When `each` stops the walk, the answer is the start of the page in hand, not the offset of
      // the line that stopped it.
      if (!lines.feed(pc)) return at;
    }
    if (!p.pieces.empty() && p.next > at) at = p.next;
    if (p.done) break;
  }
  lines.flush();
  return at;
}

bool splitter::flush() {
  if (!building_) return true;
  // The state is reset before the callback runs, so a second flush does nothing.
  building_ = false;
  line done = std::move(open_);
  open_ = line();
  return each_(done);
}

bool splitter::feed(const piece& p) {
  if (p.marker) {
    // A marker closes the open line first, which is then delivered with complete false, and
    // becomes a line of its own.
    if (!flush()) return false;
    line m;
    m.offset = p.offset;
    m.end = p.end;
    m.text = p.data;
    m.complete = true;
    m.marker = true;
    return each_(m);
  }
  // A piece that does not start where the open line ends cannot continue it, so the line is handed
  // over unfinished.
  if (building_ && p.offset != open_.end && !flush()) return false;
  std::string_view data = p.data;
  int64_t at = p.offset;
  while (!data.empty()) {
    const size_t lf = data.find('\n');
    const size_t run = lf == std::string_view::npos ? data.size() : lf + 1;
    if (!building_) {
      building_ = true;
      open_ = line();
      open_.offset = at;
      open_.end = at;
    }
    // Only the text is capped. A 20000-byte line keeps 16384 bytes, while end still advances by
    // 20000 and cut becomes true.
    if (open_.text.size() < kLineLimit) open_.text.append(data.substr(0, std::min(run, kLineLimit - open_.text.size())));
    open_.end = addSat(open_.end, static_cast<int64_t>(run));
    open_.cut = static_cast<int64_t>(open_.text.size()) < open_.end - open_.offset;
    at = addSat(at, static_cast<int64_t>(run));
    data.remove_prefix(run);
    if (lf != std::string_view::npos) {
      open_.complete = true;
      building_ = false;
      line done = std::move(open_);
      open_ = line();
      if (!each_(done)) return false;
    }
  }
  return true;
}

std::vector<line> linesOf(const std::vector<piece>& pieces) {
  std::vector<line> out;
  // The callback may move the line away because the splitter has already let go of it, and as it
  // always answers true, the results of feed and flush need no check.
  splitter s([&](line& l) {
    out.push_back(std::move(l));
    return true;
  });
  for (const piece& p : pieces) s.feed(p);
  s.flush();
  return out;
}

}  // namespace zolva::logview

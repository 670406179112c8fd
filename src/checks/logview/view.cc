/*
 * Reads one check's log through a `reader` and turns the lines or bytes it yields into excerpts
 * plus a summary. Tail and Grep stream the log line by line with scan, while Window and Errors
 * fetch byte ranges; Errors turns to the tail code, on the same reader, when there are no error
 * lines to show. Offsets are byte positions in the log with exclusive ends, and sums that could
 * pass int64 saturate. A view first settles its excerpts and its summary and calls finish last,
 * since finish writes notes about the excerpts that remain.
 */
#include "checks/logview/view.h"

#include <algorithm>
#include <deque>
#include <memory>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "checks/logview/read.h"

namespace zolva::logview {

namespace {

// contextRange compares a side's look with this after the read, so the last look can be wider: n =
// 200 starts at 51,456 bytes and may still double once, to 102,912.
constexpr int64_t kContextCeiling = 65536;

// Total and NextOffset stay unset here, so a view that cannot vouch for a total or has no place to
// read on from simply leaves them empty.
Summary summaryOf(const Job& job, std::string view, std::string unit) {
  Summary s;
  s.View = std::move(view);
  s.WorkflowRun = job.WorkflowRun;
  s.Workflow = job.Workflow;
  s.Check = job.Check;
  s.Attempt = job.Attempt;
  s.Unit = std::move(unit);
  return s;
}

// Fills in only the job's identity and the view; the caller sets offsets and text, and finish sets
// the digest.
Excerpt excerptFor(const Job& job, std::string view) {
  Excerpt e;
  e.WorkflowRun = job.WorkflowRun;
  e.Workflow = job.Workflow;
  e.Check = job.Check;
  e.Attempt = job.Attempt;
  e.View = std::move(view);
  return e;
}

// Joins lines that follow one another in the log until the budget is used up. With a budget of 10
// and two lines of 6 bytes, the first goes in whole, the second gives its first 4 bytes, EndOffset
// is the second line's offset plus 4, and Truncated is set. No lines give an excerpt with offsets
// 0 and no text.
Excerpt excerptOf(const Job& job, std::string view, const std::vector<line>& lines, int64_t budgetBytes) {
  Excerpt e = excerptFor(job, std::move(view));
  if (lines.empty()) return e;
  e.Offset = e.EndOffset = lines.front().offset;
  for (const line& l : lines) {
    const int64_t room = budgetBytes - static_cast<int64_t>(e.Text.size());
    if (static_cast<int64_t>(l.text.size()) <= room) {
      e.Text += l.text;
      e.EndOffset = l.end;
      // A cut line carries only its first bytes, so EndOffset counts the bytes really held instead
      // of taking l.end. The loop must stop here: a further line would hide the missing rest in
      // the middle of the text.
      if (l.cut) {
        e.EndOffset = addSat(l.offset, static_cast<int64_t>(l.text.size()));
        e.Truncated = true;
        break;
      }
      continue;
    }
    // Only an ordinary line is split to fill the room left. A marker or a cut line that does not
    // fit is left out whole, and EndOffset stays at the end of the line before it.
    if (!l.marker && !l.cut && room > 0) {
      e.Text += l.text.substr(0, static_cast<size_t>(room));
      e.EndOffset = addSat(l.offset, room);
    }
    e.Truncated = true;
    break;
  }
  return e;
}

// Takes the digest and the gaps from the reader, so it has to run after the view's last read. It
// also has to follow applyBudget, or a dropped excerpt would still get a note and mark the summary
// truncated.
void finish(const reader& r, Result& result) {
  result.Summary.LogDigest = r.digest();
  for (const auto& [at, gap] : r.gaps()) result.Summary.Gaps.push_back({gap.log_offset(), gap.size(), gap.reason()});
  for (Excerpt& e : result.Excerpts) {
    e.LogDigest = r.digest();
    if (e.Truncated) {
      result.Summary.Truncated = true;
      result.Summary.Notes.push_back(fmt::format(
          "the excerpt from byte {} was cut at byte {} to fit; read on from there as a window", e.Offset, e.EndOffset));
    }
  }
}

// Keeps the excerpts while their texts stay within `bytes` together (the
// first always stays); answers the first dropped excerpt's offset.
std::optional<int64_t> applyBudget(std::vector<Excerpt>& excerpts, int64_t bytes) {
  int64_t sum = 0;
  for (size_t i = 0; i < excerpts.size(); ++i) {
    // With 100 bytes and texts of 60, 30 and 20, the sums are 60, 90 and 110, so the third excerpt
    // goes. A sum equal to the budget still fits.
    sum = addSat(sum, static_cast<int64_t>(excerpts[i].Text.size()));
    if (sum > bytes && i > 0) {
      const int64_t at = excerpts[i].Offset;
      // Everything from the first misfit on is dropped, even a later excerpt small enough to fit,
      // so what stays is an unbroken run and the caller can read on from the returned offset.
      excerpts.resize(i);
      return at;
    }
  }
  return std::nullopt;
}

// Adds the first n counts. Grep keeps one count per excerpt and passes the number of excerpts left
// after the budget, so the matches of dropped ones fall away.
int64_t sum(const std::vector<int64_t>& counts, size_t n) {
  int64_t total = 0;
  for (size_t i = 0; i < n && i < counts.size(); ++i) total += counts[i];
  return total;
}

// Holds the last n lines in a ring while the whole log goes by, then keeps as many of the newest
// as fit. n must be at least 1: with 0 the ring would be popped while empty. Tail checks this and
// errorsFallback passes a positive number.
zolva::Result<Result> tail(const Context& ctx, reader& r, int n, const Limits& limits) {
  const int64_t bytes = budget(limits.MaxBytes > 0 ? limits.MaxBytes : kWindowBytes);
  // The ring grows with the lines that arrive, so a huge n costs only the
  // lines the log really has.
  std::deque<line> ring;
  int64_t total = 0;
  auto walked = r.scan(ctx, 0, [&](line& l) {
    // Markers take a place in the ring but are not log lines, so neither total here nor shown
    // below counts them.
    if (!l.marker) ++total;
    if (static_cast<int64_t>(ring.size()) == n) ring.pop_front();
    ring.push_back(std::move(l));
    return true;
  });
  if (!walked.ok()) return walked.error();
  size_t keep = 0;
  int64_t used = 0;
  // Walks from the newest line back. With 100 bytes and lines of 40, 50 and 30 from the end, used
  // becomes 40, then 90, and the third would make 120, so two are kept. The newest line is kept
  // whatever its size; excerptOf then cuts it.
  for (size_t i = ring.size(); i-- > 0;) {
    const int64_t next = addSat(used, static_cast<int64_t>(ring[i].text.size()));
    if (keep > 0 && next > bytes) break;
    used = next;
    ++keep;
  }
  std::vector<line> kept(ring.end() - static_cast<std::ptrdiff_t>(keep), ring.end());
  Result result;
  result.Summary = summaryOf(r.job(), "tail", "lines");
  if (!kept.empty()) result.Excerpts.push_back(excerptOf(r.job(), "tail", kept, bytes));
  int64_t shown = 0;
  for (const line& l : kept) shown += l.marker ? 0 : 1;
  result.Summary.Shown = shown;
  result.Summary.Total = total;
  // True when lines fell out of the ring or did not fit the budget; the later note tells the
  // second case apart.
  if (shown < total) {
    result.Summary.Truncated = true;
    if (!kept.empty())
      result.Summary.Notes.push_back(
          fmt::format("showing the last {} of {} lines, from byte {}", shown, total, kept.front().offset));
  }
  if (keep < ring.size())
    result.Summary.Notes.push_back(
        fmt::format("{} more of the last {} lines did not fit in {} bytes", ring.size() - keep, n, bytes));
  finish(r, result);
  return result;
}

// Runs the tail from the log's start, whatever limits.Offset says. The reason is put before the
// notes tail has already written, so it reads first. The summary's view becomes "errors", while
// the excerpt keeps "tail" as its view.
zolva::Result<Result> errorsFallback(const Context& ctx, reader& r, const Limits& limits, const std::string& reason) {
  ZOLVA_ASSIGN_OR_RETURN(Result result, tail(ctx, r, limits.FallbackLines > 0 ? limits.FallbackLines : 30, limits));
  result.Summary.Notes.insert(result.Summary.Notes.begin(), reason + "; showing the log's last lines instead");
  result.Summary.Fallback = "tail";
  result.Summary.View = "errors";
  return result;
}

}  // namespace

// A budget of 0 leaves no room for text, so callers put in their default for 0 before they call
// this.
int64_t budget(int64_t n) { return std::min<int64_t>(n, static_cast<int64_t>(kLineLimit)); }

// Returns bytes rather than lines, so the text may begin or end in the middle of a line. A size of
// 0 means kWindowBytes; a negative offset or size is an error.
zolva::Result<Result> Window(const Context& ctx, Client& client, int64_t offset, int64_t size, const Job& job) {
  if (offset < 0 || size < 0) return NewError("a window's offset and size must not be negative");
  if (size == 0) size = kWindowBytes;
  reader r(client, job);
  ZOLVA_ASSIGN_OR_RETURN(reader::Range got, r.readRange(ctx, offset, addSat(offset, size)));
  Result result;
  Excerpt e = excerptFor(job, "window");
  e.Offset = offset;
  e.EndOffset = got.reached;
  for (const piece& p : got.pieces) e.Text += p.data;
  result.Excerpts.push_back(std::move(e));
  result.Summary = summaryOf(job, "window", "bytes");
  // Counts the log bytes the read covered, not the length of the text.
  result.Summary.Shown = got.reached - offset;
  // Total is counted from the window's start, not from the log's: a window at 100 that reaches the
  // log's end at 150 has Shown and Total of 50. When the end was reached without a byte, Total
  // stays unset and a note says so.
  if (got.ended && result.Summary.Shown > 0) {
    result.Summary.Total = result.Summary.Shown;
  } else if (got.ended) {
    result.Summary.Notes.push_back(fmt::format("the log has no bytes at or past byte {}", offset));
  } else {
    result.Summary.Truncated = true;
    result.Summary.NextOffset = got.reached;
    result.Summary.Notes.push_back(fmt::format("the log continues past byte {}", got.reached));
  }
  finish(r, result);
  return result;
}

// Of the limits only MaxBytes matters here; the line count comes from n.
zolva::Result<Result> Tail(const Context& ctx, Client& client, int n, const Job& job, const Limits& limits) {
  if (n < 1) return NewError("a tail must be at least one line");
  reader r(client, job);
  return tail(ctx, r, n, limits);
}

namespace {

// True when the pattern can tell a line on its own from the same line in
// the middle of a page: it anchors at the text's start or end (\A, \z) or
// turns multi-line mode off. Read from the pattern's text, so a mention in
// a class or a quote counts too.
bool anchorsToTheText(std::string_view pattern) {
  if (pattern.find("\\A") != std::string_view::npos || pattern.find("\\z") != std::string_view::npos) return true;
  // Looks at every "(?" and reads the flag letters right after it. "(?i-m:" gives "i-m", where m
  // follows the minus, so the answer is true; "(?m)" has no minus and "(?P<" gives no flags at
  // all. A needless true costs only speed, as the prefilter then stays off.
  for (size_t at = pattern.find("(?"); at != std::string_view::npos; at = pattern.find("(?", at + 2)) {
    std::string_view flags = pattern.substr(at + 2);
    flags = flags.substr(0, flags.find_first_not_of("imsU-"));
    const size_t off = flags.find('-');
    if (off != std::string_view::npos && flags.find('m', off) != std::string_view::npos) return true;
  }
  return false;
}

// Which lines of a piece can match, found by searching the piece's bytes
// once (the pattern in multi-line mode, never across a line feed) instead of
// running the pattern on every line. A match within a line is a match of
// the same bytes within the piece, so a line the search passes over holds
// none. The lines that test otherwise on their own are left to the line's
// own test: cut lines (tested on their first bytes only), unfinished ones,
// ones begun in an earlier piece, and, for a pattern with "$", ones ending
// in a carriage return (the line's own test drops it).
class linePrefilter {
 public:
  // Whenever bulk_ stays null, mayMatch lets every line through, so a pattern that cannot be
  // searched in bulk, or does not compile in this form, still gives right answers. That is also
  // why compile errors are not logged.
  explicit linePrefilter(const re2::RE2& pattern) {
    if (anchorsToTheText(pattern.pattern())) return;
    re2::RE2::Options opts = pattern.options();
    opts.set_never_nl(true);
    opts.set_log_errors(false);
    auto bulk = std::make_unique<re2::RE2>("(?m)" + pattern.pattern(), opts);
    if (!bulk->ok()) return;
    bulk_ = std::move(bulk);
    endAnchor_ = pattern.pattern().find('$') != std::string::npos;
  }

  // Keeps a pointer to the piece, which must stay alive while its lines are tested. The remembered
  // match belongs to the earlier piece, so it is reset.
  void startPiece(const piece& p) {
    piece_ = p.marker || !bulk_ ? nullptr : &p;
    next_ = -1;
  }

  // False only when the line cannot match.
  bool mayMatch(const line& l) {
    if (piece_ == nullptr || l.marker || l.cut || !l.complete || l.offset < piece_->offset || l.end > piece_->end)
      return true;
    // For "foo$" and the line "foo\r\n", the search over the piece sees a carriage return before
    // the line end and finds nothing, while the line's own test matches.
    if (endAnchor_ && l.text.size() >= 2 && l.text[l.text.size() - 2] == '\r') return true;
    if (next_ < l.offset) next_ = searchFrom(l.offset);
    return next_ < l.end;
  }

 private:
  // The offset where the first match at or after `from` starts, or the
  // largest offset when there is none.
  int64_t searchFrom(int64_t from) const {
    // `from` must lie within the piece, which mayMatch has checked. INT64_MAX for no match makes
    // the piece's remaining lines fail both comparisons there, so they cost no further search.
    const std::string& data = piece_->data;
    re2::StringPiece text(data.data(), data.size()), found;
    const size_t start = static_cast<size_t>(from - piece_->offset);
    if (!bulk_->Match(text, start, text.size(), re2::RE2::UNANCHORED, &found, 1)) return INT64_MAX;
    return piece_->offset + static_cast<int64_t>(found.data() - data.data());
  }

  std::unique_ptr<re2::RE2> bulk_;
  bool endAnchor_ = false;
  const piece* piece_ = nullptr;
  int64_t next_ = -1;
};

}  // namespace

// Goes through the lines once. `group` is the excerpt being built, `before` holds the latest lines
// outside a group as possible leading context, and `owed` is how many more lines the last match
// may still claim after it. With a context of 2, two lines between matches keep one group; a third
// closes it and becomes leading context for the next, so no line is shown twice.
zolva::Result<Result> Grep(const Context& ctx, Client& client, const re2::RE2& pattern, const Job& job,
                           const Limits& limits) {
  reader r(client, job);
  const int64_t maxMatches = limits.Max > 0 ? limits.Max : 20;
  const int64_t bytes = limits.MaxBytes > 0 ? limits.MaxBytes : kWindowBytes;
  const int64_t limit = addSat(limits.Offset, limits.ScanBytes > 0 ? limits.ScanBytes : kScanBytes);
  const size_t context = limits.Context > 0 ? static_cast<size_t>(limits.Context) : 0;
  Result result;
  result.Summary = summaryOf(job, "grep", "matches");

  std::vector<line> group;
  std::deque<line> before;
  size_t owed = 0;
  int64_t matches = 0;
  std::vector<int64_t> counts;
  std::optional<int64_t> stop;
  bool limitReached = false;
  std::vector<int64_t> longLines;
  int64_t counted = 0;  // matches of the excerpts made so far
  // Adds one count with each excerpt, so counts and Excerpts stay in step. It does nothing without
  // an open group, so it can be called for any line that misses.
  auto close = [&] {
    if (group.empty()) return;
    result.Excerpts.push_back(excerptOf(job, "grep", group, budget(bytes)));
    counts.push_back(matches - counted);
    counted = matches;
    group.clear();
  };
  linePrefilter prefilter(pattern);
  auto matchesLine = [&](const line& l) {
    if (l.marker || !prefilter.mayMatch(l)) return false;
    std::string_view text = l.text;
    // The line end is taken off, a carriage return included, so "$" matches right after the
    // visible text.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern);
  };
  auto onPiece = [&](const piece& p) { prefilter.startPiece(p); };
  ZOLVA_ASSIGN_OR_RETURN(int64_t end, r.scan(ctx, limits.Offset, [&](line& l) {
    // Tests where the line starts, so a line that begins before the limit is tested even if it
    // runs past it.
    if (l.offset >= limit) {
      stop = l.offset;
      limitReached = true;
      return false;
    }
    const bool hit = matchesLine(l);
    // The scan does not stop at the last allowed match but at the one after it. So "more follow"
    // is said only when it is true, the last match gets its trailing context, and a log with
    // exactly that many matches still gets a Total.
    if (hit && matches == maxMatches) {
      stop = l.offset;
      return false;
    }
    if (!hit && l.cut) longLines.push_back(l.offset);
    if (hit) {
      if (group.empty()) {
        group.assign(std::make_move_iterator(before.begin()), std::make_move_iterator(before.end()));
        before.clear();
      }
      group.push_back(std::move(l));
      owed = context;
      ++matches;
      return true;
    }
    if (!group.empty() && owed > 0) {
      group.push_back(std::move(l));
      --owed;
      return true;
    }
    close();
    // Without this test a context of 0 would equal the empty deque's size and pop from it.
    if (context > 0) {
      if (before.size() == context) before.pop_front();
      before.push_back(std::move(l));
    }
    return true;
  }, onPiece));
  close();
  const std::optional<int64_t> dropped = applyBudget(result.Excerpts, bytes);
  Summary& s = result.Summary;
  s.Shown = sum(counts, result.Excerpts.size());
  // The cases go from the earliest place to read on to the latest: a dropped excerpt starts before
  // the line where the scan stopped, so its offset must win or its matches would be skipped.
  if (dropped) {
    s.Truncated = true;
    s.NextOffset = *dropped;
    s.Notes.push_back(
        fmt::format("showing {} matches, all that fit in {} bytes; more follow from byte {}", s.Shown, bytes, *dropped));
  } else if (limitReached) {
    s.Truncated = true;
    s.NextOffset = *stop;
    s.Notes.push_back(fmt::format("stopped reading at byte {}, {} bytes past byte {}; matches past it are not counted",
                                  *stop, *stop - limits.Offset, limits.Offset));
  } else if (stop) {
    s.Truncated = true;
    s.NextOffset = *stop;
    s.Notes.push_back(fmt::format("showing the first {} matches; more follow from byte {}", matches, *stop));
  } else if (!longLines.empty()) {
    // A match may hide in the untested rest of a long line, so the count is not given as a Total.
    s.Truncated = true;
  } else {
    s.Total = matches;
    if (matches == 0 && limits.Offset < end)
      s.Notes.push_back(fmt::format("no line from byte {} to {} matches", limits.Offset, end));
  }
  if (!longLines.empty())
    s.Notes.push_back(fmt::format("{} lines longer than {} bytes, the first at byte {}, were tested only on their first "
                                  "{} bytes; a match later in them is not counted, so read them as a window",
                                  longLines.size(), kLineLimit, longLines.front(), kLineLimit));
  finish(r, result);
  return result;
}

// Reads around the error, counts whole lines on both sides, and reads again wider while a side is
// short. With n = 2 and start 10,000 the first look goes back 768 bytes, to 9,232, and the next
// 1,536.
zolva::Result<std::pair<int64_t, int64_t>> contextRange(const Context& ctx, reader& r, int64_t n, int64_t start,
                                                       int64_t end) {
  if (n < 1) return std::make_pair(start, end);
  // A side that saturates counts as past the ceiling, so widening ends.
  int64_t back = mulSat(addSat(n, 1), 256);
  int64_t ahead = back;
  for (;;) {
    // A saturated look back is swapped for the lowest int64 so that the sum falls below 0 and is
    // raised to the log's start.
    const int64_t from = std::max<int64_t>(addSat(start, back == INT64_MAX ? INT64_MIN : -back), 0);
    ZOLVA_ASSIGN_OR_RETURN(reader::Range got, r.readRange(ctx, from, addSat(end, ahead)));
    std::vector<line> lines = linesOf(got.pieces);
    // A read that begins inside the log most likely begins inside a line; its first line is
    // dropped so that a fragment is not taken for context.
    if (from != 0 && !lines.empty()) lines.erase(lines.begin());
    std::vector<const line*> before, after;
    for (const line& l : lines) {
      if (l.end <= start) before.push_back(&l);
      // A last line that is not complete counts only if the log ends there; otherwise the read
      // just stopped within it.
      if (l.offset >= end && (l.complete || got.ended)) after.push_back(&l);
    }
    const bool backDone = static_cast<int64_t>(before.size()) >= n || from == 0 || back >= kContextCeiling;
    const bool aheadDone = static_cast<int64_t>(after.size()) >= n || got.ended || ahead >= kContextCeiling;
    if (backDone && aheadDone) {
      // With five lines before and n = 2, lo is the start of the fourth. A side that found no line
      // keeps the error's own bound.
      int64_t lo = start, hi = end;
      if (!before.empty())
        lo = before[before.size() - std::min<size_t>(before.size(), static_cast<size_t>(n))]->offset;
      if (!after.empty()) hi = after[std::min<size_t>(after.size(), static_cast<size_t>(n)) - 1]->end;
      return std::make_pair(lo, hi);
    }
    if (!backDone) back = mulSat(back, 2);
    if (!aheadDone) ahead = mulSat(ahead, 2);
  }
}

namespace {

// A stretch of log shown as one excerpt, with the errors whose context ranges merged into it; it
// is made with one annotation, so anns is not empty.
struct span {
  int64_t from = 0, to = 0;
  std::vector<Annotation> anns;
};

}  // namespace

zolva::Result<Result> Errors(const Context& ctx, Client& client, const Job& job, const Limits& limits) {
  reader r(client, job);
  if (job.Attempt < 1)
    return errorsFallback(ctx, r, limits,
                          "the check has no attempt record, so the control plane names no error lines in its log");
  wr::GetJobLogAnnotationsRequest request;
  request.set_name(job.WorkflowRun);
  request.set_job(job.Check);
  request.set_attempt(job.Attempt);
  auto got = client.GetJobLogAnnotations(ctx, request);
  if (!got.ok()) {
    auto status = FindRpcStatus(got.error());
    // Only a plane that lacks the call leads to the tail; other errors go back to the caller, so a
    // failed read is not mistaken for a log without errors.
    if (status && status->code == rpccode::kUnimplemented)
      return errorsFallback(ctx, r, limits, "this control plane names no error lines in logs");
    return WrapText(got.error(),
                    "reading the annotations of check " + gotext::Quote(job.Check) + ": " + got.error().Message());
  }
  std::vector<Annotation> anns;
  for (const wr::JobLogAnnotation& a : got->annotations()) {
    if (a.level() != "error" || a.offset() < limits.Offset || a.end_offset() < a.offset()) continue;
    anns.push_back({a.offset(), a.end_offset(), a.kind(), a.level(), a.parser(), a.message()});
  }
  // The merging below and NextOffset both need rising offsets; equal ones keep the order they came
  // in.
  std::stable_sort(anns.begin(), anns.end(),
                   [](const Annotation& a, const Annotation& b) { return a.Offset < b.Offset; });
  std::string indexNote;
  if (got->limited()) {
    indexNote = fmt::format(
        "the parser's index of the log is incomplete (a storage gap, its scan bound or its record budget; it read to "
        "byte {}), so error lines may be missing",
        got->scanned_offset());
  } else if (!got->ended()) {
    indexNote = fmt::format("the log is still being written; error lines past byte {} are not named yet",
                            got->scanned_offset());
  }
  const bool complete = got->ended() && !got->limited();
  if (anns.empty()) {
    std::string reason = "the log parser named no error lines";
    if (limits.Offset > 0) reason += fmt::format(" at or past byte {}", limits.Offset);
    ZOLVA_ASSIGN_OR_RETURN(Result result, errorsFallback(ctx, r, limits, reason));
    if (!complete) result.Summary.Truncated = true;
    if (!indexNote.empty()) result.Summary.Notes.push_back(indexNote);
    return result;
  }
  const size_t maxErrors = limits.Max > 0 ? static_cast<size_t>(limits.Max) : 10;
  const int64_t bytes = limits.MaxBytes > 0 ? limits.MaxBytes : kWindowBytes;
  std::vector<span> spans;
  for (size_t i = 0; i < anns.size() && i < maxErrors; ++i) {
    ZOLVA_ASSIGN_OR_RETURN(auto range, contextRange(ctx, r, limits.Context, anns[i].Offset, anns[i].EndOffset));
    // Ranges that touch merge too: 100–200 and 200–300 become 100–300. The larger end is kept
    // because a later error's range may end sooner.
    if (!spans.empty() && range.first <= spans.back().to) {
      spans.back().to = std::max(spans.back().to, range.second);
      spans.back().anns.push_back(anns[i]);
    } else {
      spans.push_back({range.first, range.second, {anns[i]}});
    }
  }
  Result result;
  result.Summary = summaryOf(job, "errors", "errors");
  for (const span& sp : spans) {
    ZOLVA_ASSIGN_OR_RETURN(reader::Range read, r.readRange(ctx, sp.from, sp.to));
    Excerpt e = excerptOf(job, "errors", linesOf(read.pieces), budget(bytes));
    e.Kind = sp.anns.front().Kind;
    e.Level = sp.anns.front().Level;
    e.Annotations = sp.anns;
    result.Excerpts.push_back(std::move(e));
  }
  const bool dropped = applyBudget(result.Excerpts, bytes).has_value();
  Summary& s = result.Summary;
  // Counts errors, not excerpts, since one excerpt can hold several.
  for (const Excerpt& e : result.Excerpts) s.Shown += static_cast<int64_t>(e.Annotations.size());
  const int64_t count = static_cast<int64_t>(anns.size());
  if (complete) {
    s.Total = count;
  } else {
    s.Truncated = true;
  }
  if (s.Shown < count) {
    s.Truncated = true;
    // Spans take the errors in order and the budget drops from the end, so Shown is also the index
    // of the first error left out: 12 errors with 10 shown read on from anns[10].
    const int64_t next = anns[static_cast<size_t>(s.Shown)].Offset;
    s.NextOffset = next;
    std::string note = fmt::format("showing {} of {} errors; the rest start at byte {}", s.Shown, count, next);
    if (dropped) note += fmt::format(" ({} bytes of excerpts is the budget)", bytes);
    s.Notes.push_back(std::move(note));
  }
  if (!indexNote.empty()) s.Notes.push_back(indexNote);
  finish(r, result);
  return result;
}

}  // namespace zolva::logview

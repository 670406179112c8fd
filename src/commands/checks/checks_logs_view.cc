// The bounded views of `checks logs`: which flag combinations make sense,
// the log a view names, and the printing of a view's excerpts and summary
// as text or as one JSON object per line.
#include <re2/re2.h>

#include "base/gotext.h"
#include "checks/logview/view.h"
#include "checks/runs/run_records.h"
#include "commands/checks/checks_logs_view.h"
#include "frame/json_value.h"

namespace zolva::commands::checks {

// Turns the flags of a log reading into one named view, refuses combinations that make no sense,
// runs the matching logview reader and prints what comes back. View picks the name by precedence,
// so two conflicting flags would quietly give the first match; validateChecksLogsView is what
// refuses them and has to run before readChecksLogView. The reader's Result then goes to
// printChecksLogView, which writes JSON objects through the two JSON builders or text through
// writeChecksLogView. An empty view name means no bounded view was asked for, and
// readChecksLogView has no branch for it.
std::string ChecksLogsOptions::View(const cli::Command& cmd) const {
  const cli::FlagSet& f = const_cast<cli::Command&>(cmd).LocalFlags();
  if (Errors) return "errors";
  if (f.Changed("grep")) return "grep";
  if (f.Changed("tail")) return "tail";
  if (f.Changed("offset") || f.Changed("limit-bytes")) return "window";
  return "";
}

// No flag is called "window", so messages about that view say --offset, even when only
// --limit-bytes was given.
std::string checksViewFlag(const std::string& view) { return view == "window" ? "offset" : view; }

Status validateChecksLogsView(const cli::Command& cmd, const std::string& check, const std::string& workflow,
                              const std::string& format, const ChecksLogsOptions& o) {
  (void)workflow;
  const cli::FlagSet& f = const_cast<cli::Command&>(cmd).LocalFlags();
  const bool grep = f.Changed("grep"), tail = f.Changed("tail"), offset = f.Changed("offset"),
             limit = f.Changed("limit-bytes");
  const std::string view = o.View(cmd);
  // Errors counts by its value, while grep and tail count by having been given at all, so --tail 0
  // still takes part. With --errors --tail 5 the sum is 2 and the pair is refused.
  if (int(o.Errors) + int(grep) + int(tail) > 1) return NewError("--errors, --grep and --tail are mutually exclusive");
  if (tail && (offset || limit)) return NewError("--tail reads the end of the log; it takes no --offset or --limit-bytes");
  // An --offset beside --errors or --grep passes: there it is the starting point of the search,
  // not the start of a byte window.
  if (limit && (view == "errors" || view == "grep"))
    return NewError("--limit-bytes reads a byte window; --errors and --grep take only --offset, where they start");
  if ((f.Changed("context") || f.Changed("max")) && view != "errors" && view != "grep")
    return NewError("--context and --max need --errors or --grep");
  // An explicit --offset 0 also selects the window view, because View asks whether the flag was
  // given and not what it holds. It therefore needs --check like the other views.
  if (!view.empty()) {
    if (o.Follow)
      return Errorf("--follow reads the whole log; it cannot be combined with --{}", checksViewFlag(view));
    if (check.empty()) return Errorf("--{} needs --check", checksViewFlag(view));
  } else if (format == "json") {
    return NewError("-o json needs one of --errors, --grep, --tail, --offset or --limit-bytes");
  }
  // Zero passes here because it is what the fields hold by default; the two checks that follow
  // refuse a zero only when the user typed it.
  if (o.Tail < 0 || o.Offset < 0 || o.LimitBytes < 0 || o.Context < 0 || o.Max < 0)
    return NewError("--tail, --offset, --limit-bytes, --context and --max must not be negative");
  if (tail && o.Tail == 0) return NewError("--tail must be at least one line");
  if (limit && o.LimitBytes == 0) return NewError("--limit-bytes must be at least one byte");
  if (view == "grep") {
    // Compiled here only to refuse a bad pattern early; readChecksLogView compiles it again for
    // the search. Quiet stops RE2 from logging the parse error itself, so the user sees it once,
    // in the returned status.
    re2::RE2 re(o.Grep, re2::RE2::Quiet);
    if (!re.ok()) return Errorf("--grep: {}", re.error());
  }
  return OkStatus();
}

logview::Job checksLogJob(const runs::WorkflowRunRecord& run, const runs::JobRecord& job, int32_t attempt) {
  logview::Job out;
  out.WorkflowRun = run.name;
  out.Workflow = run.workflow;
  out.Check = job.name;
  // Attempt 0 stands for "not chosen": with currentAttempt 3, an attempt of 0 reads 3 and an
  // attempt of 2 reads 2.
  out.Attempt = attempt != 0 ? attempt : job.currentAttempt;
  return out;
}

Result<logview::Result> readChecksLogView(const Context& ctx, logview::Client& client, const std::string& view,
                                          const logview::Job& job, const ChecksLogsOptions& o) {
  // Grep, Tail and Errors share these limits. Window takes its offset and byte count as direct
  // arguments instead, so a new field in Limits does not reach it.
  logview::Limits limits;
  limits.Context = o.Context;
  limits.Offset = o.Offset;
  limits.Max = o.Max;
  if (view == "grep") {
    re2::RE2 re(o.Grep, re2::RE2::Quiet);
    if (!re.ok()) return Errorf("--grep: {}", re.error());
    return logview::Grep(ctx, client, re, job, limits);
  }
  if (view == "tail") return logview::Tail(ctx, client, o.Tail, job, limits);
  if (view == "errors") return logview::Errors(ctx, client, job, limits);
  if (view == "window") return logview::Window(ctx, client, o.Offset, o.LimitBytes, job);
  // The empty name ends up here too, so a caller must handle the plain log before calling.
  return Errorf("unknown view {}", gotext::Quote(view));
}

namespace {

// Puts the same identifying keys on excerpts and on the summary, so a reader can match them up. An
// empty workflow or an attempt of 0 leaves its key out.
void jobFields(JSONValue& j, const std::string& run, const std::string& workflow, const std::string& check,
               int32_t attempt) {
  j["workflow_run"] = run;
  if (!workflow.empty()) j["workflow"] = workflow;
  j["check"] = check;
  if (attempt != 0) j["attempt"] = attempt;
}

}  // namespace

JSONValue checksExcerptJSON(const logview::Excerpt& e) {
  JSONValue j = JSONValue::Object({{"type", "excerpt"}});
  jobFields(j, e.WorkflowRun, e.Workflow, e.Check, e.Attempt);
  j["offset"] = e.Offset;
  j["end_offset"] = e.EndOffset;
  if (!e.LogDigest.empty()) j["log_digest"] = e.LogDigest;
  j["view"] = e.View;
  if (!e.Kind.empty()) j["kind"] = e.Kind;
  if (!e.Level.empty()) j["level"] = e.Level;
  if (!e.Annotations.empty()) {
    JSONValue list = JSONValue::Array();
    for (const auto& a : e.Annotations) {
      JSONValue one =
          JSONValue::Object({{"offset", a.Offset}, {"end_offset", a.EndOffset}, {"kind", a.Kind}, {"level", a.Level}});
      if (!a.Parser.empty()) one["parser"] = a.Parser;
      one["message"] = a.Message;
      list.push_back(std::move(one));
    }
    j["annotations"] = std::move(list);
  }
  j["text"] = e.Text;
  // Written only when true, unlike the summary, where "truncated" is present either way.
  if (e.Truncated) j["truncated"] = true;
  return j;
}

JSONValue checksSummaryJSON(const logview::Summary& s) {
  JSONValue j = JSONValue::Object({{"type", "summary"}, {"view", s.View}});
  jobFields(j, s.WorkflowRun, s.Workflow, s.Check, s.Attempt);
  if (!s.LogDigest.empty()) j["log_digest"] = s.LogDigest;
  j["unit"] = s.Unit;
  j["shown"] = s.Shown;
  // Tests whether a total is present, not its value: a known total of 0 is still written, and an
  // unknown one has no key.
  if (s.Total) j["total"] = *s.Total;
  j["truncated"] = s.Truncated;
  if (s.NextOffset) j["next_offset"] = *s.NextOffset;
  if (!s.Fallback.empty()) j["fallback"] = s.Fallback;
  if (!s.Notes.empty()) {
    JSONValue notes = JSONValue::Array();
    for (const std::string& n : s.Notes) notes.push_back(n);
    j["notes"] = std::move(notes);
  }
  if (!s.Gaps.empty()) {
    JSONValue list = JSONValue::Array();
    for (const auto& g : s.Gaps) {
      JSONValue one = JSONValue::Object({{"offset", g.Offset}, {"size", g.Size}});
      if (!g.Reason.empty()) one["reason"] = g.Reason;
      list.push_back(std::move(one));
    }
    j["gaps"] = std::move(list);
  }
  return j;
}

std::string checksExcerptLabel(const logview::Excerpt& e) {
  if (e.View == "grep") return ", match";
  if (e.View == "tail") return ", the log's last lines";
  // An excerpt with no annotation or one reads ", error"; with three it reads ", 3 errors".
  if (e.View == "errors") return e.Annotations.size() < 2 ? ", error" : fmt::format(", {} errors", e.Annotations.size());
  return "";
}

Status writeChecksLogView(const printable::Writer& out, guestOutput& guest, const logview::Result& result) {
  for (const logview::Excerpt& e : result.Excerpts) {
    // A grep excerpt over bytes 100 to 250 is headed "--- bytes 100-250, match ---".
    ZOLVA_RETURN_IF_ERROR(
        writeText(out, fmt::format("--- bytes {}-{}{} ---\n", e.Offset, e.EndOffset, checksExcerptLabel(e))));
    for (const auto& a : e.Annotations)
      ZOLVA_RETURN_IF_ERROR(writeText(out, fmt::format("{}: {}\n", guestCell(a.Level), guestCell(a.Message))));
    ZOLVA_RETURN_IF_ERROR(guest.Write(e.Text));
    // The log's text goes through guest while headers and notes go straight to out. Without this
    // flush, text still held in guest could land after the next header.
    ZOLVA_RETURN_IF_ERROR(guest.Flush());
    // Ends an unfinished last line so that the next header or note starts on a line of its own.
    // Empty text gets no extra line feed.
    if (!e.Text.empty() && e.Text.back() != '\n') ZOLVA_RETURN_IF_ERROR(writeText(out, "\n"));
    if (e.Truncated) ZOLVA_RETURN_IF_ERROR(writeText(out, fmt::format("(cut at byte {})\n", e.EndOffset)));
  }
  for (const auto& g : result.Summary.Gaps)
    ZOLVA_RETURN_IF_ERROR(writeText(out, fmt::format("note: the log's stored copy is missing {} bytes from byte {} ({})\n",
                                                     g.Size, g.Offset, guestCell(g.Reason))));
  for (const auto& n : result.Summary.Notes) ZOLVA_RETURN_IF_ERROR(writeText(out, "note: " + guestCell(n) + "\n"));
  if (result.Summary.NextOffset)
    ZOLVA_RETURN_IF_ERROR(writeText(out, fmt::format("continue with --offset {}\n", *result.Summary.NextOffset)));
  return OkStatus();
}

Status printChecksLogView(checksImpl& c, const logview::Result& result, bool raw) {
  if (c.json()) {
    // The summary follows the excerpts, so in a complete answer the object of type "summary" is
    // the last one. The raw argument has no effect on this road.
    for (const auto& e : result.Excerpts) ZOLVA_RETURN_IF_ERROR(c.PrintJSON(checksExcerptJSON(e)));
    return c.PrintJSON(checksSummaryJSON(result.Summary));
  }
  guestOutput guest = c.guest(raw);
  return writeChecksLogView(c.Out, guest, result);
}

std::string checksJSONText(const JSONValue& value) { return gotext::WebSafeJSON(value.Dump(-1)); }

}  // namespace zolva::commands::checks

// `checks failures [REF] [--check CHECK] [--budget BYTES] [--not-run]`: why
// a Run's checks failed, in one answer held to a byte budget. Failed checks
// are shown in full as long as they fit (their failure records' items
// quoted from the logs, eight at a time), then as one line each, then only
// counted and named. Every candidate is measured on the exact bytes it
// would print, as text or as JSON.
#include <algorithm>
#include <cctype>
#include <sstream>

#include "base/gorune.h"
#include "base/gotext.h"
#include "base/gotext_print.h"
#include "base/taskgroup.h"
#include "base/shell_word.h"
#include "checks/logview/quote.h"
#include "checks/logview/saturate.h"
#include "checks/resolve/lookup.h"
#include "checks/runs/run_records.h"
#include "commands/checks/checks_logs_view.h"
#include "commands/reserved/reserved.h"
#include "frame/json_value.h"
#include "frame/output.h"

namespace zolva::commands::checks {

namespace {

// Upper limit on one check's share, so that the first failed check does not take the whole budget.
// It does not apply when --check names a single check.
constexpr int kCheckBudget = 4096;
// Smallest useful quote. It sets how many items a check may quote (4096 / 256 = 16), is the floor
// below which fit does not cut, and is the least room full wants beyond the frame.
constexpr int kQuoteUnit = 256;
// Taken off on top of each quote's share of the excess. It makes up for the division rounding down
// and for a command or number that grows after the cut.
constexpr int kCutSlack = 16;
// Bounds the measuring and cutting in fit; a check that still does not fit falls back to one line.
constexpr int kFitRounds = 4;
constexpr int kQuoteTasks = 8;
constexpr int kTailLines = 50;
constexpr size_t kCommandBytes = 200;
// Fixed part of what omitSize charges in JSON; the digits of the count are added, so 12 checks
// left out cost 37 + 2 = 39 bytes before any name.
constexpr int kOmitJSONBytes = 37;
// Longest "workflow/check" text, in bytes, that checksNotRun suggests in a label; a longer one is
// replaced by the check's part alone.
constexpr size_t kLabelBytes = 43;

struct checksQuoteProcess {
  std::string Program;
  int32_t ExitCode = 0, Signal = 0;
  bool Forked = false;
};

// One quoted item of a failure record. Process comes from the record before the log is read; Text,
// Test, the ranges and the digest come from the log. If reading fails, Error and More are set and
// Text stays empty.
struct checksQuote {
  std::optional<checksQuoteProcess> Process;
  std::optional<logview::GoTest> Test;
  std::string Text;
  logview::Ranges LogRanges;
  std::string LogDigest;
  // Optional so that a known zero differs from "not known": zero is written to the JSON, an unset
  // value is not.
  std::optional<int64_t> OmittedBytes, NotRetainedBytes;
  // A command line for the user. After a good read it fetches the output before the quote and is
  // empty if there is none; after a failed read it fetches the log's tail.
  std::string More, Error;
};

struct checksFailureStep {
  int32_t Index = 0;
  std::string ID, Name, Outcome;
  int32_t ExitCode = 0;
  std::string Command;
  // Length of the whole command, while Command may hold just its first 200 bytes. A difference
  // between the two is what marks it as clipped.
  int CommandBytes = 0;
  std::string WorkingDirectory;
};

// Serves both the full form and the one-line form. Summary marks the latter, which has at most one
// quote and no step.
struct checksFailedCheck {
  std::string WorkflowRun, Workflow, Check;
  int32_t Attempt = 0;
  std::string Outcome;
  int32_t ExitCode = 0;
  bool Advisory = false;
  std::string Error;
  std::optional<checksFailureStep> Step;
  std::string Note;
  std::vector<checksQuote> Quotes;
  int OmittedItems = 0;
  // Set when the failed step has no failure record. render then prints this command and stops, so
  // it excludes quotes.
  std::string More;
  bool Summary = false;
};

struct checksNotRunCheck {
  std::string Workflow, Check, State, Reason;
  bool Advisory = false;
};

// The answer under construction. The layout fills the failed and omitted checks and the byte
// accounting, Failures the rest. OmittedChecks may name fewer checks than OmittedCount counts,
// because names are added just while they fit.
struct checksFailuresResult {
  std::string Target, Phase, Outcome;
  int Passed = 0, Failed = 0, NotRun = 0, Running = 0;
  std::vector<checksFailedCheck> FailedChecks;
  std::vector<checksNotRunCheck> NotRunChecks;
  std::vector<std::string> OmittedChecks;
  int OmittedCount = 0;
  int BudgetBytes = 0, UsedBytes = 0;
  bool Truncated = false;
};

// Empty and zero members are left out, "text" is not. The layout measures with this same function,
// so a key added here is counted against the budget without further work.
JSONValue toJSON(const checksQuote& q) {
  JSONValue j = JSONValue::Object();
  if (q.Process) {
    JSONValue p = JSONValue::Object({{"program", q.Process->Program}, {"exit_code", q.Process->ExitCode}});
    if (q.Process->Signal != 0) p["signal"] = q.Process->Signal;
    if (q.Process->Forked) p["forked"] = true;
    p["provenance"] = "guest-attested";
    j["process"] = std::move(p);
  }
  if (q.Test) {
    JSONValue t = JSONValue::Object({{"package", q.Test->Package}});
    if (!q.Test->Test.empty()) t["test"] = q.Test->Test;
    j["test"] = std::move(t);
  }
  j["text"] = q.Text;
  if (!q.LogRanges.empty()) {
    JSONValue r = JSONValue::Array();
    for (const auto& [from, to] : q.LogRanges) r.push_back(JSONValue::Array({from, to}));
    j["log_ranges"] = std::move(r);
  }
  if (!q.LogDigest.empty()) j["log_digest"] = q.LogDigest;
  if (q.OmittedBytes) j["omitted_bytes"] = *q.OmittedBytes;
  if (q.NotRetainedBytes) j["not_retained_bytes"] = *q.NotRetainedBytes;
  if (!q.More.empty()) j["more"] = q.More;
  if (!q.Error.empty()) j["error"] = q.Error;
  return j;
}

JSONValue toJSON(const checksFailedCheck& c) {
  JSONValue j = JSONValue::Object();
  if (!c.WorkflowRun.empty()) j["workflow_run"] = c.WorkflowRun;
  if (!c.Workflow.empty()) j["workflow"] = c.Workflow;
  j["check"] = c.Check;
  if (c.Attempt != 0) j["attempt"] = c.Attempt;
  j["outcome"] = c.Outcome;
  if (c.ExitCode != 0) j["exit_code"] = c.ExitCode;
  if (c.Advisory) j["advisory"] = true;
  if (!c.Error.empty()) j["error"] = c.Error;
  if (c.Step) {
    const checksFailureStep& s = *c.Step;
    JSONValue step = JSONValue::Object({{"index", s.Index}});
    if (!s.ID.empty()) step["id"] = s.ID;
    step["name"] = s.Name;
    // Name and outcome are written even when empty, while an exit code of 0 is left out and so
    // reads the same as none recorded.
    step["outcome"] = s.Outcome;
    if (s.ExitCode != 0) step["exit_code"] = s.ExitCode;
    if (!s.Command.empty()) step["command"] = s.Command;
    if (s.CommandBytes != 0) step["command_bytes"] = s.CommandBytes;
    if (!s.WorkingDirectory.empty()) step["working_directory"] = s.WorkingDirectory;
    j["step"] = std::move(step);
  }
  if (!c.Note.empty()) j["note"] = c.Note;
  if (!c.Quotes.empty()) {
    JSONValue q = JSONValue::Array();
    for (const auto& one : c.Quotes) q.push_back(toJSON(one));
    j["quotes"] = std::move(q);
  }
  if (c.OmittedItems != 0) j["omitted_items"] = c.OmittedItems;
  if (!c.More.empty()) j["more"] = c.More;
  if (c.Summary) j["summary"] = true;
  return j;
}

JSONValue toJSON(const checksFailuresResult& r) {
  JSONValue j = JSONValue::Object({{"target", r.Target}, {"phase", r.Phase}});
  if (!r.Outcome.empty()) j["outcome"] = r.Outcome;
  j["counts"] =
      JSONValue::Object({{"passed", r.Passed}, {"failed", r.Failed}, {"not_run", r.NotRun}, {"running", r.Running}});
  // "failed" is present even when empty, so a consumer can iterate over it without testing for it;
  // "not_run" and "omitted_checks" appear just when they have entries.
  j["failed"] = JSONValue::Array();
  for (const auto& c : r.FailedChecks) j["failed"].push_back(toJSON(c));
  if (!r.NotRunChecks.empty()) {
    JSONValue list = JSONValue::Array();
    for (const auto& n : r.NotRunChecks) {
      JSONValue one = JSONValue::Object();
      if (!n.Workflow.empty()) one["workflow"] = n.Workflow;
      if (!n.Check.empty()) one["check"] = n.Check;
      one["state"] = n.State;
      if (!n.Reason.empty()) one["reason"] = n.Reason;
      if (n.Advisory) one["advisory"] = true;
      list.push_back(std::move(one));
    }
    j["not_run"] = std::move(list);
  }
  if (!r.OmittedChecks.empty()) j["omitted_checks"] = r.OmittedChecks;
  if (r.OmittedCount != 0) j["omitted_count"] = r.OmittedCount;
  j["budget_bytes"] = r.BudgetBytes;
  j["used_bytes"] = r.UsedBytes;
  j["truncated"] = r.Truncated;
  return j;
}

// Measures the serialised text, so the escaping of guest text counts towards the budget.
int jsonSize(const JSONValue& j) { return static_cast<int>(checksJSONText(j).size()); }

}  // namespace

// Exposed for the tests of the family's cells.
std::string checksShellArg(std::string_view text) {
  // ASCII letters, digits and the listed marks need no quoting. An empty argument must be quoted
  // or it would vanish from the command line. "acme/app" stays as it is, "acme/app#123" is quoted
  // because of the '#'. The cast keeps isalnum defined for bytes above 127.
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("._/:=@%+-").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(text);
  return shellword::Quote(text);
}

// Makes one argument readable inside a shown command. Invalid UTF-8, spaces, quotes, backslashes
// and unprintable characters cause Go-style quoting; a word like $HOME stays bare, so the result
// is for reading and not for pasting into a shell.
std::string checksShellWord(std::string_view word) {
  bool plain = !word.empty();
  for (std::string_view rest = word; plain && !rest.empty();) {
    gorune::Decoded d = gorune::DecodeRune(rest);
    const uint32_t r = d.rune;
    plain = d.valid && !gorune::IsSpaceRune(static_cast<int32_t>(r)) && r != '"' && r != '\'' && r != '\\' &&
            gotext::IsPrint(static_cast<int32_t>(r));
    // Advances by at least one byte, so a decode of width 0 cannot loop for ever.
    rest.remove_prefix(d.width == 0 ? 1 : d.width);
  }
  return plain ? std::string(word) : gotext::Quote(word);
}

std::string checksCommand(const std::vector<std::string>& argv) {
  std::vector<std::string> words;
  for (const std::string& a : argv) words.push_back(checksShellWord(a));
  return gotext::Join(words, " ");
}

std::string checksByteCount(int64_t n) {
  // The smallest int64 has no positive counterpart, so one is added before negating and put back
  // in unsigned arithmetic.
  const unsigned long long magnitude =
      n < 0 ? static_cast<unsigned long long>(-(n + 1)) + 1 : static_cast<unsigned long long>(n);
  const std::string digits = std::to_string(magnitude);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in front of a digit when a multiple of three digits remains. For 1234567 that
    // is at i = 1 with six left and at i = 4 with three left, giving "1,234,567 B".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return (n < 0 ? "-" : "") + out + " B";
}

namespace {

// Keeps copies of both records, so pointers into job stay valid for as long as the target lives.
struct checksFailureTarget {
  runs::WorkflowRunRecord wr;
  runs::JobRecord job;
};

// failure points into the job given to checksFailedStep, which must outlive this value; it is null
// when no failed step has a record.
struct FailedStep {
  std::optional<checksFailureStep> step;
  const runs::StepFailureRecord* failure = nullptr;
};

// Picks the step to explain: the first failed or errored one that has a failure record, else the
// first failed or errored one. If step 1 failed without a record and step 3 errored with one, step
// 3 is shown.
FailedStep checksFailedStep(const runs::JobRecord& job) {
  FailedStep first, found;
  bool haveFirst = false;
  for (int i = 0; i < static_cast<int>(job.steps.size()); ++i) {
    const runs::StepRecord& s = job.steps[i];
    if (s.phase != runs::kPhaseDone || (s.outcome != runs::kOutcomeFailed && s.outcome != runs::kOutcomeErrored))
      continue;
    checksFailureStep rec;
    // A position of 0 is taken as unset, and the index in the list is used instead.
    rec.Index = s.position != 0 ? s.position : i;
    rec.ID = s.id;
    rec.Name = s.name;
    rec.Outcome = checksOutcomeName(s.outcome);
    rec.ExitCode = s.exitCode;
    const std::string command = checksCommand(s.argv);
    rec.CommandBytes = static_cast<int>(command.size());
    // Clips to 200 bytes and then steps back to the start of a UTF-8 character. The test against
    // the command's size keeps the loop from reading past the end and leaves a short command
    // whole.
    size_t cut = std::min(command.size(), kCommandBytes);
    while (cut > 0 && cut < command.size() && (static_cast<unsigned char>(command[cut]) & 0xC0) == 0x80) --cut;
    rec.Command = command.substr(0, cut);
    rec.WorkingDirectory = s.workingDirectory;
    if (s.failure) return {rec, &*s.failure};
    if (!haveFirst) {
      first = {rec, nullptr};
      haveFirst = true;
    }
  }
  return first;
}

class checksFailuresImpl : public checksImpl {
 public:
  int budget = 8192;
  bool notRun = false;

  Status Failures(const Context& ctx, const std::string& check, const std::string& workflow, bool raw,
                  const checksRef& ref);
};

// Spends the byte budget check by check. The caller sets the public switches first, then calls lay
// once. In text mode the answer gathers in text; in JSON mode just res_ is filled and the caller
// prints it. Both references must outlive the layout.
class checksFailuresLayout {
 public:
  checksFailuresLayout(checksFailuresImpl& c, checksFailuresResult& res) : c_(c), res_(res) {}
  bool asJSON = false, raw = false, one = false;
  int notRunCount = 0;
  std::string text;

  Status lay(const Context& ctx, const std::vector<checksFailureTarget>& targets);

 private:
  int header();
  int size(const checksFailedCheck& rec);
  void add(int size, checksFailedCheck rec);
  std::pair<int, bool> fit(checksFailedCheck& rec, std::vector<std::optional<logview::Quoted>>& quotes, int room);
  int omitSize(int n);
  std::string omitLine(int n, const std::vector<std::string>& names);
  void omit(const std::vector<checksFailureTarget>& rest);
  bool full(const Context& ctx, const checksFailureTarget& t, int perCheck, int room, checksFailedCheck& rec,
            std::vector<std::optional<logview::Quoted>>& quotes);
  void setQuote(checksFailedCheck& rec, size_t i, const logview::Quoted& q);
  checksFailedCheck summary(const Context& ctx, const checksFailureTarget& t);
  std::string logsCommand(const std::string& suffix, const checksFailedCheck& rec);
  void render(std::string& out, const checksFailedCheck& rec);

  checksFailuresImpl& c_;
  checksFailuresResult& res_;
  // Bytes charged so far, starting with the header. Room for a check is worked out from it, so
  // whatever lay adds has to be charged here as well.
  int used_ = 0;
};

checksFailedCheck checksFailureBase(const runs::WorkflowRunRecord& run, const runs::JobRecord& job) {
  checksFailedCheck rec;
  rec.WorkflowRun = run.name;
  rec.Workflow = run.workflow;
  rec.Check = job.name;
  // Taken from the same checksLogJob call that the quotes use, so the attempt shown and the one in
  // the suggested commands match the log that is read.
  rec.Attempt = checksLogJob(run, job, 0).Attempt;
  rec.Outcome = checksOutcomeName(job.outcome);
  rec.ExitCode = job.exitCode;
  rec.Advisory = job.advisory;
  if (job.error) rec.Error = job.error->message;
  return rec;
}

// Gives, for example, "failed (exit 2) (advisory)"; an exit code of 0 is not shown.
std::string statusText(const checksFailedCheck& rec) {
  std::string s = gotext::ToLower(rec.Outcome);
  if (rec.ExitCode != 0) s += fmt::format(" (exit {})", rec.ExitCode);
  if (rec.Advisory) s += " (advisory)";
  return s;
}

// Returns the cost of everything outside the failed checks. It must run before a check is added,
// as text mode returns the length of the whole text and JSON mode measures the result with its
// list still empty.
int checksFailuresLayout::header() {
  if (asJSON) {
    checksFailuresResult probe = res_;
    // used_bytes is not known yet, so the probe holds the budget itself, which has at least as
    // many digits as any total within it.
    probe.UsedBytes = res_.BudgetBytes;
    probe.Truncated = true;
    return jsonSize(toJSON(probe)) + 1;
  }
  text += fmt::format("{}: {}\n", res_.Target.find("/workflowRuns/") != std::string::npos ? "WorkflowRun" : "Run",
                      guestCell(res_.Target));
  text += fmt::format("Status: {}; {} failed, {} passed, {} did not run",
                      checksStatusWord(res_.Phase, res_.Outcome, false), res_.Failed, res_.Passed, res_.NotRun);
  if (res_.Running > 0) text += fmt::format(", {} not finished", res_.Running);
  // The count includes queued and running checks, which --not-run lists too. The hint is dropped
  // when the flag is already given.
  if (notRunCount > 0 && !c_.notRun) text += " (list them with --not-run)";
  text += "\n";
  return static_cast<int>(text.size());
}

// In text mode the check is rendered to a scratch string by the function that later prints it, so
// measured and printed length agree. In JSON one byte is added for the comma between elements.
int checksFailuresLayout::size(const checksFailedCheck& rec) {
  if (asJSON) return jsonSize(toJSON(rec)) + 1;
  std::string scratch;
  render(scratch, rec);
  return static_cast<int>(scratch.size());
}

// The size must have been measured on this very record after its last change, because it is
// charged without measuring again.
void checksFailuresLayout::add(int size, checksFailedCheck rec) {
  used_ += size;
  if (!asJSON) render(text, rec);
  res_.FailedChecks.push_back(std::move(rec));
}

// Least cost of saying that n checks were left out, without names. lay holds this back before each
// check that has others after it.
int checksFailuresLayout::omitSize(int n) {
  if (asJSON) return kOmitJSONBytes + static_cast<int>(std::to_string(n).size());
  return static_cast<int>(omitLine(n, {}).size());
}

std::string checksFailuresLayout::omitLine(int n, const std::vector<std::string>& names) {
  std::string line = fmt::format("\n{} more failed checks left out to fit --budget {}", n, res_.BudgetBytes);
  if (!names.empty()) {
    line += ": " + gotext::Join(names, ", ");
    // The ellipsis shows that the names are incomplete: with n = 5 and two names the list ends in
    // ", …", with five it does not.
    if (static_cast<int>(names.size()) < n) line += ", …";
  }
  return line + " (read one with --check NAME)\n";
}

// Ends the answer by counting the remaining checks and naming as many as fit. The count alone fits
// because lay kept omitSize free for it. Naming stops at the first name that is too long, so the
// names are an unbroken run from the front.
void checksFailuresLayout::omit(const std::vector<checksFailureTarget>& rest) {
  res_.Truncated = true;
  res_.OmittedCount = static_cast<int>(rest.size());
  const int space = res_.BudgetBytes - used_;
  std::vector<std::string> names;
  if (asJSON) {
    int taken = omitSize(res_.OmittedCount);
    for (const auto& t : rest) {
      const std::string name = t.wr.workflow.empty() ? t.job.name : t.wr.workflow + "/" + t.job.name;
      // The quoted and escaped name plus one byte for the comma.
      const int cost = jsonSize(JSONValue(name)) + 1;
      if (taken + cost > space) break;
      names.push_back(name);
      taken += cost;
    }
    res_.OmittedChecks = names;
    used_ += taken;
    return;
  }
  for (const auto& t : rest) {
    std::string name = t.wr.workflow.empty() ? guestCell(t.job.name)
                                             : guestCell(t.wr.workflow) + "/" + guestCell(t.job.name);
    names.push_back(name);
    // The whole line is built again for each name, because the ", …" at its end goes away once the
    // last name is in, so costs cannot simply be summed.
    if (static_cast<int>(omitLine(res_.OmittedCount, names).size()) > space) {
      names.pop_back();
      break;
    }
  }
  res_.OmittedChecks = names;
  const std::string line = omitLine(res_.OmittedCount, names);
  text += line;
  used_ += static_cast<int>(line.size());
}

// Builds the command from the unaltered names, quoted for the shell where needed; render turns it
// into a cell for text output. Attempt 0 adds no flag.
std::string checksFailuresLayout::logsCommand(const std::string& suffix, const checksFailedCheck& rec) {
  std::string cmd = "zolva checks logs " + checksShellArg(res_.Target) + " --check " + checksShellArg(rec.Check);
  if (!rec.Workflow.empty()) cmd += " --workflow " + checksShellArg(rec.Workflow);
  if (rec.Attempt > 0) cmd += fmt::format(" --attempt {}", rec.Attempt);
  return cmd + suffix;
}

// Copies what a cut can change, so it runs after the first read and again after each cut. The
// command in More starts from the new offset; Process, Test and the digest stay as they are.
void checksFailuresLayout::setQuote(checksFailedCheck& rec, size_t i, const logview::Quoted& q) {
  checksQuote& e = rec.Quotes[i];
  e.Text = q.Text;
  e.LogRanges = q.Ranges_;
  e.OmittedBytes = q.OmittedBytes;
  e.NotRetainedBytes = q.NotRetainedBytes;
  e.More = q.More ? logsCommand(fmt::format(" --offset {} --limit-bytes {}", q.More->first, q.More->second), rec) : "";
}

// Fills rec with the long form and quotes with the log text behind it, which fit can still
// shorten. It returns false just when the room cannot hold the frame and one quote unit; whether
// the finished record fits is decided in fit.
bool checksFailuresLayout::full(const Context& ctx, const checksFailureTarget& t, int perCheck, int room,
                                checksFailedCheck& rec, std::vector<std::optional<logview::Quoted>>& quotes) {
  rec = checksFailureBase(t.wr, t.job);
  FailedStep failed = checksFailedStep(t.job);
  rec.Step = failed.step;
  const std::string tail = fmt::format(" --tail {}", kTailLines);
  // Without a failure record there is nothing to quote, so the check gets a command that reads the
  // last 50 lines, and no log is read.
  if (failed.failure == nullptr) {
    rec.More = logsCommand(tail, rec);
    return true;
  }
  const runs::StepFailureRecord& record = *failed.failure;
  rec.Note = record.reason;
  const int c = static_cast<int>(record.items.size());
  // One quote per 256 bytes of share, at least one if there are items. With 20 items and a share
  // of 4096 that is min(20, 16) = 16, so 4 items plus those the record itself omitted count as
  // left out. A share of 100 still gives one.
  const int n = c == 0 ? 0 : std::max(1, std::min(c, perCheck / kQuoteUnit));
  rec.OmittedItems = c + record.omitted - n;
  rec.Quotes.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Takes the last n items in their own order: for c = 20 and n = 16 these are items 4 to 19.
    const runs::FailureItemRecord& item = record.items[c - n + i];
    if (item.process)
      rec.Quotes[static_cast<size_t>(i)].Process =
          checksQuoteProcess{item.process->program, item.process->exitCode, item.process->signal, item.process->forked};
  }
  // Measured with the process lines but before any text, to avoid reading logs for a check that
  // cannot be shown in full anyway.
  if (n > 0 && room < size(rec) + kQuoteUnit) return false;
  const std::string more = logsCommand(tail, rec);
  const logview::Job job = checksLogJob(t.wr, t.job, 0);
  // Sized before the tasks start. Each task writes just its own slots in quotes and rec.Quotes, so
  // neither vector may grow while they run.
  quotes.assign(static_cast<size_t>(n), std::nullopt);
  {
    TaskGroup group(ctx, kQuoteTasks);
    for (int i = 0; i < n; ++i) {
      // The index is captured by value because the loop variable moves on. A failed read is stored
      // in its quote and the task still reports success, so one unreadable item does not take the
      // others down.
      group.Go([&, i](const Context& taskCtx) -> Error {
        auto q = logview::Quote(taskCtx, *c_.runs, record.items[c - n + i], perCheck / n, job);
        if (q.ok()) {
          quotes[static_cast<size_t>(i)] = std::move(*q);
        } else {
          rec.Quotes[static_cast<size_t>(i)].Error = q.error().Message();
          rec.Quotes[static_cast<size_t>(i)].More = more;
        }
        return Error();
      });
    }
    (void)group.Wait();
  }
  // Runs after the wait, on one thread. Items that failed have no quote here and keep the error
  // their task stored.
  for (size_t i = 0; i < quotes.size(); ++i) {
    if (!quotes[i]) continue;
    rec.Quotes[i].Test = quotes[i]->Test;
    rec.Quotes[i].LogDigest = quotes[i]->LogDigest;
    setQuote(rec, i, *quotes[i]);
  }
  return true;
}

// Shortens the quotes until the record fits. Each round measures, then spreads the excess over the
// quotes longer than 256 bytes. With size 5000, room 4500 and two long quotes each loses 500 / 2 +
// 16 = 266 bytes.
std::pair<int, bool> checksFailuresLayout::fit(checksFailedCheck& rec,
                                               std::vector<std::optional<logview::Quoted>>& quotes, int room) {
  for (int round = 0; round < kFitRounds; ++round) {
    const int s = size(rec);
    if (s <= room) return {s, true};
    std::vector<size_t> longOnes;
    for (size_t i = 0; i < quotes.size(); ++i)
      if (quotes[i] && quotes[i]->Text.size() > static_cast<size_t>(kQuoteUnit)) longOnes.push_back(i);
    // Every quote is at the floor or failed to load, so cutting cannot help and the caller turns
    // to the one-line form.
    if (longOnes.empty()) return {s, false};
    const int cut = (s - room) / static_cast<int>(longOnes.size());
    for (size_t i : longOnes) {
      logview::Quoted& q = *quotes[i];
      // A quote close to the floor gives up less than its share: 400 bytes less 266 stops at 256.
      // The next round spreads what is still missing.
      q.Cut(std::max(static_cast<int>(q.Text.size()) - cut - kCutSlack, kQuoteUnit));
      setQuote(rec, i, q);
    }
  }
  // The size returned here has no meaning; the caller measures the summary that takes its place.
  return {0, false};
}

// Builds the one-line form, quoting the last line of the record's last item. An empty line adds no
// quote, and render then shows the check's own error if there is one. The size is not tested here,
// so lay has to measure the result.
checksFailedCheck checksFailuresLayout::summary(const Context& ctx, const checksFailureTarget& t) {
  checksFailedCheck rec = checksFailureBase(t.wr, t.job);
  // An empty name is left out of the JSON, which makes the short form shorter.
  rec.WorkflowRun.clear();
  rec.Summary = true;
  FailedStep failed = checksFailedStep(t.job);
  if (failed.failure == nullptr || failed.failure->items.empty()) return rec;
  const runs::FailureItemRecord& last = failed.failure->items.back();
  auto got = logview::LastLine(ctx, *c_.runs, &last, checksLogJob(t.wr, t.job, 0));
  if (!got.ok()) {
    checksQuote q;
    q.Error = got.error().Message();
    rec.Quotes.push_back(std::move(q));
  } else if (!got->Text.empty()) {
    checksQuote q;
    q.Text = got->Text;
    q.LogRanges = got->Ranges_;
    q.LogDigest = got->LogDigest;
    rec.Quotes.push_back(std::move(q));
  }
  return rec;
}

void checksFailuresLayout::render(std::string& out, const checksFailedCheck& rec) {
  std::ostringstream w;
  // Quoted log text goes through this writer, the rest straight to w. It must be flushed before
  // the next put, or lines could come out in the wrong order. The raw switch reaches just this
  // writer; names, notes and errors are made cells in any case.
  guestOutput guest(w, raw);
  auto put = [&](const std::string& s) { w << s; };
  const std::string selector = describeSelector(rec.Check, rec.Workflow);
  if (rec.Summary) {
    put(fmt::format("\ncheck {}: {}", selector, statusText(rec)));
    if (!rec.Quotes.empty()) {
      const checksQuote& q = rec.Quotes.front();
      if (!q.Error.empty()) {
        put(fmt::format(": ({})", guestCell(q.Error)));
      } else {
        put(": > ");
        std::string line = q.Text;
        // Keeps the summary on one line even if the quoted text holds a line break.
        for (char& ch : line)
          if (ch == '\n') ch = ' ';
        (void)guest.Write(line);
        (void)guest.Flush();
      }
    } else if (!rec.Error.empty()) {
      put(": " + guestCell(rec.Error));
    }
    put("\n");
    out += w.str();
    return;
  }
  put(fmt::format("\n=== check {}: {}{} ===\n", selector, statusText(rec),
                  rec.Attempt > 0 ? fmt::format(", attempt {}", rec.Attempt) : ""));
  if (!rec.Error.empty()) put("error: " + guestCell(rec.Error) + "\n");
  if (rec.Step) {
    const checksFailureStep& s = *rec.Step;
    std::string outcome = gotext::ToLower(s.Outcome);
    if (s.ExitCode != 0) outcome += fmt::format(" (exit {})", s.ExitCode);
    put(fmt::format("step {} {}: {}\n", s.Index, gotext::Quote(guestCell(s.Name)), outcome));
    if (!s.Command.empty()) {
      std::string clipped;
      if (static_cast<int>(s.Command.size()) < s.CommandBytes)
        clipped = "… (" + checksByteCount(s.CommandBytes) + ", clipped)";
      put("  command: " + guestCell(s.Command) + clipped + "\n");
    }
    if (!s.WorkingDirectory.empty()) put("  working directory: " + guestCell(s.WorkingDirectory) + "\n");
  }
  if (!rec.More.empty()) {
    put("  log: no failure record; read its end with: " + guestCell(rec.More) + "\n");
    out += w.str();
    return;
  }
  // True when the quotes are all plain step output without error. The note then goes into the
  // heading of the quote and is not printed on a line of its own as well. Without quotes it is
  // false, so the note is still shown.
  bool plain = !rec.Quotes.empty();
  for (const auto& q : rec.Quotes) plain = plain && !q.Process && !q.Test && q.Error.empty();
  if (!rec.Note.empty() && !plain) put("  note: " + guestCell(rec.Note) + "\n");
  if (rec.Quotes.empty() && !rec.Note.empty()) put("  (nothing to quote)\n");
  for (const checksQuote& q : rec.Quotes) {
    if (!q.Error.empty()) {
      put("  quote: " + guestCell(q.Error) + "; read the log with: " + guestCell(q.More) + "\n");
      continue;
    }
    // Adds up the ranges, while the span below runs from the first start to the last end. Ranges
    // 100-200 and 300-450 give 250 B shown and "log bytes 100-450". The sum saturates instead of
    // overflowing.
    int64_t shown = 0;
    for (const auto& [from, to] : q.LogRanges) shown = logview::addSat(shown, to - from);
    const std::string span = q.LogRanges.empty()
                                 ? ""
                                 : fmt::format(", log bytes {}-{}", q.LogRanges.front().first, q.LogRanges.back().second);
    if (q.Process) {
      const std::string name = (q.Process->Forked ? "a fork of " : "") + guestCell(q.Process->Program);
      const std::string how = q.Process->Signal != 0 ? fmt::format("killed by signal {}", q.Process->Signal)
                                                      : fmt::format("exit {}", q.Process->ExitCode);
      put(fmt::format("  process {}: {} (guest-attested; the last {} of its output{})\n", name, how,
                      checksByteCount(shown), span));
    } else if (q.Test) {
      put(fmt::format("  test {} {} (go test events; the last {} of its output{})\n", guestCell(q.Test->Package),
                      guestCell(q.Test->Test), checksByteCount(shown), span));
    } else {
      std::string what = rec.Note.empty() ? "" : rec.Note + "; ";
      what += "showing the end of the step's output";
      put(fmt::format("  {} (the last {}{})\n", guestCell(what), checksByteCount(shown), span));
    }
    std::string body = q.Text;
    // One final newline is dropped, as it would otherwise print an empty "> " line after the text.
    if (!body.empty() && body.back() == '\n') body.pop_back();
    std::string_view rest = body;
    // Marks each line of the text. On the last line find returns npos, substr then takes all that
    // is left and the loop ends. An empty text still prints one "> " line.
    for (;;) {
      const size_t lf = rest.find('\n');
      (void)guest.Write("  > ");
      (void)guest.Write(rest.substr(0, lf));
      (void)guest.Write("\n");
      if (lf == std::string_view::npos) break;
      rest.remove_prefix(lf + 1);
    }
    (void)guest.Flush();
    if (!q.More.empty()) put("  earlier: " + guestCell(q.More) + "\n");
  }
  if (rec.OmittedItems > 0)
    put(fmt::format("  ({} more the record names are left out; raise --budget, or use --check)\n", rec.OmittedItems));
  out += w.str();
}

// For each failed check, in order, tries the full form, then the summary, and otherwise hands this
// check and those after it to omit. A check after a summarised one is tried in full again, since
// it may be smaller.
Status checksFailuresLayout::lay(const Context& ctx, const std::vector<checksFailureTarget>& targets) {
  used_ = header();
  const int count = static_cast<int>(targets.size());
  // Guarantees that the worst case, naming no check at all, fits. A budget that cannot hold even
  // this is refused before any log is read.
  if (count > 0 && res_.BudgetBytes < used_ + omitSize(count))
    return zolva::Errorf("--budget {} cannot hold this answer: its header and the count of its failed checks take {} bytes",
                  res_.BudgetBytes, used_ + omitSize(count));
  for (int i = 0; i < count; ++i) {
    int room = res_.BudgetBytes - used_;
    // Keeps back the line that would report the later checks as left out. With budget 8192, a text
    // header of 200 bytes and three failed checks, that line takes 81 bytes for the remaining two,
    // leaving 7911; the share is then capped at 4096.
    if (i + 1 < count) room -= omitSize(count - i - 1);
    const int perCheck = one ? room : std::min(room, kCheckBudget);
    checksFailedCheck rec;
    std::vector<std::optional<logview::Quoted>> quotes;
    bool ok = full(ctx, targets[static_cast<size_t>(i)], perCheck, room, rec, quotes);
    int sz = 0;
    if (ok) std::tie(sz, ok) = fit(rec, quotes, room);
    if (ok) {
      // A check shown in full still makes the answer truncated if items of its record are missing.
      if (rec.OmittedItems > 0) res_.Truncated = true;
      add(sz, std::move(rec));
      continue;
    }
    rec = summary(ctx, targets[static_cast<size_t>(i)]);
    sz = size(rec);
    if (sz > room) {
      // Later checks are not tried even if one might be shorter, so what is shown stays a run of
      // checks from the front.
      omit(std::vector<checksFailureTarget>(targets.begin() + i, targets.end()));
      break;
    }
    add(sz, std::move(rec));
    res_.Truncated = true;
  }
  if (count == 0 && !asJSON) text += "\nNo check failed.\n";
  res_.UsedBytes = used_;
  return OkStatus();
}

// Classifies a check and words why it did not run. The second value is "passed" or "failed", for
// which the entry stays without a state, or else equals the entry's state; classify in Failures
// tests for these words.
std::pair<checksNotRunCheck, std::string> checksNotRun(const runs::WorkflowRunRecord& run, const runs::JobRecord& job) {
  checksNotRunCheck e{run.workflow, job.name, "", "", job.advisory};
  // Tested first: a check in a skipped workflow counts as skipped whatever its own phase says.
  if (run.skipped) {
    e.State = "skipped";
    e.Reason = "its workflow had no check to run";
  } else if (job.phase == runs::kPhaseDone) {
    switch (job.outcome) {
      case runs::kOutcomePassed: return {e, "passed"};
      case runs::kOutcomeFailed:
      case runs::kOutcomeErrored: return {e, "failed"};
      case runs::kOutcomeDependencyFailed:
        e.State = "dependency_failed";
        e.Reason = "a check it needs did not pass";
        if (!job.needs.empty()) e.Reason += ": it needs " + gotext::Join(job.needs, ", ");
        break;
      case runs::kOutcomeNotInstantiated: {
        e.State = "not_instantiated";
        e.Reason = job.notInstantiatedReason;
        // Only this exact reason gets the label hint. For workflow "ci" and check "test" the
        // qualified name "ci/test" has 7 bytes, within 43, so the hint reads "add label
        // ci/run:ci/test". The template name is preferred to the check's own.
        if (e.Reason == "not requested") {
          const std::string label = job.templateName.empty() ? job.name : job.templateName;
          const std::string qualified = run.workflow + "/" + label;
          e.Reason += "; add label ci/run:" +
                      (!run.workflow.empty() && qualified.size() <= kLabelBytes ? qualified : label);
        }
        break;
      }
      case runs::kOutcomeCancelled: e.State = "cancelled"; break;
      default: e.State = gotext::ToLower(checksOutcomeName(job.outcome)); break;
    }
  } else {
    // An unspecified phase is reported as "queued", which Failures counts as not finished rather
    // than as not run.
    e.State = job.phase == runs::kPhaseUnspecified ? "queued" : gotext::ToLower(checksPhaseName(job.phase));
  }
  // The job's error message is a last resort and does not replace a reason set above.
  if (job.error && e.Reason.empty()) e.Reason = job.error->message;
  return {e, e.State};
}

Status writeChecksNotRun(const printable::Writer& out, const std::vector<checksNotRunCheck>& entries) {
  if (entries.empty()) return OkStatus();
  ZOLVA_RETURN_IF_ERROR(writeText(out, "\nDid not run:\n"));
  checksTable table(2);
  for (const auto& e : entries) {
    std::string name = e.Workflow.empty() ? guestCell(e.Check) : guestCell(e.Workflow) + "/" + guestCell(e.Check);
    // Text output shows "dependency failed", while the JSON keeps the word "dependency_failed";
    // the change is made on a copy.
    std::string state = e.State;
    for (char& ch : state)
      if (ch == '_') ch = ' ';
    if (!e.Reason.empty()) state += " (" + guestCell(e.Reason) + ")";
    if (e.Advisory) state += " (advisory)";
    table.Write("  " + name + "\t" + state + "\n");
  }
  return table.Flush(out);
}

// Resolves the target, sorts its checks into failed, passed, unfinished and not run, lets the
// layout spend the budget on the failed ones and prints. The counts must be complete before lay
// runs, because the header it measures contains them.
Status checksFailuresImpl::Failures(const Context& ctx, const std::string& check, const std::string& workflow, bool raw,
                                    const checksRef& ref) {
  ZOLVA_RETURN_IF_ERROR(dial(ctx));
  ZOLVA_ASSIGN_OR_RETURN(resolve::TargetRecord target, resolve::ResolveTargetRecord(ctx, *runs, parent, ref));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<runs::WorkflowRunRecord> children,
                         resolve::ChildRecords(ctx, *runs, parent, target));
  checksFailuresResult res;
  res.Target = target.run.name;
  res.Phase = checksPhaseName(target.run.phase);
  // Left empty until the run is done, so the JSON has no "outcome" for a run still in progress.
  if (target.run.phase == runs::kPhaseDone) res.Outcome = checksOutcomeName(target.run.outcome);
  res.BudgetBytes = budget;
  std::vector<checksFailureTarget> targets;
  std::vector<checksNotRunCheck> entries;
  auto classify = [&](const runs::WorkflowRunRecord& run, const runs::JobRecord& job) {
    auto [entry, kind] = checksNotRun(run, job);
    if (kind == "failed") {
      ++res.Failed;
      targets.push_back({run, job});
    } else if (kind == "passed") {
      ++res.Passed;
    } else if (kind == "queued" || kind == "running") {
      // Unfinished checks have a count of their own but share the --not-run list with those that
      // did not run.
      ++res.Running;
      entries.push_back(std::move(entry));
    } else {
      ++res.NotRun;
      entries.push_back(std::move(entry));
    }
  };
  if (!check.empty()) {
    // With --check just this one check is classified, so the counts cover it alone and not the
    // whole run.
    ZOLVA_ASSIGN_OR_RETURN(resolve::CheckRecord one, findCheck(children, check, workflow));
    classify(one.workflowRun, one.job);
  } else {
    for (const runs::WorkflowRunRecord& run : children) {
      if (!workflow.empty() && run.workflow != workflow) continue;
      // A skipped workflow without jobs would leave no trace in the loop below, so it is counted
      // once with an empty check name. One that has jobs gets an entry for each of them.
      if (run.skipped && run.jobs.empty()) {
        ++res.NotRun;
        entries.push_back({run.workflow, "", "skipped", "no check to run", false});
        continue;
      }
      for (const runs::JobRecord& job : run.jobs) classify(run, job);
    }
  }
  checksFailuresLayout layout(*this, res);
  layout.asJSON = json();
  layout.raw = raw || !terminal;
  layout.one = !check.empty();
  layout.notRunCount = res.NotRun + res.Running;
  ZOLVA_RETURN_IF_ERROR(layout.lay(ctx, targets));
  if (json()) {
    // The layout's accounting is an upper bound of the JSON it printed;
    // used_bytes reports the bytes themselves, its own digits included.
    for (int i = 0; i < 4; ++i) {
      // Writing the number can change the length being counted, hence the repeats. If used_bytes
      // says 1010 and the text measures 990, the new number is a digit shorter, the next pass
      // measures 989 and the one after confirms it.
      const int exact = jsonSize(toJSON(res)) + 1;
      if (exact == res.UsedBytes) break;
      res.UsedBytes = exact;
    }
    // Set after the bytes are counted, which keeps this list out of the budget and out of
    // used_bytes.
    if (notRun) res.NotRunChecks = entries;
    return PrintJSON(toJSON(res));
  }
  ZOLVA_RETURN_IF_ERROR(writeText(Out, layout.text));
  if (notRun) return writeChecksNotRun(Out, entries);
  return OkStatus();
}

}  // namespace

std::unique_ptr<cli::Command> checksFailures() {
  // The option objects are shared because the flags write to them during parsing and the run
  // closure reads them later, both after this function has returned.
  auto opts = std::make_shared<ChecksOptions>();
  auto selector = std::make_shared<CheckSelector>();
  auto rawOpt = std::make_shared<RawOutputOptions>();
  auto budget = std::make_shared<int>(8192);
  auto notRun = std::make_shared<bool>(false);
  auto cmd = std::make_unique<cli::Command>(
      reserved::Failures.Use({"[REF]", "[--check CHECK [--workflow WORKFLOW]]", "[--budget BYTES]", "[--not-run]",
                              "[--raw]", kCommonUsage, output::OutputOptions::Use({"json"})}),
      "Show why a Run's checks failed.");
  cmd->long_help = std::string(
                       "For each failed check of a Run, show the step that failed, with its exit code and command, "
                       "and the end of the output of what failed it, quoted from the check's log.\n\n"
                       "The quote is the executor's inference from facts recorded when the step ended: the failing "
                       "Go tests decoded from go test -json events on the step's output, else the processes the "
                       "step's exec tree says exited non-zero and wrote output (the last to write among them last), "
                       "else the end of the step's output with a note saying why. A note is the executor's, but it "
                       "can quote the guest agent's own account of what the exec tree lacks. Process names, test "
                       "names and quoted text are the guest's (\"guest-attested\").\n\n"
                       "A check with no such record (it errored on the platform, or ran before the executor kept "
                       "one) shows its error and the \"checks logs\" command that reads its last lines. Checks that "
                       "did not run are counted; --not-run lists them with the reason.\n\n") +
                   kRefSentence +
                   " --check limits the answer to one check.\n\n"
                   "The whole answer is held to --budget bytes: failed checks in full as they fit, then one line "
                   "each, then the names of the rest. A budget too small for the header and the count of the "
                   "checks left out is refused.\n\n"
                   "With -o json each quote carries its log byte ranges, the log's digest and a \"more\" command "
                   "that reads the output before it; guest text is escaped there, while on a terminal it is "
                   "sanitised unless --raw.";
  cmd->example =
      "  # Why did this pull request's checks fail?\n"
      "  zolva checks failures acme/app#123\n\n"
      "  # One check, with more of its output\n"
      "  zolva checks failures acme/app#123 --check test --budget 32768\n\n"
      "  # For an agent\n"
      "  zolva checks failures . -o json";
  cmd->args = atMostArgs(1);
  cmd->disable_flags_in_use_line = true;
  addChecksFlags(*cmd, *opts);
  selector->AddFlags(*cmd);
  rawOpt->AddFlags(*cmd);
  cmd->LocalFlags().IntVar(budget.get(), "budget", "", 8192,
                           "The most bytes the answer takes, header and every check included.");
  cmd->LocalFlags().BoolVar(notRun.get(), "not-run", "", false,
                            "Also list the checks that did not run, with the reason, outside the budget.");
  cmd->run = [opts, selector, rawOpt, budget, notRun](cli::Command& c, const cli::Args& args) -> zolva::Status {
    // Rejects zero and negative budgets up front. A positive one that is too small is found in
    // lay, once the header's size is known.
    if (*budget < 1) return NewError("--budget must be positive");
    checksFailuresImpl e;
    e.init(c, *opts, {"json"});
    e.budget = *budget;
    e.notRun = *notRun;
    ZOLVA_ASSIGN_OR_RETURN(checksRef ref, resolve::parseChecksRef(args.empty() ? "" : args[0]));
    return e.Failures(c.GetContext(), selector->Check, selector->Workflow, rawOpt->Raw, ref);
  };
  return cmd;
}

}  // namespace zolva::commands::checks

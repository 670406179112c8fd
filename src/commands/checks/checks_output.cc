// The status vocabulary and the time and duration cells that the checks
// sub-commands print with.
#include <cmath>

#include "base/gotext.h"
#include "base/rfc3339.h"
#include "checks/resolve/ref.h"
#include "checks/runs/names.h"
#include "checks/runs/outcome.h"
#include "checks/runs/records.h"
#include "checks/runs/run_records.h"
#include "commands/checks/checks_impl.h"
#include "develop/session/phrases.h"

namespace zolva::commands::checks {

namespace {

// Turns run records, enum values and timestamps into the short strings the checks commands print.
// The functions keep no state, and a missing value becomes "-", an empty string or a fixed phrase,
// not an error. Free text such as titles, reasons and event text passes through guestCell on its
// way into a cell. Elapsed times are subtracted, rounded half away from zero and formatted by
// checksDurationText, so the commands show them alike.
Duration between(const runs::Time& start, const runs::Time& end) {
  return std::chrono::seconds(end.seconds - start.seconds) + std::chrono::nanoseconds(end.nanos - start.nanos);
}

// `d` rounded to a multiple of `unit`, halves away from zero.
Duration roundTo(Duration d, Duration unit) {
  int64_t n = d.count(), u = unit.count();
  int64_t q = n / u, r = n % u;
  // Division truncates toward zero, so the remainder carries the sign of `d` and each sign needs
  // its own test. With a unit of 1s, 1.5s gives q = 1 and r = 0.5s, which doubled reaches the unit
  // and yields 2s; -1.5s yields -2s.
  if (r < 0 ? -r * 2 >= u : r * 2 >= u) q += r < 0 ? -1 : 1;
  return Duration(q * u);
}

}  // namespace

std::string checksPhaseName(int phase) { return zolva::runs::PhaseName(phase); }

std::string checksOutcomeName(int outcome) {
  std::string name = zolva::runs::OutcomeName(outcome);
  // Eight is the length of "OUTCOME_": "OUTCOME_FAILED" becomes "FAILED", the spelling
  // checksCheckStatusText compares with. A name without the prefix passes unchanged.
  return gotext::HasPrefix(name, "OUTCOME_") ? name.substr(8) : name;
}

std::string checksDoneOutcome(int phase, int outcome) {
  return phase == runs::kPhaseDone ? checksOutcomeName(outcome) : std::string();
}

std::string checksStatusWord(std::string_view phase, std::string_view outcome, bool cancelRequested) {
  // The finished phase is tested before the cancel request, so a Run that ended after someone
  // asked to cancel it shows its real outcome and not "cancelling".
  if (phase == "DONE") return outcome.empty() ? "no outcome" : gotext::ToLower(outcome);
  if (cancelRequested) return "cancelling";
  std::string_view p = phase;
  if (gotext::HasPrefix(p, "PHASE_")) p.remove_prefix(6);
  return gotext::ToLower(p);
}

std::string checksPullRequest(const runs::RunRecord& run) {
  if (run.githubPullRequest != 0) {
    resolve::checksRef ref;
    ref.owner = run.githubOwner;
    ref.repo = run.githubRepository;
    ref.number = run.githubPullRequest;
    return ref.pullRequestURL();
  }
  // Zero stands for no number on either host, and GitHub wins if both are set. A GitLab run reads
  // like "group/app!7".
  if (run.gitlabMergeRequest != 0) return fmt::format("{}!{}", run.gitlabProject, run.gitlabMergeRequest);
  return "";
}

std::string checksCommitText(std::string_view repository, std::string_view revision) {
  if (repository.empty() && revision.empty()) return "";
  if (revision.empty()) return guestCell(repository);
  if (repository.empty()) return guestCell(develop::Short(revision));
  return guestCell(repository) + "@" + guestCell(develop::Short(revision));
}

std::string checksTriggerName(const runs::RunRecord& run) {
  if (!run.hasContext) return "";
  return run.postsubmit ? "postsubmit" : "presubmit";
}

std::string checksCheckStatusText(const checksStatusCheck& check) {
  std::string text;
  // The order decides what is shown: a check waiting for a label says so even if it also has a
  // reason, and the phase counts only when neither is set.
  if (!check.RequestLabel.empty()) {
    text = "Not requested \u2014 add label " + guestCell(check.RequestLabel);
  } else if (!check.Reason.empty()) {
    text = "not instantiated (" + guestCell(check.Reason) + ")";
  } else {
    text = checksStatusWord(check.Phase, check.Outcome, false);
    // The exit code is added only to a failure and only when nonzero, so an advisory check that
    // exited with 2 reads "failed (exit 2) (advisory)".
    if (check.ExitCode != 0 && check.Outcome == "FAILED") text += fmt::format(" (exit {})", check.ExitCode);
  }
  if (check.Advisory) text += " (advisory)";
  return text;
}

std::string checksNoRunCheck::text(std::string_view indent) const {
  std::string out = std::string(indent) + guestCell(Title) + "\n";
  // Trailing line breaks go first, so an error made only of them adds nothing below the title.
  // Blank lines inside the error are kept, without indent, and the result ends in a newline that
  // awaitPullRequestRerun strips.
  std::string_view err = Error;
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.remove_suffix(1);
  if (err.empty()) return out;
  for (const std::string& line : gotext::Split(err, "\n")) {
    std::string cell = guestCell(line);
    if (!cell.empty()) out += std::string(indent) + cell;
    out += "\n";
  }
  return out;
}

std::optional<zolva::runs::ReporterAggregate> checksAggregateOf(const runs::RunRecord& run) {
  return zolva::runs::ReadReporterAggregate(run.reporterState);
}

std::string checksDurationText(Duration d) { return FormatDuration(d); }

std::string checksTime(const runs::OptionalTime& t) {
  if (!t) return "-";
  return rfc3339::FormatUTC(t->seconds);
}

std::string checksDuration(const runs::OptionalTime& start, const runs::OptionalTime& end) {
  if (!start || !end) return "-";
  return checksDurationText(roundTo(between(*start, *end), std::chrono::seconds(1)));
}

std::string checksTimings(const runs::AttemptRecord& attempt) {
  std::vector<std::string> parts;
  auto add = [&](const std::optional<int64_t>& ns, const char* label) {
    // A phase with no measurement is skipped, while one measured as zero is still listed.
    if (ns) parts.push_back(std::string(label) + " " + checksDurationText(roundTo(Duration(*ns), std::chrono::milliseconds(1))));
  };
  if (attempt.timings) {
    const runs::AttemptRecord::Timings& t = *attempt.timings;
    add(t.queue, "queued");
    add(t.slot, "slot");
    add(t.boot, "boot");
    add(t.provision, "provision");
    add(t.steps, "steps");
  }
  if (attempt.cached) parts.push_back("cached");
  return parts.empty() ? "none recorded" : gotext::Join(parts, ", ");
}

std::string checksEventTime(const runs::OptionalTime& t) {
  if (!t) return "-";
  int64_t secs = t->seconds % 86400;
  // The remainder is negative for times before 1970, and adding a day brings it back into 0 to
  // 86399. For 90061 seconds the remainder is 3661, printed as 01:01:01. Milliseconds are cut, not
  // rounded, so .9999 stays .999 and never has to carry into the seconds.
  if (secs < 0) secs += 86400;
  int nanos = t->nanos < 0 ? 0 : t->nanos;
  return fmt::format("{:02}:{:02}:{:02}.{:03}", secs / 3600, secs / 60 % 60, secs % 60, nanos / 1000000);
}

std::string checksEventText(const runs::EventRecord& event) {
  std::string text = zolva::runs::EventKindName(event.kind);
  if (!event.text.empty()) text += " " + guestCell(event.text);
  if (!event.attributes.empty()) text += " " + guestCell(event.attributes);
  return text;
}

}  // namespace zolva::commands::checks

// The status vocabulary and the time and duration cells that the checks
// sub-commands print with.
#include <cmath>

#include <google/protobuf/util/json_util.h>

#include "base/gotext.h"
#include "base/rfc3339.h"
#include "checks/resolve/ref.h"
#include "checks/resolve/resolver.h"
#include "checks/runs/names.h"
#include "checks/runs/outcome.h"
#include "checks/runs/records.h"
#include "commands/checks/checks_impl.h"
#include "develop/session/phrases.h"
#include "google/protobuf/timestamp.pb.h"

namespace zolva::commands::checks {

namespace {

namespace pb = ::google::protobuf;
namespace verdict = ::zolvane::sandbox::runtime::verdict::v1;
namespace wf = ::zolvane::sandbox::runtime::workflow::v1;

Duration durationOf(const pb::Duration& d) {
  return std::chrono::seconds(d.seconds()) + std::chrono::nanoseconds(d.nanos());
}

Duration between(const pb::Timestamp& start, const pb::Timestamp& end) {
  return std::chrono::seconds(end.seconds() - start.seconds()) + std::chrono::nanoseconds(end.nanos() - start.nanos());
}

// `d` rounded to a multiple of `unit`, halves away from zero.
Duration roundTo(Duration d, Duration unit) {
  int64_t n = d.count(), u = unit.count();
  int64_t q = n / u, r = n % u;
  if (r < 0 ? -r * 2 >= u : r * 2 >= u) q += r < 0 ? -1 : 1;
  return Duration(q * u);
}

}  // namespace

std::string checksPhaseName(int phase) { return zolva::runs::EnumValueName(wr::Phase_descriptor(), phase); }

std::string checksOutcomeName(int outcome) {
  std::string name = zolva::runs::OutcomeName(outcome);
  return gotext::HasPrefix(name, "OUTCOME_") ? name.substr(8) : name;
}

std::string checksDoneOutcome(int phase, int outcome) {
  return phase == wr::DONE ? checksOutcomeName(outcome) : std::string();
}

std::string checksStatusWord(std::string_view phase, std::string_view outcome, bool cancelRequested) {
  if (phase == "DONE") return outcome.empty() ? "no outcome" : gotext::ToLower(outcome);
  if (cancelRequested) return "cancelling";
  std::string_view p = phase;
  if (gotext::HasPrefix(p, "PHASE_")) p.remove_prefix(6);
  return gotext::ToLower(p);
}

std::string checksPullRequest(const wr::SourceContext& source) {
  if (source.has_github() && source.github().pull_request() != 0) {
    resolve::checksRef ref;
    ref.owner = source.github().owner();
    ref.repo = source.github().repository();
    ref.number = source.github().pull_request();
    return ref.pullRequestURL();
  }
  if (source.has_gitlab() && source.gitlab().merge_request() != 0)
    return fmt::format("{}!{}", source.gitlab().project(), source.gitlab().merge_request());
  return "";
}

std::string checksCommitText(std::string_view repository, std::string_view revision) {
  if (repository.empty() && revision.empty()) return "";
  if (revision.empty()) return guestCell(repository);
  if (repository.empty()) return guestCell(develop::Short(revision));
  return guestCell(repository) + "@" + guestCell(develop::Short(revision));
}

std::string checksTriggerName(const wr::Run& run) {
  if (!run.has_context()) return "";
  return run.context().trigger() == wf::TRIGGER_POSTSUBMIT ? "postsubmit" : "presubmit";
}

std::string checksCheckStatusText(const checksStatusCheck& check) {
  std::string text;
  if (!check.RequestLabel.empty()) {
    text = "Not requested \u2014 add label " + guestCell(check.RequestLabel);
  } else if (!check.Reason.empty()) {
    text = "not instantiated (" + guestCell(check.Reason) + ")";
  } else {
    text = checksStatusWord(check.Phase, check.Outcome, false);
    if (check.ExitCode != 0 && check.Outcome == "FAILED") text += fmt::format(" (exit {})", check.ExitCode);
  }
  if (check.Advisory) text += " (advisory)";
  return text;
}

std::string checksNoRunCheck::text(std::string_view indent) const {
  std::string out = std::string(indent) + guestCell(Title) + "\n";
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

std::optional<zolva::runs::ReporterAggregate> checksAggregateOf(const wr::Run& run) {
  return zolva::runs::ReadReporterAggregate(run.reporter_state());
}

std::string checksDurationText(Duration d) { return FormatDuration(d); }

std::string checksTime(const pb::Timestamp* t) {
  if (!t) return "-";
  return rfc3339::FormatUTC(t->seconds());
}

std::string checksDuration(const pb::Timestamp* start, const pb::Timestamp* end) {
  if (!start || !end) return "-";
  return checksDurationText(roundTo(between(*start, *end), std::chrono::seconds(1)));
}

std::string checksTimings(const wr::JobAttempt& attempt) {
  std::vector<std::string> parts;
  const wr::AttemptTimings& t = attempt.timings();
  auto add = [&](bool has, const char* label, const pb::Duration& d) {
    if (has) parts.push_back(std::string(label) + " " + checksDurationText(roundTo(durationOf(d), std::chrono::milliseconds(1))));
  };
  add(t.has_queue(), "queued", t.queue());
  add(t.has_slot(), "slot", t.slot());
  add(t.has_boot(), "boot", t.boot());
  add(t.has_provision(), "provision", t.provision());
  add(t.has_steps(), "steps", t.steps());
  if (attempt.cached()) parts.push_back("cached");
  return parts.empty() ? "none recorded" : gotext::Join(parts, ", ");
}

std::string checksEventTime(const pb::Timestamp* t) {
  if (!t) return "-";
  int64_t secs = t->seconds() % 86400;
  if (secs < 0) secs += 86400;
  int nanos = t->nanos() < 0 ? 0 : t->nanos();
  return fmt::format("{:02}:{:02}:{:02}.{:03}", secs / 3600, secs / 60 % 60, secs % 60, nanos / 1000000);
}

std::string checksEventText(const wr::RunEvent& event) {
  std::string text = zolva::runs::EventKindName(event.kind());
  if (event.has_message() && !event.message().empty()) text += " " + guestCell(event.message());
  if (event.has_attributes() && event.attributes().fields_size() > 0) {
    std::string json;
    if (pb::util::MessageToJsonString(event.attributes(), &json).ok()) text += " " + guestCell(json);
  }
  return text;
}

}  // namespace zolva::commands::checks

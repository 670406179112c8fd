/*
 * Runs checks inside a live session and turns the event stream into terminal output and one
 * outcome record. RunCheck opens the stream and reads it event by event: the start event fills the
 * record, step output passes through cleaning streams, and the finish event decides between
 * returning the record and wrapping it in a CheckFailedError. Progress lines go to a writer of
 * their own. ToJSON later renders the same record, and CheckJSON goes through it, so both carry
 * the same keys.
 */
#include "develop/client/check.h"

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/json.h"
#include "base/sanitize.h"
#include "develop/client/client.h"
#include "frame/json_value_nlohmann.h"
#include "platform/sandbox/sessions.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop {
namespace {

// Whole seconds and the nanosecond remainder are added as they come: 1 s and 500,000,000 ns make
// 1.5 s. Protobuf gives both parts the same sign, so the sum also holds for negative spans.
Duration durationOf(const google::protobuf::Duration& d) {
  return std::chrono::seconds(d.seconds()) + std::chrono::nanoseconds(d.nanos());
}

// Rounds to the nearest millisecond instead of cutting off, so 1,234.6 ms is shown as 1,235 ms.
std::string millis(Duration d) { return FormatDuration(std::chrono::round<std::chrono::milliseconds>(d)); }

// A failed write to one of the writers does not end the run.
template <class... A>
void say(const printable::Writer& w, printable::FormatString<A...> f, A&&... a) {
  // Flushed per message, so a progress line is out before the caller waits for the next event.
  w.Printf(f, std::forward<A>(a)...).flush();
}

void onStarted(const sv1::RunCIResponse::Started& st, CheckOutcome& o, const printable::Writer& progress) {
  o.Jobs.assign(st.jobs().begin(), st.jobs().end());
  // An empty job list leaves this false, as does a run whose start event never came; ToJSON then
  // writes null.
  o.JobsAnnounced = st.jobs_size() > 0;
  o.ConfigDigest = st.config_digest().hash();
  o.EnvironmentDrift.assign(st.environment_drift().begin(), st.environment_drift().end());
  say(progress, "Running checks {} \u2026\n", sanitizeList(o.Jobs));
  for (const auto& skip : st.skipped_checks()) {
    o.Skipped.push_back({skip.job(), skip.reason()});
    say(progress, "Skipped {}: declares {}, which only CI provides\n", skip.job(), skip.reason());
  }
  if (!o.EnvironmentDrift.empty())
    say(progress,
        "note: {} declare an environment other than this session's; the steps run in the session as it is\n",
        sanitizeList(o.EnvironmentDrift));
}

void onStepStarted(const sv1::RunCIResponse::StepStarted& st, const printable::Writer& progress) {
  // Each text cleaned alone: a sequence a job name leaves open takes
  // nothing of the label's own characters after it.
  std::string label = fmt::format("{}[{}]", style::SanitizeStripNewlines(st.job()), st.index());
  // Job "unit", index 2 and name "build" give the label "unit[2] build"; without a name it stays
  // "unit[2]".
  if (!st.name().empty()) label += " " + style::SanitizeStripNewlines(st.name());
  std::vector<std::string> cmd(st.cmd().begin(), st.cmd().end());
  say(progress, "\u2500\u2500 {}: {}\n", label, gotext::Join(cmd, " "));
}

}  // namespace

std::string sanitizeList(const std::vector<std::string>& texts) {
  std::vector<std::string> clean;
  for (const auto& t : texts) clean.push_back(style::SanitizeStripNewlines(t));
  return gotext::Join(clean, ", ");
}

std::string CheckFailedError::Message() const {
  return fmt::format("checks failed: {} step {} exited non-zero", outcome_->FailedJob, outcome_->FailedStep);
}

JSONValue CheckJSON(const CheckOutcome& outcome) { return FromOrderedJSON(ToJSON(outcome)); }

// An ordered_json keeps insertion order, so the order of these assignments is the order of the
// printed keys. Optional keys are left out when empty, and a FailedStep of 0 counts as no failed
// step.
nlohmann::ordered_json ToJSON(const CheckOutcome& o) {
  nlohmann::ordered_json j;
  j["session"] = o.Session;
  // Null says that no jobs were announced, which a reader can tell apart from a list.
  j["jobs"] = o.JobsAnnounced ? nlohmann::ordered_json(o.Jobs) : nlohmann::ordered_json(nullptr);
  j["passed"] = o.Passed;
  if (!o.FailedJob.empty()) j["failed_job"] = o.FailedJob;
  if (o.FailedStep != 0) j["failed_step"] = o.FailedStep;
  j["elapsed"] = millis(o.Elapsed);
  if (!o.ConfigDigest.empty()) j["config_digest"] = o.ConfigDigest;
  if (!o.EnvironmentDrift.empty()) j["environment_drift"] = o.EnvironmentDrift;
  if (!o.Skipped.empty()) {
    auto list = nlohmann::ordered_json::array();
    // Braced pairs that each begin with a string become a JSON object here, because the list being
    // appended to is already an array.
    for (const auto& s : o.Skipped) list.push_back({{"job", s.Job}, {"reason", s.Reason}});
    j["skipped"] = list;
  }
  j["advisory"] = o.Advisory;
  return j;
}

Result<CheckOutcome> Client::RunCheck(const Context& ctx, const std::string& name, const std::string& check,
                                      printable::Writer out, printable::Writer err,
                                      printable::Writer progress) const {
  sv1::RunCIRequest req;
  req.set_name(name);
  req.set_job(check);
  req.set_target(sv1::RunCIRequest::IN_SESSION);
  auto stream = sessions_->RunCI(ctx, req);
  if (!stream) return Wrapf(stream.error(), "running checks in {}", name);
  CheckOutcome o;
  o.Session = name;
  // What the steps print reaches the terminal cleaned, as a server's words.
  printable::CleanedStream stepOut(out), stepErr(err);
  // Declared after the two streams and so destroyed before them: the last unflushed output is
  // written on every return path, errors included, while the streams still exist.
  struct flushAtEnd {
    printable::CleanedStream &out, &err;
    ~flushAtEnd() {
      out.Flush();
      err.Flush();
    }
  } flushed{stepOut, stepErr};
  for (;;) {
    auto next = (*stream)->Recv();
    if (!next) return Wrapf(next.error(), "running checks in {}", name);
    // A stream that closes without a finish event is an error, even if every step seen so far
    // exited with 0.
    if (!next->has_value()) return NewError("the check run ended before it finished");
    const sv1::RunCIResponse& ev = **next;
    switch (ev.event_case()) {
      case sv1::RunCIResponse::kStarted: onStarted(ev.started(), o, progress); break;
      case sv1::RunCIResponse::kStepStarted: onStepStarted(ev.step_started(), progress); break;
      case sv1::RunCIResponse::kStdout: stepOut.Write(ev.stdout()); break;
      case sv1::RunCIResponse::kStderr: stepErr.Write(ev.stderr()); break;
      case sv1::RunCIResponse::kStepFinished: {
        const auto& f = ev.step_finished();
        // Output still held back must appear before the exit line of the step it belongs to.
        stepOut.Flush();
        stepErr.Flush();
        say(progress, "\u2500\u2500 {}[{}]: exit {} ({})\n", f.job(), f.index(), f.exit_code(),
            millis(durationOf(f.elapsed())));
        break;
      }
      case sv1::RunCIResponse::kFinished: {
        const auto& f = ev.finished();
        o.Passed = f.passed();
        // Rounded once here, so the record and the printed line agree.
        o.Elapsed = std::chrono::round<std::chrono::milliseconds>(durationOf(f.elapsed()));
        if (o.Passed) {
          say(progress, "PASS in {} ({})\n", millis(o.Elapsed), o.Advisory);
          return o;
        }
        o.FailedJob = f.failed_job();
        o.FailedStep = f.failed_step();
        say(progress, "FAIL: {} step {} exited non-zero ({})\n", o.FailedJob, o.FailedStep, millis(o.Elapsed));
        // The error owns a copy of the outcome, since the local one ends with this call; callers
        // read the failed job and step from it.
        return Error(std::make_shared<CheckFailedError>(std::make_shared<const CheckOutcome>(o)));
      }
      default: break;  // an event with no content
    }
  }
}

}  // namespace zolva::develop

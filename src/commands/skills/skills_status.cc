// zolva skills status: look a harden job up by the ID `skills harden`
// printed, without packing, uploading or submitting anything; with --wait
// follow it to the end and download the result as harden --wait does.
#include <memory>
#include <string>

#include "base/gotext.h"
#include "commands/skills/skills.h"
#include "commands/skills/skills_harden.h"
#include "frame/argrules.h"
#include "frame/zolverr.h"
#include "skills/jobid/jobid.h"

namespace zolva::commands::skills {

namespace {

// Builds an operation name from the group and the job ID, fetches that operation, waits for it if
// asked, and passes it to skillsHardenImpl's finish. The group flag is stored in the
// skillsHardenImpl itself, the other flags in statusOptions. pre_run checks the flags before
// calling init, so a malformed ID is refused before any setup. One HardenDeadline covers the group
// lookup, the status call, the wait and the finish.
struct statusOptions {
  std::string ID;
  bool Wait = false;
  Duration Timeout{0};
};

Status checkStatusFlags(cli::Command& c, const statusOptions& o) {
  auto invalid = [&](const std::string& message) { return zolverr::InvalidArgument(message, c.UseLine()); };
  // Catches a blank value given on purpose, such as --id "", and comes before the hex test so that
  // it gets the clearer message. Trimming serves this test alone; isHex64 sees the ID as typed.
  if (gotext::TrimSpace(o.ID).empty()) return invalid("--id is required");
  if (!isHex64(o.ID)) return invalid("--id must be the 64-character hex ID printed by skills harden");
  if (Status s = validateHardenTimeout(o.Wait, o.Timeout); !s.ok()) return invalid(s.error().Message());
  return OkStatus();
}

Status getStatus(const Context& parent, skillsHardenImpl& s, const statusOptions& o) {
  // `ctx` is a reference obtained from this object, so the deadline has to stay in scope until
  // finish returns.
  HardenDeadline deadline(parent, o.Timeout);
  const Context& ctx = deadline.context();

  ZOLVA_ASSIGN_OR_RETURN(std::string group, s.resolveGroup(ctx));
  // Uses the resolved group rather than the text typed: group "g1" gives the prefix, then "g1/",
  // then the ID.
  std::string name = std::string(::zolva::skills::jobid::kHardenPrefix) + group + "/" + o.ID;
  Result<Operation> op = s.harden->GetHardenOperation(ctx, {.group = group, .name = name});
  if (!op.ok()) return Wrapf(op.error(), "checking harden job {}", o.ID);
  // Makes sure the answer is for the job asked about before anything is printed or waited on.
  ZOLVA_RETURN_IF_ERROR(checkOperationName(*op, name));
  // Printed before the wait, so the ID is already on screen if the wait times out.
  s.printJobID(o.ID);
  if (o.Wait) {
    // The operation is moved into wait, so `op` must not be read again until it is refilled below;
    // the error path returns without touching it.
    Result<Operation> done = s.wait(ctx, group, std::move(*op));
    if (!done.ok()) return done.error();
    op = std::move(done);
  }
  // Without --wait the operation may still be running, so finish is told which case it has.
  return s.finish(ctx, group, *op, o.Wait);
}

}  // namespace

std::unique_ptr<cli::Command> SkillsStatus() {
  auto o = std::make_shared<statusOptions>();
  auto s = std::make_shared<skillsHardenImpl>();
  auto cmd = std::make_unique<cli::Command>("status --group <org> --id <job-id>",
                                            "Check a harden job or wait for it to finish.");
  cmd->long_help =
      "Check the job ID printed by skills harden without uploading or submitting\n"
      "the skill again. Progress names the pipeline stage once the job is running.\n"
      "--wait tracks the job to completion and downloads the hardened skill and report\n"
      "to ./hardened/NAME, with .hardened-artifact.json recording the published\n"
      "reference and digest. A timeout or interrupt leaves the job running. A skill the\n"
      "post-hardening scan rejected downloads unmodified to ./unhardened/NAME and exits\n"
      "nonzero, naming the scanner and rule that rejected it. Other failures exit\n"
      "nonzero and name the stage the job failed in.";
  cmd->example =
      "  zolva skills status --group my-org --id <job-id>\n"
      "  zolva skills status --group my-org --id <job-id> --wait --timeout 30m";
  cmd->args = argrules::NoArgs;
  cmd->pre_run = [o, s](cli::Command& c, const cli::Args&) -> Status {
    ZOLVA_RETURN_IF_ERROR(checkStatusFlags(c, *o));
    return s->init(c);
  };
  cmd->run = [o, s](cli::Command& c, const cli::Args&) -> Status { return getStatus(c.GetContext(), *s, *o); };
  auto& f = cmd->LocalFlags();
  f.StringVar(&s->groupArg, "group", "g", "", "Target organization name or UIDP (required).");
  f.StringVar(&o->ID, "id", "", "", "Harden job ID (required).");
  f.BoolVar(&o->Wait, "wait", "", false, "Wait for hardening to finish and download the result.");
  f.DurationVar(&o->Timeout, "timeout", "", Duration{0}, "Maximum command duration with --wait (0 means no timeout).");
  cmd->MarkFlagRequired("group");
  cmd->MarkFlagRequired("id");
  return cmd;
}

}  // namespace zolva::commands::skills

// `checks cancel RUN [--force]`: cancels a Run and its workflows still
// queued or running. A Run a forge started is the forge's (cancelling it
// reports its checks there as cancelled), so it needs --force.
#include <ctime>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "base/sanitize.h"
#include "checks/resolve/lookup.h"
#include "checks/runs/outcome.h"
#include "checks/runs/run_records.h"
#include "commands/checks/checks_impl.h"
#include "commands/reserved/reserved.h"
#include "frame/output.h"

namespace zolva::commands::checks {

// Returns who started the run as a phrase for Cancel's refusal, or an empty string when no forge
// did; the empty result is what lets Cancel go on without --force. The most specific answer comes
// first: a pull request, as in "GitHub for pull request acme/app#123", then a merge request, and
// only then the bare forge name.
std::string githubStarted(const runs::RunRecord& run) {
  if (run.githubPullRequest != 0)
    return fmt::format("GitHub for pull request {}/{}#{}", guestCell(run.githubOwner), guestCell(run.githubRepository),
                       run.githubPullRequest);
  if (run.gitlabMergeRequest != 0)
    return fmt::format("GitLab for merge request {}!{}", guestCell(run.gitlabProject), run.gitlabMergeRequest);
  // A zero pull or merge request number means there is none. Without a context either, nothing
  // ties the run to a forge.
  if (!run.hasContext) return "";
  std::string forge = run.gitlabContext ? "GitLab" : "GitHub";
  if (!run.postsubmit) return forge;
  // A postsubmit without a source ref still counts as started by the forge; only the "of" part is
  // dropped.
  if (run.sourceRef.empty()) return forge + " as a postsubmit";
  return fmt::format("{} as a postsubmit of {}", forge, guestCell(run.sourceRef));
}

namespace {

// Formats Unix seconds in UTC, whatever the local time zone: 0 gives "1970-01-01 00:00:00Z". With
// a four-digit year the text is 20 characters plus the terminator, which fits the buffer.
std::string requestedAt(int64_t seconds) {
  std::time_t secs = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

// The order matters: the argument's shape is checked, then the run is looked up, then the finished
// and forge checks run, and only then is the cancellation sent. Every refusal before that call
// leaves the run untouched.
zolva::Status checksImpl::Cancel(const Context& ctx, const std::string& arg, bool force) {
  std::string text = gotext::TrimSpace(arg);
  // Text that is neither a run name nor an id is refused before dialing, so a typo costs no
  // connection.
  if (!resolve::matchesRunName(text) && !resolve::matchesRunID(text))
    return zolva::Errorf("{} is not a Run: name one by its resource name, its id, or a prefix of its id",
                  gotext::Quote(style::SanitizeStripNewlines(text)));
  ZOLVA_RETURN_IF_ERROR(dial(ctx));
  ZOLVA_ASSIGN_OR_RETURN(runs::RunRecord run, resolve::ResolveRunRecord(ctx, *runs, parent, resolve::runRef(text)));
  // The argument may have been a mere prefix. From here on the full name of the resolved run is
  // used, in the request as well as in the messages.
  const std::string& name = run.name;
  if (run.phase == runs::kPhaseDone)
    return zolva::Errorf("{} has already finished ({}); there is nothing to cancel", name,
                  zolva::runs::OutcomeWord(run.outcome));
  // Comes after the finished check, so nobody is told to pass --force for a run that can no longer
  // be cancelled.
  if (std::string starter = githubStarted(run); !starter.empty() && !force)
    return zolva::Errorf("{} was started by {}: cancelling it reports its checks there as cancelled, and only a new push or "
                  "the forge's re-run starts them again; pass --force to cancel it anyway",
                  name, starter);
  auto cancelled = runs::CancelRun(ctx, *runs, name);
  if (!cancelled.ok()) {
    // The run can finish between the lookup above and this call. A failed precondition is read as
    // that case and gets nearly the same message as the earlier check; other failures keep their
    // own text.
    auto status = FindRpcStatus(cancelled.error());
    if (status && status->code == rpccode::kFailedPrecondition)
      return zolva::Errorf("{} has already finished; there is nothing to cancel", name);
    return WrapText(cancelled.error(), fmt::format("cancelling {}: {}", name, cancelled.error().Message()));
  }
  // JSON output returns here, so the notices below never mix with it. It prints the record the
  // cancel call returned, not the one looked up earlier.
  if (json()) return PrintProtoJSON(*cancelled->message);
  // run was read before the cancel call, so a time found here belongs to an earlier request, not
  // to the one just made. Repeating a cancellation is only noted, not refused.
  if (run.cancelRequested)
    Infof("Cancellation of {} was already requested at {}.\n", name, requestedAt(*run.cancelRequested));
  Printf("Cancellation requested for {}; its workflows still queued or running stop as the plane reaches them.\n", name);
  return OkStatus();
}

std::unique_ptr<cli::Command> checksCancel() {
  auto opts = std::make_shared<ChecksOptions>();
  // force is shared with the run function for the same reason as opts: the flag is parsed after
  // this function has returned.
  auto force = std::make_shared<bool>(false);
  auto cmd = std::make_unique<cli::Command>(
      reserved::Cancel.Use({"RUN", "[--force]", kCommonUsage, output::OutputOptions::Use({"json"})}), "Cancel a Run.");
  cmd->long_help =
      "Cancel a Run and every workflow of it still queued or running.\n\n"
      "RUN is a Run's resource name, its id, or a prefix of its id unique among the instance's recent Runs.\n\n"
      "A Run GitHub started (for a pull request, or as a postsubmit) is GitHub's: cancelling it reports its checks on "
      "GitHub as cancelled, and only a new push, GitHub's Re-run or `zolva checks rerun` starts them again, so it is "
      "refused unless --force is given. Cancelling a Run whose cancellation was already requested is harmless; a Run "
      "that has finished cannot be cancelled.\n\n"
      "With --output json the Run is printed as the API returns it.";
  cmd->example =
      "  # A Run you started, by id prefix\n"
      "  zolva checks cancel 3f9a1c2e\n\n"
      "  # A Run GitHub started for a pull request\n"
      "  zolva checks cancel 3f9a1c2e --force";
  // Exactly one argument is required, which is what lets the run function read args[0] without
  // checking.
  cmd->args = exactArgs(1);
  cmd->disable_flags_in_use_line = true;
  addChecksFlags(*cmd, *opts);
  cmd->LocalFlags().BoolVar(force.get(), "force", "", false, "Cancel the Run even when GitHub started it.");
  cmd->run = [opts, force](cli::Command& c, const cli::Args& args) -> zolva::Status {
    checksImpl k;
    k.init(c, *opts, {"json"});
    return k.Cancel(c.GetContext(), args[0], *force);
  };
  return cmd;
}

}  // namespace zolva::commands::checks

// `checks cancel RUN [--force]`: cancels a Run and its workflows still
// queued or running. A Run a forge started is the forge's (cancelling it
// reports its checks there as cancelled), so it needs --force.
#include <ctime>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "checks/resolve/resolver.h"
#include "checks/runs/outcome.h"
#include "commands/checks/checks_impl.h"
#include "commands/reserved/reserved.h"
#include "frame/output.h"
#include "frame/sanitize.h"
#include "google/protobuf/timestamp.pb.h"

namespace zolva::commands::checks {

namespace wf = ::zolvane::sandbox::runtime::workflow::v1;

std::string githubStarted(const wr::Run& run) {
  const wr::SourceContext& source = run.source_context();
  if (source.has_github() && source.github().pull_request() != 0)
    return fmt::format("GitHub for pull request {}/{}#{}", guestCell(source.github().owner()),
                       guestCell(source.github().repository()), source.github().pull_request());
  if (source.has_gitlab() && source.gitlab().merge_request() != 0)
    return fmt::format("GitLab for merge request {}!{}", guestCell(source.gitlab().project()),
                       source.gitlab().merge_request());
  if (!run.has_context()) return "";
  std::string forge = run.context().has_gitlab() && run.context().gitlab().ByteSizeLong() > 0 ? "GitLab" : "GitHub";
  if (run.context().trigger() != wf::TRIGGER_POSTSUBMIT) return forge;
  if (source.ref().empty()) return forge + " as a postsubmit";
  return fmt::format("{} as a postsubmit of {}", forge, guestCell(source.ref()));
}

namespace {

std::string requestedAt(const google::protobuf::Timestamp& t) {
  std::time_t secs = static_cast<std::time_t>(t.seconds());
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

zolva::Status checksImpl::Cancel(const Context& ctx, const std::string& arg, bool force) {
  std::string text = gotext::TrimSpace(arg);
  if (!resolve::matchesRunName(text) && !resolve::matchesRunID(text))
    return zolva::Errorf("{} is not a Run: name one by its resource name, its id, or a prefix of its id",
                  gotext::Quote(style::SanitizeStripNewlines(text)));
  ZOLVA_ASSIGN_OR_RETURN(runResolver resolver, connect(ctx));
  ZOLVA_ASSIGN_OR_RETURN(wr::Run run, resolver.resolveRun(ctx, resolve::runRef(text)));
  const std::string& name = run.name();
  if (run.phase() == wr::DONE)
    return zolva::Errorf("{} has already finished ({}); there is nothing to cancel", name,
                  zolva::runs::OutcomeWord(run.outcome()));
  if (std::string starter = githubStarted(run); !starter.empty() && !force)
    return zolva::Errorf("{} was started by {}: cancelling it reports its checks there as cancelled, and only a new push or "
                  "the forge's re-run starts them again; pass --force to cancel it anyway",
                  name, starter);
  wr::CancelRunRequest request;
  request.set_name(name);
  auto cancelled = runs->CancelRun(ctx, request);
  if (!cancelled.ok()) {
    auto status = FindRpcStatus(cancelled.error());
    if (status && status->code == rpccode::kFailedPrecondition)
      return zolva::Errorf("{} has already finished; there is nothing to cancel", name);
    return WrapText(cancelled.error(), fmt::format("cancelling {}: {}", name, cancelled.error().Message()));
  }
  if (json()) return PrintProtoJSON(*cancelled);
  if (run.has_cancel_time())
    Infof("Cancellation of {} was already requested at {}.\n", name, requestedAt(run.cancel_time()));
  Printf("Cancellation requested for {}; its workflows still queued or running stop as the plane reaches them.\n", name);
  return OkStatus();
}

std::unique_ptr<cli::Command> checksCancel() {
  auto opts = std::make_shared<ChecksOptions>();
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

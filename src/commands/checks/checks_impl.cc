// The checks context and its flag sets: one parent and one connection per
// command, and the way from a REF and a selector to one check.
#include <cstdlib>

#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

#include "base/gotext.h"
#include "base/tabalign.h"
#include "checks/resolve/resolver.h"
#include "checks/runs/run_records.h"
#include "checks/runs/stats.h"
#include "cli/command.h"
#include "commands/checks/checks_impl.h"
#include "commands/options/sandbox_parent.h"
#include "commands/root.h"
#include "commands/sandbox/sandbox.h"
#include "develop/client/client.h"
#include "frame/util.h"
#include "google/protobuf/timestamp.pb.h"
#include "sdk/signin/session_audiences.h"

namespace zolva::commands::checks {

void ChecksOptions::AddFlags(cli::Command& cmd) {
  cli::FlagSet& f = cmd.LocalFlags();
  const char* env = std::getenv("ZOLVA_WORKFLOWRUNS_URL");
  f.StringVar(&SandboxURL, "sandbox-url", "",
              env != nullptr && *env != '\0' ? env : signin::kSandboxWorkflowRunsEndpoint,
              "URL of the sandbox control plane serving the WorkflowRuns API. Overridden by $ZOLVA_WORKFLOWRUNS_URL.");
  options::addSandboxParentFlags(cmd, f, &Instance, "The organization or folder (name or ID) the Runs are in.");
  f.StringVar(&Token, "token", "", "",
              "Bearer token for the sandbox host. Overrides $ZOLVA_AUTH_TOKEN and the zolva session. Prefer passing it "
              "via the environment to keep it out of shell history.");
}

void addChecksFlags(cli::Command& cmd, ChecksOptions& opts) {
  opts.AddFlags(cmd);
  (void)cmd.LocalFlags().SetAnnotation("token", kSensitiveAnnotation, {"true"});
}

void CheckSelector::AddFlags(cli::Command& cmd) {
  cli::FlagSet& f = cmd.LocalFlags();
  f.StringVar(&Check, "check", "", "", "The check, by name.");
  f.StringVar(&Workflow, "workflow", "", "", "The workflow the check is in, when two workflows have a check of that name.");
}

void RawOutputOptions::AddFlags(cli::Command& cmd) {
  cmd.LocalFlags().BoolVar(&Raw, "raw", "", false,
                           "Write the repository's and the guest's text as raw bytes, escape sequences included, even "
                           "to a terminal. Output that is not a terminal is always raw.");
}

void checksImpl::init(cli::Command& cmd, ChecksOptions& options, const std::vector<std::string>& formats) {
  static_cast<Impl&>(*this) = NewImpl(cmd.GetContext(), cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr());
  setFormats(formats);
  opts = &options;
  terminal = &cmd.OutOrStdout() == &std::cout && util::IsTTY();
}

Result<std::string> checksInstanceParent(const Context& ctx, const Impl& impl, const std::string& instance) {
  ZOLVA_ASSIGN_OR_RETURN(std::string id, sandbox::sandboxInstance(
                                             ctx, instance, sandbox::platformGroups(*impl.In, *impl.Out, *impl.Err, false)));
  return platform::sandbox::InstanceParent(id);
}

Result<std::string> checksAudience(const std::string& url) { return develop::Audience(url); }

Status checksImpl::dial(const Context& ctx) {
  if (parent.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(parent, checksInstanceParent(ctx, *this, opts->Instance));
  }
  if (!runs) {
    ZOLVA_ASSIGN_OR_RETURN(sandbox::Dialled dialled, sandbox::dialSandbox(ctx, *this, opts->SandboxURL, opts->Token));
    keep_ = dialled.token;
    runs = std::make_shared<platform::sandbox::WorkflowRunsClient>(dialled.conn);
  }
  return OkStatus();
}

std::string githubStarted(const wr::Run& run) { return githubStarted(runs::RunRecordOf(run)); }

Result<runResolver> checksImpl::connect(const Context& ctx) {
  ZOLVA_RETURN_IF_ERROR(dial(ctx));
  return runResolver(*runs, parent, develop::Git{});
}

std::string checksStatsCells(const wr::WorkflowRunStatsCounts& counts) {
  return checksStatsCells(runs::StatsCountsOf(counts));
}

std::string checksFailurePercent(const wr::WorkflowRunStatsCounts& counts) {
  return checksFailurePercent(runs::StatsCountsOf(counts));
}

Result<checksImpl::TargetCheck> checksImpl::findTargetCheck(const Context& ctx, const std::string& check,
                                                            const std::string& workflow, const checksRef& ref) {
  ZOLVA_ASSIGN_OR_RETURN(runResolver resolver, connect(ctx));
  ZOLVA_ASSIGN_OR_RETURN(Target target, resolver.resolveTarget(ctx, ref));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<wr::WorkflowRun> children, resolver.children(ctx, target));
  return findCheck(children, check, workflow);
}

Result<checksImpl::TargetCheck> findCheck(const std::vector<wr::WorkflowRun>& runs, const std::string& check,
                                          const std::string& workflow) {
  if (check.empty()) return NewError("name a check with --check");
  std::vector<checksImpl::TargetCheck> found;
  for (const wr::WorkflowRun& run : runs) {
    if (!workflow.empty() && run.workflow() != workflow) continue;
    for (const wr::JobRun& job : run.jobs())
      if (job.name() == check) found.push_back({run, job});
  }
  if (found.size() == 1) return std::move(found.front());
  if (found.size() > 1) {
    std::vector<std::string> workflows;
    for (const auto& f : found) workflows.push_back(gotext::Quote(guestCell(f.workflowRun.workflow())));
    return Errorf("check {} is in workflows {}: pass --workflow", gotext::Quote(guestCell(check)),
                  gotext::Join(workflows, ", "));
  }
  return Errorf("no check {} in the Run; its checks: {}", describeSelector(check, workflow),
                gotext::Join(checkNames(runs), ", "));
}

std::string describeSelector(std::string_view check, std::string_view workflow) {
  if (!workflow.empty())
    return fmt::format("{} in workflow {}", gotext::Quote(guestCell(check)), gotext::Quote(guestCell(workflow)));
  return gotext::Quote(guestCell(check));
}

std::vector<std::string> checkNames(const std::vector<wr::WorkflowRun>& runs) {
  std::vector<std::string> names;
  for (const wr::WorkflowRun& run : runs)
    for (const wr::JobRun& job : run.jobs()) names.push_back(guestCell(run.workflow()) + "/" + guestCell(job.name()));
  return names;
}

std::string checksTable::String() const { return tabalign::Align(text_, 0, gap_); }

Status checksTable::Flush(std::ostream& out) {
  std::string text = String();
  text_.clear();
  return writeText(out, text);
}

Status refuseArguments(cli::Command& cmd, const cli::Args& args) {
  if (args.empty()) return OkStatus();
  return Errorf("unknown command {} for {}", gotext::Quote(args[0]), gotext::Quote(cmd.CommandPath()));
}

cli::PositionalArgs atMostArgs(int n) {
  return [n](cli::Command&, const cli::Args& args) -> Status {
    if (static_cast<int>(args.size()) <= n) return OkStatus();
    return Errorf("accepts at most {} arg(s), received {}", n, args.size());
  };
}

cli::PositionalArgs exactArgs(int n) {
  return [n](cli::Command&, const cli::Args& args) -> Status {
    if (static_cast<int>(args.size()) == n) return OkStatus();
    return Errorf("accepts {} arg(s), received {}", n, args.size());
  };
}

Status writeText(std::ostream& out, std::string_view text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (!out) return NewError("writing the output failed");
  return OkStatus();
}

Result<nlohmann::ordered_json> protoJSON(const google::protobuf::Message& message) {
  std::string text;
  auto status = google::protobuf::util::MessageToJsonString(message, &text);
  if (!status.ok()) return Errorf("encoding {}: {}", message.GetTypeName(), std::string(status.message()));
  return nlohmann::ordered_json::parse(text);
}

}  // namespace zolva::commands::checks

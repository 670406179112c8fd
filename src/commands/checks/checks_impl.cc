// The checks context and its flag sets: one parent and one connection per
// command, and the way from a REF and a selector to one check.
#include <cstdlib>

#include "base/gotext.h"
#include "base/tabalign.h"
#include "checks/resolve/lookup.h"
#include "cli/command.h"
#include "commands/checks/checks_impl.h"
#include "commands/options/sandbox_parent.h"
#include "commands/root.h"
#include "commands/sandbox/sandbox.h"
#include "develop/client/client.h"
#include "frame/endpoint_check.h"
#include "frame/util.h"
#include "platform/sandbox/runs_client.h"
#include "signin/engine/session_audiences.h"

namespace zolva::commands::checks {

void ChecksOptions::AddFlags(cli::Command& cmd) {
  cli::FlagSet& f = cmd.LocalFlags();
  f.StringVar(&SandboxURL, "sandbox-url", "",
              endpoints::FromEnvironment("ZOLVA_WORKFLOWRUNS_URL", signin::kSandboxWorkflowRunsEndpoint),
              "URL of the sandbox control plane serving the WorkflowRuns API. Overridden by $ZOLVA_WORKFLOWRUNS_URL.");
  endpoints::MarkURL(f, "sandbox-url");
  options::addSandboxParentFlags(cmd, f, &Instance, "The organization or folder (name or ID) the Runs are in.");
  f.StringVar(&Token, "token", "", "",
              "Bearer token for the sandbox host. Overrides $ZOLVA_AUTH_TOKEN and the zolva session. Prefer passing it "
              "via the environment to keep it out of shell history.");
}

// Calls AddFlags first because the annotation goes on a flag that must already be defined. A
// command that calls ChecksOptions::AddFlags directly gets the same flags without the sensitive
// mark on --token.
void addChecksFlags(cli::Command& cmd, ChecksOptions& opts) {
  opts.AddFlags(cmd);
  (void)cmd.LocalFlags().SetAnnotation("token", kSensitiveAnnotation, {"true"});
}

void CheckSelector::AddFlags(cli::Command& cmd) {
  cli::FlagSet& f = cmd.LocalFlags();
  f.StringVar(&Check, "check", "", "", "The check, by name.");
  f.StringVar(&Workflow, "workflow", "", "", "The workflow the check is in, when two workflows have a check of that name.");
}

// The flag only changes output on a terminal: checksImpl::guest ors it with !terminal, so piped
// output is raw either way.
void RawOutputOptions::AddFlags(cli::Command& cmd) {
  cmd.LocalFlags().BoolVar(&Raw, "raw", "", false,
                           "Write the repository's and the guest's text as raw bytes, escape sequences included, even "
                           "to a terminal. Output that is not a terminal is always raw.");
}

// Assigns only the Impl base, so parent, runs, keep_ and clock stay as they were. The options are
// kept by pointer and must outlive this object.
void checksImpl::init(cli::Command& cmd, ChecksOptions& options, const std::vector<std::string>& formats) {
  static_cast<Impl&>(*this) = NewImpl(cmd.GetContext(), cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr());
  // Has to follow the assignment above, which replaces the whole Impl and would overwrite formats
  // set earlier.
  setFormats(formats);
  opts = &options;
  // Both halves are needed: a command writing to another stream counts as no terminal even when
  // the process's own stdout is one.
  terminal = cmd.OutOrStdout().Descriptor() == STDOUT_FILENO && util::IsTTY();
}

Result<std::string> checksInstanceParent(const Context& ctx, const Impl& impl, const std::string& instance) {
  ZOLVA_ASSIGN_OR_RETURN(std::string id, sandbox::sandboxInstance(
                                             ctx, instance, sandbox::platformGroups(*impl.In, impl.Out, impl.Err, false)));
  return platform::sandbox::InstanceParent(id);
}

Result<std::string> checksAudience(const std::string& url) { return develop::Audience(url); }

// Needs init first, for opts. The two steps are guarded separately: if the parent resolves but
// dialling fails, a second call retries only the connection. A parent filled in beforehand skips
// the lookup, and opts->Instance is then not read.
Status checksImpl::dial(const Context& ctx) {
  if (parent.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(parent, checksInstanceParent(ctx, *this, opts->Instance));
  }
  if (!runs) {
    ZOLVA_ASSIGN_OR_RETURN(sandbox::Dialled dialled, sandbox::dialSandbox(ctx, *this, opts->SandboxURL, opts->Token));
    // Held as long as the client is. Copying a checksImpl, as checksStatusImpl does, shares both
    // pointers, so the copy goes on using the same connection.
    keep_ = dialled.token;
    runs = platform::sandbox::NewWorkflowRunsClient(dialled.conn);
  }
  return OkStatus();
}

Result<checksImpl::TargetCheck> checksImpl::findTargetCheck(const Context& ctx, const std::string& check,
                                                            const std::string& workflow, const checksRef& ref) {
  // Must come first: it fills runs and parent, and runs is dereferenced on the next line.
  ZOLVA_RETURN_IF_ERROR(dial(ctx));
  return resolve::FindCheckRecord(ctx, *runs, parent, check, workflow, ref);
}

// Leaves text_ alone, so repeated calls give the same text until Flush.
std::string checksTable::String() const { return tabalign::Align(text_, 0, gap_); }

Status checksTable::Flush(const printable::Writer& out) {
  std::string text = String();
  // Cleared before the write, so the lines are dropped even if writeText fails, and the table can
  // be filled anew.
  text_.clear();
  return writeText(out, text);
}

// Only the first word is named, however many were given.
Status refuseArguments(cli::Command& cmd, const cli::Args& args) {
  if (args.empty()) return OkStatus();
  return Errorf("unknown command {} for {}", gotext::Quote(args[0]), gotext::Quote(cmd.CommandPath()));
}

// The returned rule holds its own copy of n. With n = 1, two arguments give "accepts at most 1
// arg(s), received 2".
cli::PositionalArgs atMostArgs(int n) {
  return [n](cli::Command&, const cli::Args& args) -> Status {
    if (static_cast<int>(args.size()) <= n) return OkStatus();
    return Errorf("accepts at most {} arg(s), received {}", n, args.size());
  };
}

// Too few fail as well as too many: n = 1 with no argument gives "accepts 1 arg(s), received 0".
cli::PositionalArgs exactArgs(int n) {
  return [n](cli::Command&, const cli::Args& args) -> Status {
    if (static_cast<int>(args.size()) == n) return OkStatus();
    return Errorf("accepts {} arg(s), received {}", n, args.size());
  };
}

Status writeText(const printable::Writer& out, std::string_view text) {
  out << style::KeepLines(text);
  // Flushed before the stream is tested, so that an error held back by buffering, such as a full
  // disk, is reported here.
  out.flush();
  if (!out) return NewError("writing the output failed");
  return OkStatus();
}

}  // namespace zolva::commands::checks

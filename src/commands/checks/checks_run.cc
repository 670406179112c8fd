// `checks run [DIR]`: plans the pushed commit at a checkout's HEAD as an
// advisory presubmit on the plane, then shows or follows the Run. The plane
// reads the configuration from GitHub, so the commit, the repository and the
// base come from git; what the plane cannot see is said up front.
#include "base/gotext.h"
#include "base/rpc_status.h"
#include "checkout/checkout.h"
#include "checks/resolve/ref.h"
#include "checks/runs/create.h"
#include "checks/runs/run_records.h"
#include "commands/checks/checks_impl.h"
#include "commands/reserved/reserved.h"
#include "frame/output.h"

namespace zolva::commands::checks {

namespace {

// Gathers what a plan needs from git, sends it to the plane and hands the resulting Run to the
// status implementation. The git work comes before the dial, so a wrong directory, remote or
// --base fails without a connection. What only limits the plan, such as a dirty tree, an unpushed
// HEAD or an unknown base, is printed as a note and the command goes on; without a checkout, a
// commit or a GitHub repository it stops. The flags fill the same checksRunImpl that the callback
// later runs.
constexpr const char* kGitHub = checkout::kGitHubWebHost;

std::string lower(std::string s) { return gotext::ToLower(s); }

}  // namespace

// `checks run`: the commit to plan, from git, and the flags shaping the plan.
class checksRunImpl : public checksImpl {
 public:
  CheckSelector check;
  std::vector<std::string> requested;
  std::string gitRemote, base;
  bool watch = false;
  checkout::Git git;

  struct Commit {
    std::string repository, revision, base;
  };
  zolva::Status Run(const Context& ctx, const std::string& dir);
  Result<Commit> commit(const Context& ctx, const std::string& dir);
  Result<std::string> baseRevision(const Context& ctx, const checkout::Ref& ref);
  Error planError(const Commit& commit, const Error& err);
};

std::string checksRunID(const std::string& name) {
  // Keeps what follows the last slash, so a name ending in "runs/3f9a1c2e" gives "3f9a1c2e"; a
  // name without a slash is returned whole. The short form is used in the hints that suggest a
  // follow-up command.
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

Result<std::string> checksRunImpl::baseRevision(const Context& ctx, const checkout::Ref& ref) {
  if (!base.empty()) {
    // The value is the user's: after --end-of-options git never reads a
    // leading "-" as one of its own options.
    auto out = git.run(ctx, ref.Toplevel, {"rev-parse", "--verify", "--quiet", "--end-of-options", base + "^{commit}"});
    if (out.ok() && !out->empty()) return lower(*out);
    return zolva::Errorf("--base {} names no commit in the checkout at {}", gotext::Quote(guestCell(base)),
                  guestCell(ref.Toplevel));
  }
  std::string remote = ref.Remote.empty() ? "origin" : ref.Remote;
  std::string merged = git.DefaultMergeBase(ctx, ref.Toplevel, remote);
  // When the default branch already contains HEAD, the merge base is HEAD itself, and a comparison
  // of the commit with itself would show no changed paths. Its first parent is used instead, so a
  // commit on the default branch is measured by what it brought in.
  if (!merged.empty() && lower(merged) == lower(ref.Revision)) {
    auto parent = git.run(ctx, ref.Toplevel, {"rev-parse", "--verify", "--quiet", "HEAD^"});
    // The first commit of a repository has no parent. The base then stays empty, which commit()
    // reports as a note and not as a failure.
    merged = parent.ok() ? *parent : "";
  }
  return lower(merged);
}

Result<checksRunImpl::Commit> checksRunImpl::commit(const Context& ctx, const std::string& dir) {
  checkout::Ref ref;
  ref.Kind = checkout::Kind::Directory;
  ref.Dir = dir;
  // Fills in what git knows about the directory. The checks below run from the broadest problem to
  // the narrowest: no checkout, then no commit, then no usable remote.
  ZOLVA_ASSIGN_OR_RETURN(ref, git.Local(ctx, ref));
  if (ref.Toplevel.empty())
    return zolva::Errorf("{} is not a git checkout: the plane plans a commit pushed to GitHub", guestCell(dir));
  if (ref.Revision.empty()) return zolva::Errorf("{} has no commits", guestCell(dir));
  // The remote is switched before the repository is tested, so a checkout whose origin is
  // elsewhere can still be planned through --git-remote. The base is worked out later from the
  // same updated ref.
  if (!gitRemote.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(ref, git.UseRemote(ctx, ref, gitRemote));
  }
  if (ref.Repository.empty())
    return zolva::Errorf("the checkout at {} has no {} origin; name its {} remote with --git-remote", guestCell(dir), kGitHub,
                  kGitHub);
  Commit c;
  c.repository = gotext::HasPrefix(ref.Repository, "https://") ? ref.Repository.substr(8) : ref.Repository;
  c.revision = lower(ref.Revision);
  ZOLVA_ASSIGN_OR_RETURN(c.base, baseRevision(ctx, ref));
  // No status of a submodule, whose git would read its own configuration;
  // a submodule at another commit still shows. A status git could not give
  // (an ignore file it would wait on, refused) is said too: the note stands
  // for what it could not tell.
  auto dirty = git.run(ctx, ref.Toplevel, {"status", "--porcelain", "--ignore-submodules=dirty"});
  if (!dirty.ok())
    Infof(
        "Note: whether the working tree holds uncommitted changes is not known ({}); the plane plans the commit at "
        "HEAD either way.\n",
        dirty.error().Message());
  else if (!dirty->empty())
    Info(
        "Note: uncommitted changes are not planned; the plane plans the commit at HEAD. `zolva develop check` runs a "
        "working tree.\n");
  // Lists one commit reachable from HEAD but from no remote-tracking branch; any output means HEAD
  // is on none of them. Those branches are only as fresh as the last fetch or push, so this gives
  // a note and not an error, and if git fails nothing is said.
  if (auto unpushed = git.run(ctx, ref.Toplevel, {"rev-list", "--max-count=1", "HEAD", "--not", "--remotes"});
      unpushed.ok() && !unpushed->empty())
    Info(
        "Note: HEAD may not be pushed: no branch fetched from any remote has it, and the plane plans only a commit on "
        "GitHub.\n");
  if (c.base.empty())
    Info("Note: no base commit found, so a check gated on `when.changed` cannot be planned; pass --base.\n");
  return c;
}

Error checksRunImpl::planError(const Commit& c, const Error& err) {
  std::string commitText = checksCommitText(c.repository, c.revision);
  auto status = FindRpcStatus(err);
  // An error without an RPC status did not come as an answer from the plane, so it is wrapped
  // whole with the commit it concerns.
  if (!status) return Wrapf(err, "planning {}", commitText);
  // Each refusal is printed on its own line, with the path it concerns, before the error that sums
  // them up is returned. A plan with three bad fields thus shows all three in one attempt.
  for (const zolva::runs::Refusal& v : zolva::runs::BadRequestRefusals(status->details))
    Infof("  {}: {}\n", guestCell(v.path), guestCell(v.message));
  std::string message = guestCell(status->message);
  // An invalid argument is put down to the commit's own plan and an unimplemented call to the
  // plane. Any other code is spelled out by name, since the message alone may not tell what kind
  // of failure it was.
  if (status->code == rpccode::kInvalidArgument) return zolva::Errorf("{} cannot be planned: {}", commitText, message);
  if (status->code == rpccode::kUnimplemented) return zolva::Errorf("the sandbox plane does not plan commits: {}", message);
  return zolva::Errorf("planning {}: {}: {}", commitText, RpcCodeName(status->code), message);
}

zolva::Status checksRunImpl::Run(const Context& ctx, const std::string& arg) {
  // A workflow only narrows down which check is meant, so alone it selects nothing; it is refused
  // before git or the plane is involved.
  if (!check.Workflow.empty() && check.Check.empty())
    return NewError("--workflow names the workflow of --check; pass --check too");
  std::string dir = arg.empty() ? "." : arg;
  ZOLVA_ASSIGN_OR_RETURN(Commit c, commit(ctx, dir));
  ZOLVA_RETURN_IF_ERROR(dial(ctx));
  runs::PlanRequest request;
  request.parent = parent;
  request.repository = c.repository;
  request.revision = c.revision;
  // May be empty; the plan is requested all the same, and commit() has by then told the user which
  // gates that affects.
  request.baseRevision = c.base;
  request.requestedChecks = requested;
  request.workflow = check.Workflow;
  request.check = check.Check;
  auto planned = runs::PlanRun(ctx, *runs, request);
  if (!planned.ok()) return planError(c, planned.error());
  // A reference into `planned`, valid because that result lives until the function returns.
  const std::string& name = planned->name;
  Infof("Planned {} as {}. It is advisory: it carries no event, so it is never the commit's verdict.\n",
        checksCommitText(c.repository, c.revision), name);
  // Without --watch the plan's answer is the whole JSON output. With --watch it is not printed, so
  // that the status call below supplies the only JSON document.
  if (!watch && json()) return PrintProtoJSON(*planned->message);
  checksStatusImpl status(*this);
  status.watch = watch;
  // Looks the Run up by the name just returned and not by commit, because an advisory Run is not
  // what a lookup by commit reports.
  ZOLVA_RETURN_IF_ERROR(status.Status(ctx, resolve::runRef(name)));
  if (!watch) Infof("Follow it with: zolva checks status {} --watch\n", checksRunID(name));
  return OkStatus();
}

std::unique_ptr<cli::Command> checksRun() {
  auto opts = std::make_shared<ChecksOptions>();
  // One object serves as both flag storage and implementation: the flags below point into its
  // fields, and the callback's shared pointer keeps it alive until the command runs.
  auto state = std::make_shared<checksRunImpl>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Run.Use({"[DIR]", "[--check CHECK [--workflow WORKFLOW]]", "[--request CHECK]...",
                         "[--git-remote NAME]", "[--base REV]", "[--watch]", kCommonUsage,
                         output::OutputOptions::Use({"json"})}),
      "Run a commit's checks on the sandbox plane, advisory.");
  cmd->long_help = std::string(
      "Plan the committed tree at the HEAD of DIR (the current directory by default) as a presubmit and run it on "
      "the sandbox plane.\n\n"
      "The plane reads the repository's .zolvane/ configuration at that commit from GitHub, under the "
      "organization's own GitHub link, so the commit must be pushed; uncommitted changes are not planned "
      "(`zolva develop check` runs a working tree). The repository is the checkout's origin, or the remote on ") +
      kGitHub +
      " that --git-remote names.\n\n"
      "The plan has no event context (no trigger, labels or pull request): a check whose when.expr reads them "
      "cannot be planned, and the command says which. A when.changed gate is measured from --base, by default "
      "HEAD's merge base with the remote's default branch, or HEAD's parent when HEAD is on it.\n\n"
      "--check restricts the Run to one check and what it needs, and runs it even when it runs only on request; "
      "--workflow names its workflow when two have a check of that name. --request satisfies a check's when: "
      "{requested: true} gate as a ci/run: label does on a pull request, and may be repeated.\n\n"
      "The Run is advisory, so `zolva checks status` on the commit still reports what the platform ran. Follow the "
      "Run by its name or pass --watch. With --output json the Run is printed as the API returns it, or under "
      "--watch its final status.";
  cmd->example =
      "  # Plan the checkout's HEAD\n"
      "  zolva checks run .\n\n"
      "  # One check and what it needs, followed to the end\n"
      "  zolva checks run . --check test --workflow go --watch\n\n"
      "  # A fork checkout planning upstream with an on-request check\n"
      "  zolva checks run . --request e2e-full --git-remote upstream";
  cmd->args = atMostArgs(1);
  cmd->disable_flags_in_use_line = true;
  addChecksFlags(*cmd, *opts);
  cli::FlagSet& f = cmd->LocalFlags();
  f.StringVar(&state->check.Check, "check", "", "", "Run only this check and the checks it needs.");
  f.StringVar(&state->check.Workflow, "workflow", "", "",
              "The workflow --check is in, when two workflows have a check of that name.");
  f.StringArrayVar(&state->requested, "request", "", {},
                   "Satisfy this check's when: {requested: true} gate, as a ci/run: label does on a pull request. "
                   "Repeatable.");
  f.StringVar(&state->gitRemote, "git-remote", "", "",
              std::string("The checkout's remote whose ") + kGitHub + " repository to plan. Defaults to origin.");
  f.StringVar(&state->base, "base", "", "",
              "The commit when.changed gates are measured from. Defaults to HEAD's merge base with the remote's "
              "default branch, or HEAD's parent on that branch.");
  f.BoolVar(&state->watch, "watch", "", false, "Wait until the Run finishes, printing its checks whenever they change.");
  cmd->run = [opts, state](cli::Command& c, const cli::Args& args) -> zolva::Status {
    checksRunImpl& k = *state;
    k.init(c, *opts, {"json"});
    // At most one argument is accepted, so none at all is the other case; it is passed as an empty
    // string, which Run turns into the current directory.
    return k.Run(c.GetContext(), args.empty() ? "" : args[0]);
  };
  return cmd;
}

}  // namespace zolva::commands::checks

// `checks rerun REF [--watch]`: reruns the checks of a finished Run the
// platform started. A postsubmit Run's rerun is a fresh Run at once; a pull
// request's rerun is built later from the pull request itself, and only
// while it is open at the head rerun, so --watch first waits for that Run.
#include "base/gotext.h"
#include "base/rpc_status.h"
#include "checks/resolve/lookup.h"
#include "checks/resolve/resolver_errors.h"
#include "checks/runs/records.h"
#include "checks/runs/run_records.h"
#include "commands/checks/checks_impl.h"
#include "commands/reserved/reserved.h"
#include "develop/session/phrases.h"
#include "frame/output.h"

namespace zolva::commands::checks {

namespace {

// Asks the plane to rerun a Run's checks and, on request, follows what comes of it. Rerun parses
// the reference, dials, resolves the record and picks a path: a pull request's Run goes to
// rerunPullRequest, a pull request without one may go to rerunPullRequestWorkflowRun, and any
// other Run is answered with its successor at once. For a pull request the answer does not name
// the new Run, so awaitPullRequestRerun polls until a Run with another name appears, the check
// reports that none will, or time runs out. Dialing comes before the lookups because they
// dereference the client.
bool isPullRequestRun(const runs::RunRecord& run) { return run.githubPullRequest != 0; }

std::string shortHead(const std::string& head) { return develop::Short(guestCell(head)); }

std::string pullRequestLabel(const std::string& owner, const std::string& repo, int64_t number) {
  return guestCell(fmt::format("{}/{}#{}", owner, repo, number));
}

// Built from the record and not from what the user typed, so a commit SHA or Run id also leads to
// the pull request and its newest Run.
checksRef pullRequestRef(const runs::RunRecord& run) {
  checksRef ref;
  ref.kind = resolve::refPullRequest;
  ref.owner = run.githubOwner;
  ref.repo = run.githubRepository;
  ref.number = run.githubPullRequest;
  return ref;
}

checksRef followRef(const std::string& name) {
  checksRef ref;
  ref.kind = resolve::refRun;
  ref.run = name;
  return ref;
}

}  // namespace

// Time and sleep travel together so that the wait loop takes both from one source, and a
// substitute clock can drive the loop without real delays.
checksClock checksClock::System() {
  return {[] { return std::chrono::system_clock::now(); }, checksSleep};
}

zolva::Status checksSleep(const Context& ctx, Duration d) {
  // A true result means the context ended before the duration passed; its error then goes up and
  // stops the polling loop.
  if (ctx.WaitFor(d)) return ctx.Err();
  return OkStatus();
}

Result<runs::RunRecord> checksImpl::callRerun(const Context& ctx, const std::string& name) {
  auto answered = runs::RerunRun(ctx, *runs, name);
  if (answered.ok()) return answered;
  auto status = FindRpcStatus(answered.error());
  // These two codes are the plane declining the request, so its own message is shown alone. Other
  // failures keep their cause and gain the Run's name.
  if (status && (status->code == rpccode::kFailedPrecondition || status->code == rpccode::kUnimplemented))
    return zolva::Errorf("cannot rerun: {}", guestCell(status->message));
  return Wrapf(answered.error(), "rerunning {}", name);
}

Result<runs::RunRecord> awaitPullRequestRerun(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                              const std::string& parent, const std::string& rerunName,
                                              const std::string& head, const std::string& label, const checksRef& pr,
                                              const std::optional<zolva::runs::ReporterAggregate>& before,
                                              const checksClock& clock) {
  const auto deadline = clock.now() + kRerunWait;
  // If the pull request had no aggregate before, a default one stands in, and an aggregate whose
  // id differs from that default counts as new.
  const zolva::runs::ReporterAggregate earlier = before.value_or(zolva::runs::ReporterAggregate{});
  for (;;) {
    ZOLVA_ASSIGN_OR_RETURN(runs::RunRecord newest, resolve::ResolveRunRecord(ctx, client, parent, pr));
    // The lookup returns the pull request's newest Run, so the old name means nothing has started
    // yet. Another name at the same head is taken as the rerun; another head means a newer commit
    // got its own Run, and waiting longer for this one would be pointless.
    if (newest.name != rerunName) {
      std::string newHead = newest.tested();
      if (newHead == head) return newest;
      return zolva::Errorf(
          "{} moved to {} before its rerun at {} started, so the platform dropped the rerun; follow the new head "
          "with: zolva checks status {} --watch",
          label, shortHead(newHead), shortHead(head), label);
    }
    auto now = checksAggregateOf(newest);
    std::string note;
    if (now) {
      // Separates a new check result from the one already there. An aggregate with id A that was
      // completed beforehand and still is does not count, or the old result would end the wait at
      // once. The same id going from in progress to completed does count, as does a different id.
      bool changed = now->id != earlier.id || (now->status == "completed" && earlier.status != "completed");
      if (changed && now->status == "completed" && now->run_name.empty())
      {
        // A completed check that names no Run is the plane's final word, so the wait ends with the
        // check's title and error as the reason. The text's last newline is dropped because the
        // error message ends there.
        std::string says = checksNoRunCheck{now->title, now->error}.text("  ");
        if (!says.empty() && says.back() == '\n') says.pop_back();
        return zolva::Errorf("the rerun of {} at {} started no Run; its check says:\n{}", label, shortHead(head), says);
      }
      // Here the check names the old Run again, so the empty-name test above cannot catch it; the
      // unstaged mark together with the old name does.
      if (changed && now->status == "completed" && now->unstaged && now->run_name == rerunName)
        return zolva::Errorf(
            "the rerun of {} at {} started no Run: the base it merges onto has no sandbox checks for pull requests, "
            "so nothing can run, and its check shows {}'s result again",
            label, shortHead(head), guestCell(rerunName));
      if (now->status != "completed" && now->run_name.empty())
        note = "; its check says " + gotext::Quote(guestCell(now->title));
    }
    // The deadline is tested after the lookup, so at least one lookup is made and a Run that
    // appeared during the last sleep is still found. The note is rebuilt on each pass, so a
    // timeout quotes only the latest title.
    if (clock.now() >= deadline)
      return zolva::Errorf(
          "no Run of {} started within {}{}: the platform reruns a pull request's checks only while it is open at the "
          "head they ran; see zolva checks status {}",
          label, checksDurationText(kRerunWait), note, label);
    ZOLVA_RETURN_IF_ERROR(clock.sleep(ctx, kRerunPoll));
  }
}

// Follows by the exact Run name and not by pull request, so a push made in the meantime does not
// switch the output to another Run.
zolva::Status checksImpl::follow(const Context& ctx, const std::string& name) {
  checksStatusImpl status(*this);
  status.watch = true;
  return status.Status(ctx, followRef(name));
}

zolva::Status checksImpl::rerunPullRequest(const Context& ctx, const runs::RunRecord& given, bool watch,
                                           const checksRef& asked) {
  checksRef pr = pullRequestRef(given);
  std::string label = pullRequestLabel(pr.owner, pr.repo, pr.number);
  std::string head = given.tested();
  runs::RunRecord target = given;
  // A pull request reference has already resolved to its newest Run. A SHA or Run id may point at
  // an older one, so the newest is looked up and must have run the same head. Given Run 1 at head
  // A with Run 2 also at A, Run 2 is rerun; if Run 2 ran head B, the command refuses and names B.
  if (asked.kind != resolve::refPullRequest) {
    ZOLVA_ASSIGN_OR_RETURN(runs::RunRecord newest, resolve::ResolveRunRecord(ctx, *runs, parent, pr));
    if (newest.tested() != head)
      return zolva::Errorf(
          "{} ran {}, but {} has since run {}; rerun the pull request's current head with: zolva checks rerun {}",
          given.name, shortHead(head), label, shortHead(newest.tested()), label);
    target = newest;
  }
  // Taken from the record read before the request, this is the baseline the wait compares with to
  // tell a fresh result from the earlier one.
  auto before = checksAggregateOf(target);
  ZOLVA_ASSIGN_OR_RETURN(runs::RunRecord answered, callRerun(ctx, target.name));
  Infof("Asked the platform to rerun {}'s checks at {}.\n", label, shortHead(head));
  if (watch) {
    Info("Waiting for its Run.\n");
    // The wait is given the name of the Run being replaced, since it looks for a newest Run with
    // any other name.
    ZOLVA_ASSIGN_OR_RETURN(runs::RunRecord fresh,
                           awaitPullRequestRerun(ctx, *runs, parent, target.name, head, label, pr, before, clock));
    return follow(ctx, fresh.name);
  }
  if (json()) return PrintProtoJSON(*answered.message);
  Infof(
      "It reruns them only while the pull request is open at that commit. Follow it with: zolva checks status {} "
      "--watch\n",
      label);
  return OkStatus();
}

zolva::Status checksImpl::rerunPullRequestWorkflowRun(const Context& ctx, bool watch, const Error& unresolved,
                                                      const checksRef& asked) {
  ZOLVA_ASSIGN_OR_RETURN(std::optional<runs::WorkflowRunRecord> found,
                         resolve::NewestPullRequestWorkflowRunRecord(ctx, *runs, parent, asked));
  // Without a WorkflowRun to rerun there is nothing to add, so the caller's original lookup error
  // is returned and not a second one about the fallback.
  if (!found) return unresolved;
  std::string label = pullRequestLabel(asked.owner, asked.repo, asked.number);
  std::string head = found->head;
  ZOLVA_ASSIGN_OR_RETURN(runs::RunRecord answered, callRerun(ctx, found->name));
  // With --watch these words are the whole result, in every format.
  StateInfof("Asked the platform to rerun {}'s checks at {}.\n", label, shortHead(head));
  // Nothing can be followed here, yet the rerun was accepted, so this returns success. It also
  // comes before the JSON branch, so with --watch no JSON is printed.
  if (watch) {
    StateInfof("{}'s checks are not Runs, so --watch cannot follow them; watch them on the pull request.\n", label);
    return OkStatus();
  }
  if (json()) return PrintProtoJSON(*answered.message);
  Info("It reruns them only while the pull request is open at that commit; watch them on the pull request.\n");
  return OkStatus();
}

zolva::Status checksImpl::Rerun(const Context& ctx, const std::string& arg, bool watch) {
  // Parsed before dialing, so a malformed reference fails without a connection.
  ZOLVA_ASSIGN_OR_RETURN(checksRef ref, resolve::parseChecksRef(arg));
  ZOLVA_RETURN_IF_ERROR(dial(ctx));
  auto run = resolve::ResolveRunRecord(ctx, *runs, parent, ref);
  if (!run.ok()) {
    // Only this one error, and only for a pull request reference, leads to the WorkflowRun
    // fallback. Every other lookup failure is returned as it is, so a network error is not
    // mistaken for a pull request without Runs.
    if (run.error().As<resolve::noPlatformVerdictError>() && ref.kind == resolve::refPullRequest)
      return rerunPullRequestWorkflowRun(ctx, watch, run.error(), ref);
    return run.error();
  }
  if (isPullRequestRun(*run)) return rerunPullRequest(ctx, *run, watch, ref);
  ZOLVA_ASSIGN_OR_RETURN(runs::RunRecord fresh, callRerun(ctx, run->name));
  Infof("Rerunning {} as {}.\n", run->name, fresh.name);
  if (watch) return follow(ctx, fresh.name);
  if (json()) return PrintProtoJSON(*fresh.message);
  Infof("Follow it with: zolva checks status {} --watch\n", checksRunID(fresh.name));
  return OkStatus();
}

std::unique_ptr<cli::Command> checksRerun() {
  // The run callback outlives this function, and the flags write through plain pointers into these
  // objects. The callback's shared pointers keep them alive until the command has run.
  auto opts = std::make_shared<ChecksOptions>();
  auto watch = std::make_shared<bool>(false);
  auto cmd = std::make_unique<cli::Command>(
      reserved::Rerun.Use({"REF", "[--watch]", kCommonUsage, output::OutputOptions::Use({"json"})}),
      "Rerun a pull request's checks, or a finished postsubmit Run.");
  cmd->long_help =
      "Rerun the checks of a Run the platform started, once it has finished.\n\n"
      "REF is a pull request URL or owner/repo#N, \".\" or a directory for its HEAD, a full 40-character commit SHA, "
      "or a Run id: its resource name, its id, or a prefix of its id unique among the instance's recent Runs.\n\n"
      "For a pull request, the checks of its newest Run are rerun at the head that Run ran, as GitHub's Re-run does: "
      "a fresh Run of that head from the pull request, keeping its requested checks and skipping cached results, "
      "reported on the pull request as before. That happens only while the pull request is open at that head; a Run "
      "of a head the pull request has moved past is refused. The plane can answer with no Run, on the pull "
      "request's check (the head no longer merges cleanly onto the base branch, the merge cannot be made, or the "
      "Run's creation is refused): --watch then stops and prints the check's reason, and `zolva checks status` "
      "shows it beside the earlier Run. A pull request whose checks are still a single WorkflowRun gets the same "
      "rerun, which --watch cannot follow.\n\n"
      "For a postsubmit Run of a pushed branch, a fresh Run of the same commit, ref, changed paths and checks "
      "starts at once, cached results skipped, and names the Run it reruns. A Run created with `zolva checks run` "
      "is run again with that command.\n\n"
      "With --output json the API's answer is printed (the new Run for a postsubmit Run, the Run whose checks are "
      "rerun for a pull request); under --watch the fresh Run is followed to its final status instead.";
  cmd->example =
      "  # A pull request's checks, followed\n"
      "  zolva checks rerun acme/app#123 --watch\n\n"
      "  # The pull request or postsubmit Run of the checkout's HEAD\n"
      "  zolva checks rerun .\n\n"
      "  # A postsubmit Run by id prefix\n"
      "  zolva checks rerun 3f9a1c2e";
  cmd->args = exactArgs(1);
  cmd->disable_flags_in_use_line = true;
  addChecksFlags(*cmd, *opts);
  cmd->LocalFlags().BoolVar(watch.get(), "watch", "", false,
                            "Wait until the fresh Run finishes, printing its checks whenever they change.");
  cmd->run = [opts, watch](cli::Command& c, const cli::Args& args) -> zolva::Status {
    checksImpl k;
    k.init(c, *opts, {"json"});
    return k.Rerun(c.GetContext(), args[0], *watch);
  };
  return cmd;
}

}  // namespace zolva::commands::checks

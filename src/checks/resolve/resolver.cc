/*
 * Finds the Runs a REF names by calling the WorkflowRuns service. resolveRuns and resolveRun
 * answer with Runs alone, while resolveTarget also accepts a WorkflowRun outside a Run and wraps
 * it as a Target whose run is built from it. Listings go through walk, which stops as soon as a
 * visitor has enough, and their first entries are the ones kept. An empty search becomes
 * noRunError or noPlatformVerdictError, types that resolveTarget inspects to try another reading
 * or extend the message.
 */
#include "checks/resolve/resolver.h"

#include <algorithm>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "base/sanitize.h"
#include "checkout/checkout.h"
#include "checks/runs/listing.h"
#include "checks/runs/records.h"

namespace zolva::resolve {

namespace {

bool isNotFound(const Error& err) {
  auto status = FindRpcStatus(err);
  return status && status->code == rpccode::kNotFound;
}

// A pager's error reads "listing "<what>": <cause>"; the callers name the
// listing themselves, so they wrap the call's own error (a repeated token
// or the page cap has no cause and is kept whole).
Error pageError(const Error& err) {
  Error cause = err.Unwrap();
  return cause ? cause : err;
}

Error wrapf(const Error& cause, const std::string& text) { return WrapText(cause, text + ": " + cause.Message()); }

// Upper-case hex does not count, and empty text does. "deadbeef" passes and earns the hint about
// full SHAs in noRunError; "build-7" does not.
bool hexOnly(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The first error a walk of `seq` met, after `visit` saw each item (until it
// said stop).
template <class T, class Visit>
Error walk(const iter::Seq<T>& seq, Visit visit) {
  // Each item is the walk's own copy and is handed over as an lvalue, so a visitor may move from
  // it. A visitor that stops early leaves the result empty, which reads as success.
  Error failure;
  seq([&](T item, const Error& err) {
    if (err) {
      failure = err;
      return false;
    }
    return visit(item);
  });
  return failure;
}

}  // namespace

std::string noRunError::Message() const {
  return hexID_ ? msg_ + "; a commit is named by its full 40-character SHA" : msg_;
}

std::string noPlatformVerdictError::Message() const {
  // The pull request is named if there is one, else the revision; the callers here fill in one and
  // leave the other empty.
  std::string text = fmt::format("no platform verdict in {} on {}: the platform created no Run for it", parent_,
                                 pullRequest_.empty() ? revision_ : pullRequest_);
  if (byCommit_) text += "; a WorkflowRun outside a Run cannot be found by commit, so name its pull request or its id";
  return text;
}

bool isPlatformRun(const wr::Run& run) { return run.has_context(); }

const std::string& runRevision(const wr::Run& run) {
  // The GitHub head revision wins when set. The reference points into `run`, which must outlive
  // it.
  return run.github_head_revision().empty() ? run.source_context().revision() : run.github_head_revision();
}

Result<wr::Run> runResolver::getRun(const Context& ctx, const std::string& name) const {
  wr::GetRunRequest request;
  request.set_name(name);
  auto run = runs_->GetRun(ctx, request);
  if (!run.ok()) return wrapf(run.error(), "reading " + name);
  return *run;
}

// `n` caps the answer, and n < 1 means no cap; a Run REF ignores it and gives one Run. A
// successful answer holds at least one Run, since the searches turn an empty result into an error,
// and resolveRun's front() depends on that.
Result<std::vector<wr::Run>> runResolver::resolveRuns(const Context& ctx, const checksRef& ref, int n) const {
  switch (ref.kind) {
    case refDirectory: {
      checkout::Ref dir;
      dir.Kind = checkout::Kind::Directory;
      dir.Dir = ref.dir;
      ZOLVA_ASSIGN_OR_RETURN(checkout::Ref local, git_.Local(ctx, dir));
      std::string shown = style::SanitizeStripNewlines(ref.dir);
      // Tested before the revision, so a folder outside git is not reported as a checkout without
      // commits.
      if (local.Toplevel.empty())
        return Errorf("{} is not a git checkout; name a pull request, a commit SHA or a Run instead", shown);
      if (local.Revision.empty()) return Errorf("{} has no commits", shown);
      return byRevision(ctx, local.Revision, n);
    }
    case refCommit:
      return byRevision(ctx, ref.revision, n);
    case refPullRequest:
      return byPullRequest(ctx, ref, n);
    case refRun: {
      ZOLVA_ASSIGN_OR_RETURN(wr::Run run, byRunID(ctx, ref.run));
      return std::vector<wr::Run>{std::move(run)};
    }
    // Also reached by refWorkflowRun: only resolveTarget can answer for a WorkflowRun.
    default:
      return Errorf("unknown REF kind {}", static_cast<int>(ref.kind));
  }
}

Result<wr::Run> runResolver::resolveRun(const Context& ctx, const checksRef& ref) const {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<wr::Run> runs, resolveRuns(ctx, ref, 1));
  return std::move(runs.front());
}

Result<std::vector<wr::Run>> runResolver::byRevision(const Context& ctx, const std::string& commit, int n) const {
  wr::ListRunsRequest request;
  request.set_parent(parent_);
  request.set_revision(commit);
  request.set_page_size(kPageSize);
  std::vector<wr::Run> kept;
  Error err = walk(runs::ListRuns(ctx, *runs_, request, 0), [&](wr::Run& run) {
    // The request already asks for this revision; the exact comparison here decides, and Runs
    // without a context are dropped. `commit` must therefore be the full lower-case SHA.
    if (isPlatformRun(run) && runRevision(run) == commit) kept.push_back(std::move(run));
    // With n = 1 the first match ends the walk; with n = 0 it goes through the whole listing.
    return n < 1 || static_cast<int>(kept.size()) < n;
  });
  // Checked before the empty case, so a failed listing is not reported as a missing verdict.
  if (err) return wrapf(pageError(err), "listing Runs for " + checkout::Short(commit));
  if (kept.empty()) return Error(std::make_shared<noPlatformVerdictError>(parent_, commit, ""));
  if (n >= 1 && static_cast<int>(kept.size()) > n) kept.resize(n);
  return kept;
}

Result<std::vector<wr::Run>> runResolver::byPullRequest(const Context& ctx, const checksRef& ref, int n) const {
  const std::string url = ref.pullRequestURL();
  wr::ListWorkflowRunsRequest request;
  request.set_parent(parent_);
  request.set_pull_request(url);
  request.set_page_size(kPageSize);
  std::vector<std::string> names;
  // Several WorkflowRuns can share a Run, so names are collected once each, in listing order.
  // Entries of Runs A, A, B with n = 2 give A and B after the third. WorkflowRuns outside a Run
  // are skipped here, unlike in pullRequestTarget.
  Error err = walk(runs::ListWorkflowRuns(ctx, *runs_, request, 0), [&](const wr::WorkflowRun& w) {
    if (w.has_context() && !w.run().empty() && std::find(names.begin(), names.end(), w.run()) == names.end())
      names.push_back(w.run());
    return n < 1 || static_cast<int>(names.size()) < n;
  });
  if (err) return wrapf(pageError(err), "listing runs for " + url);
  if (names.empty()) return Error(std::make_shared<noPlatformVerdictError>(parent_, "", url));
  if (n >= 1 && static_cast<int>(names.size()) > n) names.resize(n);
  std::vector<wr::Run> out;
  for (const std::string& name : names) {
    // One call per Run; the first that fails fails the whole answer.
    ZOLVA_ASSIGN_OR_RETURN(wr::Run run, getRun(ctx, name));
    out.push_back(std::move(run));
  }
  return out;
}

Result<wr::Run> runResolver::byRunID(const Context& ctx, const std::string& text) const {
  const bool resourceName = gotext::HasPrefix(text, "instances/");
  const std::string name = resourceName ? text : parent_ + "/runs/" + text;
  wr::GetRunRequest get;
  get.set_name(name);
  // The exact name is tried first, so an id that is also the start of a longer one resolves to
  // itself. The client is called directly, not through getRun, to look at the error before it is
  // wrapped.
  auto run = runs_->GetRun(ctx, get);
  if (run.ok()) return *run;
  // Only a bare id that was not found goes on to the prefix scan; a full resource name is taken as
  // exact.
  if (!isNotFound(run.error()) || resourceName) return wrapf(run.error(), "reading " + name);

  wr::ListRunsRequest request;
  request.set_parent(parent_);
  request.set_page_size(kPageSize);
  int total = 0;
  std::vector<wr::Run> matches;
  // The walk does not stop at a match, because a second one makes the prefix ambiguous. `total`
  // counts the Runs seen, for the message when none fits.
  Error err = walk(runs::ListRuns(ctx, *runs_, request, kRunIDScan), [&](wr::Run& r) {
    ++total;
    // `name` includes the parent and "/runs/", so text "ab" matches the id "abc1" but not "xab".
    if (gotext::HasPrefix(r.name(), name)) matches.push_back(std::move(r));
    return true;
  });
  if (err) return wrapf(pageError(err), "listing Runs in " + parent_);
  if (matches.empty()) {
    return Error(std::make_shared<noRunError>(
        fmt::format("no Run {} in {}, and no id among its {} newest Runs starts with it", gotext::Quote(text), parent_,
                    total),
        hexOnly(text)));
  }
  if (matches.size() == 1) return std::move(matches.front());
  std::vector<std::string> ids;
  const std::string prefix = parent_ + "/runs/";
  for (const wr::Run& m : matches)
    ids.push_back(gotext::HasPrefix(m.name(), prefix) ? m.name().substr(prefix.size()) : m.name());
  return Errorf("the Run id prefix {} is ambiguous: {}", gotext::Quote(text), gotext::Join(ids, ", "));
}

Result<Target> runResolver::resolveTarget(const Context& ctx, const checksRef& ref) const {
  switch (ref.kind) {
    case refPullRequest:
      return pullRequestTarget(ctx, ref);
    case refRun: {
      auto run = resolveRun(ctx, ref);
      if (run.ok()) return Target{std::move(*run), std::nullopt};
      const noRunError* none = run.error().As<noRunError>();
      // Only "no such Run" leads to the WorkflowRun reading; an ambiguous prefix or a failed call
      // is final.
      if (!none || gotext::HasPrefix(ref.run, "instances/")) return run.error();
      const std::string name = parent_ + "/workflowRuns/" + ref.run;
      auto target = workflowRunByName(ctx, name);
      if (target.ok()) return target;
      // Both readings failed, so the Run's error stays the base and the text adds the second
      // attempt.
      if (isNotFound(target.error()))
        return WrapText(run.error(), run.error().Message() +
                                         "; nor is it a WorkflowRun id (a WorkflowRun outside a Run is named by its "
                                         "full id, not a prefix)");
      return wrapf(target.error(), "reading " + name);
    }
    case refWorkflowRun: {
      auto target = workflowRunByName(ctx, ref.workflowRun);
      if (!target.ok()) return wrapf(target.error(), "reading " + ref.workflowRun);
      return target;
    }
    default: {
      auto run = resolveRun(ctx, ref);
      if (run.ok()) return Target{std::move(*run), std::nullopt};
      // Rebuilt with the by-commit flag, which adds the advice to name a pull request or an id,
      // since a search of Runs by commit cannot show a WorkflowRun outside one.
      if (const auto* none = run.error().As<noPlatformVerdictError>())
        return Error(std::make_shared<noPlatformVerdictError>(none->parent(), none->revision(), none->pullRequest(),
                                                               true));
      return run.error();
    }
  }
}

Result<Target> runResolver::pullRequestTarget(const Context& ctx, const checksRef& ref) const {
  const std::string url = ref.pullRequestURL();
  wr::ListWorkflowRunsRequest request;
  request.set_parent(parent_);
  request.set_pull_request(url);
  request.set_page_size(kPullRequestTargetPageSize);
  std::optional<wr::WorkflowRun> first;
  Error err = walk(runs::ListWorkflowRuns(ctx, *runs_, request, kPullRequestTargetScan), [&](wr::WorkflowRun& w) {
    // The first entry with a context decides the target, whether or not it belongs to a Run; later
    // entries are not read.
    if (!w.has_context()) return true;
    first = std::move(w);
    return false;
  });
  if (err) return wrapf(pageError(err), "listing runs for " + url);
  if (!first) return Error(std::make_shared<noPlatformVerdictError>(parent_, "", url));
  // A braced list is evaluated left to right, so the Run is built from *first before it is moved
  // away.
  if (first->run().empty()) return Target{runs::WorkflowRunAsRun(*first), std::move(first)};
  ZOLVA_ASSIGN_OR_RETURN(wr::Run run, getRun(ctx, first->run()));
  return Target{std::move(run), std::nullopt};
}

Result<std::vector<wr::WorkflowRun>> runResolver::children(const Context& ctx, const Target& target) const {
  if (target.workflowRun) return std::vector<wr::WorkflowRun>{*target.workflowRun};
  return listChildren(ctx, target.run.name());
}

Result<Target> runResolver::refresh(const Context& ctx, const Target& target) const {
  if (!target.workflowRun) return target;
  // The Run built by WorkflowRunAsRun is expected to carry the WorkflowRun's name, which is used
  // here to read it again.
  return workflowRunByName(ctx, target.run.name());
}

Result<std::optional<wr::WorkflowRun>> runResolver::newestPullRequestWorkflowRun(const Context& ctx,
                                                                                 const checksRef& ref) const {
  const std::string url = ref.pullRequestURL();
  wr::ListWorkflowRunsRequest request;
  request.set_parent(parent_);
  request.set_pull_request(url);
  request.set_page_size(kPageSize);
  // Reads a single page and follows no token, so a match beyond the first kPageSize entries is not
  // found and the result is empty.
  auto page = runs_->ListWorkflowRuns(ctx, request);
  if (!page.ok()) return wrapf(page.error(), "listing runs for " + url);
  for (const wr::WorkflowRun& w : page->workflow_runs())
    if (w.has_context() && w.run().empty()) return std::optional<wr::WorkflowRun>(w);
  return std::optional<wr::WorkflowRun>();
}

Result<Target> runResolver::workflowRunByName(const Context& ctx, const std::string& name) const {
  wr::GetWorkflowRunRequest request;
  request.set_name(name);
  // Passed on without added text: resolveTarget tests this error for not found and words it
  // itself.
  ZOLVA_ASSIGN_OR_RETURN(wr::WorkflowRun w, runs_->GetWorkflowRun(ctx, request));
  // A WorkflowRun inside a Run resolves to that Run, giving the same kind of Target as naming the
  // Run would.
  if (w.run().empty()) {
    wr::Run run = runs::WorkflowRunAsRun(w);
    return Target{std::move(run), std::move(w)};
  }
  ZOLVA_ASSIGN_OR_RETURN(wr::Run run, getRun(ctx, w.run()));
  return Target{std::move(run), std::nullopt};
}

Result<std::vector<wr::WorkflowRun>> runResolver::listChildren(const Context& ctx, const std::string& run) const {
  wr::ListWorkflowRunsRequest request;
  // The parent here is the Run's name, not parent_, which limits the listing to that Run's
  // WorkflowRuns.
  request.set_parent(run);
  request.set_page_size(kPageSize);
  auto all = iter::All(runs::ListWorkflowRuns(ctx, *runs_, request, 0));
  if (!all.ok()) return wrapf(pageError(all.error()), "listing " + run + "'s workflows");
  return all;
}

}  // namespace zolva::resolve

// From a parsed REF to what the checks commands show: a Run (or a
// WorkflowRun the platform ran outside any Run, with a Run standing for
// it), its WorkflowRuns, and the plane's Runs of a commit or pull request.
// Every listing goes through the run API's pagers (a page cap, and a
// repeated page token stops with an error); nothing is printed here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "checkout/checkout.h"
#include "checks/resolve/lookup.h"
#include "checks/resolve/ref.h"
#include "checks/resolve/resolver_errors.h"
#include "platform/sandbox/clients.h"

namespace zolva::resolve {

namespace wr = ::zolvane::sandbox::runtime::workflowrun::v1;
using platform::sandbox::WorkflowRunsClient;

inline constexpr int32_t kPullRequestTargetPageSize = 10;
inline constexpr int kRunIDScan = 500;
inline constexpr int kPullRequestTargetScan = 50;

// A Run, and when the REF led to a WorkflowRun outside a Run, that
// WorkflowRun (the Run then stands for it and carries its name).
struct Target {
  wr::Run run;
  std::optional<wr::WorkflowRun> workflowRun;
};

// One check of a Run: its WorkflowRun and the job.
struct SelectedCheck {
  wr::WorkflowRun workflowRun;
  wr::JobRun job;
};

class runResolver {
 public:
  // The client must outlive the resolver.
  runResolver(WorkflowRunsClient& runs, std::string parent, checkout::Git git)
      : runs_(&runs), parent_(std::move(parent)), git_(std::move(git)) {}

  const std::string& parent() const { return parent_; }
  WorkflowRunsClient& runs() const { return *runs_; }

  // The platform Runs a REF names, newest first, at most n when n >= 1;
  // never empty without an error.
  Result<std::vector<wr::Run>> resolveRuns(const Context& ctx, const checksRef& ref, int n) const;
  // The newest Run; a WorkflowRun outside a Run is not found this way.
  Result<wr::Run> resolveRun(const Context& ctx, const checksRef& ref) const;
  Result<Target> resolveTarget(const Context& ctx, const checksRef& ref) const;
  // The WorkflowRun alone when there is one, else every WorkflowRun of the Run.
  Result<std::vector<wr::WorkflowRun>> children(const Context& ctx, const Target& target) const;
  // The same target read again (no call without a WorkflowRun).
  Result<Target> refresh(const Context& ctx, const Target& target) const;
  // The first WorkflowRun outside a Run on the pull request's first page.
  Result<std::optional<wr::WorkflowRun>> newestPullRequestWorkflowRun(const Context& ctx, const checksRef& ref) const;
  // A WorkflowRun's Run when it has one, else the WorkflowRun and its stand-in.
  Result<Target> workflowRunByName(const Context& ctx, const std::string& name) const;
  Result<std::vector<wr::WorkflowRun>> listChildren(const Context& ctx, const std::string& run) const;

 private:
  Result<std::vector<wr::Run>> byRevision(const Context& ctx, const std::string& commit, int n) const;
  Result<std::vector<wr::Run>> byPullRequest(const Context& ctx, const checksRef& ref, int n) const;
  Result<wr::Run> byRunID(const Context& ctx, const std::string& text) const;
  Result<Target> pullRequestTarget(const Context& ctx, const checksRef& ref) const;
  Result<wr::Run> getRun(const Context& ctx, const std::string& name) const;

  WorkflowRunsClient* runs_;
  std::string parent_;
  checkout::Git git_;
};

// The Run of a platform event: one that carries a context.
bool isPlatformRun(const wr::Run& run);
// The commit a Run ran: its GitHub head revision, else its source's revision.
const std::string& runRevision(const wr::Run& run);

}  // namespace zolva::resolve

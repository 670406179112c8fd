// zolva policy decision list: the decisions recorded at pull time for an
// organization, newest first up to a limit, as a table, blocks grouped by
// artifact, the artifact ids alone, or JSON.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "base/gotext.h"
#include "commands/families.h"
#include "commands/policy/policy.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "cmdkit/group_picker.h"
#include "cmdkit/repo_picker.h"
#include "frame/sanitize.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "oci/reference.h"
#include "platform/facade/facade.h"
#include "policy/calls.h"
#include "policy/listing.h"
#include "policy/resource_types.h"
#include "sdk/uidp/uidp.h"
#include "zolvane/platform/policies/v1/policies.platform.pb.h"

namespace zolva::commands::policy {

namespace {


constexpr char kNoDecisions[] =
    "No policy decisions recorded.\n\nDecisions are recorded when pulls are evaluated against enabled policies.\n"
    "To see enabled policies, run: zolva policy binding list\n";

std::string clean(std::string_view s) { return style::SanitizeStripNewlines(s); }

std::vector<std::string> activeDecisionFilters(const options::PolicyGateDecisionListOption& o) {
  std::vector<std::string> out;
  const std::pair<const char*, const std::string*> flags[] = {{"--policy=", &o.Policy}, {"--mode=", &o.Mode},
                                                              {"--result=", &o.Result}, {"--since=", &o.Since},
                                                              {"--repo=", &o.Repo},     {"--artifact-id=", &o.ArtifactID}};
  for (const auto& [name, value] : flags)
    if (!value->empty()) out.push_back(name + *value);
  return out;
}

void printUniqueArtifactIDs(Interactive& in, const std::vector<pv1::Decision>& decisions) {
  std::set<std::string> ids;
  for (const pv1::Decision& d : decisions) {
    std::string a = engine::artifactOf(d);
    if (!a.empty()) ids.insert(a);
  }
  for (const std::string& id : ids) in.Print(clean(id) + "\n");
}

void printDecisionBlocks(Interactive& in, const engine::RepoNames& names, const std::vector<pv1::Decision>& decisions) {
  std::optional<std::tuple<std::string, std::string, std::string>> last;
  for (const pv1::Decision& d : decisions) {
    auto header = std::make_tuple(engine::repoDisplayName(d, names), engine::artifactOf(d), engine::pulledOnText(d));
    if (header != last) {
      if (last) in.Print("\n");
      in.Print("Repository:  " + clean(std::get<0>(header)) + "\n");
      in.Print("Artifact ID: " + clean(std::get<1>(header)) + "\n");
      in.Print("Pulled on:   " + std::get<2>(header) + "\n");
      last = header;
    }
    in.Print("\nPolicy: " + clean(d.policy_name()) + " (" + engine::modeDisplay(d.mode()) + ")  \u2192  " +
             engine::resultDisplay(d.result()) + "\n");
    std::vector<std::string> reasons = engine::reasonLines(d.reason(), d.result());
    if (reasons.empty()) continue;
    in.Print("  Reasons:\n");
    for (const std::string& r : reasons) in.Print("    - " + r + "\n");
  }
}

void printDecisionTable(Interactive& in, const engine::RepoNames& names, const std::vector<pv1::Decision>& decisions) {
  const std::vector<std::string> headers{"REPOSITORY", "ARTIFACT ID", "POLICY", "MODE", "RESULT", "REASON", "PULLED ON"};
  auto t = table::CreateStandardTable(headers, *in.Out, {table::WithStringer(table::SoftWrap({"REASON"}, 50))});
  for (const pv1::Decision& d : decisions) {
    table::WrappedRow row{headers, {}};
    row.row["REPOSITORY"] = clean(engine::repoDisplayName(d, names));
    row.row["ARTIFACT ID"] = clean(engine::shortBareDigest(engine::artifactOf(d)));
    row.row["POLICY"] = clean(d.policy_name());
    row.row["MODE"] = engine::modeDisplay(d.mode());
    row.row["RESULT"] = engine::resultDisplay(d.result());
    row.row["REASON"] = engine::formatDecisionReason(d.reason(), d.result());
    row.row["PULLED ON"] = engine::pulledOnText(d);
    t->AppendValue(std::move(row));
  }
  t->Render();
}

// The repository `--repo` names: its path's last segment, among the
// organization's repositories at any depth.
Result<platform::facade::Repo> repoOfFlag(Interactive& in, const Context& ctx, const std::string& org,
                                          const std::string& value) {
  if (uidp::Valid(value)) return in.Repo().ValidateOrSelect(ctx, "Which repo?", org, value, /*recursive=*/true);
  Result<oci::Reference> ref = oci::ParseReference(value);
  if (!ref.ok()) return zolverr::New(ref.error(), zolverr::kCodeInvalidArgument, "invalid --repo " + gotext::Quote(value));
  const std::string& path = ref->Context().path;
  return in.Repo().ValidateOrSelect(ctx, "Which repo?", org, path.substr(path.rfind('/') + 1), /*recursive=*/true);
}

}  // namespace

engine::RepoNames policyGateImpl::resolveRepoNames(const Context& ctx, const pv1::DecisionList& list) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const pv1::Decision& d : list.items())
    if (!d.repo_id().empty() && seen.insert(d.repo_id()).second) ids.push_back(d.repo_id());
  engine::RepoNames names;
  if (ids.empty()) return names;
  platform::facade::RepoListOptions opts;
  opts.UIDP = platform::facade::UIDPFilter{.IDs = ids};
  // Without names the listing shows the repositories' ids.
  Result<std::vector<platform::facade::Repo>> repos = in().Clients->ListRepos(ctx, &opts);
  if (!repos.ok()) return names;
  for (const platform::facade::Repo& r : *repos) names[r.ID] = r.Name;
  return names;
}

Status policyGateImpl::printDecisionList(const engine::RepoNames& names, const pv1::DecisionList& list,
                                         const std::vector<std::string>& filters, bool details, bool ids) {
  if (list.items().empty()) {
    if (filters.empty()) in().Info(kNoDecisions);
    else
      in().Info("No policy decisions matched the supplied filters (" + gotext::Join(filters, ", ") +
                ").\n\nTry broadening or removing a filter, or run without filters to see all recorded decisions.\n");
    return OkStatus();
  }
  if (in().OutputFormat == "json") return in().PrintProtoJSON(list);
  std::vector<pv1::Decision> decisions(list.items().begin(), list.items().end());
  engine::sortDecisionsForDisplay(decisions, names);
  if (!details && !ids) {
    printDecisionTable(in(), names, decisions);
    return OkStatus();
  }
  if (ids) printUniqueArtifactIDs(in(), decisions);
  if (ids && details) in().Print("\n");
  if (details) printDecisionBlocks(in(), names, decisions);
  return OkStatus();
}

Status policyGateImpl::listDecisionsCommand(cli::Command& cmd, options::PolicyGateDecisionListOption& o) {
  ZOLVA_RETURN_IF_ERROR(engine::validateDecisionLimit(o.Limit));
  const Context& ctx = cmd.GetContext();
  ZOLVA_RETURN_IF_ERROR(in().LoadZolvaneClients(ctx));
  o.Group.Complete(cmd);
  ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group org, resolveOrgScope(ctx, o.Group.Parent));
  pv1::DecisionFilter filter;
  filter.mutable_uidp()->set_descendants_of(org.ID);
  if (!o.Policy.empty()) {
    if (uidp::Valid(o.Policy)) {
      filter.set_policy_id(o.Policy);
    } else {
      if (org.ID.empty()) return NewError("--parent is required to filter by policy name");
      ZOLVA_ASSIGN_OR_RETURN(pv1::Policy p, resolvePolicyArgument(ctx, org.ID, o.Policy, o.ResourceType.ResourceType));
      filter.set_policy_id(p.id());
    }
  }
  if (!o.Mode.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(pv1::PolicyMode mode, engine::parsePolicyMode(o.Mode));
    filter.set_mode(mode);
  }
  if (!o.Result.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(pv1::Result result, engine::parsePolicyResult(o.Result));
    filter.set_result(result);
  }
  if (!o.Since.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(int days, engine::parseDays(o.Since));
    *filter.mutable_since() = engine::daysBefore(engine::todayUTC(), days);
  }
  if (!o.Repo.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(platform::facade::Repo repo, repoOfFlag(in(), ctx, org.ID, o.Repo));
    filter.mutable_uidp()->set_descendants_of(repo.ID);
  }
  if (!o.ArtifactID.empty()) filter.set_artifact_id(o.ArtifactID);
  ZOLVA_ASSIGN_OR_RETURN(pv1::DecisionList list, engine::listAllDecisions(ctx, api(), filter, o.Limit));
  engine::RepoNames names;
  if (in().OutputFormat != "json") names = resolveRepoNames(ctx, list);
  return printDecisionList(names, list, activeDecisionFilters(o), o.ShowDecisionDetails, o.ShowArtifactIDs);
}

std::unique_ptr<cli::Command> PolicyGateDecision() {
  auto impl = std::make_shared<policyGateImpl>();
  auto cmd = GroupNode(reserved::Decision, "Inspect policy decisions.");
  cmd->long_help =
      "A decision records the outcome of evaluating one policy against one image\n"
      "digest at pull time, for enforced and dry-run policies alike, so you can\n"
      "review what a policy blocked, or would have blocked, before promoting it to\n"
      "enforce mode.";
  // A bad --limit is refused before anyone is asked to sign in.
  installGroupPreRun(*cmd, impl, /*withClients=*/false);

  auto o = std::make_shared<options::PolicyGateDecisionListOption>();
  auto list = std::make_unique<cli::Command>(
      reserved::List.Use({"[--parent ORG]", "[--repo REPO]", "[--artifact-id ARTIFACT]", "[--policy POLICY]",
                          "[--mode MODE]", "[--result RESULT]", "[--since Nd]", "[--limit N]",
                          "[--show-decision-details]", "[--show-artifact-ids]", outputFragment()}),
      "List policy decisions.");
  list->aliases = reserved::List.Aliases();
  list->disable_flags_in_use_line = true;
  list->long_help =
      "List policy decisions: which digests each policy allowed or denied at pull\n"
      "time, with the repository, digest, policy, mode, outcome and day of the pull.\n\n"
      "The scope is one organization: --parent, else the configured default group,\n"
      "else the single organization you can access (with a prompt when there are\n"
      "several). --repo, --policy, --mode, --result and --since narrow it.\n\n"
      "Decisions come most recent first, 20 by default; --limit takes 1 to 100.\n\n"
      "For a multi-arch image the artifact may be the index digest while pulls are\n"
      "enforced against the per-platform child manifest; `zolva policy check` finds\n"
      "the child digest an override must name.\n\n"
      "The table shortens the artifact; -o json gives it whole.\n"
      "--show-decision-details prints expanded blocks grouped by artifact, with\n"
      "every verdict. --show-artifact-ids prints the unique full artifact ids, one\n"
      "per line. The JSON output is an object with an \"items\" array and a string\n"
      "\"totalCount\"; read it as .items[].";
  list->example = R"(  # The recent decisions of the default organization
  zolva policy decision list

  # Of a named organization
  zolva policy decision list --parent my-org

  # What the cooldown policy denied over the last day
  zolva policy decision list --parent my-org --policy cooldown --result DENIED --since 1d

  # One repository
  zolva policy decision list --parent my-org --repo zvr.zolvane.dev/my-org/python

  # The 50 most recent decisions
  zolva policy decision list --parent my-org --limit 50

  # Expanded blocks with every reason
  zolva policy decision list --parent my-org --show-decision-details

  # The full artifact ids alone
  zolva policy decision list --parent my-org --show-artifact-ids

  # Everything recorded for one artifact
  zolva policy decision list --parent my-org --artifact-id sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef --show-decision-details

  # As JSON, for a JSON processor
  zolva policy decision list --parent my-org -o json | jq '.items[]')";
  list->args = argrules::NoArgs;
  list->run = [impl, o](cli::Command& c, const cli::Args&) -> Status { return impl->listDecisionsCommand(c, *o); };
  o->AddFlags(*list);
  cmd->AddCommand(std::move(list));
  return cmd;
}

}  // namespace zolva::commands::policy

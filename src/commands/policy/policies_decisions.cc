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
#include "cmdkit/reference_shown.h"
#include "cmdkit/repo_picker.h"
#include "base/sanitize.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "oci/reference.h"
#include "platform/facade/facade.h"
#include "policy/records.h"
#include "primitives/uidp/uidp.h"

namespace zolva::commands::policy {

namespace {


// Shown when the listing is empty and no filter was given. With filters, printDecisionList names
// them instead, since other decisions may exist.
constexpr char kNoDecisions[] =
    "No policy decisions recorded.\n\nDecisions are recorded when pulls are evaluated against enabled policies.\n"
    "To see enabled policies, run: zolva policy binding list\n";

std::string clean(std::string_view s) { return style::SanitizeStripNewlines(s); }

// Rebuilds the filters as the user would type them, in the order of the table below and not of the
// command line. With Since "1d" and Policy "cooldown" the result is "--policy=cooldown",
// "--since=1d". The limit, the organization and the resource type are not in the table, so they do
// not count as filters in the message for an empty result.
std::vector<std::string> activeDecisionFilters(const options::PolicyGateDecisionListOption& o) {
  std::vector<std::string> out;
  const std::pair<const char*, const std::string*> flags[] = {{"--policy=", &o.Policy}, {"--mode=", &o.Mode},
                                                              {"--result=", &o.Result}, {"--since=", &o.Since},
                                                              {"--repo=", &o.Repo},     {"--artifact-id=", &o.ArtifactID}};
  for (const auto& [name, value] : flags)
    if (!value->empty()) out.push_back(name + *value);
  return out;
}

// The set removes duplicates and sorts, so the ids come out in string order and not newest first:
// rows for b, a, b print a, then b. Rows without an artifact are skipped, which avoids blank lines
// in output meant to be read one id per line.
void printUniqueArtifactIDs(Interactive& in, const std::vector<engine::DecisionRow>& decisions) {
  std::set<std::string> ids;
  for (const engine::DecisionRow& d : decisions)
    if (!d.artifact.empty()) ids.insert(d.artifact);
  for (const std::string& id : ids) in.Println(id);
}

// Prints a heading when repository, artifact or pull day differs from the row before, then one
// policy line per row. Grouping relies on neighbouring rows: for headings A, A, B the A heading is
// printed once with two policies under it, then B. The order of the rows is kept as given.
void printDecisionBlocks(Interactive& in, const std::vector<engine::DecisionRow>& decisions) {
  // Empty until the first row. A tuple compares unequal to an empty optional, so the first row
  // gets its heading, while the check inside leaves out the blank line that separates later
  // groups.
  std::optional<std::tuple<std::string, std::string, std::string>> last;
  for (const engine::DecisionRow& d : decisions) {
    auto header = std::make_tuple(d.repository, d.artifact, d.pulledOn);
    if (header != last) {
      if (last) in.Print("\n");
      in.Printf("Repository:  {}\n", std::get<0>(header));
      in.Printf("Artifact ID: {}\n", std::get<1>(header));
      in.Printf("Pulled on:   {}\n", std::get<2>(header));
      last = header;
    }
    in.Printf("\nPolicy: {} ({})  \u2192  {}\n", d.policyName, d.mode, d.result);
    // A row without reasons ends here, so no "Reasons:" heading stands over an empty list.
    if (d.reasonLines.empty()) continue;
    in.Print("  Reasons:\n");
    for (const std::string& r : d.reasonLines) in.Printf("    - {}\n", r);
  }
}

// The compact view, one row per decision. The artifact is shortened here, while
// printDecisionBlocks and printUniqueArtifactIDs print it as the row holds it. REASON is the one
// column given soft wrapping, at 50.
void printDecisionTable(Interactive& in, const std::vector<engine::DecisionRow>& decisions) {
  const std::vector<std::string> headers{"REPOSITORY", "ARTIFACT ID", "POLICY", "MODE", "RESULT", "REASON", "PULLED ON"};
  auto t = table::CreateStandardTable(headers, in.Out, {table::WithStringer(table::SoftWrap({"REASON"}, 50))});
  for (const engine::DecisionRow& d : decisions) {
    // Cells are keyed by the header text, so a renamed column has to change both in the headers
    // above and in the assignment below.
    table::WrappedRow row{headers, {}};
    row.row["REPOSITORY"] = clean(d.repository);
    row.row["ARTIFACT ID"] = clean(engine::shortBareDigest(d.artifact));
    row.row["POLICY"] = clean(d.policyName);
    row.row["MODE"] = d.mode;
    row.row["RESULT"] = d.result;
    // reasonCell is the reason in the form prepared for a table cell; the expanded blocks use
    // reasonLines instead.
    row.row["REASON"] = d.reasonCell;
    row.row["PULLED ON"] = d.pulledOn;
    t->AppendValue(std::move(row));
  }
  t->Render();
}

// The repository `--repo` names: its path's last segment, among the
// organization's repositories at any depth.
Result<platform::facade::Repo> repoOfFlag(Interactive& in, const Context& ctx, const std::string& org,
                                          const std::string& value) {
  // A UIDP is handed on whole, because reading it as an image reference and cutting it at the last
  // slash would lose its parent part.
  if (uidp::Valid(value)) return in.Repo().ValidateOrSelect(ctx, "Which repo?", org, value, /*recursive=*/true);
  Result<oci::Reference> ref = oci::ParseReference(value);
  // The parse failure is kept as the cause and classed as an invalid argument, with the value
  // quoted as the user typed it.
  if (!ref.ok()) return zolverr::New(ref.error(), zolverr::kCodeInvalidArgument, "invalid --repo " + gotext::Quote(value));
  const std::string& path = ref->Context().path;
  // For the path my-org/python, rfind finds the slash at 6 and substr(7) gives "python". For a
  // path without a slash, rfind returns npos, and npos + 1 wraps to 0, so the whole path is used.
  return in.Repo().ValidateOrSelect(ctx, "Which repo?", org, path.substr(path.rfind('/') + 1), /*recursive=*/true);
}

}  // namespace

// Maps repository ids to names with a single ListRepos call filtered by the ids in the listing. A
// failed lookup does not by itself end the command: ReferenceShown then decides, id by id, what
// stands in for the name.
Result<engine::RepoNames> policyGateImpl::resolveRepoNames(const Context& ctx, const engine::DecisionListing& list) {
  engine::RepoNames names;
  // Without ids there is nothing to look up, so no request is made.
  if (list.repoIDs.empty()) return names;
  platform::facade::RepoListOptions opts;
  opts.UIDP = platform::facade::UIDPFilter{.IDs = list.repoIDs};
  Result<std::vector<platform::facade::Repo>> repos = in().Clients->ListRepos(ctx, &opts);
  if (!repos.ok()) {
    for (const std::string& id : list.repoIDs) {
      // ReferenceShown receives the lookup's own error. If it returns an error in turn, that ends
      // this method and the command with it.
      ZOLVA_ASSIGN_OR_RETURN(names[id], ReferenceShown(ctx, Result<std::string>(repos.error()), id, "repo"));
    }
    return names;
  }
  // An id the service did not return gets no entry, so the map may hold fewer ids than were asked
  // for. decisionRows receives it in that state.
  for (const platform::facade::Repo& r : *repos) names[r.ID] = r.Name;
  return names;
}

// Picks one form of output: the message for an empty result, then JSON, then the table, which is
// used when neither details nor ids is asked for. JSON prints the service's message and ignores
// both of those flags and the names.
Status policyGateImpl::printDecisionList(const engine::RepoNames& names, const engine::DecisionListing& list,
                                         const std::vector<std::string>& filters, bool details, bool ids) {
  if (list.empty) {
    if (filters.empty()) in().StateInfo(kNoDecisions);
    else
      in().StateInfof("No policy decisions matched the supplied filters ({}).\n\nTry broadening or removing a filter, or run "
                 "without filters to see all recorded decisions.\n",
                 gotext::Join(filters, ", "));
    return OkStatus();
  }
  if (in().OutputFormat == "json") return in().PrintProtoJSON(*list.message);
  std::vector<engine::DecisionRow> decisions = engine::decisionRows(list, names);
  if (!details && !ids) {
    printDecisionTable(in(), decisions);
    return OkStatus();
  }
  // Both flags may be set together. The ids then come first, a blank line follows, and the blocks
  // come last.
  if (ids) printUniqueArtifactIDs(in(), decisions);
  if (ids && details) in().Print("\n");
  if (details) printDecisionBlocks(in(), decisions);
  return OkStatus();
}

// Fills one DecisionQuery from the flags, step by step, then lists and prints. The organization
// has to be resolved early, because the lookups of a policy by name and of a repository both
// search within it. An error at any step returns before the listing is requested.
Status policyGateImpl::listDecisionsCommand(cli::Command& cmd, options::PolicyGateDecisionListOption& o) {
  ZOLVA_RETURN_IF_ERROR(engine::validateDecisionLimit(o.Limit));
  const Context& ctx = cmd.GetContext();
  // The group's pre-run is installed without clients, so they are loaded here, ahead of the first
  // step that needs the platform.
  ZOLVA_RETURN_IF_ERROR(in().LoadZolvaneClients(ctx));
  o.Group.Complete(cmd);
  ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group org, resolveOrgScope(ctx, o.Group.Parent));
  engine::DecisionQuery query;
  // The organization is the starting scope; a --repo flag replaces it further down with the
  // repository's id.
  query.scope = org.ID;
  if (!o.Policy.empty()) {
    // A UIDP goes into the query as it is, with no lookup and no need for an organization id. A
    // name is ambiguous outside an organization, so it is refused when the resolved scope has no
    // id.
    if (uidp::Valid(o.Policy)) {
      query.policyID = o.Policy;
    } else {
      if (org.ID.empty()) return NewError("--parent is required to filter by policy name");
      ZOLVA_ASSIGN_OR_RETURN(engine::PolicyRecord p,
                             resolvePolicyArgument(ctx, org.ID, o.Policy, o.ResourceType.ResourceType));
      query.policyID = p.id;
    }
  }
  if (!o.Mode.empty()) {
    // An empty flag skips its parser and leaves the query field at its default. The result and
    // since flags follow the same pattern.
    ZOLVA_ASSIGN_OR_RETURN(query.mode, engine::parsePolicyMode(o.Mode));
  }
  if (!o.Result.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(query.result, engine::parsePolicyResult(o.Result));
  }
  if (!o.Since.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(query.sinceDays, engine::parseDays(o.Since));
  }
  if (!o.Repo.empty()) {
    // The search runs under the organization's id, so it has to come before the scope is narrowed
    // on the next line.
    ZOLVA_ASSIGN_OR_RETURN(platform::facade::Repo repo, repoOfFlag(in(), ctx, org.ID, o.Repo));
    query.scope = repo.ID;
  }
  query.artifactID = o.ArtifactID;
  ZOLVA_ASSIGN_OR_RETURN(engine::DecisionListing list, engine::listDecisions(ctx, api(), query, o.Limit));
  engine::RepoNames names;
  // JSON output does not use the names, so the extra lookup, and any failure it could bring, is
  // skipped.
  if (in().OutputFormat != "json") {
    ZOLVA_ASSIGN_OR_RETURN(names, resolveRepoNames(ctx, list));
  }
  return printDecisionList(names, list, activeDecisionFilters(o), o.ShowDecisionDetails, o.ShowArtifactIDs);
}

// The run function captures impl and the options by shared_ptr, so both outlive this function. The
// options that AddFlags is called on are the same object that listDecisionsCommand reads later.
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
  // The move leaves list null, so its flags, help and run function must be set before this line.
  cmd->AddCommand(std::move(list));
  return cmd;
}

}  // namespace zolva::commands::policy

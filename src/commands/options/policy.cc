/*
 * Registers the flags of the policy gate commands: listing, describing, bindings, decisions,
 * overrides and custom policies. Two helpers are shared: one adds a plain --parent, which the
 * library commands use too, and the other adds --resource-type under one of two meanings. Rules
 * about which flags go together are declared on the command beside the definitions, so the parser
 * can refuse a bad combination before the command runs. Values such as modes, digests and resource
 * types are stored as typed, not interpreted.
 */
#include "commands/options/policy.h"

#include "cli/command.h"
#include "policy/resource_types.h"

namespace zolva::options {

// The short form of GroupOption::AddFlags: it fills the same Parent field but defines no --group
// alias and adds nothing to the usage text. That leaves --group free for a command that needs it
// for something else. A caller that wants the default-group note must put it in the usage itself.
void AddPlainParentFlag(GroupOption& group, cli::Command& cmd, std::string usage) {
  cmd.LocalFlags().StringVar(&group.Parent, "parent", "", "", std::move(usage));
}

// Here the type qualifies a policy name: two policies may share a name, and the type picks one. It
// suits commands that also take a policy reference.
void PolicyResourceTypeOption::AddResourceTypeFlag(cli::Command& cmd) {
  cmd.LocalFlags().StringVar(&ResourceType, "resource-type", "", "",
                             "Resource type used to disambiguate a policy referenced by name (shorthand: Repo, "
                             "Python, Java, Javascript; or a full type). Ignored when the policy is given by UIDP.");
}

// Same flag name and same field as AddResourceTypeFlag, but here the type narrows a listing. A
// command calls one of the two, never both, since they would define --resource-type twice.
void PolicyResourceTypeOption::AddResourceTypeFilterFlag(cli::Command& cmd) {
  cmd.LocalFlags().StringVar(&ResourceType, "resource-type", "", "",
                             "Only list entries for this resource type (shorthand: Repo, Python, Java, Javascript; "
                             "or a full type).");
}

void PolicyGateListOption::AddFlags(cli::Command& cmd) {
  Group.AddFlags(cmd, "The name or id of the organization.");
  ResourceType.AddResourceTypeFilterFlag(cmd);
}

void PolicyGateDescribeOption::AddFlags(cli::Command& cmd) {
  AddPlainParentFlag(Group, cmd, "The name or id of the organization to scope the lookup to.");
  cmd.LocalFlags().StringVar(&Policy, "policy", "", "", "The name or UIDP of the policy to describe.");
  cmd.MarkFlagRequired("policy");
  ResourceType.AddResourceTypeFlag(cmd);
}

void PolicyGateBindingCreateOption::AddFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  AddPlainParentFlag(Group, cmd, "The name or id of the organization to scope the binding to.");
  f.StringVar(&Policy, "policy", "", "", "The name or UIDP of the policy to bind.");
  cmd.MarkFlagRequired("policy");
  f.StringVar(&Mode, "mode", "", "", "The policy mode (ENFORCE or DRY_RUN).");
  cmd.MarkFlagRequired("mode");
  // The default is computed from the policy tables, so it keeps matching the key used there for
  // repositories. Without the flag, Resources holds that single entry.
  f.StringSliceVar(&Resources, "resources", "", {policy::ResourceTypeKey(policy::RepoResourceType())},
                   "The resource types this binding applies to.");
  f.StringArrayVar(&Parameters, "param", "", {}, "Parameter value as key=value. Repeatable.");
}

void PolicyGateBindingListOption::AddFlags(cli::Command& cmd) {
  AddPlainParentFlag(Group, cmd, "The name or id of the organization to list bindings for.");
  ResourceType.AddResourceTypeFilterFlag(cmd);
}

void PolicyGateBindingDeleteOption::AddFlags(cli::Command& cmd) {
  // Neither this flag nor --policy is marked required, because the organization matters only when
  // the binding is picked through its policy.
  AddPlainParentFlag(Group, cmd, "The name or id of the organization (required when deleting by policy).");
  cmd.LocalFlags().StringVar(&Policy, "policy", "", "", "The name or id of the policy to disable.");
}

void PolicyGateDecisionListOption::AddFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  AddPlainParentFlag(Group, cmd, "The name or id of the organization to list decisions for.");
  f.StringVar(&Policy, "policy", "", "", "Only show decisions for this policy (name or UIDP).");
  // The disambiguating variant, although this is a listing: the type belongs to the policy named
  // by --policy.
  ResourceType.AddResourceTypeFlag(cmd);
  f.StringVar(&Mode, "mode", "", "",
              "Only show decisions evaluated in this mode (ENFORCE or DRY_RUN; the POLICY_MODE_ prefixed value from -o "
              "json is also accepted).");
  f.StringVar(&Result, "result", "", "",
              "Only show decisions with this outcome (ALLOWED, DENIED, or ERROR; the RESULT_ prefixed value from -o "
              "json is also accepted).");
  // Takes a relative window such as 7d, unlike the malware listing's --since, which takes an
  // RFC3339 time. The text is stored unparsed.
  f.StringVar(&Since, "since", "", "",
              "Only show decisions pulled within a window given as a positive whole number of days followed by d, "
              "e.g. 7d.");
  f.StringVar(&Repo, "repo", "", "", "Only show decisions for this repository.");
  f.StringVar(&ArtifactID, "artifact-id", "", "",
              "Only show decisions for this artifact: an image digest for container policies (sha256:...) or a PURL "
              "for library policies (pkg:npm/left-pad@1.3.0).");
  f.IntVar(&Limit, "limit", "", 20, "Maximum number of decisions to return, most recent first (1-100).");
  f.BoolVar(&ShowDecisionDetails, "show-decision-details", "", false,
            "Print each decision as an expanded block that lists every reason line-by-line.");
  f.BoolVar(&ShowArtifactIDs, "show-artifact-ids", "", false,
            "Print the unique full artifact IDs from the result set, one per line.");
}

void PolicyGateOverrideCreateOption::AddFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  AddPlainParentFlag(Group, cmd, "The name or id of the organization to scope the override to.");
  f.StringVar(&Policy, "policy", "", "", "The name or UIDP of the policy to override.");
  cmd.MarkFlagRequired("policy");
  ResourceType.AddResourceTypeFlag(cmd);
  // Not marked required, since the hidden --digest can name the artifact instead.
  f.StringVar(&ArtifactID, "artifact-id", "", "",
              "The artifact to waive: an image digest for a Repo policy, as sha256: followed by exactly 64 lowercase "
              "hex characters, or a PURL for a library policy, e.g. pkg:npm/left-pad@1.3.0. For a multi-arch image "
              "use the per-platform child digest that \"zolva policy check\" reports, not the index digest.");
  f.StringVar(&Digest, "digest", "", "", "The sha256 image digest to waive. Superseded by --artifact-id.");
  (void)f.MarkHidden("digest");
  // Both flags name the artifact to waive but fill different fields, so accepting both would leave
  // two possible targets.
  cmd.MarkFlagsMutuallyExclusive({"artifact-id", "digest"});
  f.StringVar(&Reason, "reason", "", "", "The justification for the override.");
  cmd.MarkFlagRequired("reason");
}

void PolicyGateOverrideListOption::AddFlags(cli::Command& cmd) {
  AddPlainParentFlag(Group, cmd, "The name or id of the organization to list overrides for.");
}

void PolicyGateCustomCreateOption::AddFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  Group.AddFlags(cmd, "The name or id of the organization to create the policy under.");
  f.StringVar(&File, "file", "f", "", "Path to a policy manifest YAML file.");
  f.StringVar(&Expression, "expression", "e", "",
              "Path to a Rego expression (.rego) file. Shortcut for parameterless policies; requires --name and "
              "--resource-type.");
  f.StringVar(&Name, "name", "", "", "Policy name. Required with --expression.");
  f.StringVar(&Description, "description", "", "",
              "Human-readable description of the policy. Only valid with --expression.");
  f.StringVar(&ResourceType, "resource-type", "", "",
              "The resource type the policy applies to (shorthand: Repo, Python, Java, Javascript; or a full type). "
              "Required with --expression.");
  // The two rules together mean exactly one: neither flag fails the second rule, both fail the
  // first. The manifest and the expression are alternative sources for the same policy.
  cmd.MarkFlagsMutuallyExclusive({"file", "expression"});
  cmd.MarkFlagsOneRequired({"file", "expression"});
}

void PolicyGateCustomUpdateOption::AddFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  Group.AddFlags(cmd, "The name or id of the organization the policy belongs to.");
  f.StringVar(&Policy, "policy", "", "", "The name or UIDP of the custom policy to update.");
  cmd.MarkFlagRequired("policy");
  ResourceType.AddResourceTypeFlag(cmd);
  // A manifest replaces the whole definition, while the flags below change single parts of it.
  f.StringVar(&File, "file", "f", "",
              "Path to a policy manifest YAML file. Full replacement \u2014 supplants the entire policy definition.");
  f.StringVar(&Name, "name", "", "", "New policy name. Flag mode only; mutually exclusive with --file.");
  f.StringVar(&Description, "description", "", "", "New description. Flag mode only; mutually exclusive with --file.");
  f.StringVar(&Expression, "expression", "e", "",
              "Path to a new Rego expression (.rego) file. Flag mode only; mutually exclusive with --file.");
  // Registered as three pairs with "file", not as one group of four: a single group would also
  // forbid --name together with --description, which flag mode has to allow. So --name with
  // --expression passes, and --file with --name is refused.
  for (const char* other : {"name", "description", "expression"}) cmd.MarkFlagsMutuallyExclusive({"file", other});
}

void PolicyGateCustomDeleteOption::AddFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  Group.AddFlags(cmd, "The name or id of the organization the policy belongs to.");
  f.StringVar(&Policy, "policy", "", "", "The name or UIDP of the custom policy to delete.");
  cmd.MarkFlagRequired("policy");
  ResourceType.AddResourceTypeFlag(cmd);
  // Defaults to false, so deletion asks first unless told otherwise.
  f.BoolVar(&Force, "force", "", false, "Skip the confirmation prompt.");
}

}  // namespace zolva::options

// zolva policy: the group, the family's pre-run and organization choice,
// `policy list`, and `enable` / `disable` built from the binding commands.
#include <memory>
#include <string>

#include "commands/families.h"
#include "commands/policy/policy.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/output.h"
#include "cmdkit/group_picker.h"
#include "base/sanitize.h"
#include "frame/table.h"
#include "platform/bundles/bundles.h"
#include "platform/facade/facade.h"
#include "policy/records.h"
#include "policy/resource_types.h"

namespace zolva::commands::policy {

namespace {

// Builds the `policy` command tree and holds the gate methods its subcommands share. The list,
// enable and disable builders each make their own policyGateImpl, hand it to the closures of the
// command, and rely on the pre-run hook to fill its interactive_ before run uses it. Enable and
// disable are the binding create and delete commands with new usage, help and argument rules, so
// their behaviour lives in createBinding and deleteBinding. A run completes the group option
// first, then resolves the group, and then talks to the API.
constexpr char kGroupLong[] = R"(Policies are a registry governance feature that control which images your
organization can pull. Each policy is a guardrail (for example "block
end-of-life images") that every image is evaluated against at pull time.

## Availability

Policies are an opt-in feature. To enable it for your organization, contact
your Zolvane Customer Success representative. For an organization that is
not entitled, `zolva policy list` returns an error.

## Concepts

- **Policy**: a reusable rule with a name, a description and the resource
  types it applies to. You manage bindings to the system policies that ship
  with the platform; `zolva policy list` shows the available ones.
- **Binding**: a link between a policy and an organization. While it exists
  the policy is active for pulls under that organization; without one the
  policy has no effect.
- **Mode**: what happens when the policy denies an image:
  - `ENFORCE` — Block the pull.
  - `DRY_RUN` — Allow the pull but record the violation.
  `--mode` is required when creating or enabling a binding.
- **Parameter**: a configurable value declared by a policy's schema, for
  example `days` on the cooldown policy, supplied with `--param=KEY=VALUE`
  (repeatable) when enabling. Omitted parameters fall back to the schema's
  declared default; `zolva policy describe --policy NAME` shows them.

## What happens at pull time

Every active policy is evaluated for every image pull. Policies are enabled
and disabled independently and several can be active at once; an image is
allowed only when every active policy allows it.)";

constexpr char kGroupExample[] = R"(  # Start in DRY_RUN mode, review the violations, then promote to ENFORCE.

  # 1. List the available policies
  zolva policy list --parent my-org

  # 2. Describe the cooldown policy
  zolva policy describe --policy cooldown --parent my-org

  # 3. Enable it in dry-run mode
  zolva policy enable --policy cooldown --parent my-org --mode=DRY_RUN

  # 4. List the bindings
  zolva policy binding list --parent my-org

  # 5. Check an image against the active policies
  zolva policy check zvr.zolvane.dev/my-org/python:latest

  # 6. Enforce it
  zolva policy enable --policy cooldown --parent my-org --mode=ENFORCE

  # 7. Change its parameters
  zolva policy enable --policy cooldown --parent my-org --mode=ENFORCE --param=days=14

  # 8. Disable it
  zolva policy disable --policy cooldown --parent my-org)";

// The persistent form is also inherited by subcommands, so a group needs it when its children
// install no hook of their own. The plain form covers just the command it is set on.
void installPreRun(cli::Command& cmd, const std::shared_ptr<policyGateImpl>& impl, bool persistent,
                   bool withClients = true) {
  // Captured by value because the hook runs long after the builder has returned. The copied
  // shared_ptr keeps the gate object alive as long as the command.
  auto hook = [impl, withClients](cli::Command& c, const cli::Args&) -> Status { return impl->PreRun(c, withClients); };
  if (persistent) cmd.persistent_pre_run = hook;
  else cmd.pre_run = hook;
}

// Server text reaches the terminal cleaned.
table::WrappedRow policyRow(const std::vector<std::string>& headers, const engine::PolicyRecord& p) {
  // Cells are keyed by header text, so the keys below must stay spelled like the headers list in
  // ListPolicies.
  table::WrappedRow row{headers, {}};
  row.row["RESOURCE"] = style::SanitizeStripNewlines(p.resourceLabel);
  row.row["POLICY"] = style::SanitizeStripNewlines(p.name);
  row.row["TYPE"] = p.typeLabel;
  // The description keeps its line breaks, since its column is the one that wraps. The other
  // server strings lose theirs so that each stays on one line of the table.
  row.row["DESCRIPTION"] = style::Sanitize(p.description);
  row.row["PARAMETERS"] = style::SanitizeStripNewlines(p.schemaNames);
  return row;
}

}  // namespace

// The usage text for the output flag. It names the same two formats that PreRun accepts, so a
// format added in one place has to be added in the other.
std::string outputFragment() { return output::OutputOptions::Use({"json", "table"}); }

// Makes a new Interactive from the command's own context and streams on each call. Commands that
// reach api() or in().Clients need withClients to be true.
Status policyGateImpl::PreRun(cli::Command& cmd, bool withClients) {
  Impl impl = withClients ? NewImplWithClientsOrDie(cmd.GetContext(), cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr())
                          : NewImpl(cmd.GetContext(), cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr());
  interactive_ = std::make_unique<Interactive>(impl);
  // The accepted formats are set before the chosen one is normalized against them. Later code
  // compares only with "json" and treats every other value as table output.
  interactive_->setFormats({"table", "json"});
  interactive_->normalizeOutputFormat();
  return OkStatus();
}

// Goes through the clients held by interactive_, so it can be called only after a pre-run that
// asked for clients.
platform::policiesv1::Clients& policyGateImpl::api() { return in().Clients->V1().Policies(); }

// Differs from pickGroup in limiting the picker to organizations, which has to be set before
// ValidateOrSelect runs. An empty parent leaves the choice to the picker, and the prompt is the
// question it asks.
Result<platform::facade::Group> policyGateImpl::resolveOrgScope(const Context& ctx, std::string_view parent,
                                                                std::string_view prompt) {
  interactive::Group& picker = in().Group();
  picker.SetShowOrgsOnly(true);
  return picker.ValidateOrSelect(ctx, prompt, parent);
}

// Does not ask for organizations only, so a nested group can be named too. checkCommand depends on
// that when it passes the leading part of an image path.
Result<platform::facade::Group> policyGateImpl::pickGroup(const Context& ctx, std::string_view parent) {
  return in().Group().ValidateOrSelect(ctx, "Which group?", parent);
}

Result<engine::PolicyRecord> policyGateImpl::resolvePolicyArgument(const Context& ctx, std::string_view group,
                                                         std::string_view argument, std::string_view resourceType) {
  std::vector<std::string> requested;
  // One resource type becomes the list that resolvePolicyRecord expects. If it normalizes to
  // nothing, the list stays empty instead of holding one empty string, so no type is requested.
  std::string normalized = engine::normalizePolicyResourceType(resourceType);
  if (!normalized.empty()) requested.push_back(normalized);
  return engine::resolvePolicyRecord(ctx, api(), group, argument, requested);
}

Status policyGateImpl::ListPolicies(const Context& ctx, std::string_view org, std::string_view resourceType) {
  ZOLVA_ASSIGN_OR_RETURN(engine::PolicyListing list, engine::listPoliciesOfType(ctx, api(), org, resourceType));
  // An empty listing is an error rather than an empty table. The test stands before the JSON
  // branch, so both formats report it the same way.
  if (list.rows.empty()) return NewError(kNotEntitled);
  if (in().OutputFormat == "json") return in().PrintProtoJSON(*list.message);
  const std::vector<std::string> headers{"RESOURCE", "POLICY", "TYPE", "DESCRIPTION", "PARAMETERS"};
  auto t = table::CreateStandardTable(headers, in().Out, {table::WithStringer(table::SoftWrap({"DESCRIPTION"}, 50))});
  for (const engine::PolicyRecord& p : list.rows) t->AppendValue(policyRow(headers, p));
  t->Render();
  return OkStatus();
}

std::unique_ptr<cli::Command> PolicyGateList() {
  auto impl = std::make_shared<policyGateImpl>();
  // Shared between the flags, which write into it during parsing, and the run closure, which reads
  // it afterwards. It must outlive this function.
  auto o = std::make_shared<options::PolicyGateListOption>();
  auto cmd = std::make_unique<cli::Command>(reserved::List.Use({o->Group.Use(), outputFragment()}), "List policies.");
  cmd->aliases = reserved::List.Aliases();
  cmd->disable_flags_in_use_line = true;
  cmd->long_help =
      "List the policies available for an organization.\n\n"
      "Each available policy is shown with its name, resource type, and description.\n"
      "Several policies can share a name across resource types, so --resource-type\n"
      "narrows the list to one of them.";
  cmd->example = R"(  # List the policies of an organization
  zolva policy list --parent my-org

  # Pick the organization interactively
  zolva policy list

  # Only the policies that apply to Python packages
  zolva policy list --parent my-org --resource-type=Python

  # As JSON
  zolva policy list --parent my-org -o json)";
  // This command is a leaf with no children to inherit the hook, so the plain form is enough.
  installPreRun(*cmd, impl, /*persistent=*/false);
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    // Complete must come before Group.Parent is read on the next line. The binding commands and
    // `custom create` keep the same order.
    o->Group.Complete(c);
    ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group org, impl->resolveOrgScope(c.GetContext(), o->Group.Parent));
    return impl->ListPolicies(c.GetContext(), org.ID, o->ResourceType.ResourceType);
  };
  o->AddFlags(*cmd);
  return cmd;
}

// Takes over run, flags and argument rule from bindingCreateCommand and replaces only the usage,
// aliases and texts. Any change to createBinding therefore changes `enable` as well, including how
// an existing binding is updated.
std::unique_ptr<cli::Command> PolicyGateEnable() {
  auto impl = std::make_shared<policyGateImpl>();
  auto cmd = bindingCreateCommand(impl);
  cmd->use = reserved::Enable.Use(
      {"--policy POLICY", "[--parent ORG]", "--mode MODE", "[--param KEY=VALUE]", outputFragment()});
  // bindingCreateCommand has set the aliases of `create`, which would otherwise also answer under
  // `policy`.
  cmd->aliases.clear();
  cmd->short_help = "Enable a policy for an organization.";
  cmd->long_help =
      "Enable a policy by creating a binding for an organization.\n"
      "If the policy is already enabled, its mode (or parameter values) is updated.\n\n"
      "This is a shortcut for \"policies binding create\".\n\n"
      "--mode is required and must be either ENFORCE or DRY_RUN. Pass\n"
      "--param=KEY=VALUE (repeatable) to supply values for policies that declare\n"
      "a parameter schema; omitted parameters fall back to the schema's declared\n"
      "default.";
  cmd->example = R"(  # Enable the no-eol policy in dry-run mode
  zolva policy enable --policy no-eol --parent my-org --mode=DRY_RUN

  # Enforce it
  zolva policy enable --policy no-eol --parent my-org --mode=ENFORCE

  # Enable the cooldown policy with a parameter
  zolva policy enable --policy cooldown --parent my-org --mode=ENFORCE --param=days=14)";
  // bindingCreateCommand installs no hook, because under `binding` the group provides it. The impl
  // made here gets its interactive_ from this hook alone, and without it createBinding would run
  // on an unset one.
  installPreRun(*cmd, impl, /*persistent=*/true);
  return cmd;
}

std::unique_ptr<cli::Command> PolicyGateDisable() {
  auto impl = std::make_shared<policyGateImpl>();
  auto cmd = bindingDeleteCommand(impl);
  cmd->use = reserved::Disable.Use({"--policy POLICY", "[--parent ORG]"});
  cmd->aliases.clear();
  cmd->short_help = "Disable a policy.";
  cmd->long_help = "Disable a policy by deleting its binding.\n\nThis is a shortcut for \"policies binding delete\".\n";
  cmd->example = R"(  # Disable the no-eol policy
  zolva policy disable --policy no-eol --parent my-org)";
  // Replaces the rule of `binding delete`, which lets a binding ID through. With arguments refused
  // and --policy required, deleteBinding is steered to its lookup by policy name.
  cmd->args = argrules::NoArgs;
  cmd->MarkFlagRequired("policy");
  installPreRun(*cmd, impl, /*persistent=*/true);
  return cmd;
}

// No hook is installed on the group here. List, enable, disable, binding and check each bring
// their own, together with their own policyGateImpl.
std::unique_ptr<cli::Command> PolicyGate() {
  auto cmd = GroupNode(reserved::Policy, "Manage policies.");
  cmd->long_help = kGroupLong;
  cmd->example = kGroupExample;
  cmd->AddCommand(PolicyGateList());
  cmd->AddCommand(PolicyGateDescribe());
  cmd->AddCommand(PolicyGateBinding());
  cmd->AddCommand(PolicyGateDecision());
  cmd->AddCommand(PolicyGateOverride());
  cmd->AddCommand(PolicyGateEnable());
  cmd->AddCommand(PolicyGateDisable());
  // With preset false the command builds its Interactive through PreRun, so a fresh, still empty
  // impl can be passed in.
  cmd->AddCommand(policyGateCheckCmd(std::make_shared<policyGateImpl>(), /*preset=*/false));
  cmd->AddCommand(PolicyGateCustom());
  return cmd;
}

// Gives the other files of the family access to the file-local installPreRun, with the persistent
// form fixed. One hook on a group then prepares the impl that all its subcommands share.
void installGroupPreRun(cli::Command& cmd, const std::shared_ptr<policyGateImpl>& impl, bool withClients) {
  installPreRun(cmd, impl, /*persistent=*/true, withClients);
}

}  // namespace zolva::commands::policy

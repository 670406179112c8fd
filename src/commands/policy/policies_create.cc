// zolva policy custom create: one custom policy from a raw Rego file, or one
// per resource type of a manifest. A type that already has a policy of the
// name is skipped, so a re-run fills in what is missing.
#include <memory>
#include <string>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "base/sanitize.h"
#include "commands/policy/policy.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "policy/records.h"
#include "policy/resource_types.h"

namespace zolva::commands::policy {

namespace {

// Turns the flags of `custom create` into a list of policy records and creates them one by one in
// the chosen organization. A manifest can yield several records and a raw Rego file yields one,
// but both end in the same list, so the later steps do not care which mode was used. Files are
// read and flags checked before the organization is resolved, so bad input fails without a prompt.
// Creation is not all or nothing: policies made before an error remain.
Result<std::vector<engine::PolicyRecord>> buildCustomPoliciesFromFlags(const options::PolicyGateCustomCreateOption& o) {
  if (!o.File.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(std::string text, readPolicyFile(o.File));
    Result<std::vector<engine::PolicyRecord>> policies = engine::customPoliciesFromManifest(text);
    if (!policies.ok()) return manifestReadError(policies.error());
    return policies;
  }
  // Both flags are checked before reporting, so one run names everything that is missing. Without
  // --name alone the message is "--name is required with --expression"; without both it is "--name
  // and --resource-type are required with --expression".
  std::vector<std::string> missing;
  if (o.Name.empty()) missing.push_back("--name");
  if (o.ResourceType.empty()) missing.push_back("--resource-type");
  if (missing.size() == 1) return NewError(missing[0] + " is required with --expression");
  if (missing.size() == 2) return NewError(gotext::Join(missing, " and ") + " are required with --expression");
  // Done before the file is read, so a wrong resource type is reported even when the path is wrong
  // too.
  ZOLVA_ASSIGN_OR_RETURN(std::string type, engine::expandResourceTypeShorthand(o.ResourceType));
  ZOLVA_ASSIGN_OR_RETURN(std::string expression, readPolicyFile(o.Expression));
  return std::vector<engine::PolicyRecord>{engine::customPolicyFromFields(o.Name, o.Description, expression, type)};
}

// Ends with a blank line because createLongHelp continues with a new paragraph about
// --resource-type.
constexpr char kCreateLongHead[] = R"(Create a custom policy, in one of two modes:

- `--file` takes a full manifest; it is the only way to declare parameters.
- `--expression` takes a raw .rego file and needs `--name` and
  `--resource-type`; `--description` is optional.

## Rego

The module is declared under `package zolvane.policies` and must define an
`allow` rule. Start from `default allow := false` and an `allow if` block;
validation rejects a module that defines neither.

## Manifest

```yaml
name: my-policy
description: Require at least one day of cooldown.
supported_resource_type: registry.zolvane.dev/Repo@v1
expression_type: EXPRESSION_TYPE_REGO
parameters:
  - name: days
    type: PARAMETER_TYPE_INTEGER
    description: Days a new version waits before it can be pulled.
    default: 7
    minimum: 1
    maximum: 365
expression: |
  package zolvane.policies

  import rego.v1

  default allow := false

  allow if input.parameters.days >= 1
```

Parameter keys: `name`, `type` (PARAMETER_TYPE_STRING, PARAMETER_TYPE_INTEGER,
PARAMETER_TYPE_STRING_LIST or PARAMETER_TYPE_BOOLEAN), `format` (purl),
`description`, `default`, `minimum`, `maximum`, `allowed_values`, `required`
and `deprecated`.

)";

// Starts with line breaks to set the text apart from the resource type table that createLongHelp
// puts in front of it.
constexpr char kCreateLongTail[] = R"(

The resource type is fixed at creation. Within an organization the pair of
name and resource type is unique; a name may repeat across resource types.

A manifest may list several types under `supported_resource_types` instead,
creating one policy per entry:

```yaml
supported_resource_types:
  - libraries.zolvane.dev/NPMPackage@v1
  - libraries.zolvane.dev/PythonPackage@v1
  - libraries.zolvane.dev/JavaPackage@v1
```

A type that already has a policy of that name is skipped, so a re-run fills
in the missing types.

To start from a system policy, inspect it with
`zolva policy describe --policy <name> -o json`.)";

std::string createLongHelp() {
  // The std::string around the literal is needed, as two character arrays cannot be joined with +.
  // The shorthands and the table come from the engine, so the help follows the types it supports.
  return kCreateLongHead + std::string("--resource-type accepts a shorthand (") +
         gotext::Join(engine::policyResourceTypeShorthands(), ", ") + "):\n\n" + engine::policyResourceTypeHelpTable() +
         kCreateLongTail;
}

}  // namespace

Status policyGateImpl::createCustomPolicies(const Context& ctx, const std::string& parent,
                                            const std::vector<engine::PolicyRecord>& list) {
  // Take three types of which the second already exists: the first is created, the second skipped
  // with a warning, the third created, and the result is success. If the third fails for another
  // reason, the first stays, and a re-run skips the first two and tries the third again.
  for (const engine::PolicyRecord& p : list) {
    Result<engine::PolicyRecord> made = engine::createPolicy(ctx, api(), parent, p);
    if (!made.ok()) {
      std::optional<RpcStatus> status = FindRpcStatus(made.error());
      // An error that carries no RPC status counts as a real failure. The test for it must come
      // first, since the code is read through the optional.
      if (!status || status->code != rpccode::kAlreadyExists) return notEntitledOrProto(made.error());
      in().Warnf("Skipped {}: a policy named {} already covers this resource type.\n",
                 style::SanitizeStripNewlines(p.resourceType), gotext::Quote(style::SanitizeStripNewlines(p.name)));
      continue;
    }
    // Reported at once and not after the loop, so the user knows what was created even if a later
    // policy fails.
    ZOLVA_RETURN_IF_ERROR(printPolicyMutation("created", *made));
  }
  return OkStatus();
}

// Installs no pre-run. The caller that supplies the impl has to do it before run reaches the
// organization picker.
std::unique_ptr<cli::Command> PolicyGateCustomCreate(const std::shared_ptr<policyGateImpl>& impl) {
  auto o = std::make_shared<options::PolicyGateCustomCreateOption>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Create.Use({"--file POLICY.yaml | --expression POLICY.rego --name NAME --resource-type TYPE",
                            o->Group.Use(), outputFragment()}),
      "Create a custom policy.");
  cmd->aliases = reserved::Create.Aliases();
  cmd->disable_flags_in_use_line = true;
  cmd->long_help = createLongHelp();
  cmd->example = R"(  # Create the policies a manifest declares
  zolva policy custom create --file my-policy.yaml --parent my-org

  # Create a parameterless policy from a raw Rego file
  zolva policy custom create --expression allow.rego --name allow-all --resource-type Repo --parent my-org)";
  cmd->args = argrules::NoArgs;
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    o->Group.Complete(c);
    // Comes before the organization is resolved, so a missing flag or unreadable manifest is
    // reported without asking anything.
    ZOLVA_ASSIGN_OR_RETURN(std::vector<engine::PolicyRecord> list, buildCustomPoliciesFromFlags(*o));
    ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group org,
                           impl->resolveOrgScope(ctx, o->Group.Parent, "Which organization should own this policy?"));
    return impl->createCustomPolicies(ctx, org.ID, list);
  };
  o->AddFlags(*cmd);
  return cmd;
}

}  // namespace zolva::commands::policy

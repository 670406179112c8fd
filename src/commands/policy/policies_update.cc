// zolva policy custom update: a custom policy replaced wholesale from a
// manifest, or changed field by field from flags (only while it declares no
// parameters, so a flag update can never leave bindings out of step).
#include <map>
#include <memory>
#include <string>

#include "base/gotext.h"
#include "commands/policy/policy.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "policy/records.h"

namespace zolva::commands::policy {

namespace {

// Updates a custom policy as a read, an edit and a write: the command's callback resolves the
// organization, looks up the current record, builds a replacement and sends it to the service.
// updateCustomPolicy drives the steps, buildUpdatedPolicy chooses between the manifest and the
// flags, and resolveCustomPolicy turns system policies away before a replacement is built. A
// failing step returns its error at once, so no update is sent unless the steps before it
// succeeded.
constexpr char kSchemaNote[] =
    "Note: parameters changed. Existing bindings were not re-validated against the new schema; run `zolva policy "
    "binding list` to check for stale bindings.\n";

// Tests the values, not whether a flag was typed: `--description ""` on its own counts as no
// request and gets this error.
Status requireOneUpdateInput(const options::PolicyGateCustomUpdateOption& o) {
  if (!o.File.empty() || !o.Name.empty() || !o.Description.empty() || !o.Expression.empty()) return OkStatus();
  return NewError("no update requested: pass --file, or at least one of --name, --description, --expression");
}

Result<engine::PolicyReplacement> buildUpdatedPolicy(const options::PolicyGateCustomUpdateOption& o,
                                                     const engine::PolicyRecord& current) {
  // The manifest path is tested first, and it reads none of the name, description and expression
  // options.
  if (!o.File.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(std::string text, readPolicyFile(o.File));
    return engine::policyFromManifestFor(current, text, manifestReadError);
  }
  // Refused before the expression file is read, so a parameterized policy gives this error
  // whatever that path holds.
  if (current.parameterized)
    return Errorf("policy {} declares parameter schemas; flag-based updates are not allowed on parameterized "
                  "policies. Use --file with a full manifest instead",
                  gotext::Quote(current.name));
  // Unset means that no new expression was asked for. With `--name b` alone it stays unset, while
  // a file read as empty text would still arrive as a set value.
  std::optional<std::string> expression;
  if (!o.Expression.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(expression, readPolicyFile(o.Expression));
  }
  return engine::PolicyReplacement{engine::editedPolicy(current, o.Name, o.Description, expression)};
}

}  // namespace

// The lookup has to come first, since the system mark is on the record and not in the argument.
// The verb just completes the refusal: "update" gives `cannot update system policy "x"`.
Result<engine::PolicyRecord> policyGateImpl::resolveCustomPolicy(const Context& ctx, const std::string& org,
                                                        const std::string& argument, const std::string& resourceType,
                                                        std::string_view verb) {
  ZOLVA_ASSIGN_OR_RETURN(engine::PolicyRecord p, resolvePolicyArgument(ctx, org, argument, resourceType));
  if (p.system)
    return Errorf("cannot {} system policy {}; system policies are managed by the platform", verb,
                  gotext::Quote(p.name));
  return p;
}

Status policyGateImpl::updateCustomPolicy(cli::Command& cmd, options::PolicyGateCustomUpdateOption& o) {
  const Context& ctx = cmd.GetContext();
  o.Group.Complete(cmd);
  // Checked before the organization and the policy are resolved, so an empty request fails without
  // the organization prompt or a policy lookup.
  ZOLVA_RETURN_IF_ERROR(requireOneUpdateInput(o));
  ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group org,
                         resolveOrgScope(ctx, o.Group.Parent, "Which organization owns this policy?"));
  ZOLVA_ASSIGN_OR_RETURN(engine::PolicyRecord current,
                         resolveCustomPolicy(ctx, org.ID, o.Policy, o.ResourceType.ResourceType, "update"));
  ZOLVA_ASSIGN_OR_RETURN(engine::PolicyReplacement next, buildUpdatedPolicy(o, current));
  // Kept as a Result instead of unwrapped by the macro, so that notEntitledOrProto can reword a
  // refusal before it is returned.
  Result<engine::PolicyRecord> updated = engine::updatePolicy(ctx, api(), next.policy);
  if (!updated.ok()) return notEntitledOrProto(updated.error());
  ZOLVA_RETURN_IF_ERROR(printPolicyMutation("updated", *updated));
  // A warning and not an error, because the update has already succeeded by now; it follows the
  // printed record and appears only when the replacement reports changed schemas.
  if (next.schemasChanged) in().Warnf("{}", style::Trusted(kSchemaNote));
  return OkStatus();
}

std::unique_ptr<cli::Command> PolicyGateCustomUpdate(const std::shared_ptr<policyGateImpl>& impl) {
  auto o = std::make_shared<options::PolicyGateCustomUpdateOption>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Update.Use({"--policy NAME_OR_ID",
                            "--file POLICY.yaml | [--name NAME] [--description DESC] [--expression FILE.rego]",
                            o->Group.Use(), outputFragment()}),
      "Update a custom policy.");
  cmd->disable_flags_in_use_line = true;
  cmd->long_help =
      "Update a custom policy, in one of two modes:\n\n"
      "- `--file`: full replacement. The policy becomes exactly what the manifest\n"
      "  declares.\n"
      "- Flag mode (`--name`, `--description`, `--expression`): only the fields\n"
      "  passed change. Allowed only for policies without parameter schemas.\n\n"
      "The resource type cannot change: a `--file` update declaring another type is\n"
      "rejected, and so is a manifest naming several types through\n"
      "`supported_resource_types` (update each type in turn).\n\n"
      "`--resource-type` disambiguates a name shared across resource types and is\n"
      "ignored for a UIDP. See `zolva policy custom create --help` for the manifest\n"
      "fields and the Rego rules.";
  cmd->example = R"(  # Replace a policy from a manifest
  zolva policy custom update --policy my-policy --file my-policy.yaml --parent my-org

  # Rename it
  zolva policy custom update --policy my-policy --name my-renamed-policy --parent my-org

  # Change its description
  zolva policy custom update --policy my-policy --description "Blocks unsigned images." --parent my-org

  # Replace its expression
  zolva policy custom update --policy my-policy --expression my-policy-v2.rego --parent my-org

  # Change the description of the Python policy of a shared name
  zolva policy custom update --policy my-policy --resource-type Python --description "Python only." --parent my-org)";
  cmd->args = argrules::NoArgs;
  // Both pointers are captured by value, so the callback keeps the shared state and the options
  // alive after this function returns. AddFlags below registers flags on the same options object.
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status { return impl->updateCustomPolicy(c, *o); };
  o->AddFlags(*cmd);
  return cmd;
}

}  // namespace zolva::commands::policy

// zolva policy custom validate: asks the service to check a manifest or a
// raw Rego expression without storing anything, and shows its diagnostics.
#include <memory>
#include <string>

#include "commands/policy/policy.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/sanitize.h"
#include "frame/zolverr.h"
#include "policy/calls.h"
#include "zolvane/platform/policies/v1/policies.platform.pb.h"
#include "policy/manifest/platform_policy.h"
#include "policy/resource_types.h"

namespace zolva::commands::policy {

namespace {

struct validateOptions {
  std::string File, Expression;
  std::vector<std::string> ResourceTypes;
};

// "line L:C: message", or the message alone without a line.
std::string formatValidateDiagnostic(const pv1::PolicyDiagnostic& d) {
  std::string message = style::Sanitize(d.message());
  if (d.line() < 1) return message;
  return "line " + std::to_string(d.line()) + ":" + std::to_string(d.column()) + ": " + message;
}

}  // namespace

Status policyGateImpl::runValidatePolicy(const Context& ctx, const pv1::ValidatePolicyRequest& req) {
  Result<pv1::ValidatePolicyResponse> answer = engine::validatePolicy(ctx, api(), req);
  if (!answer.ok()) return zolverr::Proto(answer.error());
  for (const pv1::PolicyDiagnostic& d : answer->errors()) in().Errorf("{}\n", formatValidateDiagnostic(d));
  if (!answer->valid()) return zolverr::Exit(1);
  return OkStatus();
}

Status policyGateImpl::validatePolicyExpression(const Context& ctx, const std::string& path,
                                                const std::vector<std::string>& types) {
  ZOLVA_ASSIGN_OR_RETURN(std::string expression, readPolicyFile(path));
  pv1::ValidatePolicyRequest req;
  req.set_expression(expression);
  req.set_type(pv1::EXPRESSION_TYPE_REGO);
  for (const std::string& t : types) req.add_supported_resource_types(t);
  ZOLVA_RETURN_IF_ERROR(runValidatePolicy(ctx, req));
  in().Println("Expression is valid.");
  return OkStatus();
}

Status policyGateImpl::validatePolicyManifest(const Context& ctx, const std::string& path) {
  ZOLVA_ASSIGN_OR_RETURN(std::string text, readPolicyFile(path));
  Result<std::vector<pv1::Policy>> policies = engine::platformpolicy::ParseAll(text);
  if (!policies.ok()) return manifestReadError(policies.error());
  pv1::ValidatePolicyRequest req;
  req.set_expression(policies->front().expression());
  req.set_type(pv1::EXPRESSION_TYPE_REGO);
  *req.mutable_parameter_schemas() = policies->front().parameter_schemas();
  for (const pv1::Policy& p : *policies) req.add_supported_resource_types(engine::policyResourceType(p));
  ZOLVA_RETURN_IF_ERROR(runValidatePolicy(ctx, req));
  in().Println("Policy is valid.");
  for (const std::string& t : req.supported_resource_types()) in().Println("  " + style::SanitizeStripNewlines(t));
  return OkStatus();
}

std::unique_ptr<cli::Command> PolicyGateCustomValidate(const std::shared_ptr<policyGateImpl>& impl) {
  auto o = std::make_shared<validateOptions>();
  auto cmd = std::make_unique<cli::Command>(reserved::Validate.Use({"--file POLICY.yaml | --expression POLICY.rego"}),
                                            "Validate a custom policy manifest or expression without persisting it.");
  cmd->disable_flags_in_use_line = true;
  cmd->long_help =
      "Validate a custom policy without storing it.\n\n"
      "- `--file` checks the expression and the parameters of a full manifest.\n"
      "- `--expression` checks a raw .rego file and needs `--resource-type`,\n"
      "  repeatable, since an expression is validated against the input document\n"
      "  of each resource type.\n\n"
      "A diagnostic that holds for only some of a manifest's types names them.\n"
      "Diagnostics carry a line and column for Rego errors, and a field path such\n"
      "as parameter_schemas[0].name for schema errors.\n\n"
      "The module is declared under `package zolvane.policies` and must define an\n"
      "`allow` rule; start from `default allow := false` and an `allow if` block.";
  cmd->example = R"(  # A system policy as JSON, for reference
  zolva policy describe --policy cooldown -o json

  # Validate a manifest
  zolva policy custom validate --file my-policy.yaml

  # Validate an expression for the repository resource type
  zolva policy custom validate --expression allow.rego --resource-type registry.zolvane.dev/Repo@v1

  # Validate one expression for JavaScript and Python packages at once
  zolva policy custom validate --expression allow.rego \
    --resource-type libraries.zolvane.dev/NPMPackage@v1 --resource-type libraries.zolvane.dev/PythonPackage@v1)";
  cmd->args = argrules::NoArgs;
  auto& f = cmd->LocalFlags();
  f.StringVar(&o->File, "file", "f", "", "Path to a policy manifest YAML file.");
  f.StringVar(&o->Expression, "expression", "e", "",
              "Path to a Rego expression (.rego) file. Validates the expression only; skips parameters.");
  f.StringArrayVar(&o->ResourceTypes, "resource-type", "", {},
                   "Resource type to validate the expression against (e.g. " + engine::RepoResourceType() +
                       "). Required with --expression, repeat for several, and rejected with --file.");
  cmd->MarkFlagsMutuallyExclusive({"file", "expression"});
  cmd->MarkFlagsOneRequired({"file", "expression"});
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    if (!o->Expression.empty() && o->ResourceTypes.empty())
      return NewError(
          "--resource-type is required with --expression: an expression is validated against the input document its "
          "resource type supplies");
    if (!o->File.empty() && !o->ResourceTypes.empty())
      return NewError("--resource-type cannot be used with --file: the manifest declares its own resource types");
    if (!o->Expression.empty()) return impl->validatePolicyExpression(c.GetContext(), o->Expression, o->ResourceTypes);
    return impl->validatePolicyManifest(c.GetContext(), o->File);
  };
  return cmd;
}

}  // namespace zolva::commands::policy

// zolva policy custom validate: asks the service to check a manifest or a
// raw Rego expression without storing anything, and shows its diagnostics.
#include <memory>
#include <string>

#include "base/sanitize.h"
#include "commands/policy/policy.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/zolverr.h"
#include "policy/resource_types.h"
#include "policy/validate.h"

namespace zolva::commands::policy {

namespace {

// Checks a policy manifest or a bare Rego expression through the service and turns the answer into
// output and an exit status. The command's flags fill one shared validateOptions; its callback
// first refuses bad flag combinations, then hands over to the expression or the manifest method.
// Both read the file, call the engine and pass the result to reportValidation, whose error keeps
// them from printing the success line.
struct validateOptions {
  std::string File, Expression;
  std::vector<std::string> ResourceTypes;
};

}  // namespace

// The verdict rests on v.valid, not on the number of diagnostics: a valid result with two
// diagnostics prints both and still returns OK.
Status policyGateImpl::reportValidation(const engine::PolicyValidation& v) {
  // The diagnostic is passed as an argument, not as the format, so braces in quoted Rego text are
  // printed as they are.
  for (const std::string& d : v.diagnostics) in().Errorf("{}\n", d);
  // Carries exit code 1 and no text of its own; what the user reads are the diagnostics printed
  // above.
  if (!v.valid) return zolverr::Exit(1);
  return OkStatus();
}

Status policyGateImpl::validatePolicyExpression(const Context& ctx, const std::string& path,
                                                const std::vector<std::string>& types) {
  // Read first, so an unreadable path fails before the service is called.
  ZOLVA_ASSIGN_OR_RETURN(std::string expression, readPolicyFile(path));
  // One call covers all the types, so the expression gets a single verdict for the whole list. The
  // command's callback has already made sure that the list is not empty.
  ZOLVA_ASSIGN_OR_RETURN(engine::PolicyValidation v, engine::validateExpression(ctx, api(), expression, types));
  ZOLVA_RETURN_IF_ERROR(reportValidation(v));
  in().Println("Expression is valid.");
  return OkStatus();
}

Status policyGateImpl::validatePolicyManifest(const Context& ctx, const std::string& path) {
  ZOLVA_ASSIGN_OR_RETURN(std::string text, readPolicyFile(path));
  // manifestReadError is handed to the engine as a function, so that a failure to read the text as
  // a manifest can come back with that function's hint.
  ZOLVA_ASSIGN_OR_RETURN(engine::PolicyValidation v, engine::validateManifest(ctx, api(), text, manifestReadError));
  ZOLVA_RETURN_IF_ERROR(reportValidation(v));
  in().Println("Policy is valid.");
  // The types come from the validation result, not from a flag. Stripping newlines keeps each one
  // on its own indented line.
  for (const std::string& t : v.resourceTypes) in().Println("  " + style::SanitizeStripNewlines(t));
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
  // The flags write straight into *o, which outlives this function because the callback below
  // holds a share of it.
  f.StringVar(&o->File, "file", "f", "", "Path to a policy manifest YAML file.");
  f.StringVar(&o->Expression, "expression", "e", "",
              "Path to a Rego expression (.rego) file. Validates the expression only; skips parameters.");
  f.StringArrayVar(&o->ResourceTypes, "resource-type", "", {},
                   "Resource type to validate the expression against (e.g. " + engine::RepoResourceType() +
                       "). Required with --expression, repeat for several, and rejected with --file.");
  // Together with the next rule this asks for exactly one of the two flags: this one refuses both,
  // the next refuses neither.
  cmd->MarkFlagsMutuallyExclusive({"file", "expression"});
  cmd->MarkFlagsOneRequired({"file", "expression"});
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    // The two group rules above do not cover `--resource-type`, whose need depends on the mode.
    // `--expression a.rego` without a type stops here, before the file is read.
    if (!o->Expression.empty() && o->ResourceTypes.empty())
      return NewError(
          "--resource-type is required with --expression: an expression is validated against the input document its "
          "resource type supplies");
    if (!o->File.empty() && !o->ResourceTypes.empty())
      return NewError("--resource-type cannot be used with --file: the manifest declares its own resource types");
    // The checks above leave two cases: an expression with at least one type, or a manifest
    // without any.
    if (!o->Expression.empty()) return impl->validatePolicyExpression(c.GetContext(), o->Expression, o->ResourceTypes);
    return impl->validatePolicyManifest(c.GetContext(), o->File);
  };
  return cmd;
}

}  // namespace zolva::commands::policy

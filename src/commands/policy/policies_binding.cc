// zolva policy binding: create, list and delete the bindings of policies
// to an organization, with each binding's parameters checked against its
// policy's current schema.
#include <memory>
#include <string>

#include "base/gotext.h"
#include "commands/families.h"
#include "commands/policy/policy.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "cmdkit/group_picker.h"
#include "frame/json_value.h"
#include "frame/sanitize.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "base/rpc_status.h"
#include "policy/calls.h"
#include "policy/listing.h"
#include "policy/rowkeys.h"
#include "sdk/uidp/uidp.h"
#include "zolvane/platform/policies/v1/policies.platform.pb.h"

namespace zolva::commands::policy {

namespace {

constexpr char kNoBindings[] =
    "No policies are currently enabled.\n\nTo see available policies, run: zolva policy list\n"
    "To enable a policy, run: zolva policy enable --policy <policy name>\n";

bool isAlreadyExists(const Error& err) {
  std::optional<RpcStatus> status = FindRpcStatus(err);
  return status && status->code == rpccode::kAlreadyExists;
}

bool sameResources(const pv1::Binding& b, const std::vector<std::string>& resources) {
  if (b.resource_types_size() != static_cast<int>(resources.size())) return false;
  for (size_t i = 0; i < resources.size(); ++i)
    if (b.resource_types(static_cast<int>(i)) != resources[i]) return false;
  return true;
}

pv1::Binding bindingOf(const std::string& policyID, pv1::PolicyMode mode, const std::vector<std::string>& resources,
                       const std::optional<engine::TypedParams>& params) {
  pv1::Binding b;
  b.set_policy(policyID);
  b.set_mode(mode);
  for (const std::string& r : resources) b.add_resource_types(r);
  if (params)
    for (const auto& [name, value] : *params) (*b.mutable_parameters())[name] = value;
  return b;
}

struct bindingRow {
  const pv1::Binding* binding;
  engine::policyRowKey key;
  const engine::policyRowKey& rowKey() const { return key; }
};

Status printBindingListJSON(Interactive& in, const pv1::BindingList& list,
                            const std::vector<engine::bindingValidation>& validations) {
  bool invalid = false;
  for (const auto& v : validations) invalid = invalid || v.Status == "INVALID";
  if (!invalid) return in.PrintProtoJSON(list);
  ZOLVA_ASSIGN_OR_RETURN(JSONValue doc, engine::bindingListJSON(list, validations));
  return in.PrintJSON(doc);
}

void printBindingValidationFooter(Interactive& in, const std::vector<engine::bindingValidation>& validations) {
  int invalid = 0;
  for (const auto& v : validations) invalid += v.Status == "INVALID";
  if (invalid == 0) return;
  in.Println("\nInvalidated bindings: " + std::to_string(invalid) + "\n");
  for (const auto& v : validations) {
    if (v.Status != "INVALID") continue;
    in.Println("  " + style::SanitizeStripNewlines(v.BindingID) + ":");
    for (const std::string& reason : v.Reasons) in.Println("    " + style::SanitizeStripNewlines(reason));
  }
}

Status printBindingList(Interactive& in, const pv1::BindingList& list, const engine::PolicyMap& policies) {
  if (list.items().empty()) {
    in.Info(kNoBindings);
    return OkStatus();
  }
  std::vector<engine::bindingValidation> validations = engine::validateBindingsAgainstPolicies(list.items(), policies);
  if (in.OutputFormat == "json") return printBindingListJSON(in, list, validations);
  const std::vector<std::string> headers{"BINDING ID", "RESOURCE", "POLICY", "TYPE", "MODE", "STATUS", "PARAMETERS"};
  auto t = table::CreateStandardTable(headers, *in.Out, {table::WithStringer(table::SoftWrap({"PARAMETERS"}, 50))});
  std::vector<bindingRow> rows;
  std::map<const pv1::Binding*, const engine::bindingValidation*> verdicts;
  for (int i = 0; i < list.items_size(); ++i) {
    const pv1::Binding& b = list.items(i);
    auto it = policies.find(b.policy());
    rows.push_back({&b, engine::bindingRowKeyFor(b, it == policies.end() ? nullptr : &it->second)});
    verdicts[&b] = &validations[static_cast<size_t>(i)];
  }
  for (const bindingRow& r : engine::sortByPolicy(rows, [](const bindingRow& r) { return r.rowKey(); })) {
    table::WrappedRow row{headers, {}};
    row.row["BINDING ID"] = style::SanitizeStripNewlines(r.binding->id());
    row.row["RESOURCE"] = style::SanitizeStripNewlines(r.key.resource);
    row.row["POLICY"] = style::SanitizeStripNewlines(r.key.policy);
    row.row["TYPE"] = r.key.policyType;
    row.row["MODE"] = engine::modeDisplay(r.binding->mode());
    row.row["STATUS"] = verdicts[r.binding]->Status;
    row.row["PARAMETERS"] = style::SanitizeStripNewlines(engine::formatParamMap(r.binding->parameters()));
    t->AppendValue(std::move(row));
  }
  t->Render();
  printBindingValidationFooter(in, validations);
  return OkStatus();
}

// The cobra-style refusal of more arguments than one.
Status atMostOneArg(cli::Command&, const cli::Args& args) {
  if (args.size() <= 1) return OkStatus();
  return Errorf("accepts at most {} arg(s), received {}", 1, args.size());
}

}  // namespace

Error transformBindingError(const Error& err, std::string_view policyArgument) {
  if (err.Message().find("no binding found") == std::string::npos) return err;
  return NewError("Policy " + gotext::Quote(policyArgument) +
                  " is not enabled in this organization.\n\nTo see enabled policies, run: zolva policy binding "
                  "list\nTo enable this policy, run: zolva policy enable --policy " +
                  std::string(policyArgument));
}

Status policyGateImpl::printBinding(std::string_view title, const pv1::Binding& b) {
  if (in().OutputFormat == "json") return in().PrintProtoJSON(b);
  in().Println(title);
  in().Println("  Binding ID: " + style::SanitizeStripNewlines(b.id()));
  in().Println("  Policy: " + style::SanitizeStripNewlines(b.policy()));
  in().Println("  Mode: " + engine::modeDisplay(b.mode()));
  if (!b.parameters().empty())
    in().Println("  Parameters: " + style::SanitizeStripNewlines(engine::formatParamMap(b.parameters())));
  in().Println(kChangeNote);
  return OkStatus();
}

Status policyGateImpl::createBinding(cli::Command& cmd, options::PolicyGateBindingCreateOption& o) {
  const Context& ctx = cmd.GetContext();
  o.Group.Complete(cmd);
  ZOLVA_ASSIGN_OR_RETURN(std::optional<engine::RawParams> raw, engine::parseParamFlags(o.Parameters));
  ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group group, pickGroup(ctx, o.Group.Parent));
  ZOLVA_ASSIGN_OR_RETURN(pv1::Policy policy, engine::resolvePolicy(ctx, api(), group.ID, o.Policy, o.Resources));
  ZOLVA_ASSIGN_OR_RETURN(std::optional<engine::TypedParams> params,
                         engine::coerceParams(raw, policy.parameter_schemas()));
  ZOLVA_ASSIGN_OR_RETURN(pv1::PolicyMode mode, engine::parsePolicyMode(o.Mode));
  pv1::CreateBindingRequest req;
  req.set_parent_id(group.ID);
  *req.mutable_binding() = bindingOf(policy.id(), mode, o.Resources, params);
  Result<pv1::Binding> made = engine::createBinding(ctx, api(), req);
  if (made.ok()) return printBinding("Policy binding created.", *made);
  if (!isAlreadyExists(made.error())) return zolverr::Proto(made.error());

  // Bound already: every page, so a large organization still finds it.
  ZOLVA_ASSIGN_OR_RETURN(pv1::BindingList bindings, engine::listBindings(ctx, api(), group.ID));
  const pv1::Binding* existing = nullptr;
  for (const pv1::Binding& b : bindings.items()) {
    if (b.policy() == policy.id()) {
      existing = &b;
      break;
    }
  }
  if (!existing) return NewError("binding exists but could not be resolved for policy " + gotext::Quote(o.Policy));
  engine::TypedParams wanted = params.value_or(engine::TypedParams{});
  if (existing->mode() == mode && sameResources(*existing, o.Resources) &&
      engine::parametersEqual(existing->parameters(), wanted)) {
    in().Println("Policy " + gotext::Quote(o.Policy) + " is already enabled in " + engine::modeDisplay(mode) +
                 " mode.");
    if (!existing->parameters().empty())
      in().Println("  Parameters: " + style::SanitizeStripNewlines(engine::formatParamMap(existing->parameters())));
    return OkStatus();
  }
  pv1::Binding replacement = bindingOf(policy.id(), mode, o.Resources, params);
  replacement.set_id(existing->id());
  Result<pv1::Binding> updated = engine::updateBinding(ctx, api(), replacement);
  if (!updated.ok()) return zolverr::Proto(updated.error());
  return printBinding("Policy binding updated.", *updated);
}

Status policyGateImpl::listBindingsCommand(cli::Command& cmd, options::PolicyGateBindingListOption& o) {
  const Context& ctx = cmd.GetContext();
  o.Group.Complete(cmd);
  ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group org, resolveOrgScope(ctx, o.Group.Parent));
  ZOLVA_ASSIGN_OR_RETURN(pv1::BindingList all, engine::listBindings(ctx, api(), org.ID));
  ZOLVA_ASSIGN_OR_RETURN(engine::PolicyMap policies, engine::bindingPolicyLookup(ctx, api(), all));
  std::vector<const pv1::Binding*> rows;
  for (const pv1::Binding& b : all.items()) rows.push_back(&b);
  auto kept = engine::filterByResourceType(rows, o.ResourceType.ResourceType, [&](const pv1::Binding* b) {
    auto it = policies.find(b->policy());
    return engine::bindingRowKeyFor(*b, it == policies.end() ? nullptr : &it->second);
  });
  if (!kept.ok()) return kept.error();
  if (kept->empty() && !rows.empty())
    return NewError("no bindings for resource type " + gotext::Quote(o.ResourceType.ResourceType));
  pv1::BindingList list;
  for (const pv1::Binding* b : *kept) *list.add_items() = *b;
  list.set_total_count(list.items_size());
  return printBindingList(in(), list, policies);
}

Status policyGateImpl::deleteBinding(cli::Command& cmd, options::PolicyGateBindingDeleteOption& o,
                                     const cli::Args& args) {
  const Context& ctx = cmd.GetContext();
  o.Group.Complete(cmd);
  if (!args.empty() && !o.Policy.empty()) return NewError("specify either a binding ID or --policy, not both");
  std::string id;
  if (!args.empty()) {
    if (!uidp::Valid(args[0])) return NewError(args[0] + " is not a valid binding ID");
    id = args[0];
  } else if (o.Policy.empty()) {
    return NewError("provide a binding ID or use --policy to specify the policy name");
  } else {
    ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group group, pickGroup(ctx, o.Group.Parent));
    Result<std::string> found = engine::resolveBindingByPolicy(ctx, api(), group.ID, o.Policy);
    if (!found.ok()) return transformBindingError(found.error(), o.Policy);
    id = *found;
  }
  pv1::DeleteBindingRequest req;
  req.set_id(id);
  Status deleted = engine::deleteBinding(ctx, api(), req);
  if (!deleted.ok()) return zolverr::Proto(deleted.error());
  in().Println("Policy binding " + gotext::Quote(id) + " deleted.");
  in().Println(kChangeNote);
  return OkStatus();
}

std::unique_ptr<cli::Command> bindingCreateCommand(const std::shared_ptr<policyGateImpl>& impl) {
  auto o = std::make_shared<options::PolicyGateBindingCreateOption>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Create.Use(
          {"--policy POLICY", o->Group.Use(), "--mode MODE", "[--param KEY=VALUE]", outputFragment()}),
      "Create a policy binding.");
  cmd->aliases = reserved::Create.Aliases();
  cmd->disable_flags_in_use_line = true;
  cmd->long_help =
      "Create a binding between a policy and an organization.\n\n"
      "--mode is required: ENFORCE blocks image pulls that violate the policy,\n"
      "DRY_RUN records violations without blocking. Binding to an organization\n"
      "applies the policy to all of its repositories.\n\n"
      "Creating a binding that already exists with the same mode is a no-op;\n"
      "passing another --mode changes the mode of the existing binding.\n\n"
      "--param is repeatable; a STRING_LIST parameter takes comma-separated items.";
  cmd->example = R"(  # Enforce a policy on an organization
  zolva policy binding create --policy no-eol --parent my-org --mode ENFORCE

  # Bind in dry-run mode
  zolva policy binding create --policy no-eol --parent my-org --mode DRY_RUN

  # Pick the organization interactively
  zolva policy binding create --policy no-eol --mode ENFORCE

  # Bind with a parameter value
  zolva policy binding create --policy cooldown --parent my-org --mode ENFORCE --param=days=14)";
  cmd->args = argrules::NoArgs;
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status { return impl->createBinding(c, *o); };
  o->AddFlags(*cmd);
  return cmd;
}

std::unique_ptr<cli::Command> bindingDeleteCommand(const std::shared_ptr<policyGateImpl>& impl) {
  auto o = std::make_shared<options::PolicyGateBindingDeleteOption>();
  auto cmd = std::make_unique<cli::Command>(reserved::Delete.Use({"[BINDING_ID | --policy POLICY]", "[--parent ORG]"}),
                                            "Delete a policy binding.");
  cmd->aliases = reserved::Delete.Aliases();
  cmd->disable_flags_in_use_line = true;
  cmd->long_help =
      "Delete a policy binding. Deleting a binding deactivates the policy for its\n"
      "scope, so pulls are no longer checked against it.\n\n"
      "Name the binding by its UIDP as the argument, or by --policy (with --parent\n"
      "when needed).";
  cmd->example = R"(  # Delete a binding by its id
  zolva policy binding delete 1c2f3e4d5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d/0123456789abcdef

  # Delete the binding of a policy
  zolva policy binding delete --policy no-eol --parent my-org)";
  cmd->args = atMostOneArg;
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status { return impl->deleteBinding(c, *o, args); };
  o->AddFlags(*cmd);
  return cmd;
}

std::unique_ptr<cli::Command> PolicyGateBinding() {
  auto impl = std::make_shared<policyGateImpl>();
  auto cmd = GroupNode(reserved::Binding, "Manage policy bindings.");
  cmd->long_help =
      "A binding links a policy to a group of image resources. A bound policy is\n"
      "active for image pulls in that group; an unbound policy has no effect.\n\n"
      "Bindings currently link a policy to an organization ID, applying it to every\n"
      "image under that organization.";
  installGroupPreRun(*cmd, impl);
  cmd->AddCommand(bindingCreateCommand(impl));

  auto o = std::make_shared<options::PolicyGateBindingListOption>();
  auto list = std::make_unique<cli::Command>(reserved::List.Use({o->Group.Use(), outputFragment()}),
                                             "List policy bindings.");
  list->aliases = reserved::List.Aliases();
  list->disable_flags_in_use_line = true;
  list->long_help =
      "List the active bindings, to see which policies are enabled and in which mode.\n\n"
      "The scope is one organization: --parent, else the configured default group,\n"
      "else the single organization you can access (with a prompt when there are\n"
      "several).\n\n"
      "Each binding's parameters are checked against its policy's current parameters;\n"
      "the STATUS column reports OK, INVALID (the parameters no longer satisfy the\n"
      "schema) or UNKNOWN (the policy was not found). INVALID rows are detailed below\n"
      "the table, and the JSON output carries the same detail when at least one\n"
      "binding is invalid.";
  list->run = [impl, o](cli::Command& c, const cli::Args&) -> Status { return impl->listBindingsCommand(c, *o); };
  o->AddFlags(*list);
  cmd->AddCommand(std::move(list));

  cmd->AddCommand(bindingDeleteCommand(impl));
  return cmd;
}

}  // namespace zolva::commands::policy

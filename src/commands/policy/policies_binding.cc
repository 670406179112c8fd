// zolva policy binding: create, list and delete the bindings of policies
// to an organization, with each binding's parameters checked against its
// policy's current schema.
#include <map>
#include <memory>
#include <string>

#include "base/gotext.h"
#include "commands/families.h"
#include "commands/policy/policy.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "cmdkit/group_picker.h"
#include "cmdkit/reference_shown.h"
#include "frame/json_value.h"
#include "base/sanitize.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "policy/listing.h"
#include "policy/records.h"
#include "primitives/uidp/uidp.h"

namespace zolva::commands::policy {

namespace {

// Creates, lists and deletes policy bindings, and builds the commands that do so. Each operation
// completes its group option, checks what it can locally, resolves the group when it needs one,
// calls the engine and prints the outcome. The create and delete builders take the policyGateImpl
// from their caller and install no pre-run, which lets `enable` and `disable` reuse them; the
// caller must install the hook. Listing first notes why policies could not be read, because both
// the JSON and the table output depend on those notes.
constexpr char kNoBindings[] =
    "No policies are currently enabled.\n\nTo see available policies, run: zolva policy list\n"
    "To enable a policy, run: zolva policy enable --policy <policy name>\n";

// Why each binding's policy could not be read, into its validation: the
// policies of its organization could not be listed. An interrupt ends it.
Status markUnreadPolicies(const Context& ctx, engine::BindingListing& list) {
  for (engine::bindingValidation& v : list.validations) {
    // Lookup errors are kept by the root of the binding's UIDP, so bindings under the same root
    // all get the same reason.
    auto unread = list.policyLookupErrors.find(std::string(uidp::Root(v.BindingID)));
    // OK and INVALID bindings had a policy to check against and need no note. An UNKNOWN binding
    // without a recorded error is left as it is: its policy was looked for and not found.
    if (v.Status != "UNKNOWN" || unread == list.policyLookupErrors.end()) continue;
    // Stores the reason as text. If LookupFailure itself returns an error, the listing stops here,
    // before anything has been printed.
    ZOLVA_ASSIGN_OR_RETURN(v.PolicyLookupError, LookupFailure(ctx, unread->second));
  }
  return OkStatus();
}

// The POLICY cell: the policy's name, else its id, with why it could not be
// read when it could not.
std::string policyCell(const engine::BindingRow& r, const std::map<std::string, std::string>& unread) {
  std::string cell = style::SanitizeStripNewlines(r.key.policy);
  // Looked up by the raw binding ID, the same value the map was filled with. Sanitizing is for
  // display only and would risk a missed match if applied to the key.
  auto why = unread.find(r.binding.id);
  return why == unread.end() ? cell : cell + " " + FailureNote("policy", why->second);
}

Status printBindingListJSON(Interactive& in, const engine::BindingListing& list) {
  bool plain = true;
  // The server's own message is printed as long as no binding is INVALID and none has a lookup
  // error. For example, OK, OK and UNKNOWN without a lookup error still count as plain, while a
  // single INVALID switches the whole output to the document that carries the validation detail.
  for (const auto& v : list.validations) plain = plain && v.Status != "INVALID" && v.PolicyLookupError.empty();
  if (plain) return in.PrintProtoJSON(*list.message);
  ZOLVA_ASSIGN_OR_RETURN(JSONValue doc, engine::bindingListingJSON(list));
  return in.PrintJSON(doc);
}

void printBindingValidationFooter(Interactive& in, const std::vector<engine::bindingValidation>& validations) {
  int invalid = 0;
  // Each comparison adds 1 or 0. Counting first lets the footer stay away entirely when there is
  // nothing to report, and puts the total ahead of the details. Statuses OK, INVALID and UNKNOWN
  // give a count of 1 and one block of reasons.
  for (const auto& v : validations) invalid += v.Status == "INVALID";
  if (invalid == 0) return;
  in.Printf("\nInvalidated bindings: {}\n\n", invalid);
  for (const auto& v : validations) {
    if (v.Status != "INVALID") continue;
    in.Println("  " + style::SanitizeStripNewlines(v.BindingID) + ":");
    for (const std::string& reason : v.Reasons) in.Println("    " + style::SanitizeStripNewlines(reason));
  }
}

Status printBindingList(const Context& ctx, Interactive& in, engine::BindingListing& list) {
  if (list.rows.empty()) {
    in.StateInfo(kNoBindings);
    return OkStatus();
  }
  // Must run before the format is chosen: the JSON branch picks its form by PolicyLookupError, and
  // the table shows the same text in its POLICY cells.
  ZOLVA_RETURN_IF_ERROR(markUnreadPolicies(ctx, list));
  if (in.OutputFormat == "json") return printBindingListJSON(in, list);
  // Rows carry a status but not the reason for it. The reasons are matched to them by binding ID,
  // so the order of rows and validations does not matter.
  std::map<std::string, std::string> unread;
  for (const engine::bindingValidation& v : list.validations)
    if (!v.PolicyLookupError.empty()) unread[v.BindingID] = v.PolicyLookupError;
  const std::vector<std::string> headers{"BINDING ID", "RESOURCE", "POLICY", "TYPE", "MODE", "STATUS", "PARAMETERS"};
  auto t = table::CreateStandardTable(headers, in.Out, {table::WithStringer(table::SoftWrap({"PARAMETERS"}, 50))});
  for (const engine::BindingRow& r : list.rows) {
    // The keys assigned below have to match the header texts above, since cells are placed by name
    // and not by position.
    table::WrappedRow row{headers, {}};
    row.row["BINDING ID"] = style::SanitizeStripNewlines(r.binding.id);
    row.row["RESOURCE"] = style::SanitizeStripNewlines(r.key.resource);
    row.row["POLICY"] = policyCell(r, unread);
    row.row["TYPE"] = r.key.policyType;
    row.row["MODE"] = r.binding.mode;
    row.row["STATUS"] = r.status;
    row.row["PARAMETERS"] = style::SanitizeStripNewlines(r.binding.parameters);
    t->AppendValue(std::move(row));
  }
  t->Render();
  // Comes after the table because STATUS says only that a binding is INVALID; the reasons are
  // spelled out underneath, under the same binding ID.
  printBindingValidationFooter(in, list.validations);
  return OkStatus();
}

// The cobra-style refusal of more arguments than one.
Status atMostOneArg(cli::Command&, const cli::Args& args) {
  // No argument passes too, because the binding may be named by --policy; deleteBinding decides
  // whether that is the case. Two arguments give "accepts at most 1 arg(s), received 2".
  if (args.size() <= 1) return OkStatus();
  return Errorf("accepts at most {} arg(s), received {}", 1, args.size());
}

}  // namespace

// Recognizes the case by the words "no binding found" in the message. If the engine's wording
// changes, this text has to follow, or users will see the engine's error without the two hints.
// Other errors pass through untouched.
Error transformBindingError(const Error& err, std::string_view policyArgument) {
  if (err.Message().find("no binding found") == std::string::npos) return err;
  return NewError("Policy " + gotext::Quote(policyArgument) +
                  " is not enabled in this organization.\n\nTo see enabled policies, run: zolva policy binding "
                  "list\nTo enable this policy, run: zolva policy enable --policy " +
                  std::string(policyArgument));
}

// Serves both created and updated bindings. In JSON mode the title and the change note are left
// out, so the output holds just the binding. The parameters line appears only for a binding marked
// as parameterized.
Status policyGateImpl::printBinding(std::string_view title, const engine::BindingRecord& b) {
  if (in().OutputFormat == "json") return in().PrintProtoJSON(*b.message);
  in().Println(title);
  in().Println("  Binding ID: " + style::SanitizeStripNewlines(b.id));
  in().Println("  Policy: " + style::SanitizeStripNewlines(b.policy));
  in().Println("  Mode: " + b.mode);
  if (b.parameterized) in().Println("  Parameters: " + style::SanitizeStripNewlines(b.parameters));
  in().Println(kChangeNote);
  return OkStatus();
}

Status policyGateImpl::createBinding(cli::Command& cmd, options::PolicyGateBindingCreateOption& o) {
  const Context& ctx = cmd.GetContext();
  o.Group.Complete(cmd);
  // Parsed before the group is picked, so a malformed --param fails without a prompt or a request.
  ZOLVA_ASSIGN_OR_RETURN(std::optional<engine::RawParams> raw, engine::parseParamFlags(o.Parameters));
  ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group group, pickGroup(ctx, o.Group.Parent));
  // The policy is resolved within the chosen group, narrowed by the requested resource types,
  // before any binding is touched. An unknown policy name therefore ends the command with nothing
  // changed.
  ZOLVA_ASSIGN_OR_RETURN(engine::PolicyRecord policy,
                         engine::resolvePolicyRecord(ctx, api(), group.ID, o.Policy, o.Resources));
  ZOLVA_ASSIGN_OR_RETURN(engine::BindingOutcome outcome,
                         engine::enableBinding(ctx, api(), group.ID, policy, o.Policy, raw, o.Mode, o.Resources));
  // Created and updated return from inside the switch. Unchanged falls out of it to the "already
  // enabled" message, which has no change note because nothing was altered. Following the help
  // text, a policy bound in DRY_RUN is unchanged when DRY_RUN is asked for again and updated when
  // ENFORCE is.
  switch (outcome.change) {
    case engine::BindingOutcome::kCreated: return printBinding("Policy binding created.", outcome.binding);
    case engine::BindingOutcome::kUpdated: return printBinding("Policy binding updated.", outcome.binding);
    case engine::BindingOutcome::kUnchanged: break;
  }
  in().Println("Policy " + gotext::Quote(o.Policy) + " is already enabled in " + outcome.binding.mode + " mode.");
  if (outcome.binding.parameterized)
    in().Println("  Parameters: " + style::SanitizeStripNewlines(outcome.binding.parameters));
  return OkStatus();
}

Status policyGateImpl::listBindingsCommand(cli::Command& cmd, options::PolicyGateBindingListOption& o) {
  const Context& ctx = cmd.GetContext();
  o.Group.Complete(cmd);
  // Uses the organizations-only picker, unlike create and delete, because a listing covers exactly
  // one organization.
  ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group org, resolveOrgScope(ctx, o.Group.Parent));
  ZOLVA_ASSIGN_OR_RETURN(engine::BindingListing list,
                         engine::listBindingsOfType(ctx, api(), org.ID, o.ResourceType.ResourceType));
  return printBindingList(ctx, in(), list);
}

Status policyGateImpl::deleteBinding(cli::Command& cmd, options::PolicyGateBindingDeleteOption& o,
                                     const cli::Args& args) {
  const Context& ctx = cmd.GetContext();
  o.Group.Complete(cmd);
  // Refused up front, so that a binding ID and a policy name pointing at different bindings cannot
  // lead to a deletion.
  if (!args.empty() && !o.Policy.empty()) return NewError("specify either a binding ID or --policy, not both");
  std::string id;
  if (!args.empty()) {
    // Checks the form of the ID only, as it sees nothing but the string. Whether the binding
    // exists shows when it is deleted. On this path no group is resolved, so --parent has no
    // influence.
    if (!uidp::Valid(args[0])) return NewError(args[0] + " is not a valid binding ID");
    id = args[0];
  } else if (o.Policy.empty()) {
    return NewError("provide a binding ID or use --policy to specify the policy name");
  } else {
    ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group group, pickGroup(ctx, o.Group.Parent));
    Result<std::string> found = engine::resolveBindingByPolicy(ctx, api(), group.ID, o.Policy);
    // A missing binding is reworded in terms of the policy the user typed. With `--policy no-eol`
    // and no binding, the message starts with: Policy "no-eol" is not enabled in this
    // organization.
    if (!found.ok()) return transformBindingError(found.error(), o.Policy);
    id = *found;
  }
  // Both ways of naming the binding meet here with an ID, so there is one deletion and one success
  // message for them.
  Status deleted = engine::deleteBinding(ctx, api(), id);
  if (!deleted.ok()) return zolverr::Proto(deleted.error());
  in().Println("Policy binding " + gotext::Quote(id) + " deleted.");
  in().Println(kChangeNote);
  return OkStatus();
}

// Shared by `binding create` and `enable`. The caller owns the choice of impl and must install a
// pre-run for it, since createBinding uses in() straight away.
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
  // The closure holds both shared pointers, because the command outlives this function and the
  // flag values are filled in only when the command line is parsed.
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status { return impl->createBinding(c, *o); };
  o->AddFlags(*cmd);
  return cmd;
}

// Shared by `binding delete` and `disable`, under the same condition as bindingCreateCommand: the
// caller installs the pre-run. `disable` also replaces the argument rule set here.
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
  // One gate object for create, list and delete. The group's hook fills it, and whichever
  // subcommand runs then reads it.
  auto impl = std::make_shared<policyGateImpl>();
  auto cmd = GroupNode(reserved::Binding, "Manage policy bindings.");
  cmd->long_help =
      "A binding links a policy to a group of image resources. A bound policy is\n"
      "active for image pulls in that group; an unbound policy has no effect.\n\n"
      "Bindings currently link a policy to an organization ID, applying it to every\n"
      "image under that organization.";
  // None of the three subcommands sets a hook of its own, so they depend on this inherited one.
  installGroupPreRun(*cmd, impl);
  cmd->AddCommand(bindingCreateCommand(impl));

  auto o = std::make_shared<options::PolicyGateBindingListOption>();
  // Built in place, whereas create and delete have builders of their own because `enable` and
  // `disable` need them as well.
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

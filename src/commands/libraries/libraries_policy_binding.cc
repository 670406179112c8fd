// zolva libraries policy binding: list, create, update and delete the
// bindings that activate a library policy for an (organization, ecosystem).
#include <map>

#include <fmt/format.h>

#include "base/gotext.h"
#include "commands/families.h"
#include "commands/libraries/libraries_policy.h"
#include "commands/options/libraries_policy.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/zolverr.h"
#include "libraries/ecosystem_table/libraries_enums.h"
#include "primitives/uidp/uidp.h"

namespace zolva::commands::libraries {

namespace {

namespace v1enum = ::zolva::libraries::v1enum;
using facade::LibraryPolicyBinding;

// Every page of the organization's bindings (capped, a repeated token
// refused); another organization's are skipped and not counted.
Result<facade::CountedLibraryPage<LibraryPolicyBinding>> listOrgBindings(libraryPolicyImpl& impl, const Context& ctx,
                                                                         const std::string& orgID) {
  auto kept = facade::ListOrganizationLibraryPolicyBindings(impl.api(), ctx, orgID);
  // Service errors are converted here, so callers can return them as they are. The create, update
  // and delete calls below convert theirs in the same way.
  if (!kept.ok()) return zolverr::Proto(kept.error());
  return kept;
}

// The names of the organization's policies by id, or why they could not be
// listed: the bindings are listed all the same, and only an interrupt ends
// the listing.
Result<PolicyNames> policyNames(libraryPolicyImpl& impl, const Context& ctx, const std::string& orgID) {
  // LookedUp separates two outcomes: an error that must end the command is returned by the macro,
  // and any other failure comes back beside the value.
  ZOLVA_ASSIGN_OR_RETURN(auto policies, LookedUp(ctx, impl.listPolicies(ctx, orgID)));
  // The failure travels with the names, so the printing code receives the reason along with
  // whatever names there are.
  PolicyNames names{{}, std::move(policies.failure)};
  for (const facade::LibraryPolicy& p : policies.value.Items) names.value[p.ID] = p.Name;
  return names;
}

// Checks only the form of the ID, without a request. A well-formed ID that matches no binding
// passes here and is left for the service to answer.
Status requireBindingID(std::string_view id) {
  if (!uidp::Valid(id)) return Errorf("{} is not a valid binding ID", id);
  return OkStatus();
}

// Adds the long help to what policySubcommand builds, so aliases and the usage line are set up as
// for the policy commands.
std::unique_ptr<cli::Command> newCommand(const reserved::Usage& word, const std::vector<std::string>& fragments,
                                         std::string short_help, std::string long_help) {
  auto cmd = policySubcommand(word, fragments, std::move(short_help));
  cmd->long_help = std::move(long_help);
  return cmd;
}

std::unique_ptr<cli::Command> listCommand(const std::shared_ptr<libraryPolicyImpl>& impl) {
  auto o = std::make_shared<options::LibraryPolicyBindingListOption>();
  auto cmd = newCommand(reserved::List, {o->Group.Use(), policyOutputFragment()}, "List Libraries policy bindings.",
                        "List the active Libraries policy bindings, to see which policies are enabled and in which "
                        "mode.");
  cmd->args = argrules::NoArgs;
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    ZOLVA_ASSIGN_OR_RETURN(facade::Group org, impl->preamble(c, o->Group));
    const Context& ctx = c.GetContext();
    // Bindings come first because they are the result itself: a failure here ends the command,
    // whereas a failed name lookup afterwards does not.
    ZOLVA_ASSIGN_OR_RETURN(auto list, listOrgBindings(*impl, ctx, org.ID));
    // The JSON form names no policy: nothing to look up.
    PolicyNames names;
    if (impl->in().OutputFormat != "json") {
      ZOLVA_ASSIGN_OR_RETURN(names, policyNames(*impl, ctx, org.ID));
    }
    return impl->printBindingList(list, names);
  };
  o->AddFlags(*cmd);
  return cmd;
}

std::unique_ptr<cli::Command> createCommand(const std::shared_ptr<libraryPolicyImpl>& impl) {
  auto o = std::make_shared<options::LibraryPolicyBindingCreateOption>();
  auto cmd = newCommand(reserved::Create,
                        {"--policy POLICY", o->Group.Use(), "[--ecosystem ECOSYSTEM]", "[--mode ENFORCE|PREVIEW]"},
                        "Create a Libraries policy binding.",
                        "Activate a Libraries policy for an (organization, ecosystem) pair. The default mode is "
                        "ENFORCE.");
  cmd->args = argrules::NoArgs;
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    auto binding = std::make_shared<LibraryPolicyBinding>();
    // ENFORCE is the starting value and survives when --mode is not given; the callback below
    // overwrites it by reference otherwise.
    int mode = v1enum::kBindingModeEnforced;
    int ecosystem = v1enum::kEcosystemUnknown;
    ZOLVA_ASSIGN_OR_RETURN(facade::Group org, impl->preamble(c, o->Group, [&]() -> Status {
      // Unlike the mode, the ecosystem is parsed even when the flag is empty, so parseEcosystem
      // decides what an empty value means.
      ZOLVA_ASSIGN_OR_RETURN(ecosystem, parseEcosystem(o->Ecosystem));
      if (!o->Mode.empty()) {
        ZOLVA_ASSIGN_OR_RETURN(mode, parseBindingMode(o->Mode));
      }
      return OkStatus();
    }));
    const Context& ctx = c.GetContext();
    // A binding refers to its policy by ID, so the --policy value is resolved within the
    // organization first. That needs org.ID, hence the order after preamble.
    ZOLVA_ASSIGN_OR_RETURN(facade::LibraryPolicy policy, impl->resolvePolicy(ctx, org.ID, o->Policy));
    binding->Policy = policy.ID;
    // The parsers yield plain integers while the binding's fields are enums, so both values are
    // cast.
    binding->Ecosystem = static_cast<facade::libv1::Ecosystem>(ecosystem);
    binding->Mode = static_cast<facade::libv1::LibraryPolicyBindingMode>(mode);
    auto made = facade::CreateLibraryPolicyBinding(impl->api(), ctx, {org.ID, binding});
    if (made.ok()) return impl->printBinding("Libraries policy binding created.", **made);
    // This one refusal gets its own message, because the way forward is a different command: a
    // binding that exists has its mode changed with update. Other errors keep the service's
    // wording through zolverr::Proto.
    if (isAlreadyExists(made.error()))
      return NewError(
          "a binding already exists for this policy, ecosystem, and mode; use \"binding update\" to change its mode");
    return zolverr::Proto(made.error());
  };
  o->AddFlags(*cmd);
  return cmd;
}

std::unique_ptr<cli::Command> updateCommand(const std::shared_ptr<libraryPolicyImpl>& impl) {
  auto o = std::make_shared<options::LibraryPolicyBindingUpdateOption>();
  auto cmd = newCommand(reserved::Update, {"BINDING_ID", "--mode ENFORCE|PREVIEW"},
                        "Update a Libraries policy binding.", "Change the mode of an existing Libraries policy binding.");
  cmd->args = argrules::ExactArgs(1);
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    // The command takes a binding ID and no organization, so it does not go through preamble and
    // loads the clients itself, before impl->api() is used.
    impl->in().LoadZolvaneClientsOrDie(ctx);
    ZOLVA_RETURN_IF_ERROR(requireBindingID(args[0]));
    // The mode is parsed without a default: falling back to ENFORCE, as create does, could switch
    // a PREVIEW binding to enforcing without the user asking for it.
    ZOLVA_ASSIGN_OR_RETURN(int mode, parseBindingMode(o->Mode));
    // Only the ID and the mode are filled in. The policy and the ecosystem keep their default
    // values, since this command changes neither.
    LibraryPolicyBinding change;
    change.ID = args[0];
    change.Mode = static_cast<facade::libv1::LibraryPolicyBindingMode>(mode);
    auto updated = facade::UpdateLibraryPolicyBinding(impl->api(), ctx, &change);
    if (!updated.ok()) return zolverr::Proto(updated.error());
    return impl->printBinding("Libraries policy binding updated.", **updated);
  };
  o->AddFlags(*cmd);
  return cmd;
}

// Deletes at once: no confirmation is asked.
std::unique_ptr<cli::Command> deleteCommand(const std::shared_ptr<libraryPolicyImpl>& impl) {
  // There is no option object and no AddFlags call here: the binding ID argument is the only
  // input, so the closure captures just the family object.
  auto cmd = newCommand(reserved::Delete, {"BINDING_ID"}, "Delete a Libraries policy binding.",
                        "Delete a Libraries policy binding, deactivating the policy for its bound (organization, "
                        "ecosystem) pair.");
  cmd->args = argrules::ExactArgs(1);
  cmd->run = [impl](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    impl->in().LoadZolvaneClientsOrDie(ctx);
    // The form of the ID is checked before the delete request, so a policy name given by mistake
    // is refused here.
    ZOLVA_RETURN_IF_ERROR(requireBindingID(args[0]));
    Status gone = facade::DeleteLibraryPolicyBinding(impl->api(), ctx, args[0]);
    if (!gone.ok()) return zolverr::Proto(gone.error());
    impl->notice("Libraries policy binding " + gotext::Quote(args[0]) + " deleted.");
    return OkStatus();
  };
  return cmd;
}

}  // namespace

// Takes the policy group's family object instead of making its own, so the binding commands work
// on the same state as the policy commands. It installs no hook; the policy group does that on its
// own node.
std::unique_ptr<cli::Command> LibraryPolicyBinding(const std::shared_ptr<libraryPolicyImpl>& impl) {
  auto cmd = GroupNode(reserved::Binding, "Manage Libraries policy bindings.");
  cmd->long_help =
      "A Libraries policy binding activates a policy for an (organization, ecosystem) pair, in either ENFORCE or "
      "PREVIEW mode.";
  cmd->AddCommand(listCommand(impl));
  cmd->AddCommand(createCommand(impl));
  cmd->AddCommand(updateCommand(impl));
  cmd->AddCommand(deleteCommand(impl));
  return cmd;
}

}  // namespace zolva::commands::libraries

// zolva libraries policy enable / disable: a policy switched on or off for
// an organization by name, creating, updating or deleting its bindings.
#include <set>

#include <fmt/format.h>

#include "base/gotext.h"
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
using Bindings = facade::LibraryPage<LibraryPolicyBinding>;

// What both commands work on. It stays empty until the run has resolved the organization and the
// policy; an ecosystem left unknown stands for no --ecosystem and matches bindings of any
// ecosystem.
struct bindingTarget {
  std::string orgID, policyID;
  int ecosystem = v1enum::kEcosystemUnknown;
};

// Takes the policy from exactly one place. The two guards refuse both and neither, so the last
// line can tell by args alone which one is filled; args holds at most one entry because
// switchCommand caps it.
Result<std::string> policyReference(const cli::Args& args, const std::string& flag) {
  if (!args.empty() && !flag.empty())
    return NewError("specify the policy either as a positional argument or with --policy, not both");
  if (args.empty() && flag.empty()) return NewError("a policy is required: pass it as an argument or with --policy");
  return args.empty() ? flag : args[0];
}

// An unknown e acts as a wildcard, so without --ecosystem every binding passes; otherwise the
// numbers must be equal.
bool ecosystemMatches(const LibraryPolicyBinding& b, int e) {
  return e == v1enum::kEcosystemUnknown || b.Ecosystem == e;
}

// The first page of the organization's bindings for the ecosystem: a clash
// is reported on it, as the service answers in its own order.
Result<Bindings> firstBindingsPage(libraryPolicyImpl& impl, const Context& ctx, const bindingTarget& t) {
  facade::LibraryPolicyBindingListOptions filter;
  // Bindings are listed under the root of the organization's id, whatever depth the id has.
  filter.ParentID = std::string(uidp::Root(t.orgID));
  // The callers still test each item with ecosystemMatches, so their choice does not rest on this
  // filter alone.
  filter.Ecosystem = static_cast<facade::libv1::Ecosystem>(t.ecosystem);
  auto listed = facade::ListLibraryPolicyBindings(impl.api(), ctx, &filter);
  if (!listed.ok()) return zolverr::Proto(listed.error());
  return listed;
}

// The binding behind an ALREADY_EXISTS refusal of a create.
Result<LibraryPolicyBinding> findBinding(libraryPolicyImpl& impl, const Context& ctx, const bindingTarget& t,
                                         int mode) {
  ZOLVA_ASSIGN_OR_RETURN(Bindings list, firstBindingsPage(impl, ctx, t));
  const LibraryPolicyBinding* first = nullptr;
  // Looks for this policy's own binding, and an exact mode match wins wherever it stands. With
  // PREVIEW listed before ENFORCE and ENFORCE wanted, the PREVIEW item is only remembered in first
  // and the ENFORCE one is returned, which lets enableBinding report that nothing has to change.
  for (const auto& item : list.Items) {
    const LibraryPolicyBinding& b = *item;
    if (b.Policy != t.policyID || !ecosystemMatches(b, t.ecosystem)) continue;
    if (b.Mode == mode) return b;
    if (!first) first = &b;
  }
  // Only the mode differs, so the caller can update this binding. The pointer leads into list,
  // which lives until the return, and the result is a copy.
  if (first) return *first;
  // No binding of this policy is on the page, so the clash is with another policy's. The first one
  // in the ecosystem ends the function with an error, and so enableBinding never updates a binding
  // that belongs to a different policy.
  for (const auto& item : list.Items) {
    const LibraryPolicyBinding& other = *item;
    if (!ecosystemMatches(other, t.ecosystem)) continue;
    // The lookup only makes the message friendlier; if it fails, the policy id is shown in place
    // of the name and the clash is still reported.
    Result<facade::LibraryPolicy> owner = impl.resolvePolicy(ctx, t.orgID, other.Policy);
    const std::string name = owner.ok() ? owner->Name : other.Policy;
    // The ecosystem is taken from the clashing binding and not from the request, so the suggested
    // command names a definite one even when --ecosystem was left out.
    return Errorf(
        "a {} binding already exists for policy {} ({}) (binding {}, {} mode); disable that policy first: zolva "
        "libraries policy disable {} --ecosystem={}",
        ecosystemName(other.Ecosystem), gotext::Quote(name), other.Policy, other.ID, bindingModeDisplay(other.Mode),
        other.Policy, ecosystemName(other.Ecosystem));
  }
  return Errorf("binding exists but could not be resolved for policy {}", t.policyID);
}

// Creates first and looks for an existing binding only when the service refuses, so the usual case
// costs one call. A refusal ends in one of three ways: a notice when the mode already matches, an
// update when it differs, or the error from findBinding.
Status enableBinding(libraryPolicyImpl& impl, const Context& ctx, const bindingTarget& t, int mode) {
  auto wanted = std::make_shared<LibraryPolicyBinding>();
  wanted->Policy = t.policyID;
  wanted->Ecosystem = static_cast<facade::libv1::Ecosystem>(t.ecosystem);
  wanted->Mode = static_cast<facade::libv1::LibraryPolicyBindingMode>(mode);
  auto made = facade::CreateLibraryPolicyBinding(impl.api(), ctx, {t.orgID, wanted});
  if (made.ok()) return impl.printBinding("Libraries policy binding created.", **made);
  // The test reads the facade's own error, before zolverr::Proto turns it into the one shown to
  // the user. Other failures stop here.
  if (!isAlreadyExists(made.error())) return zolverr::Proto(made.error());
  ZOLVA_ASSIGN_OR_RETURN(LibraryPolicyBinding existing, findBinding(impl, ctx, t, mode));
  if (existing.Mode == mode) {
    impl.notice("Policy is already enabled in " + bindingModeDisplay(mode) + " mode.");
    return OkStatus();
  }
  // The update sends the same policy, ecosystem and mode as the refused create; the existing id is
  // what directs it at the binding found.
  LibraryPolicyBinding change = *wanted;
  change.ID = existing.ID;
  auto updated = facade::UpdateLibraryPolicyBinding(impl.api(), ctx, &change);
  if (!updated.ok()) return zolverr::Proto(updated.error());
  return impl.printBinding("Libraries policy binding updated.", **updated);
}

// Deletes the bindings on the page that match policy, ecosystem and mode together. With both modes
// in the set, a policy bound once in ENFORCE and once in PREVIEW gives a count of 2, while other
// policies' bindings are passed over.
Status disableBinding(libraryPolicyImpl& impl, const Context& ctx, const bindingTarget& t,
                      const std::set<int>& modes) {
  ZOLVA_ASSIGN_OR_RETURN(Bindings list, firstBindingsPage(impl, ctx, t));
  int deleted = 0;
  for (const auto& item : list.Items) {
    const LibraryPolicyBinding& b = *item;
    if (b.Policy != t.policyID || !ecosystemMatches(b, t.ecosystem) || !modes.count(b.Mode)) continue;
    Status gone = facade::DeleteLibraryPolicyBinding(impl.api(), ctx, b.ID);
    // The first failed delete ends the run with its error; bindings deleted before it stay deleted
    // and are not counted out to the user.
    if (!gone.ok()) return zolverr::Proto(gone.error());
    ++deleted;
  }
  // Finding nothing to delete still succeeds, so disabling twice is no error.
  if (deleted > 0) impl.notice(fmt::format("Disabled {} Libraries policy binding(s).", deleted));
  else impl.notice("No matching Libraries policy binding to disable.");
  return OkStatus();
}

// Shows the two names bindingModeDisplay prints; parseBindingMode also takes ENFORCED and LOG.
constexpr char kModeFragment[] = "[--mode ENFORCE|PREVIEW]";

// The parts enable and disable share. No positional argument is accepted too, because --policy may
// name the policy; policyReference settles which was used.
std::unique_ptr<cli::Command> switchCommand(const reserved::Usage& word, std::string short_help) {
  auto cmd =
      policySubcommand(word, {"[POLICY]", "[--parent ORG]", "[--ecosystem ECOSYSTEM]", kModeFragment}, std::move(short_help));
  cmd->args = argrules::MaximumNArgs(1);
  return cmd;
}

}  // namespace

// The run closure holds o and impl by shared pointer, since it is called long after this function
// has returned and reads the flag values from o.
std::unique_ptr<cli::Command> LibraryPolicyEnable(const std::shared_ptr<libraryPolicyImpl>& impl) {
  auto o = std::make_shared<options::LibraryPolicyEnableOption>();
  auto cmd = switchCommand(reserved::Enable, "Enable a Libraries policy for an organization.");
  cmd->long_help =
      "Enable a Libraries policy by creating a binding. If a binding already exists for the (organization, "
      "ecosystem, mode), its mode is updated. The default mode is ENFORCE.";
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    std::string ref;
    bindingTarget t;
    int mode = v1enum::kBindingModeEnforced;
    // The lambda may capture locals by reference because preamble calls it before returning. Bad
    // arguments are thus refused before the user is asked for an organization.
    ZOLVA_ASSIGN_OR_RETURN(facade::Group org, impl->preamble(c, o->Group, [&]() -> Status {
      ZOLVA_ASSIGN_OR_RETURN(ref, policyReference(args, o->Policy));
      ZOLVA_ASSIGN_OR_RETURN(t.ecosystem, parseEcosystem(o->Ecosystem));
      // Without --mode the ENFORCE default stands; parsing an unset value would fail, as
      // parseBindingMode refuses an empty string.
      if (options::LibraryPolicyEnableOption::ModeSet(c)) {
        ZOLVA_ASSIGN_OR_RETURN(mode, parseBindingMode(o->Mode));
      }
      return OkStatus();
    }));
    const Context& ctx = c.GetContext();
    // A name has meaning only within an organization, so ref is resolved once org is known.
    ZOLVA_ASSIGN_OR_RETURN(facade::LibraryPolicy policy, impl->resolvePolicy(ctx, org.ID, ref));
    t.orgID = org.ID;
    // Bindings carry policy ids, so the id is stored even when the user typed a name.
    t.policyID = policy.ID;
    return enableBinding(*impl, ctx, t, mode);
  };
  o->AddFlags(*cmd);
  return cmd;
}

// Shares the option type and the order of steps with enable, but gathers a set of modes where
// enable needs a single one.
std::unique_ptr<cli::Command> LibraryPolicyDisable(const std::shared_ptr<libraryPolicyImpl>& impl) {
  auto o = std::make_shared<options::LibraryPolicyEnableOption>();
  auto cmd = switchCommand(reserved::Disable, "Disable a Libraries policy for an organization.");
  cmd->long_help =
      "Disable a Libraries policy by deleting its binding. Without --mode, both the ENFORCE and PREVIEW bindings "
      "for the (organization, ecosystem) are deleted.";
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    std::string ref;
    bindingTarget t;
    // Both modes are the starting point, so leaving out --mode removes either kind of binding.
    std::set<int> modes{v1enum::kBindingModeEnforced, v1enum::kBindingModeLog};
    ZOLVA_ASSIGN_OR_RETURN(facade::Group org, impl->preamble(c, o->Group, [&]() -> Status {
      ZOLVA_ASSIGN_OR_RETURN(ref, policyReference(args, o->Policy));
      ZOLVA_ASSIGN_OR_RETURN(t.ecosystem, parseEcosystem(o->Ecosystem));
      if (options::LibraryPolicyEnableOption::ModeSet(c)) {
        ZOLVA_ASSIGN_OR_RETURN(int mode, parseBindingMode(o->Mode));
        // An explicit mode replaces the pair: --mode PREVIEW leaves the ENFORCE binding in place.
        modes = {mode};
      }
      return OkStatus();
    }));
    const Context& ctx = c.GetContext();
    ZOLVA_ASSIGN_OR_RETURN(facade::LibraryPolicy policy, impl->resolvePolicy(ctx, org.ID, ref));
    t.orgID = org.ID;
    t.policyID = policy.ID;
    return disableBinding(*impl, ctx, t, modes);
  };
  o->AddFlags(*cmd);
  return cmd;
}

}  // namespace zolva::commands::libraries

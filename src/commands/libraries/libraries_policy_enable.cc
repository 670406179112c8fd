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
#include "sdk/uidp/uidp.h"

namespace zolva::commands::libraries {

namespace {

using Bindings = lib::LibraryPolicyBindings;

struct bindingTarget {
  std::string orgID, policyID;
  lib::Ecosystem ecosystem = lib::UNKNOWN;
};

Result<std::string> policyReference(const cli::Args& args, const std::string& flag) {
  if (!args.empty() && !flag.empty())
    return NewError("specify the policy either as a positional argument or with --policy, not both");
  if (args.empty() && flag.empty()) return NewError("a policy is required: pass it as an argument or with --policy");
  return args.empty() ? flag : args[0];
}

bool ecosystemMatches(const lib::LibraryPolicyBinding& b, lib::Ecosystem e) {
  return e == lib::UNKNOWN || b.ecosystem() == e;
}

// The first page of the organization's bindings for the ecosystem: a clash
// is reported on it, as the service answers in its own order.
Result<lib::LibraryPolicyBindingList> firstBindingsPage(libraryPolicyImpl& impl, const Context& ctx,
                                                        const bindingTarget& t) {
  lib::LibraryPolicyBindingFilter filter;
  filter.set_parent_id(std::string(uidp::Root(t.orgID)));
  filter.set_ecosystem(t.ecosystem);
  auto listed = impl.call<Bindings>(ctx, impl.api().LibraryPolicyBindings(), "ListBindings",
                                    &Bindings::StubInterface::ListBindings, filter);
  if (!listed.ok()) return zolverr::Proto(listed.error());
  return *listed;
}

// The binding behind an ALREADY_EXISTS refusal of a create.
Result<lib::LibraryPolicyBinding> findBinding(libraryPolicyImpl& impl, const Context& ctx, const bindingTarget& t,
                                              lib::LibraryPolicyBindingMode mode) {
  ZOLVA_ASSIGN_OR_RETURN(lib::LibraryPolicyBindingList list, firstBindingsPage(impl, ctx, t));
  const lib::LibraryPolicyBinding* first = nullptr;
  for (const lib::LibraryPolicyBinding& b : list.items()) {
    if (b.policy() != t.policyID || !ecosystemMatches(b, t.ecosystem)) continue;
    if (b.mode() == mode) return b;
    if (!first) first = &b;
  }
  if (first) return *first;
  for (const lib::LibraryPolicyBinding& other : list.items()) {
    if (!ecosystemMatches(other, t.ecosystem)) continue;
    Result<lib::LibraryPolicy> owner = impl.resolvePolicy(ctx, t.orgID, other.policy());
    const std::string name = owner.ok() ? owner->name() : other.policy();
    return Errorf(
        "a {} binding already exists for policy {} ({}) (binding {}, {} mode); disable that policy first: zolva "
        "libraries policy disable {} --ecosystem={}",
        ecosystemName(other.ecosystem()), gotext::Quote(name), other.policy(), other.id(),
        bindingModeDisplay(other.mode()), other.policy(), ecosystemName(other.ecosystem()));
  }
  return Errorf("binding exists but could not be resolved for policy {}", t.policyID);
}

Status enableBinding(libraryPolicyImpl& impl, const Context& ctx, const bindingTarget& t,
                     lib::LibraryPolicyBindingMode mode) {
  lib::CreateLibraryPolicyBindingRequest req;
  req.set_parent_id(t.orgID);
  req.mutable_binding()->set_policy(t.policyID);
  req.mutable_binding()->set_ecosystem(t.ecosystem);
  req.mutable_binding()->set_mode(mode);
  auto made = impl.call<Bindings>(ctx, impl.api().LibraryPolicyBindings(), "CreateBinding",
                                  &Bindings::StubInterface::CreateBinding, req);
  if (made.ok()) return impl.printBinding("Libraries policy binding created.", *made);
  if (!isAlreadyExists(made.error())) return zolverr::Proto(made.error());
  ZOLVA_ASSIGN_OR_RETURN(lib::LibraryPolicyBinding existing, findBinding(impl, ctx, t, mode));
  if (existing.mode() == mode) {
    impl.notice("Policy is already enabled in " + bindingModeDisplay(mode) + " mode.");
    return OkStatus();
  }
  lib::LibraryPolicyBinding change = req.binding();
  change.set_id(existing.id());
  auto updated = impl.call<Bindings>(ctx, impl.api().LibraryPolicyBindings(), "UpdateBinding",
                                     &Bindings::StubInterface::UpdateBinding, change);
  if (!updated.ok()) return zolverr::Proto(updated.error());
  return impl.printBinding("Libraries policy binding updated.", *updated);
}

Status disableBinding(libraryPolicyImpl& impl, const Context& ctx, const bindingTarget& t,
                      const std::set<int>& modes) {
  ZOLVA_ASSIGN_OR_RETURN(lib::LibraryPolicyBindingList list, firstBindingsPage(impl, ctx, t));
  int deleted = 0;
  for (const lib::LibraryPolicyBinding& b : list.items()) {
    if (b.policy() != t.policyID || !ecosystemMatches(b, t.ecosystem) || !modes.count(b.mode())) continue;
    lib::DeleteLibraryPolicyBindingRequest req;
    req.set_id(b.id());
    auto gone = impl.call<Bindings>(ctx, impl.api().LibraryPolicyBindings(), "DeleteBinding",
                                    &Bindings::StubInterface::DeleteBinding, req);
    if (!gone.ok()) return zolverr::Proto(gone.error());
    ++deleted;
  }
  if (deleted > 0) impl.notice(fmt::format("Disabled {} Libraries policy binding(s).", deleted));
  else impl.notice("No matching Libraries policy binding to disable.");
  return OkStatus();
}

constexpr char kModeFragment[] = "[--mode ENFORCE|PREVIEW]";

std::unique_ptr<cli::Command> switchCommand(const reserved::Usage& word, std::string short_help) {
  auto cmd =
      policySubcommand(word, {"[POLICY]", "[--parent ORG]", "[--ecosystem ECOSYSTEM]", kModeFragment}, std::move(short_help));
  cmd->args = argrules::MaximumNArgs(1);
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> LibraryPolicyEnable(const std::shared_ptr<libraryPolicyImpl>& impl) {
  auto o = std::make_shared<options::LibraryPolicyEnableOption>();
  auto cmd = switchCommand(reserved::Enable, "Enable a Libraries policy for an organization.");
  cmd->long_help =
      "Enable a Libraries policy by creating a binding. If a binding already exists for the (organization, "
      "ecosystem, mode), its mode is updated. The default mode is ENFORCE.";
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    std::string ref;
    bindingTarget t;
    lib::LibraryPolicyBindingMode mode = lib::LIBRARY_POLICY_BINDING_MODE_ENFORCED;
    ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group org, impl->preamble(c, o->Group, [&]() -> Status {
      ZOLVA_ASSIGN_OR_RETURN(ref, policyReference(args, o->Policy));
      ZOLVA_ASSIGN_OR_RETURN(t.ecosystem, parseEcosystem(o->Ecosystem));
      if (options::LibraryPolicyEnableOption::ModeSet(c)) {
        ZOLVA_ASSIGN_OR_RETURN(mode, parseBindingMode(o->Mode));
      }
      return OkStatus();
    }));
    const Context& ctx = c.GetContext();
    ZOLVA_ASSIGN_OR_RETURN(lib::LibraryPolicy policy, impl->resolvePolicy(ctx, org.ID, ref));
    t.orgID = org.ID;
    t.policyID = policy.id();
    return enableBinding(*impl, ctx, t, mode);
  };
  o->AddFlags(*cmd);
  return cmd;
}

std::unique_ptr<cli::Command> LibraryPolicyDisable(const std::shared_ptr<libraryPolicyImpl>& impl) {
  auto o = std::make_shared<options::LibraryPolicyEnableOption>();
  auto cmd = switchCommand(reserved::Disable, "Disable a Libraries policy for an organization.");
  cmd->long_help =
      "Disable a Libraries policy by deleting its binding. Without --mode, both the ENFORCE and PREVIEW bindings "
      "for the (organization, ecosystem) are deleted.";
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    std::string ref;
    bindingTarget t;
    std::set<int> modes{lib::LIBRARY_POLICY_BINDING_MODE_ENFORCED, lib::LIBRARY_POLICY_BINDING_MODE_LOG};
    ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group org, impl->preamble(c, o->Group, [&]() -> Status {
      ZOLVA_ASSIGN_OR_RETURN(ref, policyReference(args, o->Policy));
      ZOLVA_ASSIGN_OR_RETURN(t.ecosystem, parseEcosystem(o->Ecosystem));
      if (options::LibraryPolicyEnableOption::ModeSet(c)) {
        ZOLVA_ASSIGN_OR_RETURN(lib::LibraryPolicyBindingMode mode, parseBindingMode(o->Mode));
        modes = {mode};
      }
      return OkStatus();
    }));
    const Context& ctx = c.GetContext();
    ZOLVA_ASSIGN_OR_RETURN(lib::LibraryPolicy policy, impl->resolvePolicy(ctx, org.ID, ref));
    t.orgID = org.ID;
    t.policyID = policy.id();
    return disableBinding(*impl, ctx, t, modes);
  };
  o->AddFlags(*cmd);
  return cmd;
}

}  // namespace zolva::commands::libraries

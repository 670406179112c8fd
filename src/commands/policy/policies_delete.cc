// zolva policy custom delete: removes a custom policy after saying how many
// bindings and overrides the platform removes with it, counted over every
// page of both listings so the figure shown before a permanent delete is
// the whole of it.
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "commands/policy/policy.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/zolverr.h"
#include "policy/listing.h"
#include "policy/records.h"

namespace zolva::commands::policy {

// Resolves the policy, counts what refers to it, asks, and deletes only after a yes. A failure to
// resolve, count or confirm returns before the delete call, so the policy is left as it was.
Status policyGateImpl::deleteCustomPolicy(const Context& ctx, const std::string& org, const std::string& policyArgument,
                                          const std::string& resourceType) {
  ZOLVA_ASSIGN_OR_RETURN(engine::PolicyRecord p, resolveCustomPolicy(ctx, org, policyArgument, resourceType, "delete"));
  // The count has to be taken before the delete, while the references still exist. The same
  // figures serve the question and the closing "Cascaded" line, so the latter repeats this count
  // and is not a report from the delete call.
  ZOLVA_ASSIGN_OR_RETURN(engine::policyReferences refs, engine::countCustomPolicyReferences(ctx, api(), org, p.id));
  // Cleaned and quoted once, so the question, the cancellation and the success message show the
  // same name.
  const std::string name = gotext::Quote(style::SanitizeStripNewlines(p.name));
  // One kind of reference is enough. With 2 bindings and 0 overrides the question says "2
  // binding(s) and 0 override(s)"; with none of either, both cascade lines are left out.
  const bool cascades = refs.bindings > 0 || refs.overrides > 0;
  std::string question = "Will delete custom policy " + name + " (" + style::SanitizeStripNewlines(p.id) + ").";
  if (cascades)
    question += fmt::format("\nThis also removes {} binding(s) and {} override(s) that reference this policy.",
                            refs.bindings, refs.overrides);
  ZOLVA_ASSIGN_OR_RETURN(bool yes, in().ConfirmYesOrCancel(ctx, question));
  if (!yes) {
    in().Println("Operation cancelled. Custom policy " + name + " was NOT deleted.");
    // Declining is the user's choice and not a failure, so the command ends with exit code 0.
    return zolverr::Exit(0);
  }
  // Uses the id of the resolved record and not the argument, which may be a name.
  Status deleted = engine::deletePolicy(ctx, api(), p.id);
  if (!deleted.ok()) return notEntitledOrProto(deleted.error());
  in().Println("Custom policy " + name + " deleted.");
  if (cascades) in().Println(fmt::format("  Cascaded: {} binding(s), {} override(s).", refs.bindings, refs.overrides));
  return OkStatus();
}

// Takes the impl of its parent group instead of making one, so the pre_run below and the run
// function work on the same state.
std::unique_ptr<cli::Command> PolicyGateCustomDelete(const std::shared_ptr<policyGateImpl>& impl) {
  auto o = std::make_shared<options::PolicyGateCustomDeleteOption>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Delete.Use({"--policy NAME_OR_ID", o->Group.Use(), "[--force]"}), "Delete a custom policy.");
  cmd->aliases = reserved::Delete.Aliases();
  cmd->disable_flags_in_use_line = true;
  cmd->long_help =
      "Delete a custom policy, named by its name or UIDP. Deletion is permanent.\n\n"
      "It cascades: every binding that references the policy and every override\n"
      "that waives it are removed with it. Their numbers are reported before you\n"
      "confirm; --force skips the confirmation.\n\n"
      "--resource-type disambiguates a name shared across resource types and is\n"
      "ignored for a UIDP.";
  cmd->example = R"(  # Delete a policy by name
  zolva policy custom delete --policy my-policy --parent my-org

  # Delete by UIDP without a prompt
  zolva policy custom delete --policy 1c2f3e4d5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d/0123456789abcdef --force

  # Delete the Python policy of a shared name
  zolva policy custom delete --policy my-policy --resource-type Python --parent my-org)";
  cmd->args = argrules::NoArgs;
  // Must run before the run function: it passes --force on as the assumed yes that
  // ConfirmYesOrCancel meets in deleteCustomPolicy. The deletion itself has no separate path for
  // --force.
  cmd->pre_run = [impl, o](cli::Command&, const cli::Args&) -> Status {
    impl->in().SetAssumeYes(o->Force);
    return OkStatus();
  };
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    o->Group.Complete(c);
    // The organization comes first because a policy name is looked up within it. The last argument
    // replaces the default question with one about the policy's owner.
    ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group org,
                           impl->resolveOrgScope(ctx, o->Group.Parent, "Which organization owns this policy?"));
    return impl->deleteCustomPolicy(ctx, org.ID, o->Policy, o->ResourceType.ResourceType);
  };
  o->AddFlags(*cmd);
  return cmd;
}

}  // namespace zolva::commands::policy

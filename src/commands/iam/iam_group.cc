// zolva iam groups (deprecated): organizations and folders alike, each
// sub-command pointing to its replacement; it also carries the deprecated
// account-association forms.
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "commands/families.h"
#include "commands/iam/account_associations.h"
#include "commands/iam/iam_group_family.h"
#include "commands/options/options.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/output.h"
#include "frame/zolverr.h"
#include "primitives/validation/validation.h"

namespace zolva::commands::iam {

namespace {

constexpr char kYesHelp[] =
    "Automatic yes to prompts; assume \"yes\" as answer to all prompts and run non-interactively.";
constexpr char kSkipRefreshHelp[] =
    "Skips attempting to reauthenticate and refresh the Zolvane auth token if it becomes out of date.";

// The picker's report that the caller can see no group at all.
bool nothingToSelect(const Error& err) {
  // As yields null for an error of another type, so such an error counts as a real failure and is
  // reported as one.
  const auto* coded = err.As<zolverr::CodedError>();
  return coded && coded->Code() == zolverr::kCodeNothingToSelect;
}

std::unique_ptr<cli::Command> describe(const std::shared_ptr<groupImpl>& impl) {
  auto cmd = std::make_unique<cli::Command>(reserved::Describe.Use({outputFragment(kGroupDescriptionFormats)}), "Describe a group.");
  output::RefuseOtherFormats(*cmd, kGroupDescriptionFormats, output::kNotSupported);
  cmd->aliases = reserved::Describe.Aliases();
  cmd->deprecated = "use `zolva iam organizations describe` or `zolva iam folders describe`";
  cmd->args = argrules::MaximumNArgs(1);
  cmd->run = [impl](cli::Command& c, const cli::Args& args) -> Status {
    // Organizations and folders are both accepted here, so the picked group goes to Describe
    // without a test of its kind.
    auto picked = impl->Picker().ValidateOrSelect(c.GetContext(), "Which group would you like to describe?",
                                                  args.empty() ? "" : args[0]);
    if (!picked.ok()) return picked.error();
    return impl->Describe(c.GetContext(), *picked);
  };
  return cmd;
}

std::unique_ptr<cli::Command> list(const std::shared_ptr<groupImpl>& impl) {
  struct Opts {
    // The parent may be a folder as well as an organization, and may be left out altogether.
    options::GroupOption parent{.IncludeFolders = true, .Optional = true};
    bool recursive = true;
    // Set by pre_run and read by run. Empty means that no parent was given, which lists every
    // group the platform returns.
    std::optional<Group> found;
  };
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::List.Use({o->parent.Use(), "[--recursive]", outputFragment(kGroupListingFormats)}),
      "List groups.");
  output::RefuseOtherFormats(*cmd, kGroupListingFormats);
  cmd->aliases = reserved::List.Aliases();
  cmd->deprecated = "use `zolva iam organizations list` or `zolva iam folders list`";
  cmd->example = R"(  # List every group
  zolva iam groups list

  # List a group and everything under it
  zolva iam groups list --parent my-org

  # List a group and its direct children only
  zolva iam groups list --parent my-org --recursive=false)";
  cmd->args = argrules::NoArgs;
  cmd->pre_run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    // The options live as long as the command, so a parent found by an earlier run would otherwise
    // limit this one too.
    o->found.reset();
    if (o->parent.Parent.empty()) return OkStatus();
    auto found = impl->Picker().Validate(c.GetContext(), o->parent.Parent);
    if (!found.ok()) return found.error();
    o->found = *found;
    return OkStatus();
  };
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    // List takes null for "no parent" and then sets no filter. In that case --recursive changes
    // nothing, because List looks at it just when there is a parent.
    return impl->List(c.GetContext(), o->found ? &*o->found : nullptr, /*rootOnly=*/false, o->recursive);
  };
  o->parent.AddFlags(*cmd, "Group to list from (included in the results).");
  cmd->LocalFlags().BoolVar(&o->recursive, "recursive", "", true,
                            "List the parent group and all groups nested under it. Set to false to list only the "
                            "parent and its direct children.");
  return cmd;
}

std::unique_ptr<cli::Command> create(const std::shared_ptr<groupImpl>& impl) {
  struct Opts {
    std::string parent, description, kind, name;
    bool noParent = false, skipRefresh = false, yes = false;
  };
  // Shared by the flag bindings and both callbacks: pre_run settles the name and the parent in it,
  // and run sends them.
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Create.Use({"GROUP_NAME [--parent GROUP_NAME | GROUP_ID | --no-parent] [--description DESCRIPTION] "
                            "[--kind KIND] [--yes] [--skip-refresh]"}),
      "Create a new group or add a group under an existing group.");
  output::RefuseOtherFormats(*cmd, kGroupListingFormats);
  cmd->aliases = reserved::Create.Aliases();
  cmd->deprecated = "please contact support for assistance on creating new organizations and folders";
  cmd->args = argrules::ExactArgs(1);
  cmd->pre_run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    impl->in().SetAssumeYes(o->yes);
    o->name = gotext::ToLower(args[0]);
    ZOLVA_RETURN_IF_ERROR(validation::ValidateName(o->name));
    // The wording for a root group is the starting point, used with --no-parent and when there is
    // nothing to pick from. It is replaced below once a parent is known, so that the prompt tells
    // which of the two will be created.
    std::string message = fmt::format("Will attempt to create a new organization named {}", gotext::Quote(args[0]));
    if (!o->noParent) {
      auto parent =
          impl->Picker().ValidateOrSelect(c.GetContext(), "Select the parent location for the new folder:", o->parent);
      if (parent.ok()) {
        // Replaces the typed name or suffix with the full ID, the form in which run hands the
        // parent to Create.
        o->parent = parent->ID;
        // Cleaned before the test for emptiness, so a description with nothing left after cleaning
        // adds no dangling comma. For a parent "my-org" described as "Main", the message ends in
        // "my-org, Main."
        std::string description = style::SanitizeStripNewlines(parent->Description);
        message = fmt::format("Will attempt to create {} under parent location [{}] {}{}.", gotext::Quote(args[0]),
                              parent->ID, style::SanitizeStripNewlines(parent->Name),
                              description.empty() ? "" : ", " + description);
      } else if (!nothingToSelect(parent.error())) {
        // Every other error stops the command. Going on would turn a mistyped parent or a failed
        // request into an offer to create a new organization.
        return parent.error();
      } else {
        o->parent.clear();  // nothing to pick from: a new organization
      }
    } else {
      // --no-parent wins over a --parent given with it: the picker is not asked and the value is
      // dropped, so Create sees an empty parent and makes a root group.
      o->parent.clear();
    }
    auto yes = impl->in().ConfirmationPrompt(message, "yes", 3);
    if (!yes.ok()) return yes.error();
    if (!*yes) return declined();
    // Read by the family's PostRun, which then prints a notice in place of offering a new login.
    impl->skipRefresh = o->skipRefresh;
    return OkStatus();
  };
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    // The kind goes through as typed; Create checks it before any request is sent.
    return impl->Create(c.GetContext(), o->parent, o->name, o->description, /*verified=*/false, o->kind);
  };
  auto& f = cmd->LocalFlags();
  f.BoolVar(&o->skipRefresh, "skip-refresh", "", false, kSkipRefreshHelp);
  f.BoolVar(&o->noParent, "no-parent", "", false, "The new group should be a new root group.");
  f.StringVar(&o->parent, "parent", "", "", "The id, suffix, or name of the parent group for the new group.");
  f.StringVar(&o->description, "description", "d", "", "The description of the group.");
  f.StringVar(&o->kind, "kind", "", "",
              "The organization kind (Zolvanians only). One of: starter, customer, dev, infra.");
  f.BoolVar(&o->yes, "yes", "y", false, kYesHelp);
  // This registers a step for program start and hides nothing yet, since whether the caller is
  // staff depends on configuration that has not been read while the commands are being built.
  hideKindForNonZolvanians(*cmd, impl);
  return cmd;
}

std::unique_ptr<cli::Command> remove(const std::shared_ptr<groupImpl>& impl) {
  struct Opts {
    bool skipRefresh = false, yes = false;
  };
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Delete.Use({"[GROUP_NAME | GROUP_ID] [--yes] [--skip-refresh]"}), "Delete group");
  cmd->aliases = reserved::Delete.Aliases();
  cmd->deprecated = "use `zolva iam folders delete`";
  cmd->example = R"(  # Delete a group by its id
  zolva iam groups delete 1c2f3e4d5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d/0a1b2c3d4e5f6a7b

  # Delete a group by its name
  zolva iam groups delete my-group

  # Pick the group to delete
  zolva iam groups delete)";
  cmd->args = argrules::MaximumNArgs(1);
  // Just hands the flags over. Unlike in create, picking and confirming happen in run, so the
  // picked group need not be stored between the two callbacks.
  cmd->pre_run = [impl, o](cli::Command&, const cli::Args&) -> Status {
    impl->in().SetAssumeYes(o->yes);
    impl->skipRefresh = o->skipRefresh;
    return OkStatus();
  };
  cmd->run = [impl](cli::Command& c, const cli::Args& args) -> Status {
    auto picked = impl->Picker().ValidateOrSelect(c.GetContext(), "Which group would you like to delete?",
                                                  args.empty() ? "" : args[0]);
    if (!picked.ok()) return picked.error();
    // The ID is shown beside the name because a name alone may not tell the user which group is
    // meant. The question has to precede Delete, which asks nothing itself.
    auto yes = impl->in().ConfirmationPrompt(
        fmt::format("Deleting group {} [{}].", style::SanitizeStripNewlines(picked->Name), picked->ID), "yes", 3);
    if (!yes.ok()) return yes.error();
    if (!*yes) return declined();
    return impl->Delete(c.GetContext(), *picked);
  };
  auto& f = cmd->LocalFlags();
  f.BoolVar(&o->skipRefresh, "skip-refresh", "", false, kSkipRefreshHelp);
  f.BoolVar(&o->yes, "yes", "y", false, kYesHelp);
  return cmd;
}

std::unique_ptr<cli::Command> update(const std::shared_ptr<groupImpl>& impl) {
  // Holds the flag values and knows how to apply them. Captured by the callback, it outlives this
  // function, as the flag bindings need.
  auto o = std::make_shared<UpdateGroupFlags>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Update.Use({"GROUP_NAME | GROUP_ID [--name GROUP_NAME] [--description GROUP_DESCRIPTION]"}),
      "Update a group.");
  cmd->deprecated = "use `zolva iam folders update` or the Console to update your organization";
  cmd->example = R"(  # Rename a group
  zolva iam groups update my-group --name my-new-group

  # Set the description of a group
  zolva iam groups update my-group --description "Staging workloads"

  # Remove the description of a group
  zolva iam groups update my-group --description "")";
  cmd->args = argrules::ExactArgs(1);
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    auto found = impl->Picker().Validate(c.GetContext(), args[0]);
    if (!found.ok()) return found.error();
    // The command is passed along because the flags object asks it which flags were really given,
    // and leaves the other fields out of the update.
    return o->Update(c.GetContext(), c, *impl, *found);
  };
  // Also adds --verified and --kind. The former is hidden from the help just below but still works
  // when given; the latter is shown or hidden at program start.
  o->AddFlags(*cmd, "group", impl);
  (void)cmd->LocalFlags().MarkHidden("verified");
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> IAMGroup() {
  // This family has its own object, so its context, picker and token mark are separate from those
  // of the folders commands.
  auto impl = std::make_shared<groupImpl>();
  auto cmd = GroupNode(reserved::Groups, "IAM Group resource interactions.");
  cmd->deprecated =
      "use `zolva iam organizations` for organizations (root groups), or `zolva iam folders` for folders "
      "(sub-groups)";
  // A login may be offered afterwards, because create can make a root group here, and that marks
  // the cached token as out of date.
  InstallFamilyHooks(*cmd, impl, /*relogin=*/true);
  cmd->AddCommand(describe(impl));
  cmd->AddCommand(list(impl));
  cmd->AddCommand(create(impl));
  cmd->AddCommand(remove(impl));
  cmd->AddCommand(update(impl));
  // The commands are uniquely owned, so each is moved out of the temporary list into the tree.
  for (auto& deprecated : DeprecatedAccountAssociationCommands()) cmd->AddCommand(std::move(deprecated));
  return cmd;
}

}  // namespace zolva::commands::iam

// zolva iam folders: list, describe, create, update and delete groups nested
// under an organization or another folder.
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "commands/families.h"
#include "commands/iam/iam_group_family.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/output.h"
#include "primitives/validation/validation.h"

namespace zolva::commands::iam {

namespace {

constexpr char kYesHelp[] =
    "Automatic yes to prompts; assume \"yes\" as answer to all prompts and run non-interactively.";

// An organization is a root group whose ID has no slash; a folder's ID is the ID of the group
// above it, a slash, and its own part. So "1c2f" counts as an organization and "1c2f/0a1b" as a
// folder, whatever their names.
bool isOrganization(const Group& g) { return g.ID.find('/') == std::string::npos; }

// The tail lands just before the closing full stop, so a caller passes it with its own leading
// space, as describe does. Left out, the sentence ends right after "folder".
Error organizationGiven(cli::Command& cmd, const Group& g, std::string_view tail = {}) {
  return wrongKind(cmd, fmt::format("{} is an organization, please provide a folder{}.", gotext::Quote(g.Name), tail));
}

std::unique_ptr<cli::Command> create(const std::shared_ptr<groupImpl>& impl) {
  struct Opts {
    std::string parent, description, name;
    bool yes = false;
  };
  // The flags are bound to addresses inside this struct and both callbacks read it after this
  // function has returned. The shared pointer they capture keeps those addresses valid for as long
  // as the command can run.
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Create.Use({"FOLDER_NAME [--parent ORGANIZATION_NAME | ORGANIZATION_ID | FOLDER_NAME | FOLDER_ID] "
                            "[--description DESCRIPTION] [--yes]"}),
      "Create a new folder under an organization or another folder.");
  output::RefuseOtherFormats(*cmd, kGroupListingFormats);
  cmd->aliases = reserved::Create.Aliases();
  cmd->hidden = true;
  cmd->args = argrules::ExactArgs(1);
  cmd->pre_run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    // The prompts belong to the context that the family's PreRun builds for each run, so --yes has
    // to be handed over again here, before anything is asked.
    impl->in().SetAssumeYes(o->yes);
    // Lowered before it is validated: "My-Folder" is checked and sent as "my-folder", while the
    // prompt below quotes it as typed.
    o->name = gotext::ToLower(args[0]);
    ZOLVA_RETURN_IF_ERROR(validation::ValidateName(o->name));
    auto parent =
        impl->Picker().ValidateOrSelect(c.GetContext(), "Select the parent location for the new folder:", o->parent);
    // With nothing to pick from there is no parent to create the folder
    // under; the picker's report says so better than a request would.
    if (!parent.ok()) return parent.error();
    // Until here this held what the user typed, possibly nothing; from here on it holds the
    // resolved ID. The run callback passes it on as it is and does no lookup of its own.
    o->parent = parent->ID;
    auto yes = impl->in().ConfirmationPrompt(fmt::format("Will attempt to create a new folder named {} under {} [{}].",
                                                         gotext::Quote(args[0]), gotext::Quote(parent->Name),
                                                         parent->ID),
                                             "yes", 3);
    if (!yes.ok()) return yes.error();
    // A refusal has to come back as an error even though it is no failure: OkStatus here would let
    // run go on and create the folder.
    if (!*yes) return declined();
    return OkStatus();
  };
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    return impl->Create(c.GetContext(), o->parent, o->name, o->description, /*verified=*/false, /*kind=*/"");
  };
  auto& f = cmd->LocalFlags();
  f.StringVar(&o->parent, "parent", "", "", "The name or id of the parent location for the new folder.");
  f.StringVar(&o->description, "description", "d", "", "The description of the folder.");
  f.BoolVar(&o->yes, "yes", "y", false, kYesHelp);
  return cmd;
}

std::unique_ptr<cli::Command> remove(const std::shared_ptr<groupImpl>& impl) {
  struct Opts {
    bool skipRefresh = false, yes = false;
    // Resolved in pre_run and kept whole, so run deletes exactly the group the user confirmed and
    // does not look it up a second time.
    Group target;
  };
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(reserved::Delete.Use({"[FOLDER_NAME | FOLDER_ID] [--skip-refresh] [--yes]"}),
                                            "Delete a folder.");
  cmd->aliases = reserved::Delete.Aliases();
  cmd->example = R"(  # Delete a folder by its id
  zolva iam folders delete 1c2f3e4d5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d/0a1b2c3d4e5f6a7b

  # Delete a folder by its name
  zolva iam folders delete my-folder

  # Pick the folder to delete
  zolva iam folders delete)";
  cmd->args = argrules::MaximumNArgs(1);
  cmd->pre_run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    impl->in().SetAssumeYes(o->yes);
    impl->skipRefresh = o->skipRefresh;
    // Without an argument the empty string leaves the choice to the picker; otherwise the given
    // name or ID is resolved.
    auto picked = impl->Picker().ValidateOrSelect(c.GetContext(), "Which folder would you like to delete?",
                                                  args.empty() ? "" : args[0]);
    if (!picked.ok()) return picked.error();
    // The picker is not limited to folders, and a name alone does not tell the two apart, so the
    // test needs the resolved ID. It stands before the prompt so that the user is not asked to
    // confirm something that is then refused.
    if (isOrganization(*picked)) return organizationGiven(c, *picked);
    o->target = *picked;
    // The name is text from the platform; with its line breaks stripped it cannot spread the
    // question over several lines.
    auto yes = impl->in().ConfirmationPrompt(
        fmt::format("Deleting folder {} [{}].", style::SanitizeStripNewlines(picked->Name), picked->ID), "yes", 3);
    if (!yes.ok()) return yes.error();
    if (!*yes) return declined();
    return OkStatus();
  };
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    return impl->Delete(c.GetContext(), o->target);
  };
  auto& f = cmd->LocalFlags();
  f.BoolVar(&o->skipRefresh, "skip-refresh", "", false,
            "Skips attempting to reauthenticate and refresh the Zolvane auth token if it becomes out of date.");
  f.BoolVar(&o->yes, "yes", "y", false, kYesHelp);
  return cmd;
}

std::unique_ptr<cli::Command> describe(const std::shared_ptr<groupImpl>& impl) {
  auto cmd = std::make_unique<cli::Command>(
      reserved::Describe.Use({"[FOLDER_NAME | FOLDER_ID]", outputFragment(kGroupDescriptionFormats)}), "Describe a folder.");
  output::RefuseOtherFormats(*cmd, kGroupDescriptionFormats, output::kNotSupported);
  cmd->aliases = reserved::Describe.Aliases();
  cmd->args = argrules::MaximumNArgs(1);
  cmd->run = [impl](cli::Command& c, const cli::Args& args) -> Status {
    auto picked = impl->Picker().ValidateOrSelect(c.GetContext(), "Which folder would you like to describe?",
                                                  args.empty() ? "" : args[0]);
    if (!picked.ok()) return picked.error();
    if (isOrganization(*picked)) return organizationGiven(c, *picked, " or use `zolva iam organizations describe`");
    return impl->Describe(c.GetContext(), *picked);
  };
  return cmd;
}

std::unique_ptr<cli::Command> list(const std::shared_ptr<groupImpl>& impl) {
  auto cmd = std::make_unique<cli::Command>(
      reserved::List.Use({"ORGANIZATION_NAME | ORGANIZATION_ID", outputFragment(kGroupListingFormats)}),
      "List folders under an organization.");
  output::RefuseOtherFormats(*cmd, kGroupListingFormats);
  cmd->aliases = reserved::List.Aliases();
  cmd->args = argrules::ExactArgs(1);
  cmd->run = [impl](cli::Command& c, const cli::Args& args) -> Status {
    // The argument is required here, so it is resolved with Validate and there is no question to
    // fall back on.
    auto org = impl->Picker().Validate(c.GetContext(), args[0]);
    if (!org.ok()) return org.error();
    if (!isOrganization(*org))
      return wrongKind(c, fmt::format("{} is a folder, please provide an organization.", gotext::Quote(args[0])));
    // Recursive asks for descendants, so folders at every depth are listed and not just the direct
    // children. The pointer refers to the local result, which outlives the call.
    return impl->List(c.GetContext(), &*org, /*rootOnly=*/false, /*recursive=*/true);
  };
  return cmd;
}

std::unique_ptr<cli::Command> update(const std::shared_ptr<groupImpl>& impl) {
  struct Opts {
    std::string name, description;
  };
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Update.Use({"FOLDER_NAME | FOLDER_ID [--name FOLDER_NAME] [--description FOLDER_DESCRIPTION]"}),
      "Update a folder.");
  cmd->example = R"(  # Rename a folder
  zolva iam folders update my-folder --name my-new-folder

  # Set the description of a folder
  zolva iam folders update my-folder --description "Staging workloads"

  # Remove the description of a folder
  zolva iam folders update my-folder --description "")";
  cmd->args = argrules::ExactArgs(1);
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    auto found = impl->Picker().Validate(c.GetContext(), args[0]);
    if (!found.ok()) return found.error();
    if (isOrganization(*found)) return organizationGiven(c, *found);
    // The bound strings are empty both when a flag is absent and when it is given as "". The
    // changed mark tells the two apart: --description "" clears the description, while leaving the
    // flag out keeps it.
    auto given = [&c](const char* name) { return c.Flags().Lookup(name) && c.Flags().Lookup(name)->changed; };
    // An absent flag travels as nullopt and stays out of the update mask. The last two are the
    // verified mark and the kind, for which this command has no flags.
    return impl->Update(c.GetContext(), *found, given("name") ? std::optional(o->name) : std::nullopt,
                        given("description") ? std::optional(o->description) : std::nullopt, std::nullopt,
                        std::nullopt);
  };
  auto& f = cmd->LocalFlags();
  f.StringVar(&o->name, "name", "n", "", "The updated name for the folder.");
  f.StringVar(&o->description, "description", "d", "", "The updated description for the folder.");
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> IAMFolders() {
  // The sub-commands share this one object through their callbacks, so the context that the
  // family's pre-run hook sets is the one they all work in.
  auto impl = std::make_shared<groupImpl>();
  auto cmd = GroupNode(reserved::Folders, "IAM folders interactions.");
  // No login is offered afterwards: Create marks the token as out of date just for a group without
  // a parent, and the folders made here get theirs from the picker.
  InstallFamilyHooks(*cmd, impl, /*relogin=*/false);
  cmd->AddCommand(create(impl));
  cmd->AddCommand(remove(impl));
  cmd->AddCommand(describe(impl));
  cmd->AddCommand(list(impl));
  cmd->AddCommand(update(impl));
  return cmd;
}

}  // namespace zolva::commands::iam

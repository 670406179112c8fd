// zolva iam organizations: list, describe, create, update and delete root groups.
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
constexpr char kSkipRefreshHelp[] =
    "Skips attempting to reauthenticate and refresh the Zolvane auth token if it becomes out of date.";

bool isFolder(const Group& g) { return g.ID.find('/') != std::string::npos; }

Error folderGiven(cli::Command& cmd, std::string_view typed, std::string_view instead) {
  return wrongKind(cmd, fmt::format("{} is a folder, please provide an organization or use `zolva iam folders {}`.",
                                    gotext::Quote(typed), instead));
}

std::unique_ptr<cli::Command> create(const std::shared_ptr<groupImpl>& impl) {
  struct Opts {
    std::string description, kind, name;
    bool verified = false, skipRefresh = false, yes = false;
  };
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Create.Use({"ORGANIZATION_NAME [--description DESCRIPTION] [--kind KIND] [--skip-refresh] [--yes] "
                            "[--verified]"}),
      "Create a new organization.");
  output::RefuseOtherFormats(*cmd, kGroupListingFormats);
  cmd->aliases = reserved::Create.Aliases();
  cmd->hidden = true;
  cmd->args = argrules::ExactArgs(1);
  cmd->pre_run = [impl, o](cli::Command&, const cli::Args& args) -> Status {
    impl->in().SetAssumeYes(o->yes);
    o->name = gotext::ToLower(args[0]);
    ZOLVA_RETURN_IF_ERROR(validation::ValidateName(o->name));
    auto yes = impl->in().ConfirmationPrompt(
        fmt::format("Will attempt to create a new organization named {}", gotext::Quote(args[0])), "yes", 3);
    if (!yes.ok()) return yes.error();
    if (!*yes) return declined();
    impl->skipRefresh = o->skipRefresh;
    return OkStatus();
  };
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    return impl->Create(c.GetContext(), "", o->name, o->description, o->verified, o->kind);
  };
  auto& f = cmd->LocalFlags();
  f.StringVar(&o->description, "description", "d", "", "The description of the organization.");
  f.BoolVar(&o->verified, "verified", "", false, "This is a verified organization (Zolvanians only).");
  f.StringVar(&o->kind, "kind", "", "",
              "The organization kind (Zolvanians only). One of: starter, customer, dev, infra.");
  f.BoolVar(&o->skipRefresh, "skip-refresh", "", false, kSkipRefreshHelp);
  f.BoolVar(&o->yes, "yes", "y", false, kYesHelp);
  hideKindForNonZolvanians(*cmd, impl);
  return cmd;
}

std::unique_ptr<cli::Command> remove(const std::shared_ptr<groupImpl>& impl) {
  struct Opts {
    bool skipRefresh = false, yes = false;
    Group target;
  };
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Delete.Use({"[ORGANIZATION_NAME | ORGANIZATION_ID] [--skip-refresh] [--yes]"}),
      "Delete an organization.");
  cmd->aliases = reserved::Delete.Aliases();
  cmd->example = R"(  # Delete an organization by its id
  zolva iam organizations delete 1c2f3e4d5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d

  # Delete an organization by its name
  zolva iam organizations delete my-org

  # Pick the organization to delete
  zolva iam organizations delete)";
  cmd->args = argrules::MaximumNArgs(1);
  cmd->pre_run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    impl->SetShowOrgsOnly(true);
    impl->in().SetAssumeYes(o->yes);
    impl->skipRefresh = o->skipRefresh;
    std::string typed = args.empty() ? "" : args[0];
    auto picked = impl->Picker().ValidateOrSelect(c.GetContext(), "Which organization would you like to delete?", typed);
    if (!picked.ok()) return picked.error();
    if (isFolder(*picked)) return folderGiven(c, typed, "delete");
    o->target = *picked;
    auto yes = impl->in().ConfirmationPrompt(
        fmt::format("Deleting organization {} [{}].\n\nThis is an IRREVERSIBLE and DESTRUCTIVE operation.\n",
                    style::SanitizeStripNewlines(picked->Name), picked->ID),
        "no", 3);
    if (!yes.ok()) return yes.error();
    if (!*yes) return declined();
    return OkStatus();
  };
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    return impl->Delete(c.GetContext(), o->target);
  };
  auto& f = cmd->LocalFlags();
  f.BoolVar(&o->skipRefresh, "skip-refresh", "", false, kSkipRefreshHelp);
  f.BoolVar(&o->yes, "yes", "y", false, kYesHelp);
  return cmd;
}

std::unique_ptr<cli::Command> describe(const std::shared_ptr<groupImpl>& impl) {
  auto cmd = std::make_unique<cli::Command>(
      reserved::Describe.Use({"[ORGANIZATION_NAME | ORGANIZATION_ID]", outputFragment(kGroupDescriptionFormats)}),
      "Describe an organization.");
  output::RefuseOtherFormats(*cmd, kGroupDescriptionFormats, output::kNotSupported);
  cmd->aliases = reserved::Describe.Aliases();
  cmd->args = argrules::MaximumNArgs(1);
  cmd->pre_run = [impl](cli::Command&, const cli::Args&) -> Status {
    impl->SetShowOrgsOnly(true);
    return OkStatus();
  };
  cmd->run = [impl](cli::Command& c, const cli::Args& args) -> Status {
    std::string typed = args.empty() ? "" : args[0];
    auto picked =
        impl->Picker().ValidateOrSelect(c.GetContext(), "Which organization would you like to describe?", typed);
    if (!picked.ok()) return picked.error();
    if (isFolder(*picked)) return folderGiven(c, typed, "describe");
    return impl->Describe(c.GetContext(), *picked);
  };
  return cmd;
}

std::unique_ptr<cli::Command> list(const std::shared_ptr<groupImpl>& impl) {
  auto cmd = std::make_unique<cli::Command>(reserved::List.Use({outputFragment(kGroupListingFormats)}),
                                            "List organizations.");
  output::RefuseOtherFormats(*cmd, kGroupListingFormats);
  cmd->aliases = reserved::List.Aliases();
  cmd->args = argrules::NoArgs;
  cmd->run = [impl](cli::Command& c, const cli::Args&) -> Status {
    return impl->List(c.GetContext(), nullptr, /*rootOnly=*/true, /*recursive=*/false);
  };
  return cmd;
}

std::unique_ptr<cli::Command> update(const std::shared_ptr<groupImpl>& impl) {
  auto o = std::make_shared<UpdateGroupFlags>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Update.Use({"ORGANIZATION_NAME | ORGANIZATION_ID [--name ORGANIZATION_NAME] [--description "
                            "ORGANIZATION_DESCRIPTION] [--verified=true|false] [--kind KIND]"}),
      "Update an organization.");
  cmd->hidden = true;
  cmd->example = R"(  # Rename an organization
  zolva iam organizations update my-org --name my-new-org

  # Set the description of an organization
  zolva iam organizations update my-org --description "Our production organization"

  # Remove the description of an organization
  zolva iam organizations update my-org --description "")";
  cmd->args = argrules::ExactArgs(1);
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    impl->SetShowOrgsOnly(true);
    auto found = impl->Picker().Validate(c.GetContext(), args[0]);
    if (!found.ok()) return found.error();
    if (isFolder(*found)) return folderGiven(c, args[0], "update");
    return o->Update(c.GetContext(), c, *impl, *found);
  };
  o->AddFlags(*cmd, "organization", impl);
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> IAMOrganizations() {
  auto impl = std::make_shared<groupImpl>();
  auto cmd = GroupNode(reserved::Organizations, "IAM organization interactions.");
  InstallFamilyHooks(*cmd, impl, /*relogin=*/true);
  cmd->AddCommand(create(impl));
  cmd->AddCommand(remove(impl));
  cmd->AddCommand(describe(impl));
  cmd->AddCommand(list(impl));
  cmd->AddCommand(update(impl));
  return cmd;
}

}  // namespace zolva::commands::iam

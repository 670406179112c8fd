// zolva skills entitlements: list, create and delete an organization's
// skill entitlement. --parent is a plain flag (no --group alias, no
// default.group); without it the organization is picked.
#include <memory>
#include <string>
#include <vector>

#include "commands/reserved/reserved.h"
#include "commands/skills/skills.h"
#include "commands/skills/skills_helpers.h"
#include "frame/argrules.h"
#include "frame/interactive.h"
#include "frame/json_value_nlohmann.h"
#include "frame/logger.h"
#include "frame/output.h"
#include "cmdkit/group_picker.h"
#include "base/sanitize.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "platform/facade/facade.h"
#include "platform/facade/skills.h"
#include "signin/hosts/registry_hosts.h"

namespace zolva::commands::skills {

namespace {

namespace facade = platform::facade;

// Lists, creates and deletes the entitlement of one organization through three subcommands that
// share a single skillsEntitlementsImpl. The parent's persistent_pre_run creates the Interactive,
// the subcommand's pre_run settles the output format, and run calls resolve() to fix the
// organization before any platform request uses group.ID. That order is required, since each stage
// dereferences or reads what the previous one stored. Errors from the entitlement requests go
// through zolverr::Proto before they reach the user.
struct skillsEntitlementsImpl {
  std::unique_ptr<Interactive> in;
  facade::Group group;

  // The organization of --parent, or the one picked.
  Status resolve(const Context& ctx, const char* prompt, const std::string& parent, const char* logFormat) {
    // An error returns before group is assigned, so the requests that follow can't run against an
    // organization that was not resolved.
    Result<facade::Group> org = in->Group().ValidateOrSelect(ctx, prompt, parent);
    if (!org.ok()) return org.error();
    group = *org;
    // logFormat needs one {} placeholder, which receives the organization's name.
    logging::DebugContextf(ctx, logFormat, group.Name);
    return OkStatus();
  }
  // The name is free text, so line breaks are stripped to keep the label on one line; an
  // organization Acme with ID 12ab shows as "Acme (12ab)".
  std::string orgLabel() const { return style::SanitizeStripNewlines(group.Name) + " (" + group.ID + ")"; }

  // Reads group.ID, so resolve() has to have succeeded first. An empty result is not an error; the
  // callers decide what it means.
  Result<std::vector<facade::SkillEntitlement>> listed(const Context& ctx) {
    Result<std::vector<facade::SkillEntitlement>> items = facade::ListSkillEntitlements(ctx, *in->Clients, group.ID);
    if (!items.ok()) return zolverr::Proto(items.error());
    return items;
  }
  // The table is rendered even for an empty list.
  Status printSkillsTable(const std::vector<facade::SkillEntitlement>& items) {
    auto table = table::CreateStandardTable({"ID"}, in->Out);
    for (const facade::SkillEntitlement& e : items) table->Append({style::SanitizeStripNewlines(e.ID)});
    table->Render();
    return OkStatus();
  }
};

// Each subcommand creates its own instance, so the three --parent flags don't share a value. The
// flag writes into Parent, and the copy held by the run callback keeps it alive.
struct parentOption {
  std::string Parent;
  void AddFlags(cli::Command& cmd, const std::string& help) { cmd.LocalFlags().StringVar(&Parent, "parent", "", "", help); }
};

// Any other output format is warned about and the default used.
cli::RunFunc acceptTableAndJSON(std::shared_ptr<skillsEntitlementsImpl> s) {
  // The Interactive does not exist yet when this callback is built; s->in is dereferenced only
  // when the command runs, after persistent_pre_run has set it.
  return [s](cli::Command&, const cli::Args&) -> Status {
    // The accepted formats go in first, because normalizing judges the chosen format against them.
    s->in->setFormats({"table", "json"});
    s->in->normalizeOutputFormat();
    return OkStatus();
  };
}

// Usage text for the same two formats that acceptTableAndJSON() sets; the two lists have to be
// changed together.
std::string formatsSuffix() { return output::OutputOptions::Use({"table", "json"}); }

std::unique_ptr<cli::Command> SkillsEntitlementsList(std::shared_ptr<skillsEntitlementsImpl> s) {
  auto o = std::make_shared<parentOption>();
  auto cmd = std::make_unique<cli::Command>(reserved::List.Use({"--parent=PARENT", formatsSuffix()}),
                                            "List skills entitlements of an organization.");
  cmd->aliases = reserved::List.Aliases();
  cmd->args = argrules::NoArgs;
  cmd->pre_run = acceptTableAndJSON(s);
  cmd->run = [s, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    ZOLVA_RETURN_IF_ERROR(s->resolve(ctx, "Which org would you like to list skills entitlements from?", o->Parent,
                                     "validated flags, listing skills entitlements in {}"));
    ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::SkillEntitlement> items, s->listed(ctx));
    // Returns before the heading is printed, so the output is JSON alone and can be parsed.
    if (s->in->OutputFormat == "json") {
      // null when there is none
      return s->in->PrintJSON(items.empty() ? JSONValue() : RecordsJSON(items));
    }
    s->in->Printf("Skills Entitlements for {}\n\n", s->orgLabel());
    return s->printSkillsTable(items);
  };
  o->AddFlags(*cmd, "The name or id of the org to list skills entitlements for.");
  return cmd;
}

// The organization comes from --parent or the picker, and the confirmation is a plain line of text
// whichever output format was chosen.
std::unique_ptr<cli::Command> SkillsEntitlementsCreate(std::shared_ptr<skillsEntitlementsImpl> s) {
  auto o = std::make_shared<parentOption>();
  auto cmd = std::make_unique<cli::Command>(reserved::Create.Use({"--parent=PARENT", formatsSuffix()}),
                                            "Create a skills entitlement for an organization.");
  cmd->aliases = reserved::Create.Aliases();
  cmd->long_help =
      "Create a skills entitlement for an organization.\n\nThis enables the org to push and pull skill artifacts via " +
      hosts::DefaultSkillsHost() +
      ".\nThe command is idempotent: re-running it on an already-entitled org\nconverges to the correct state without "
      "returning an error.";
  cmd->args = argrules::NoArgs;
  cmd->pre_run = acceptTableAndJSON(s);
  cmd->run = [s, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    ZOLVA_RETURN_IF_ERROR(s->resolve(ctx, "Which org would you like to create a skills entitlement for?", o->Parent,
                                     "validated flags, creating skills entitlement in {}"));
    // The returned record is used only to detect failure; the message is built from the
    // organization already resolved.
    Result<facade::SkillEntitlement> created = facade::CreateSkillEntitlement(ctx, *s->in->Clients, s->group.ID);
    if (!created.ok()) return zolverr::Proto(created.error());
    s->in->Printf("Created skills entitlement for org {}\n", s->orgLabel());
    return OkStatus();
  };
  o->AddFlags(*cmd, "The name or id of the org to create a skills entitlement for.");
  return cmd;
}

std::unique_ptr<cli::Command> SkillsEntitlementsDelete(std::shared_ptr<skillsEntitlementsImpl> s) {
  auto o = std::make_shared<parentOption>();
  auto cmd = std::make_unique<cli::Command>(reserved::Delete.Use({"--parent=PARENT"}),
                                            "Delete the skills entitlement from an organization.");
  cmd->aliases = reserved::Delete.Aliases();
  cmd->long_help =
      "Delete the skills entitlement from an organization.\n\nWARNING: This removes the skills folder and entitlement "
      "record for the org.\nAll skill repos under the org become inaccessible. There is no recovery path.";
  cmd->args = argrules::NoArgs;
  // The accepted formats are the family's: table and json.
  cmd->pre_run = acceptTableAndJSON(s);
  cmd->run = [s, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    ZOLVA_RETURN_IF_ERROR(s->resolve(ctx, "Which org would you like to delete the skills entitlement from?",
                                     o->Parent, "validated flags, deleting skills entitlement from {}"));
    // Deletion works by entitlement ID while the user names an organization, so the ID is looked
    // up first.
    ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::SkillEntitlement> items, s->listed(ctx));
    // With no entitlement the command succeeds without printing anything. The check also protects
    // front() below, which is undefined on an empty vector.
    if (items.empty()) return OkStatus();
    // Only the first entry listed is deleted.
    Status deleted = facade::DeleteSkillEntitlement(ctx, *s->in->Clients, items.front().ID);
    if (!deleted.ok()) return zolverr::Proto(deleted.error());
    s->in->Printf("Deleted skills entitlement from org {}\n", s->orgLabel());
    return OkStatus();
  };
  o->AddFlags(*cmd, "The name or id of the org to delete the skills entitlement from.");
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> SkillsEntitlements() {
  // One object for all three subcommands: the Interactive set by the parent's callback is the one
  // their callbacks use.
  auto s = std::make_shared<skillsEntitlementsImpl>();
  auto cmd = std::make_unique<cli::Command>(reserved::Entitlements.Use(), "Manage skills entitlements for an organization.");
  cmd->aliases = reserved::Entitlements.Aliases();
  // Set on the parent so that it covers the subcommands; it has to run before their pre_run, which
  // already dereferences s->in.
  cmd->persistent_pre_run = [s](cli::Command& c, const cli::Args&) -> Status {
    s->in = orgsOnlyInteractive(c);
    return OkStatus();
  };
  cmd->AddCommand(SkillsEntitlementsList(s));
  cmd->AddCommand(SkillsEntitlementsCreate(s));
  cmd->AddCommand(SkillsEntitlementsDelete(s));
  return cmd;
}

}  // namespace zolva::commands::skills

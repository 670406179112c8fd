/*
 * Binds the command-line flags of the resolution-cache commands to the fields of their option
 * records. Each AddFlags hands the command pointers into the record, and parsing later writes
 * through them, so a record has to stay in place until its command has been parsed. Nothing is
 * looked up or checked against the cache here; the fields carry plain text, switches and a number
 * to whatever runs the command.
 */
#include "commands/options/libraries_cache.h"

#include "cli/command.h"
#include "commands/options/policy.h"

namespace zolva::options {

namespace {

// Repeats the note that GroupOption::AddFlags appends by itself, for the commands that register
// --parent another way. Change both texts together.
constexpr char kDefaults[] = " Defaults to the default.group config value (env: ZOLVANE_DEFAULT_GROUP).";
constexpr char kEcosystems[] = "(JAVA, PYTHON, JAVASCRIPT)";

std::string withDefault(std::string help) { return help + kDefaults; }

}  // namespace

void LibraryCacheZapOption::AddFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  // Registered directly because GroupOption::AddFlags would also define --group as an alias of
  // --parent, while --group here is the Maven prefix kept in Group.
  f.StringVar(&Parent.Parent, "parent", "", "",
              withDefault("The name or id of the organization whose resolution cache to zap."));
  f.StringVar(&Ecosystem, "ecosystem", "", "",
              std::string("Scope the zap to one ecosystem ") + kEcosystems + ". Omit for an org-wide zap.");
  f.StringVar(&Group, "group", "", "", "Zap a Maven group prefix (e.g. com.fasterxml.jackson). Requires --ecosystem.");
  f.StringVar(&Scope, "scope", "", "", "Zap an npm scope prefix (e.g. @angular). Requires --ecosystem.");
  f.StringVar(&Package, "package", "", "", "Zap a single package (java: group:artifact). Requires --ecosystem.");
  f.StringVar(&Version, "version", "", "", "Zap a single version. Requires --package.");
  f.StringVar(&Registry, "registry", "", "", "Narrow a package or prefix zap to one registry.");
  f.BoolVar(&DryRun, "dry-run", "", false,
            "Report how many entries the zap would retire without changing anything.");
  f.BoolVar(&AssumeYes, "yes", "y", false,
            "Automatic yes to prompts; assume \"yes\" as answer to all prompts and run non-interactively.");
}

void LibraryCacheListOption::AddFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  f.StringVar(&Parent.Parent, "parent", "", "",
              withDefault("The name or id of the organization whose resolution cache to list."));
  f.StringVar(&Ecosystem, "ecosystem", "", "", std::string("Only list entries for this ecosystem ") + kEcosystems + ".");
  f.StringVar(&Group, "group", "", "", "Only list entries under a Maven group prefix. Requires --ecosystem.");
  f.StringVar(&Scope, "scope", "", "", "Only list entries under an npm scope prefix. Requires --ecosystem.");
  f.StringVar(&Package, "package", "", "", "Only list entries for one package. Requires --ecosystem.");
  f.StringVar(&Registry, "registry", "", "", "Only list entries for one registry.");
  f.StringVar(&Tier, "tier", "", "", "Only list entries recording this tier (ZOLVANE or UPSTREAM).");
  f.BoolVar(&Live, "live", "", false, "Only list live entries (the ones that govern serving).");
  // The range begins at 1, so 0 cannot be used to mean "no limit". The 100 matches the field's
  // initializer in the record.
  cli::InRange(f.IntVar(&Limit, "limit", "", 100, "Maximum number of entries to show."), 1, cli::kNoMaximum);
}

void LibraryCacheOptOutOption::AddFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  AddPlainParentFlag(Parent, cmd, withDefault("The name or id of the organization whose opt-out to change."));
  f.StringVar(&Ecosystem, "ecosystem", "", "",
              std::string("Change one ecosystem ") + kEcosystems + ". Omit for all ecosystems.");
}

void LibraryCacheStatusOption::AddFlags(cli::Command& cmd) {
  // Passes the bare sentence: GroupOption::AddFlags adds the default-group note, and withDefault
  // would make it appear twice.
  Parent.AddFlags(cmd, "The name or id of the organization to report on.");
}

}  // namespace zolva::options

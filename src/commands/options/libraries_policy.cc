/*
 * Registers the flags of the library policy commands, their bindings and the blocked-packages
 * listing. Each AddFlags ties one record's fields to a command, and parsing then fills them. The
 * static ...Set helpers are asked afterwards, on that same command, when a field's value alone
 * cannot tell an omitted flag from one given explicitly. List changes in the update command have
 * three modes, add, remove and replace, and its exclusion rules keep replace and remove apart.
 */
#include "commands/options/libraries_policy.h"

#include <fmt/format.h>

#include "cli/command.h"
#include "commands/options/policy.h"
#include "libraries/ecosystem_table/libraries_ecosystems.h"

namespace zolva::options {

namespace {

// Three cases meet in one number: 0 switches the cooldown off, 1 to 30 set it, and leaving the
// flag out inherits. That is why omission needs a signal of its own.
constexpr char kCooldownHelp[] =
    "The cooldown window in days (0 disables, 1-30 explicit, omit to inherit the default).";
// Ends with a space because create and update each append their own closing sentences.
constexpr char kAllowHelp[] =
    "A package permitted to override gates, as comma-separated key=value pairs: "
    "purl=<package-url>[,override-cooldown=true][,override-malware=true][,justification=\"...\"]. ";

// The {} in the text receives the ecosystem names; fmt::runtime is needed because the format
// string arrives as a parameter.
std::string withEcosystems(std::string_view help) {
  return fmt::format(fmt::runtime(help), libraries::LibraryEcosystemsText());
}

// Defines a repeatable flag and hides it from the help; hiding goes by name, so the definition
// comes first. A hidden flag still parses and fills its target.
void hiddenArray(cli::Command& cmd, std::vector<std::string>* target, const char* name, std::string help) {
  cmd.LocalFlags().StringArrayVar(target, name, "", {}, std::move(help));
  (void)cmd.LocalFlags().MarkHidden(name);
}

}  // namespace

// Goes through GroupOption::AddFlags, so list and describe also accept the deprecated --group
// alias and show the default-group note. The commands below that use AddPlainParentFlag have
// neither.
void LibraryPolicyListOption::AddFlags(cli::Command& cmd) { Group.AddFlags(cmd, "The name or id of the organization."); }

void LibraryPolicyDeleteOption::AddFlags(cli::Command& cmd) {
  Group.AddFlags(cmd, "The name or id of the organization that owns the policy.");
}

void LibraryPolicyCreateOption::AddFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  AddPlainParentFlag(Group, cmd, "The name or id of the organization to scope the policy to.");
  f.StringVar(&Name, "name", "", "", "The name of the policy.");
  cmd.MarkFlagRequired("name");
  f.StringVar(&Description, "description", "", "", "The description of the policy.");
  // The default of -1 lies outside the documented 0 to 30, so it cannot be mistaken for 0, which
  // disables the cooldown.
  f.IntVar(&CooldownDays, "cooldown-days", "", -1, kCooldownHelp);
  f.StringArrayVar(&Block, "block", "", {},
                   fmt::format("A package to always deny, as purl=<package-url>. The purl namespace selects the "
                               "ecosystem ({}); append @<version> to block a single version. Repeatable.",
                               libraries::BlockPurlNamespaces()));
  // A single value holds several pairs separated by commas, e.g.
  // purl=...,override-malware=true,justification="...". The flag must therefore keep each value
  // whole; a type that splits at commas would tear the pairs of one package apart.
  f.StringArrayVar(&Allow, "allow", "", {},
                   std::string(kAllowHelp) + "justification is required with override-malware. Repeatable.");
  hiddenArray(cmd, &BlockedLicenses, "blocked-license",
              "An SPDX license identifier to deny (e.g. GPL-3.0). Package versions whose declared license contains "
              "a matching identifier are withheld. Matching is case-insensitive and per exact identifier: blocking "
              "GPL-3.0 does not block GPL-3.0-only. Repeatable.");
}

// Asks the parser instead of comparing with -1: with --cooldown-days=0 this is true and the field
// is 0, with the flag omitted it is false and the field is -1, and a typed -1 still counts as
// given.
bool LibraryPolicyCreateOption::CooldownDaysSet(cli::Command& cmd) { return cmd.Flags().Changed("cooldown-days"); }

void LibraryPolicyUpdateOption::AddFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  AddPlainParentFlag(Group, cmd, "The name or id of the organization that owns the policy.");
  f.StringVar(&Description, "description", "", "", "The updated description of the policy.");
  f.IntVar(&CooldownDays, "cooldown-days", "", -1, kCooldownHelp);
  // Spells out the purl forms by hand, where create takes its namespaces from BlockPurlNamespaces.
  // A new ecosystem needs an edit here too.
  f.StringArrayVar(&Block, "block", "", {},
                   "A package to always deny, as purl=<package-url> (pkg:pypi/<name>, pkg:npm/<name>, "
                   "pkg:maven/<group>/<artifact>); append @<version> to block a single version. Added to the "
                   "existing block list (use --replace-block to replace it instead). Repeatable.");
  f.StringArrayVar(&Allow, "allow", "", {},
                   std::string(kAllowHelp) +
                       "Added to the existing allow list, replacing any existing entry for the same purl (use "
                       "--replace-allow to replace the whole list instead). Repeatable.");
  f.StringArrayVar(&RemoveBlock, "remove-block", "", {},
                   "A package to remove from the block list, as a purl or purl=<package-url> (match the purl shown "
                   "by 'describe'). Repeatable.");
  f.StringArrayVar(&RemoveAllow, "remove-allow", "", {},
                   "A package to remove from the allow list, as a purl or purl=<package-url> (match the purl shown "
                   "by 'describe'). Repeatable.");
  // Works together with --block, so the two are not exclusive: --replace-block with two --block
  // entries leaves those two, and --replace-block alone leaves an empty list.
  f.BoolVar(&ReplaceBlock, "replace-block", "", false,
            "Replace the entire block list with the --block entries instead of adding to it; pass with no --block "
            "to clear the block list.");
  f.BoolVar(&ReplaceAllow, "replace-allow", "", false,
            "Replace the entire allow list with the --allow entries instead of adding to it; pass with no --allow "
            "to clear the allow list.");
  hiddenArray(cmd, &BlockedLicenses, "blocked-license",
              "An SPDX license identifier to add to the blocked-licenses list (e.g. GPL-3.0). Added to the existing "
              "list (use --replace-blocked-licenses to replace it instead). Repeatable.");
  hiddenArray(cmd, &RemoveBlockedLicense, "remove-blocked-license",
              "An SPDX license identifier to remove from the blocked-licenses list (case-insensitive). Repeatable.");
  f.BoolVar(&ReplaceBlockedLicenses, "replace-blocked-licenses", "", false,
            "Replace the entire blocked-licenses list with the --blocked-license entries instead of adding to it; "
            "pass with no --blocked-license to clear the list.");
  (void)f.MarkHidden("replace-blocked-licenses");
  // Removing single entries makes no sense once the whole list is being replaced, so each replace
  // switch excludes the remove flag of its own list. Pairs are registered separately so that
  // different lists stay independent: --replace-block with --remove-allow is accepted.
  cmd.MarkFlagsMutuallyExclusive({"replace-block", "remove-block"});
  cmd.MarkFlagsMutuallyExclusive({"replace-allow", "remove-allow"});
  cmd.MarkFlagsMutuallyExclusive({"replace-blocked-licenses", "remove-blocked-license"});
}

bool LibraryPolicyUpdateOption::CooldownDaysSet(cli::Command& cmd) { return cmd.Flags().Changed("cooldown-days"); }
// Lets the caller tell --description "" from an omitted flag; both leave the field empty.
bool LibraryPolicyUpdateOption::DescriptionSet(cli::Command& cmd) { return cmd.Flags().Changed("description"); }

void LibraryPolicyEnableOption::AddFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  AddPlainParentFlag(Group, cmd, "The name or id of the organization to scope the binding to.");
  // Not marked required, because the policy may come as the positional argument instead.
  f.StringVar(&Policy, "policy", "", "",
              "The name or UIDP of the policy. Provide this or the positional argument, not both.");
  f.StringVar(&Ecosystem, "ecosystem", "", "", withEcosystems("The ecosystem the binding applies to ({})."));
  f.StringVar(&Mode, "mode", "", "", "The binding mode (ENFORCE or PREVIEW).");
}

// Separates an omitted --mode from one given with an empty value, which look the same in the
// field.
bool LibraryPolicyEnableOption::ModeSet(cli::Command& cmd) { return cmd.Flags().Changed("mode"); }

void LibraryPolicyBindingListOption::AddFlags(cli::Command& cmd) {
  AddPlainParentFlag(Group, cmd, "The name or id of the organization to list bindings for.");
}

void LibraryPolicyBindingCreateOption::AddFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  AddPlainParentFlag(Group, cmd, "The name or id of the organization to scope the binding to.");
  f.StringVar(&Policy, "policy", "", "", "The name or UIDP of the policy to bind.");
  cmd.MarkFlagRequired("policy");
  f.StringVar(&Ecosystem, "ecosystem", "", "", withEcosystems("The ecosystem the binding applies to ({})."));
  // An omitted flag leaves Mode empty, not ENFORCE, so code reading the field has to expect the
  // empty string.
  f.StringVar(&Mode, "mode", "", "", "The binding mode (ENFORCE or PREVIEW). Defaults to ENFORCE.");
}

void LibraryPolicyBindingUpdateOption::AddFlags(cli::Command& cmd) {
  cmd.LocalFlags().StringVar(&Mode, "mode", "", "", "The binding mode (ENFORCE or PREVIEW).");
  // Mode is the one thing this command can change, so a call without it would have nothing to do.
  cmd.MarkFlagRequired("mode");
}

void LibraryPackagesBlockedOption::AddFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  AddPlainParentFlag(Group, cmd, "The name or id of the organization to scope events to.");
  f.StringVar(&Ecosystem, "ecosystem", "", "", withEcosystems("Only show events for this ecosystem ({})."));
  f.StringVar(&Package, "package", "", "",
              "Only show events whose full package name matches, as shown in the PACKAGE column (exact, "
              "case-insensitive; e.g. @nx/web, or group/artifact for java).");
  f.StringVar(&Mode, "mode", "", "", "Only show events in this mode (ENFORCE or PREVIEW). Defaults to ENFORCE.");
  cli::InRange(f.IntVar(&Limit, "limit", "", 50,
                        "The number of blocked packages per page in an interactive terminal; otherwise the maximum "
                        "number to return."),
               1, cli::kNoMaximum);
}

}  // namespace zolva::options

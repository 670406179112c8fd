// zolva libraries policy: the group and its list, describe, create, update
// and delete commands on the organization's library policies.
#include "commands/libraries/libraries_policy.h"

#include <memory>
#include <string>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "commands/families.h"
#include "commands/libraries/libraries.h"
#include "commands/libraries/policy_purl.h"
#include "commands/options/libraries_policy.h"
#include "commands/reserved/reserved.h"
#include "commands/root.h"
#include "frame/argrules.h"
#include "frame/output.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "libraries/ecosystem_table/libraries_ecosystems.h"
#include "libraries/ecosystem_table/libraries_enums.h"

namespace zolva::commands::libraries {

namespace {

// Shown by printPolicyList in place of an empty table. The blank line inside it is part of the
// message.
constexpr char kNotEntitled[] =
    "You are not entitled to use Libraries Policies.\n\nTo enable this feature, contact your Customer Success Team.";

namespace v1enum = ::zolva::libraries::v1enum;
using facade::LibraryPolicy;

// The two known types get short names. Any other value falls through to the enum table's own name,
// so a type this switch does not know still prints something.
std::string policyTypeDisplay(int type) {
  if (type == v1enum::kPolicyTypeSystem) return "SYSTEM";
  if (type == v1enum::kPolicyTypeCustom) return "CUSTOM";
  return v1enum::PolicyTypeName(type);
}

// An unset cooldown and a cooldown of zero are different states, so the unset test must come
// first; it also guards the dereferences below. Unset prints "default", 0 prints "disabled" and 14
// prints "14".
std::string formatCooldown(const LibraryPolicy& p) {
  if (!p.CooldownDays) return "default";
  if (*p.CooldownDays == 0) return "disabled";
  return std::to_string(*p.CooldownDays);
}

// Text that comes from the service passes through here before it goes into a table cell or an
// output line, where an embedded newline would break the one-entry-per-line layout.
std::string clean(const std::string& server) { return style::SanitizeStripNewlines(server); }

// An empty name passes: the emptiness test is only there to guard name[0]. A name such as
// "-strict" is refused. The other commands take the policy as a positional argument, where a
// leading dash would read as a flag.
Status validatePolicyName(std::string_view name) {
  if (!name.empty() && name[0] == '-') return Errorf("invalid --name {}: must not start with '-'", gotext::Quote(name));
  return OkStatus();
}

Status printPolicyList(libraryPolicyImpl& impl, const facade::CountedLibraryPage<LibraryPolicy>& list) {
  Interactive& in = impl.in();
  // SYSTEM policies are part of this listing, so an empty one is taken to mean the organization
  // lacks the feature. The test comes before the format test, so JSON output gets the error as
  // well rather than an empty list.
  if (list.Items.empty()) return NewError(kNotEntitled);
  // JSON prints the service's reply as a whole, not the Items the table is built from, so Reply
  // must be set whenever Items is not empty.
  if (in.OutputFormat == "json") return in.PrintProtoJSON(*list.Reply);
  const std::vector<std::string> headers{"NAME", "TYPE", "COOLDOWN", "DESCRIPTION"};
  auto t = table::CreateStandardTable(headers, in.Out);
  for (const LibraryPolicy& p : list.Items)
    t->Append({clean(p.Name), policyTypeDisplay(p.PolicyType), formatCooldown(p), clean(p.Description)});
  t->Render();
  return OkStatus();
}

// The result starts with a space so that the caller can append it straight to the purl, and is
// empty when no override is set. With both overrides it is " (override-cooldown,
// override-malware)".
std::string allowTags(const AllowEntry& e) {
  std::vector<std::string> tags;
  if (e.BypassCooldown) tags.push_back("override-cooldown");
  if (e.BypassMalware) tags.push_back("override-malware");
  if (tags.empty()) return "";
  return " (" + gotext::Join(tags, ", ") + ")";
}

Status printPolicyDetail(libraryPolicyImpl& impl, const LibraryPolicy& p) {
  Interactive& in = impl.in();
  // The JSON form returns before any text line is written, so the output stays a single document.
  // It needs p.Reply to be set.
  if (in.OutputFormat == "json") return in.PrintProtoJSON(*p.Reply);
  in.Println("ID: " + clean(p.ID));
  in.Println("Name: " + clean(p.Name));
  in.Println("Type: " + policyTypeDisplay(p.PolicyType));
  in.Println("Cooldown: " + formatCooldown(p));
  // The description line is left out when empty, while the three list headings below are printed
  // even for an empty list, as in "Block list (0):".
  if (!p.Description.empty()) in.Println("Description: " + clean(p.Description));
  in.Println("Block list (" + std::to_string(p.BlockList.size()) + "):");
  for (const auto& e : p.BlockList) in.Println("  - " + clean(e.Purl));
  in.Println("Allow list (" + std::to_string(p.AllowList.size()) + "):");
  for (const auto& e : p.AllowList) {
    in.Println("  - " + clean(e.Purl) + allowTags(e));
    // The justification goes on its own line, indented deeper than its entry, so it reads as
    // belonging to the purl above it.
    if (!e.Justification.empty()) in.Println("      justification: " + clean(e.Justification));
  }
  in.Println("Blocked licenses (" + std::to_string(p.BlockedLicenses.size()) + "):");
  for (const std::string& id : p.BlockedLicenses) in.Println("  - " + clean(id));
  return OkStatus();
}

// The short form that create and update print after a successful call. The block, allow and
// license lists are left out; describe shows them. In JSON the header is dropped too, so only the
// returned policy is written.
Status printPolicy(libraryPolicyImpl& impl, std::string_view header, const LibraryPolicy& p) {
  Interactive& in = impl.in();
  if (in.OutputFormat == "json") return in.PrintProtoJSON(*p.Reply);
  in.Println(header);
  in.Println("  ID: " + clean(p.ID));
  in.Println("  Name: " + clean(p.Name));
  in.Println("  Type: " + policyTypeDisplay(p.PolicyType));
  in.Println("  Cooldown: " + formatCooldown(p));
  return OkStatus();
}

// This only warns and the command goes on. Callers pass the policy as it is about to be sent, so
// for an update the check covers stored entries too: a stored block on pkg:npm/left-pad and a new
// --allow for the same purl are compared with each other.
void warnOverlap(libraryPolicyImpl& impl, const LibraryPolicy& p) {
  std::vector<std::string> both = blockAllowOverlap(p.BlockList, p.AllowList);
  if (both.empty()) return;
  impl.in().Warnf(
      "Warning: these purls are on both the block and allow lists; block always wins, so the allow entries have no "
      "effect: {}\n",
      gotext::Join(both, ", "));
}

std::unique_ptr<cli::Command> listCommand(const std::shared_ptr<libraryPolicyImpl>& impl) {
  // The option object is shared between the flags that AddFlags registers on the command and the
  // run closure, which keeps it alive after this function returns. The other builders follow the
  // same pattern.
  auto o = std::make_shared<options::LibraryPolicyListOption>();
  auto cmd = policySubcommand(reserved::List, {o->Group.Use(), policyOutputFragment()}, "List Libraries policies.");
  cmd->long_help =
      "List the Libraries policies available to an organization (SYSTEM policies and the organization's CUSTOM "
      "policies).";
  cmd->args = argrules::NoArgs;
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    // preamble settles the organization from the group flag, and the calls below need its ID, so
    // it has to come first. An error from either step ends the command there.
    ZOLVA_ASSIGN_OR_RETURN(facade::Group org, impl->preamble(c, o->Group));
    ZOLVA_ASSIGN_OR_RETURN(auto list, impl->listPolicies(c.GetContext(), org.ID));
    return printPolicyList(*impl, list);
  };
  o->AddFlags(*cmd);
  return cmd;
}

std::unique_ptr<cli::Command> describeCommand(const std::shared_ptr<libraryPolicyImpl>& impl) {
  // describe takes the same flags as list, so it uses the list option type; the policy itself is
  // the positional argument.
  auto o = std::make_shared<options::LibraryPolicyListOption>();
  auto cmd = policySubcommand(reserved::Describe, {"POLICY", o->Group.Use(), policyOutputFragment()},
                        "Describe a Libraries policy.");
  cmd->long_help = "Show a Libraries policy in full, including every block-list and allow-list entry.";
  // Exactly one argument is required, which is what makes reading args[0] in the closure valid.
  cmd->args = argrules::ExactArgs(1);
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    ZOLVA_ASSIGN_OR_RETURN(facade::Group org, impl->preamble(c, o->Group));
    ZOLVA_ASSIGN_OR_RETURN(LibraryPolicy p, impl->resolvePolicy(c.GetContext(), org.ID, args[0]));
    return printPolicyDetail(*impl, p);
  };
  o->AddFlags(*cmd);
  return cmd;
}

// A function rather than a constant because the ecosystem labels and the purl table are built from
// the ecosystem table at run time. A change in that table shows up in the help without an edit
// here.
std::string createLong() {
  return "Create a CUSTOM Libraries policy for an organization. A policy configures the gates applied when the "
         "organization pulls upstream packages: --cooldown-days quarantines newly published versions for N days "
         "(0 disables the cooldown, 1-30 sets an explicit window, omitting it inherits the system default), "
         "--block always denies a package, and --allow lets a package override the cooldown and/or malware "
         "gates. Packages are identified by their package URL (purl), whose namespace selects the ecosystem, so "
         "the same --block and --allow flags work for " +
         zolva::libraries::LibraryEcosystemLabels() + ":\n\n```\n" + zolva::libraries::LibraryEcosystemPurlTable() +
         "\n```\n\nAppending @<version> scopes an entry to a single version; omitting it matches every version. "
         "--block and --allow are repeatable, so one policy can list many packages across ecosystems. A newly "
         "created policy is inactive until you activate it for an ecosystem with \"zolva libraries policy "
         "enable\".";
}

// The single quotes around the justification example keep the shell from removing the inner double
// quotes, which therefore reach the flag's parser.
constexpr char kCreateExample[] = R"(# Block a PyPI package and hold new versions back for 14 days
zolva libraries policy create --name strict --parent my-org --cooldown-days 14 --block purl=pkg:pypi/requests

# Block packages of three ecosystems
zolva libraries policy create --name deny --block purl=pkg:pypi/requests --block purl=pkg:npm/left-pad --block purl=pkg:maven/org.acme/lib

# Block a single npm version
zolva libraries policy create --name pin --block purl=pkg:npm/left-pad@1.3.0

# Let a PyPI package through the malware gate
zolva libraries policy create --name vetted --allow 'purl=pkg:pypi/requests,override-malware=true,justification="vetted internally"'

# Let a Maven package skip the cooldown
zolva libraries policy create --name fast --allow purl=pkg:maven/org.acme/lib,override-cooldown=true)";

std::unique_ptr<cli::Command> createCommand(const std::shared_ptr<libraryPolicyImpl>& impl) {
  auto o = std::make_shared<options::LibraryPolicyCreateOption>();
  auto cmd = policySubcommand(reserved::Create,
                        {"--name NAME", o->Group.Use(), "[--cooldown-days N]", "[--block ...]", "[--allow ...]"},
                        "Create a custom Libraries policy.");
  cmd->long_help = createLong();
  cmd->example = indent(kCreateExample);
  cmd->args = argrules::NoArgs;
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    // Declared outside the callback because the callback fills it by reference and the code after
    // preamble reads it.
    PolicyLists lists;
    // The flag checks are handed to preamble as a callback, so a bad name or a malformed --block
    // or --allow entry ends the command before a policy is built or sent.
    ZOLVA_ASSIGN_OR_RETURN(facade::Group org, impl->preamble(c, o->Group, [&]() -> Status {
      ZOLVA_RETURN_IF_ERROR(validatePolicyName(o->Name));
      ZOLVA_ASSIGN_OR_RETURN(lists, parsePolicyLists(o->Block, o->Allow));
      return OkStatus();
    }));
    // Held by a shared pointer because the create request takes the policy in that form.
    auto p = std::make_shared<LibraryPolicy>();
    p->Name = o->Name;
    p->Description = o->Description;
    p->BlockList = lists.block;
    p->AllowList = lists.allow;
    // Create goes through the same merge as update, with nothing stored, nothing to remove and no
    // replacement, so the license flag is handled in one place for both commands.
    p->BlockedLicenses = mergeBlockedLicenses({}, o->BlockedLicenses, {}, false);
    // The field is set only when the flag was given. "--cooldown-days 0" must send 0, which
    // disables the cooldown, while leaving the flag out must keep the field unset, so that the
    // system default applies.
    if (options::LibraryPolicyCreateOption::CooldownDaysSet(c)) p->CooldownDays = o->CooldownDays;
    // Runs before the request, so the warning appears even when the service then refuses the
    // policy.
    warnOverlap(*impl, *p);
    auto made = facade::CreateLibraryPolicy(impl->api(), c.GetContext(), {org.ID, p});
    if (!made.ok()) return zolverr::Proto(made.error());
    return printPolicy(*impl, "Policy created.", **made);
  };
  o->AddFlags(*cmd);
  return cmd;
}

// The last example has a replace flag with no entries beside it, which is how a list is cleared.
constexpr char kUpdateExample[] = R"(# Add a package to the block list
zolva libraries policy update strict --block purl=pkg:npm/left-pad

# Add or update an allow override
zolva libraries policy update strict --allow purl=pkg:pypi/requests,override-cooldown=true

# Remove entries by their purl
zolva libraries policy update strict --remove-block pkg:npm/left-pad --remove-allow pkg:pypi/requests

# Replace the whole block list
zolva libraries policy update strict --replace-block --block purl=pkg:pypi/django

# Clear the allow list
zolva libraries policy update strict --replace-allow)";

// The parsed list flags of one update, filled inside the preamble callback and read by
// mergedPolicy once the stored policy is known.
struct updateInput {
  PolicyLists lists;
  std::vector<std::string> removeBlock, removeAllow;
};

// Only what the command changes is sent: the type, expression and times are
// the service's.
LibraryPolicy mergedPolicy(cli::Command& c, const options::LibraryPolicyUpdateOption& o, const LibraryPolicy& stored,
                           const updateInput& u) {
  LibraryPolicy p;
  p.ID = stored.ID;
  // The name is carried over unchanged; no option read here renames a policy.
  p.Name = stored.Name;
  p.Description = stored.Description;
  p.CooldownDays = stored.CooldownDays;
  // Each merge starts from the stored list, so entries the flags do not mention are kept. With A
  // stored, "--block B" gives A and B, while adding --replace-block gives B alone.
  p.BlockList = mergeBlockList(stored.BlockList, u.lists.block, u.removeBlock, o.ReplaceBlock);
  p.AllowList = mergeAllowList(stored.AllowList, u.lists.allow, u.removeAllow, o.ReplaceAllow);
  p.BlockedLicenses =
      mergeBlockedLicenses(stored.BlockedLicenses, o.BlockedLicenses, o.RemoveBlockedLicense, o.ReplaceBlockedLicenses);
  // These overrides must follow the stored values copied above. Testing whether the flag was
  // given, not whether its value is empty, lets an explicit empty description clear the stored
  // one.
  if (options::LibraryPolicyUpdateOption::DescriptionSet(c)) p.Description = o.Description;
  // A stored cooldown of 14 stays 14 without the flag and becomes 0 with "--cooldown-days 0".
  // Nothing here turns a set cooldown back to unset.
  if (options::LibraryPolicyUpdateOption::CooldownDaysSet(c)) p.CooldownDays = o.CooldownDays;
  return p;
}

std::unique_ptr<cli::Command> updateCommand(const std::shared_ptr<libraryPolicyImpl>& impl) {
  auto o = std::make_shared<options::LibraryPolicyUpdateOption>();
  auto cmd = policySubcommand(reserved::Update,
                        {"POLICY", "[--cooldown-days N]", "[--block ...]", "[--allow ...]", "[--remove-block ...]",
                         "[--remove-allow ...]", "[--replace-block]", "[--replace-allow]"},
                        "Update a custom Libraries policy.");
  cmd->long_help =
      "Update a CUSTOM Libraries policy. By default --block and --allow add to the existing lists: a new block "
      "purl is appended (duplicates are ignored) and a new allow purl replaces any existing allow entry for the "
      "same purl. --remove-block and --remove-allow drop entries; --replace-block and --replace-allow replace a "
      "whole list with the flag's entries (a replace flag with no entries clears that list). The purl formats "
      "are described by \"zolva libraries policy create --help\".";
  cmd->example = indent(kUpdateExample);
  cmd->args = argrules::ExactArgs(1);
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    updateInput u;
    // All list flags, including the removals, are parsed in the callback, so a malformed purl
    // stops the command before the policy is looked up. The flag name passed to parseRemovePurls
    // tells its two uses apart.
    ZOLVA_ASSIGN_OR_RETURN(facade::Group org, impl->preamble(c, o->Group, [&]() -> Status {
      ZOLVA_ASSIGN_OR_RETURN(u.lists, parsePolicyLists(o->Block, o->Allow));
      ZOLVA_ASSIGN_OR_RETURN(u.removeBlock, parseRemovePurls(o->RemoveBlock, "remove-block"));
      ZOLVA_ASSIGN_OR_RETURN(u.removeAllow, parseRemovePurls(o->RemoveAllow, "remove-allow"));
      return OkStatus();
    }));
    const Context& ctx = c.GetContext();
    // The stored policy is needed in full, not just its ID, because the merge builds the new lists
    // from it.
    ZOLVA_ASSIGN_OR_RETURN(LibraryPolicy stored, impl->resolvePolicy(ctx, org.ID, args[0]));
    LibraryPolicy p = mergedPolicy(c, *o, stored, u);
    warnOverlap(*impl, p);
    // The call gets a pointer to the local merged policy, which stays alive until the call
    // returns.
    auto updated = facade::UpdateLibraryPolicy(impl->api(), ctx, &p);
    if (!updated.ok()) return zolverr::Proto(updated.error());
    return printPolicy(*impl, "Policy updated.", **updated);
  };
  o->AddFlags(*cmd);
  return cmd;
}

// Deletes at once: no confirmation is asked.
std::unique_ptr<cli::Command> deleteCommand(const std::shared_ptr<libraryPolicyImpl>& impl) {
  auto o = std::make_shared<options::LibraryPolicyDeleteOption>();
  auto cmd = policySubcommand(reserved::Delete, {"POLICY", o->Group.Use()}, "Delete a custom Libraries policy.");
  cmd->args = argrules::ExactArgs(1);
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    ZOLVA_ASSIGN_OR_RETURN(facade::Group org, impl->preamble(c, o->Group));
    const Context& ctx = c.GetContext();
    // Deletion goes by ID, so the argument is resolved first; an argument that does not resolve
    // ends the command before any delete request.
    ZOLVA_ASSIGN_OR_RETURN(LibraryPolicy p, impl->resolvePolicy(ctx, org.ID, args[0]));
    Status deleted = facade::DeleteLibraryPolicy(impl->api(), ctx, p.ID);
    if (!deleted.ok()) return zolverr::Proto(deleted.error());
    // The notice quotes the argument as the user typed it, not the resolved ID.
    impl->notice("Policy " + gotext::Quote(args[0]) + " deleted.");
    return OkStatus();
  };
  o->AddFlags(*cmd);
  return cmd;
}

}  // namespace

std::string policyOutputFragment() { return output::OutputOptions::Use({"json", "table"}); }

std::unique_ptr<cli::Command> policySubcommand(const reserved::Usage& word, const std::vector<std::string>& fragments,
                                               std::string short_help) {
  auto cmd = std::make_unique<cli::Command>(word.Use(fragments), std::move(short_help));
  cmd->aliases = word.Aliases();
  // The fragments already spell out the flags in the usage line, so the automatic flags suffix is
  // turned off.
  cmd->disable_flags_in_use_line = true;
  return cmd;
}

std::unique_ptr<cli::Command> LibraryPolicy() {
  // One family object serves the whole group: the hook and every sub-command, including the
  // binding, enable and disable ones, share it. A change to its state in one place is seen by the
  // others.
  auto impl = std::make_shared<libraryPolicyImpl>();
  auto cmd = GroupNode(reserved::Policy, "Manage Libraries policies.");
  cmd->long_help =
      "Libraries policies control which upstream packages your organization can pull. A policy configures "
      "automatic gates (cooldown, malware) and explicit block/allow lists. A binding activates a policy for an "
      "(organization, ecosystem) pair in either ENFORCE or PREVIEW mode.";
  // The hook is installed on the group node rather than on each sub-command.
  installLibraryPolicyHook(*cmd, impl);
  cmd->AddCommand(listCommand(impl));
  cmd->AddCommand(describeCommand(impl));
  cmd->AddCommand(createCommand(impl));
  cmd->AddCommand(updateCommand(impl));
  cmd->AddCommand(deleteCommand(impl));
  cmd->AddCommand(LibraryPolicyBinding(impl));
  cmd->AddCommand(LibraryPolicyEnable(impl));
  cmd->AddCommand(LibraryPolicyDisable(impl));
  return cmd;
}

}  // namespace zolva::commands::libraries

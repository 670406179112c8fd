// zolva iam roles: create, delete, list and update roles, and list the
// capabilities a role can grant.
#include "commands/iam/iam_role.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/gotext.h"
#include "commands/families.h"
#include "commands/iam/iam.h"
#include "commands/iam/iam_group_family.h"
#include "commands/options/options.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/interactive.h"
#include "frame/json_value_nlohmann.h"
#include "frame/output.h"
#include "cmdkit/group_picker.h"
#include "cmdkit/role_picker.h"
#include "base/sanitize.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "platform/facade/roles.h"
#include "primitives/capabilities/capabilities.h"
#include "primitives/pathtree/pathtree.h"
#include "primitives/uidp/uidp.h"
#include "primitives/validation/validation.h"

namespace zolva::commands::iam {

namespace {

// What PrintRoles writes, beside the default table.
const std::vector<std::string> kRoleFormats = {"table", "json", "id"};

}  // namespace

namespace facade = platform::facade;

// ---- Shared text helpers.

std::string wrap(std::string_view text, int width) {
  // The width test runs first so that the cast sees positive widths; a negative one would turn
  // into a huge size_t. A text exactly as long as the width goes on to the loop.
  if (width < 1 || text.size() < static_cast<size_t>(width)) return std::string(text);
  std::string spaced(text);
  // Line breaks become spaces before the split, so the breaks in the result are the ones made
  // here. The text holds at least one byte at this point, so there is a first word to seed the
  // lines with.
  std::replace(spaced.begin(), spaced.end(), '\n', ' ');
  std::vector<std::string> words = gotext::Split(spaced, " ");
  std::vector<std::string> lines{words.front()};
  for (size_t i = 1; i < words.size(); ++i) {
    // The reference is taken afresh on each pass because the push_back below may move the strings
    // and leave an older reference dangling.
    std::string& line = lines.back();
    if (line.size() + words[i].size() <= static_cast<size_t>(width)) {
      line += " " + words[i];
      continue;
    }
    // Padding happens when a line is closed, so the last line stays unpadded. With width 8, "list
    // groups now" gives "list" plus four spaces, then "groups" plus two spaces, then "now".
    if (line.size() < static_cast<size_t>(width)) line.append(static_cast<size_t>(width) - line.size(), ' ');
    lines.push_back(words[i]);
  }
  return gotext::Join(lines, "\n");
}

std::map<std::string, std::vector<std::string>> capabilitiesByResource(const std::vector<std::string>& names) {
  std::map<std::string, std::vector<std::string>> byResource;
  for (const std::string& name : names) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
      // The empty action makes sure the resource gets an entry; capabilitiesCell then prints it as
      // the name followed by empty parentheses.
      byResource[name].push_back("");
      continue;
    }
    byResource[name.substr(0, dot)].push_back(name.substr(dot + 1));
  }
  return byResource;
}

// Both command families ask through here, so the wording of the question, its default and the
// number of attempts are the same for roles and role-bindings.
Status confirmChange(Interactive& in, const std::string& message) {
  auto yes = in.ConfirmationPrompt(message, "yes", 3);
  // A prompt that fails is kept apart from an answer of no: the failure returns its own error,
  // while a no returns declined(). Both stop a caller that wraps this in ZOLVA_RETURN_IF_ERROR
  // before it sends its request.
  if (!yes.ok()) return yes.error();
  if (!*yes) return declined();
  return OkStatus();
}

// Collects the two halves of the names into separate sets, which drops duplicates and the pairing:
// groups.list and policy.create give the actions create and list and the resources groups and
// policy, with no record of which belonged together.
ActionsAndResources GetActionsAndResources(const std::vector<std::string>& names) {
  ActionsAndResources out;
  for (const std::string& name : names) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
      out.resources.insert(name);
      continue;
    }
    out.resources.insert(name.substr(0, dot));
    out.actions.insert(name.substr(dot + 1));
  }
  return out;
}

namespace {

using facade::Group;
using facade::Role;

constexpr char kCapabilitiesHelp[] = "A comma separated list of capabilities to grant this role.";
constexpr char kDescriptionHelp[] = "A description of the role.";
constexpr char kRecursiveHelp[] =
    "List roles from the parent location and all nested locations. Set to false to list only the parent location.";

// Sorted here so that the pickers of create and update offer the names alphabetically, whatever
// order the capability table has.
std::vector<std::string> allCapabilityNames() {
  std::vector<std::string> names = capabilities::Names();
  std::sort(names.begin(), names.end());
  return names;
}

// The resource and action sets of every capability, built once.
const ActionsAndResources& knownActionsAndResources() {
  // A function-local static is initialised on first use, once even with several threads, and lives
  // until the program ends, so callers may keep the reference.
  static const ActionsAndResources sets = GetActionsAndResources(capabilities::Names());
  return sets;
}

// Parse answers an unknown name with the default Capability, which is the mark tested for here.
// The first bad name ends the check. An empty list passes, and the callers depend on that: they
// treat it as "ask" or as "no filter".
Status validateCapabilityStrings(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (capabilities::Parse(name) == ::zolvane::capabilities::Capability{}) {
      return Errorf("invalid capability: {}", name);
    }
  }
  return OkStatus();
}

// Used for a name that create is about to store and for the --name filter of list. The arguments
// of delete and update do not pass through here, since they may be IDs and are resolved by the
// role picker.
Status validateRoleName(std::string_view name) {
  Status named = validation::ValidateName(name);
  if (!named.ok()) return Wrap(named.error(), "invalid name");
  return OkStatus();
}

// Exact, case-sensitive comparison by linear search; the list need not be sorted.
bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// 15% of the columns of the terminal on standard input; 40 when unknown.
int descriptionWidth() {
  // The ioctl fails when standard input is not a terminal, for example in a pipe, and some
  // terminals report zero columns; both cases fall back to 40.
  struct winsize ws {};
  if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return 40;
  // The fraction is cut off: 100 columns give 15. At 6 columns or fewer the result is 0, which
  // wrap takes as "do not wrap".
  return static_cast<int>(static_cast<float>(ws.ws_col) * 0.15f);
}

// Server text on one line, cleaned for the terminal.
std::string clean(std::string_view text) {
  // Line breaks and carriage returns turn into spaces before the sanitizer runs, so that words
  // from two lines stay apart: "read" and "write" on separate lines become "read write".
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '\n', ' ');
  std::replace(spaced.begin(), spaced.end(), '\r', ' ');
  return style::SanitizeStripNewlines(spaced);
}

// One line per resource, such as "groups (list, create)" above "policy (list)". The text is
// sanitized line by line before the join, because the line breaks added by the join have to
// survive in the table cell.
std::string capabilitiesCell(const Role& role) {
  std::vector<std::string> lines;
  for (const auto& [resource, actions] : capabilitiesByResource(role.Capabilities)) {
    lines.push_back(style::SanitizeStripNewlines(fmt::format("{} ({})", resource, gotext::Join(actions, ", "))));
  }
  return gotext::Join(lines, "\n");
}

// The family object, shared by the sub-commands.
struct roleImpl {
  // Created by PreRun. The other methods and the sub-commands' callbacks dereference it without a
  // test, so PreRun has to come before them.
  std::unique_ptr<Interactive> in;
  // Handed from pre_run to run. Create and delete fill it before their run reads it; for list an
  // empty value means that no location filter applies.
  std::optional<Group> parent;
  // The role that delete or update resolved in pre_run, kept so that run works on the same record
  // without a second lookup.
  std::optional<Role> role;

  // Builds the terminal and client object from the command's own context and streams, then clears
  // the selections, so that a value left by an earlier command cannot be taken for one of this
  // command's.
  Status PreRun(cli::Command& cmd) {
    in = std::make_unique<Interactive>(
        NewImplWithClientsOrDie(cmd.GetContext(), cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr()));
    parent.reset();
    role.reset();
    return OkStatus();
  }

  // The client is made on first use and then kept, so a command that fails its checks creates
  // none. It needs in->Clients, and therefore a finished PreRun.
  std::shared_ptr<facade::RolesClient> Roles() {
    if (!roles_) roles_ = facade::FacadeRoles(in->Clients);
    return roles_;
  }

  Status Confirm(const std::string& message) { return confirmChange(*in, message); }

  // Writes the formats of kRoleFormats.
  Status PrintRoles(std::vector<Role> roles) {
    // The vector is taken by value, so sorting it leaves the caller's data alone and gives the
    // three formats the same order.
    facade::SortRoles(roles);
    const std::string& format = in->OutputFormat;
    if (format == "id") {
      for (const Role& r : roles) in->Println(r.ID);
      return OkStatus();
    }
    if (format == "json") {
      // The list sits under an "items" key even for a single role or for none, so a script reads
      // create, list and update output in the same way.
      JSONValue doc = JSONValue::Object({{"items", RecordsJSON(roles)}});
      return in->PrintJSON(doc);
    }
    if (format == "table" || format.empty()) {
      int width = descriptionWidth();
      auto t = table::CreateStandardTable({"Id", "Name", "Type", "Description", "Capabilities"}, in->Out);
      for (const Role& r : roles) {
        // Cleaning has to come before wrapping: clean turns line breaks into spaces and would undo
        // the breaks that wrap puts in. The capabilities cell is already sanitized inside
        // capabilitiesCell.
        t->Append({clean(r.ID), clean(r.Name), r.Class(), wrap(clean(r.Description), width), capabilitiesCell(r)});
      }
      t->Render();
      return OkStatus();
    }
    // An empty format counts as the table above, so this is reached just for a non-empty name that
    // matches none of the three branches.
    return Errorf("format option {} is not implemented", gotext::Quote(format));
  }

 private:
  std::shared_ptr<facade::RolesClient> roles_;
};

// Checks and questions belong to pre_run, the confirmation and the request to run. The two share
// their state through impl and the options object.
std::unique_ptr<cli::Command> create(const std::shared_ptr<roleImpl>& impl) {
  struct Opts {
    options::GroupOption group{.IncludeFolders = true, .Optional = false};
    options::InteractiveOptions interactive;
    std::string name, description;
    std::vector<std::string> capabilities;
  };
  // The flags registered below write into fields of this object by pointer. The callbacks stored
  // in the command hold a shared reference, which keeps those fields alive after this function
  // returns.
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Create.Use({"ROLE_NAME", o->group.Use(), "--capabilities=CAPABILITY,...", "[--description=DESCRIPTION]",
                            options::InteractiveOptions::Use(), outputFragment({"table", "json", "id"})}),
      "Create an IAM role.");
  output::RefuseOtherFormats(*cmd, kRoleFormats);
  cmd->aliases = reserved::Create.Aliases();
  cmd->example = R"(  # Create a role
  zolva iam roles create my-role --parent=engineering --capabilities=policy.list,groups.list

  # Create a role and choose parameters interactively
  zolva iam roles create my-role)";
  cmd->args = argrules::ExactArgs(1);
  cmd->pre_run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    o->group.Complete(c);
    o->name = args[0];
    // Capabilities and name are checked before the picker and the location question, so a typing
    // mistake fails before the user has answered anything.
    ZOLVA_RETURN_IF_ERROR(validateCapabilityStrings(o->capabilities));
    ZOLVA_RETURN_IF_ERROR(validateRoleName(o->name));
    // No --capabilities, or an empty one, opens a multiple-choice picker. The choice may come back
    // empty; run refuses that case.
    if (o->capabilities.empty()) {
      std::vector<std::string> names = allCapabilityNames();
      ZOLVA_ASSIGN_OR_RETURN(o->capabilities,
                             impl->in->SelectStrings(names, true,
                                                     {ui::listselector::WithPrompt(
                                                         "Choose capabilities to grant to the role.")}));
    }
    ZOLVA_ASSIGN_OR_RETURN(Group parent, impl->in->Group().ValidateOrSelect(
                                             c.GetContext(), "Choose a location to create the role under.",
                                             o->group.Parent));
    // From here on the option holds the location's ID, whether the user typed a name, typed an ID
    // or picked from the list. The ID is read before the next line moves the group away.
    o->group.Parent = parent.ID;
    impl->parent = std::move(parent);
    return OkStatus();
  };
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    // Has to be set before Confirm, since --yes takes effect through this setting.
    impl->in->SetAssumeYes(o->interactive.AssumeYes);
    ZOLVA_RETURN_IF_ERROR(impl->Confirm(fmt::format("Creating role {} under location {}.", gotext::Quote(o->name),
                                                    clean(impl->parent->Name))));
    // Catches a picker that was closed with nothing chosen, so that no role without capabilities
    // is requested.
    if (o->capabilities.empty()) return NewError("role must have at least one capability");
    facade::CreateRoleRequest req{o->group.Parent, o->name, o->description, o->capabilities};
    auto created = impl->Roles()->CreateRole(c.GetContext(), req);
    if (!created.ok()) return zolverr::Proto(created.error());
    return impl->PrintRoles({*created});
  };
  o->interactive.AddFlags(*cmd);
  o->group.AddFlags(*cmd, "Location to create this role under.");
  auto& f = cmd->LocalFlags();
  f.StringVar(&o->description, "description", "", "", kDescriptionHelp);
  f.StringSliceVar(&o->capabilities, "capabilities", "", {}, kCapabilitiesHelp);
  return cmd;
}

// A managed role lives at the root: its identifier has no parent path.
bool isManaged(std::string_view id) { return id.find('/') == std::string_view::npos; }

// Resolves the role and its location in pre_run, so that the question in run can name both, and
// refuses managed roles on two paths: by the shape of the argument and by the ID found.
std::unique_ptr<cli::Command> remove(const std::shared_ptr<roleImpl>& impl) {
  auto o = std::make_shared<options::InteractiveOptions>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Delete.Use({"ROLE_NAME|ROLE_ID", options::InteractiveOptions::Use(),
                            outputFragment({"table", "json", "id"})}),
      "Delete a custom IAM role.");
  cmd->aliases = reserved::Delete.Aliases();
  cmd->example = R"(  # Delete a role by ID
  zolva iam roles delete 3ed98fc...)";
  cmd->args = argrules::ExactArgs(1);
  cmd->pre_run = [impl](cli::Command& c, const cli::Args& args) -> Status {
    // Refuses a managed role's ID without a lookup. The validity test is needed because a plain
    // role name has no slash either; a name such as viewer has to go on to the lookup below.
    if (uidp::Valid(args[0]) && isManaged(args[0])) return NewError("managed roles cannot be deleted");
    ZOLVA_ASSIGN_OR_RETURN(Role role, impl->in->Role().Validate(c.GetContext(), args[0]));
    // A managed role named by its name has no location to look up; refuse
    // it the same way, before any question is asked.
    if (isManaged(role.ID)) return NewError("managed roles cannot be deleted");
    // The check above guarantees a slash, so rfind finds a position. An ID of the form a/b/c gives
    // the location a/b.
    std::string parentPath = role.ID.substr(0, role.ID.rfind('/'));
    ZOLVA_ASSIGN_OR_RETURN(Group parent, impl->in->Group().Validate(c.GetContext(), parentPath));
    // Stored after both lookups have succeeded, so run finds either both values or is not reached.
    impl->parent = std::move(parent);
    impl->role = std::move(role);
    return OkStatus();
  };
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    impl->in->SetAssumeYes(o->AssumeYes);
    const Role& role = *impl->role;
    // The ID is shown beside the name, which lets the user tell roles of the same name apart
    // before agreeing.
    ZOLVA_RETURN_IF_ERROR(impl->Confirm(fmt::format("Deleting role {} [{}] under location {}.",
                                                    gotext::Quote(clean(role.Name)), role.ID,
                                                    clean(impl->parent->Name))));
    Status deleted = impl->Roles()->DeleteRole(c.GetContext(), role.ID);
    if (!deleted.ok()) return zolverr::Proto(deleted.error());
    impl->in->Infof("Role {} deleted.\n", gotext::Quote(clean(role.Name)));
    return OkStatus();
  };
  o->AddFlags(*cmd);
  return cmd;
}

// Name and location go into the request, while the --managed and --capabilities filters are
// applied here to the roles that come back.
std::unique_ptr<cli::Command> list(const std::shared_ptr<roleImpl>& impl) {
  struct Opts {
    options::GroupOption group{.IncludeFolders = true, .Optional = true};
    std::string name;
    bool managed = false, recursive = true;
    std::vector<std::string> capabilities;
  };
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::List.Use({"[--name=NAME]", "[--capabilities=CAPABILITY,...]", "[--parent=PARENT | --managed]",
                          "[--recursive]", outputFragment({"table", "json", "id"})}),
      "List IAM roles.");
  output::RefuseOtherFormats(*cmd, kRoleFormats);
  cmd->aliases = reserved::List.Aliases();
  cmd->example = R"(  # List all accessible roles
  zolva iam roles list

  # List all managed (built-in) roles
  zolva iam roles list --managed

  # List all roles that can create groups
  zolva iam roles list --capabilities=groups.create

  # List only roles directly in an organization, excluding nested locations
  zolva iam roles list --parent=my-org --recursive=false)";
  cmd->args = argrules::MaximumNArgs(1);
  cmd->pre_run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    // The positional form overrides --name when both are given, and gets the same name check
    // further down.
    if (args.size() == 1) {
      impl->in->Warnf("Passing name filter as an argument is deprecated. Use --name={}\n", args[0]);
      o->name = args[0];
    }
    // Complete is skipped under --managed, so the conflict test below judges just what --parent
    // itself put into the option.
    if (!o->managed) o->group.Complete(c);
    ZOLVA_RETURN_IF_ERROR(validateCapabilityStrings(o->capabilities));
    if (!o->group.Parent.empty() && o->managed) {
      return argrules::InvalidArgument("cannot use --parent and --managed together", c);
    }
    // An empty name stands for "no name filter" and must not reach the validator as if it were a
    // name.
    if (!o->name.empty()) ZOLVA_RETURN_IF_ERROR(validateRoleName(o->name));
    if (!o->group.Parent.empty()) {
      ZOLVA_ASSIGN_OR_RETURN(Group parent, impl->in->Group().Validate(c.GetContext(), o->group.Parent));
      o->group.Parent = parent.ID;
      impl->parent = std::move(parent);
    }
    return OkStatus();
  };
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    facade::RoleListOptions opts;
    opts.Name = o->name;
    if (impl->parent) {
      // The filter object has to exist before the next statement takes a reference to one of its
      // fields. One of the two is set: DescendantsOf for the whole subtree, ChildrenOf for the
      // location's direct content. Without a parent the filter stays unset.
      opts.UIDP = facade::UIDPFilter{};
      (o->recursive ? opts.UIDP->DescendantsOf : opts.UIDP->ChildrenOf) = impl->parent->ID;
    }
    auto listed = impl->Roles()->ListRoles(c.GetContext(), &opts);
    if (!listed.ok()) return zolverr::Proto(listed.error());
    std::vector<Role> kept;
    for (Role& role : *listed) {
      if (o->managed && !isManaged(role.ID)) continue;
      // A role must hold all the requested capabilities: one with groups.list and policy.list is
      // dropped when groups.list and groups.create are asked for. With no --capabilities the test
      // is true for any role, because all_of over an empty range is true.
      bool hasAll = std::all_of(o->capabilities.begin(), o->capabilities.end(),
                                [&](const std::string& cap) { return contains(role.Capabilities, cap); });
      // Moving out of the listed roles is fine because that list is not read again after the loop.
      if (hasAll) kept.push_back(std::move(role));
    }
    return impl->PrintRoles(std::move(kept));
  };
  o->group.AddFlags(*cmd, "Location to list roles from.");
  auto& f = cmd->LocalFlags();
  f.StringVar(&o->name, "name", "", "", "The exact name of roles to list.");
  f.StringSliceVar(&o->capabilities, "capabilities", "", {}, kCapabilitiesHelp);
  f.BoolVar(&o->managed, "managed", "", false, "Only list managed (built-in) roles.");
  f.BoolVar(&o->recursive, "recursive", "", true, kRecursiveHelp);
  return cmd;
}

// Works out the complete new capability set on the client and sends the whole role, either from a
// replacement list or from the current set with additions and removals.
std::unique_ptr<cli::Command> update(const std::shared_ptr<roleImpl>& impl) {
  struct Opts {
    options::InteractiveOptions interactive;
    std::string description;
    // Records that the flag was given at all. An empty description on its own cannot tell "leave
    // it" from "clear it"; with this flag --description= clears the text and leaving the option
    // out keeps it.
    bool hasDescription = false;
    std::vector<std::string> capabilities, addCapabilities, removeCapabilities;
    bool hasCapabilities = false, hasAddCapabilities = false, hasRemoveCapabilities = false;
  };
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Update.Use({"ROLE_NAME|ROLE_ID", "[--capabilities=CAPABILITY,...]",
                            "[--add-capabilities=CAPABILITY,...]", "[--remove-capabilities=CAPABILITY,...]",
                            "[--description=DESCRIPTION]", options::InteractiveOptions::Use(),
                            outputFragment({"table", "json", "id"})}),
      "Update an IAM role.");
  output::RefuseOtherFormats(*cmd, kRoleFormats);
  cmd->example = R"(  # Update a role with a complete set of capabilities
  zolva iam roles update my-role --capabilities=policy.list,groups.list,identity.list

  # Add new capabilities to a role
  zolva iam roles update my-role --add-capabilities=policy.create

  # Remove an existing capabilities from a role
  zolva iam roles update my-role --remove-capabilities=identity.list

  # Interactively choose capabilities to add to a role
  zolva iam roles update my-role --add-capabilities=)";
  cmd->args = argrules::ExactArgs(1);
  cmd->pre_run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    o->hasDescription = c.Flags().Changed("description");
    o->hasCapabilities = c.Flags().Changed("capabilities");
    o->hasAddCapabilities = c.Flags().Changed("add-capabilities");
    o->hasRemoveCapabilities = c.Flags().Changed("remove-capabilities");
    ZOLVA_ASSIGN_OR_RETURN(Role role, impl->in->Role().Validate(c.GetContext(), args[0]));
    // Takes its list by value, so offering the role's own capabilities does not alter the role.
    auto pick = [&](std::vector<std::string> from, const char* prompt) {
      return impl->in->SelectStrings(from, true, {ui::listselector::WithPrompt(prompt)});
    };
    // The flag given without a value, as in --capabilities=, asks for the picker; a flag left out
    // leaves the list empty and asks nothing. The add and remove options below follow the same
    // rule.
    if (o->hasCapabilities && o->capabilities.empty()) {
      ZOLVA_ASSIGN_OR_RETURN(o->capabilities,
                             pick(allCapabilityNames(), "Choose capabilities to replace the role's current capabilities."));
    }
    if (o->hasAddCapabilities && o->addCapabilities.empty()) {
      // Offers just what the role does not hold yet, still in alphabetical order because
      // allCapabilityNames is sorted.
      std::vector<std::string> missing;
      for (const std::string& name : allCapabilityNames())
        if (!contains(role.Capabilities, name)) missing.push_back(name);
      ZOLVA_ASSIGN_OR_RETURN(o->addCapabilities,
                             pick(std::move(missing), "Choose capabilities to add to the role's current capabilities."));
    }
    if (o->hasRemoveCapabilities && o->removeCapabilities.empty()) {
      ZOLVA_ASSIGN_OR_RETURN(o->removeCapabilities, pick(role.Capabilities, "Choose capabilities to remove from the "
                                                                             "role's current capabilities."));
    }
    // Runs after the pickers and covers the three lists, typed or picked; lists that were not used
    // are empty and pass.
    for (const auto* names : {&o->capabilities, &o->addCapabilities, &o->removeCapabilities})
      ZOLVA_RETURN_IF_ERROR(validateCapabilityStrings(*names));
    // A full replacement and a change relative to the current set contradict each other, so
    // --capabilities excludes the other two. Adding and removing in one command is allowed.
    if (o->hasCapabilities && o->hasAddCapabilities)
      return NewError("capabilities and add-capabilities cannot be used together");
    if (o->hasCapabilities && o->hasRemoveCapabilities)
      return NewError("capabilities and remove-capabilities cannot be used together");
    impl->role = std::move(role);
    return OkStatus();
  };
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    impl->in->SetAssumeYes(o->interactive.AssumeYes);
    // A copy, so the edits below leave the stored role as it was looked up.
    Role role = *impl->role;
    ZOLVA_RETURN_IF_ERROR(impl->Confirm(fmt::format("Updating role {}.", gotext::Quote(clean(role.Name)))));
    // The set removes duplicates, so adding a capability the role already holds changes nothing,
    // and it gives the request a sorted list.
    std::set<std::string> next;
    if (o->hasCapabilities) {
      if (o->capabilities.empty()) return NewError("role must have at least one capability");
      next.insert(o->capabilities.begin(), o->capabilities.end());
    } else {
      next.insert(role.Capabilities.begin(), role.Capabilities.end());
    }
    // Additions come before removals, so a name in both lists ends up removed. From groups.list
    // and policy.list, adding policy.create and removing groups.list leaves policy.create and
    // policy.list.
    if (o->hasAddCapabilities) next.insert(o->addCapabilities.begin(), o->addCapabilities.end());
    if (o->hasRemoveCapabilities)
      for (const std::string& name : o->removeCapabilities) next.erase(name);
    if (o->hasDescription) role.Description = o->description;
    // Replaces just the capabilities that have names. UnnamedCapabilities stays in the copied role
    // as it was read and goes out with it.
    role.Capabilities.assign(next.begin(), next.end());
    // Grants this client cannot name go back as they came.
    if (!role.UnnamedCapabilities.empty()) {
      impl->in->Warnf("Warning: role {} holds {} capabilities this version of zolva has no name for; they are kept "
                      "unchanged.\n",
                      gotext::Quote(clean(role.Name)), role.UnnamedCapabilities.size());
    }
    auto updated = impl->Roles()->UpdateRole(c.GetContext(), role, {});
    if (!updated.ok()) return zolverr::Proto(updated.error());
    return impl->PrintRoles({*updated});
  };
  o->interactive.AddFlags(*cmd);
  auto& f = cmd->LocalFlags();
  f.StringVar(&o->description, "description", "", "", kDescriptionHelp);
  f.StringSliceVar(&o->capabilities, "capabilities", "", {}, kCapabilitiesHelp);
  f.StringSliceVar(&o->addCapabilities, "add-capabilities", "", {},
                   "A comma separated list of capabilities to add to this role (can't be used with --capabilities).");
  f.StringSliceVar(&o->removeCapabilities, "remove-capabilities", "", {},
                   "A comma separated list of capabilities to remove from this role (can't be used with "
                   "--capabilities).");
  return cmd;
}

// Writes the names in one of three formats. Sorting the by-value copy first gives JSON its order
// and groups equal prefixes for the tree.
Status printCapabilities(Impl& out, std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  const std::string& format = out.OutputFormat;
  if (format == "json") {
    JSONValue doc = JSONValue::Object({{"capabilities", names}});
    return out.PrintJSON(doc);
  }
  if (format == "tree") {
    // Dots become slashes so that the path tree nests at each dot: repo.internal.admin is shown as
    // repo, internal, admin on three levels, whereas the table splits at the last dot into
    // repo.internal and admin.
    auto tree = pathtree::NewWithSeparator("/");
    tree->Mode = pathtree::kModeKey;
    // Iterates by copy because the name is rewritten in place.
    for (std::string name : names) {
      std::replace(name.begin(), name.end(), '.', '/');
      (void)tree->Add(name, "", "");
    }
    out.Print(tree->String());
    return OkStatus();
  }
  if (format == "table" || format.empty()) {
    auto t = table::CreateStandardTable({"Resource", "Action"}, out.Out);
    for (auto& [resource, actions] : capabilitiesByResource(names)) {
      std::sort(actions.begin(), actions.end());
      t->Append({resource, gotext::Join(actions, ", ")});
    }
    t->Render();
    return OkStatus();
  }
  return Errorf("format option {} is not implemented", gotext::Quote(format));
}

// Reports the first value that is not in the known set, together with the full list of valid ones,
// sorted because it comes from a std::set. An empty list passes. The last argument is the word the
// message uses for the kind of value.
Status checkAgainst(const std::vector<std::string>& given, const std::set<std::string>& known, const char* what) {
  for (const std::string& value : given) {
    if (known.count(value)) continue;
    return Errorf("invalid {} ({}), must be one of: {}", what, value,
                  gotext::Join(std::vector<std::string>(known.begin(), known.end()), ", "));
  }
  return OkStatus();
}

std::unique_ptr<cli::Command> capabilitiesList(const std::shared_ptr<roleImpl>& impl) {
  struct Opts {
    std::vector<std::string> actions, resources;
  };
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::List.Use({"[--actions=ACTION,...]", "[--resources=RESOURCE,...]",
                          outputFragment({"tree", "table", "json"})}),
      "List IAM role capabilities.");
  cmd->aliases = reserved::List.Aliases();
  cmd->example = R"(  # List all capabilities
  zolva iam roles capabilities list

  # List all capabilities for groups and repos
  zolva iam roles capabilities list --resources=groups,repo

  # List all capabilities that include list
  zolva iam roles capabilities list --actions=list)";
  cmd->args = argrules::NoArgs;
  cmd->pre_run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    // The same sets feed the pickers and the checks below, so a picked value passes its check.
    const ActionsAndResources& known = knownActionsAndResources();
    auto pick = [&](const std::set<std::string>& from, const char* prompt) {
      std::vector<std::string> texts(from.begin(), from.end());
      return impl->in->SelectStrings(texts, true, {ui::listselector::WithPrompt(prompt)});
    };
    // Given without a value, the flag opens the picker; left out, it leaves the list empty, which
    // run reads as no filter on actions.
    if (c.Flags().Changed("actions") && o->actions.empty()) {
      ZOLVA_ASSIGN_OR_RETURN(o->actions, pick(known.actions, "Choose actions capabilities must have."));
    }
    if (c.Flags().Changed("resources") && o->resources.empty()) {
      ZOLVA_ASSIGN_OR_RETURN(o->resources, pick(known.resources, "Choose resources capabilities must have."));
    }
    ZOLVA_RETURN_IF_ERROR(checkAgainst(o->actions, known.actions, "action"));
    return checkAgainst(o->resources, known.resources, "resource");
  };
  cmd->run = [impl, o](cli::Command&, const cli::Args&) -> Status {
    std::vector<std::string> kept;
    for (const std::string& name : capabilities::Names()) {
      // Starts true when there is no filter at all, so the plain command lists everything.
      // Otherwise a name is kept if it meets one of the filters, not both: --actions=list with
      // --resources=groups keeps groups.create as well as policy.list.
      bool keep = o->actions.empty() && o->resources.empty();
      for (const std::string& a : o->actions) keep = keep || name.ends_with(a);
      for (const std::string& r : o->resources) keep = keep || name.starts_with(r);
      if (keep) kept.push_back(name);
    }
    return printCapabilities(*impl->in, std::move(kept));
  };
  auto& f = cmd->LocalFlags();
  f.StringSliceVar(&o->actions, "actions", "", {}, "Capability actions to list.");
  f.StringSliceVar(&o->resources, "resources", "", {}, "Capability resources to list.");
  return cmd;
}

}  // namespace

// Builds the family around one shared roleImpl. The persistent hook runs PreRun, and the nested
// capabilities command depends on it too, because its callbacks use impl->in.
std::unique_ptr<cli::Command> IAMRole() {
  auto impl = std::make_shared<roleImpl>();
  auto cmd = GroupNode(reserved::Roles, "IAM role resource interactions.");
  cmd->persistent_pre_run = [impl](cli::Command& c, const cli::Args&) { return impl->PreRun(c); };
  cmd->AddCommand(create(impl));
  cmd->AddCommand(remove(impl));
  cmd->AddCommand(list(impl));
  cmd->AddCommand(update(impl));
  auto caps = GroupNode(reserved::NewUsage("capabilities", {"caps"}), "IAM role capabilities");
  caps->AddCommand(capabilitiesList(impl));
  cmd->AddCommand(std::move(caps));
  return cmd;
}

}  // namespace zolva::commands::iam

// zolva iam role-bindings: grant an identity a role in an organization or
// folder, list the grants, change one, and remove one.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "commands/families.h"
#include "commands/iam/iam.h"
#include "commands/iam/iam_group_family.h"
#include "commands/iam/iam_role.h"
#include "cmdkit/reference_shown.h"
#include "commands/options/options.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/interactive.h"
#include "frame/json_value_nlohmann.h"
#include "frame/output.h"
#include "cmdkit/group_picker.h"
#include "cmdkit/identity_picker.h"
#include "cmdkit/role_binding_picker.h"
#include "cmdkit/role_picker.h"
#include "base/sanitize.h"
#include "base/shell_word.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "platform/facade/facade.h"
#include "platform/facade/role_bindings.h"
#include "primitives/pathtree/pathtree.h"

namespace zolva::commands::iam {

namespace {

namespace facade = platform::facade;
using facade::Group;
using facade::Identity;
using facade::Role;
using facade::RoleBinding;

// Shared by create and update, so both commands describe their --identity and --role flags alike.
constexpr char kIdentityHelp[] = "The name or ID of the identity to bind.";
constexpr char kRoleHelp[] = "The name or ID of the role to bind to the identity.";

// Applied to server text at the point of printing; the records themselves keep the raw values,
// which the requests and comparisons use.
std::string clean(std::string_view text) { return style::SanitizeStripNewlines(text); }

// Cuts the last segment: a/b/c gives a/b. An ID without a slash has no parent and gives an empty
// string. OutputSingle uses this to get a binding's location from the binding's own ID.
std::string parentPath(const std::string& id) {
  size_t slash = id.rfind('/');
  return slash == std::string::npos ? "" : id.substr(0, slash);
}

// The counterpart of parentPath: a/b/c gives c, and an ID without a slash is returned whole.
std::string lastSegment(const std::string& id) {
  size_t slash = id.rfind('/');
  return slash == std::string::npos ? id : id.substr(slash + 1);
}

// The identities' names by id, or, when they cannot be listed, the note a
// binding without an e-mail address shows in place of its identity's name.
struct IdentityNames {
  std::map<std::string, std::string> byID;
  // Empty when the identities could be listed, so it also serves as the blank shown for an
  // identity that the listing did not contain.
  std::string unread;
};

// Separates two kinds of trouble: an error from LookedUp ends the command, while a failure noted
// in its result becomes the text in unread, so the bindings can still be printed. Passing null for
// opts asks without a filter.
Result<IdentityNames> listIdentityNames(const Context& ctx, Impl& in, const facade::IdentityListOptions* opts) {
  ZOLVA_ASSIGN_OR_RETURN(Looked<std::vector<Identity>> identities, LookedUp(ctx, in.Clients->ListIdentities(ctx, opts)));
  IdentityNames names;
  if (!identities.failure.empty()) names.unread = FailureNote("identity", identities.failure);
  // emplace keeps the first name if an ID should occur twice.
  for (const Identity& i : identities.value) names.byID.emplace(i.ID, i.Name);
  return names;
}

// The binding's e-mail address, else the name of its identity as listed.
std::string emailOrName(const RoleBinding& b, const IdentityNames& names) {
  // The address on the binding wins, so such bindings show properly even when the identity listing
  // failed.
  if (!b.Email.empty()) return b.Email;
  auto it = names.byID.find(b.IdentityID);
  return it == names.byID.end() ? names.unread : it->second;
}

// Draws location, binding and role as nested nodes by giving the tree longer and longer paths.
// Results of Add are dropped on purpose, since several bindings share one location node.
Status printTree(Impl& out, const std::vector<RoleBinding>& bindings, const IdentityNames& names) {
  auto tree = pathtree::New();
  // The role's key is the binding's ID plus the last segment of the role's ID, which places it
  // beneath its binding: binding org/f1/b1 with role org/r9 gives org/f1/b1/r9.
  for (const RoleBinding& b : bindings) {
    // The location's node may already hold its name from an earlier binding.
    (void)tree->Add(b.GroupID, clean(b.GroupName), "");
    (void)tree->Add(b.ID, "Identity", fmt::format("{} ({})", clean(emailOrName(b, names)), clean(b.IdentityID)));
    (void)tree->Add(b.ID + "/" + lastSegment(b.RoleID), "Role",
                    fmt::format("{}, {}{}", clean(b.RoleName), clean(b.RoleDescription),
                                b.ManagedBy == "SCIM" ? " (provisioned by SCIM)" : ""));
  }
  // With no bindings nothing at all is written, not even an empty tree.
  if (bindings.empty()) return OkStatus();
  out.Print(tree->String());
  return OkStatus();
}

// One row per binding, in the order received. Unlike printTree it renders for an empty list too.
Status printTable(Impl& out, const std::vector<RoleBinding>& bindings, const IdentityNames& names) {
  auto t = table::CreateStandardTable({"ID", "Identity", "Name/Email", "Location", "Role", "Managed By"}, out.Out);
  for (const RoleBinding& b : bindings) {
    t->Append({clean(b.ID), clean(b.IdentityID), clean(emailOrName(b, names)), clean(b.GroupName), clean(b.RoleName),
               clean(b.ManagedBy)});
  }
  t->Render();
  return OkStatus();
}

// The name of a reference the binding holds: the one this command chose,
// else looked up, shown as its id and why when it cannot be read.
template <typename T, typename Lookup>
Result<std::string> nameShown(const Context& ctx, const std::optional<T>& chosen, const std::string& id,
                              std::string_view kind, Lookup lookup) {
  // A reference picked or validated by this command already carries its name, which saves a
  // request.
  if (chosen) return chosen->Name;
  // The lookup is a callable so that it runs just when nothing was chosen. Its result is reduced
  // to a name or an error, and ReferenceShown turns that into the text for the cell.
  Result<T> found = lookup();
  return ReferenceShown(ctx, found.ok() ? Result<std::string>(found->Name) : Result<std::string>(found.error()), id,
                        kind);
}

// The family object, shared by the sub-commands.
struct roleBindingImpl {
  // Set by PreRun and used unchecked by the other members and the callbacks, so PreRun has to come
  // first.
  std::unique_ptr<Interactive> in;
  // This and the next two hold what the command's own options selected. They feed the requests,
  // and OutputSingle reads them as names it need not look up; in update an empty one means that
  // the reference stays as it is.
  std::optional<Group> parent;
  std::optional<Identity> identity;
  std::optional<Role> role;

  Status PreRun(cli::Command& cmd) {
    in = std::make_unique<Interactive>(
        NewImplWithClientsOrDie(cmd.GetContext(), cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr()));
    // An old selection left here would be sent or shown as this command's choice, and update would
    // miss that it has nothing to do.
    parent.reset();
    identity.reset();
    role.reset();
    // Dropped along with the old Interactive, so that Bindings() builds its client from the new
    // in->Clients.
    bindings_.reset();
    return OkStatus();
  }

  // Creates the client on first use. The reference stays valid until PreRun resets the pointer.
  facade::RoleBindingsClient& Bindings() {
    if (!bindings_) bindings_ = facade::FacadeRoleBindings(in->Clients);
    return *bindings_;
  }

  Status Confirm(const std::string& message) { return confirmChange(*in, message); }

  // One binding by output format; the table names its identity, location
  // and role, looking up those not chosen by this command.
  Status OutputSingle(const Context& ctx, const RoleBinding& b) {
    const std::string& format = in->OutputFormat;
    // The id and json forms return before any name is resolved, so they cost no further requests.
    if (format == "id") {
      in->Println(b.ID);
      return OkStatus();
    }
    if (format == "json") return in->PrintJSON(RecordJSON(b));
    // An unsupported format is refused ahead of the lookups below, not after them.
    if (!format.empty() && format != "table") return Errorf("format option {} is not implemented", gotext::Quote(format));
    const std::string location = parentPath(b.ID);
    // After update with just --role, the role's name comes from the selection, while identity and
    // location are looked up by the IDs in the binding.
    ZOLVA_ASSIGN_OR_RETURN(std::string identityName, nameShown(ctx, identity, b.IdentityID, "identity", [&] {
                             return in->Identity().Validate(ctx, b.IdentityID);
                           }));
    ZOLVA_ASSIGN_OR_RETURN(std::string locationName, nameShown(ctx, parent, location, "location", [&] {
                             return in->Group().Validate(ctx, location);
                           }));
    ZOLVA_ASSIGN_OR_RETURN(std::string roleName,
                           nameShown(ctx, role, b.RoleID, "role", [&] { return in->Role().Validate(ctx, b.RoleID); }));
    auto t = table::CreateStandardTable({"ID", "Identity", "Location", "Role", "Managed By"}, in->Out);
    t->Append({clean(b.ID), clean(identityName), clean(locationName), clean(roleName), clean(b.ManagedBy)});
    t->Render();
    return OkStatus();
  }

 private:
  std::shared_ptr<facade::RoleBindingsClient> bindings_;
};

// Resolves identity, role and location in pre_run, by flag or by picker, and then asks once with
// the three names before sending their IDs.
std::unique_ptr<cli::Command> create(const std::shared_ptr<roleBindingImpl>& impl) {
  struct Opts {
    options::InteractiveOptions interactive;
    options::GroupOption group{.IncludeFolders = true, .Optional = true};
    std::string identity, role;
  };
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Create.Use({"[--identity=IDENTITY]", "[--role=ROLE]", o->group.Use(),
                            outputFragment({"table", "json", "id"})}),
      "Create a role-binding");
  output::RefuseOtherFormats(*cmd, {"table", "json", "id"});
  cmd->aliases = reserved::Create.Aliases();
  cmd->example = R"(  # Bind a user-created identity as viewer to a location
  zolva iam role-bindings create --identity=guest-identity --role=viewer --parent=engineering

  # Create a new role-binding using interactive selection for identity, role, and location
  zolva iam role-bindings create)";
  cmd->args = argrules::NoArgs;
  cmd->pre_run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    o->group.Complete(c);
    const Context& ctx = c.GetContext();
    // The questions come in the order identity, role, location. A value given by flag is validated
    // in its turn, so a wrong --parent shows up after the first two are settled.
    ZOLVA_ASSIGN_OR_RETURN(impl->identity,
                           impl->in->Identity().ValidateOrSelect(ctx, "Select an identity to bind.", o->identity));
    ZOLVA_ASSIGN_OR_RETURN(impl->role, impl->in->Role().ValidateOrSelect(
                                           ctx, "Select a role to bind to the identity.", o->role));
    ZOLVA_ASSIGN_OR_RETURN(impl->parent, impl->in->Group().ValidateOrSelect(
                                             ctx, "Select the location the role-binding belongs to.", o->group.Parent));
    return OkStatus();
  };
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    // Comes before Confirm, which skips its question under --yes because of this setting.
    impl->in->SetAssumeYes(o->interactive.AssumeYes);
    ZOLVA_RETURN_IF_ERROR(impl->Confirm(fmt::format("You are about to bind identity {} to the role {} in location {}.",
                                                    gotext::Quote(clean(impl->identity->Name)),
                                                    gotext::Quote(clean(impl->role->Name)),
                                                    gotext::Quote(clean(impl->parent->Name)))));
    // The fields are filled by position: location, identity, role. Swapping two of them would bind
    // the wrong records.
    facade::CreateRoleBindingRequest req{impl->parent->ID, impl->identity->ID, impl->role->ID};
    auto created = impl->Bindings().CreateRoleBinding(c.GetContext(), req);
    if (!created.ok()) return zolverr::Proto(created.error());
    return impl->OutputSingle(c.GetContext(), *created);
  };
  o->interactive.AddFlags(*cmd);
  o->group.AddFlags(*cmd, "The name or ID of the location the role-binding belongs to.");
  auto& f = cmd->LocalFlags();
  f.StringVar(&o->identity, "identity", "", "", kIdentityHelp);
  f.StringVar(&o->role, "role", "", "", kRoleHelp);
  return cmd;
}

// Reads the bindings first and fetches identity names just for the formats that show them.
std::unique_ptr<cli::Command> list(const std::shared_ptr<roleBindingImpl>& impl) {
  struct Opts {
    options::GroupOption group{.IncludeFolders = true, .Optional = true};
    bool recursive = true;
  };
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::List.Use({o->group.Use(), "[--recursive]", outputFragment({"table", "tree", "json"})}),
      "List role-bindings.");
  output::RefuseOtherFormats(*cmd, {"table", "tree", "json"});
  cmd->aliases = reserved::List.Aliases();
  cmd->example = R"(  # List role-bindings
  zolva iam role-bindings list

  # Filter role-bindings by organization
  zolva iam role-bindings list --parent=my-org

  # List only role-bindings directly in an organization, excluding nested locations
  zolva iam role-bindings list --parent=my-org --recursive=false)";
  cmd->pre_run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    o->group.Complete(c);
    // Without a location the command lists bindings unfiltered; impl->parent stays empty, and run
    // tests for that.
    if (o->group.Parent.empty()) return OkStatus();
    ZOLVA_ASSIGN_OR_RETURN(impl->parent, impl->in->Group().Validate(c.GetContext(), o->group.Parent));
    return OkStatus();
  };
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    facade::RoleBindingListOptions opts;
    facade::IdentityListOptions identityOpts;
    if (impl->parent) {
      // The filter is created first because the next statement writes through a reference into it:
      // DescendantsOf for the whole subtree, ChildrenOf with --recursive=false. The identity
      // listing then gets a copy of the same filter.
      opts.UIDP = facade::UIDPFilter{};
      (o->recursive ? opts.UIDP->DescendantsOf : opts.UIDP->ChildrenOf) = impl->parent->ID;
      identityOpts.UIDP = opts.UIDP;
    }
    auto bindings = impl->Bindings().ListRoleBindings(ctx, &opts);
    if (!bindings.ok()) return zolverr::Proto(bindings.error());
    const std::string& format = impl->in->OutputFormat;
    // The JSON form names no identity, so it needs no identity listing.
    if (format == "json") {
      JSONValue doc = JSONValue::Object({{"items", RecordsJSON(*bindings)}});
      return impl->in->PrintJSON(doc);
    }
    // Checked before the identity listing, so a wrong format does not cost that request.
    if (!format.empty() && format != "table" && format != "tree")
      return Errorf("format option {} is not implemented", gotext::Quote(format));
    // The null pointer stands for no filter, matching the unfiltered binding list when no location
    // was given.
    ZOLVA_ASSIGN_OR_RETURN(IdentityNames names,
                           listIdentityNames(ctx, *impl->in, impl->parent ? &identityOpts : nullptr));
    // An empty format falls through to the tree, which is the default here, while OutputSingle
    // treats an empty format as the table.
    if (format == "table") return printTable(*impl->in, *bindings, names);
    return printTree(*impl->in, *bindings, names);
  };
  o->group.AddFlags(*cmd, "List role-bindings from this location.");
  cmd->LocalFlags().BoolVar(&o->recursive, "recursive", "", true,
                            "List role-bindings from the parent location and all nested locations. Set to false to "
                            "list only the parent location.");
  return cmd;
}

// An error that carries no RPC status answers false.
bool isFailedPrecondition(const Error& err) {
  std::optional<RpcStatus> status = FindRpcStatus(err);
  return status && status->code == rpccode::kFailedPrecondition;
}

// Looks the binding up, asks, deletes, and on one kind of refusal adds advice before returning the
// server's error.
std::unique_ptr<cli::Command> remove(const std::shared_ptr<roleBindingImpl>& impl) {
  auto o = std::make_shared<options::InteractiveOptions>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Delete.Use({"ROLE_BINDING_ID", options::InteractiveOptions::Use(), outputFragment({"id"})}),
      "Delete a role-binding.");
  cmd->aliases = reserved::Delete.Aliases();
  cmd->example = R"(  # Delete a role-binding
  zolva iam role-bindings delete 4a1c0e7d9b3f5a2c8e6d0b4f7a9c1e3d5b7f9a0c/0a1b2c3d4e5f6a7b/8c9d0e1f2a3b4c5d)";
  cmd->args = argrules::ExactArgs(1);
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    const std::string& id = args[0];
    impl->in->SetAssumeYes(o->AssumeYes);
    // The lookup comes before the question, so an ID that cannot be resolved fails without asking
    // the user to confirm anything.
    auto found = impl->in->RoleBinding().Validate(ctx, id);
    if (!found.ok()) return found.error();
    ZOLVA_RETURN_IF_ERROR(impl->Confirm(fmt::format("You are about to delete role-binding {}.", gotext::Quote(id))));
    Status deleted = impl->Bindings().DeleteRoleBinding(ctx, id);
    if (!deleted.ok()) {
      // A failed precondition may mean that the binding is the last of its kind in the
      // organization. The binding is read again to fill in the advice.
      if (isFailedPrecondition(deleted.error())) {
        facade::RoleBindingListOptions byID;
        byID.ID = id;
        auto again = impl->Bindings().ListRoleBindings(ctx, &byID);
        // The advice needs exactly one binding to describe, and one that SCIM does not manage. If
        // the second read fails, the advice is left out and the command goes on to the original
        // error.
        if (again.ok() && again->size() == 1 && again->front().ManagedBy != "SCIM") {
          const RoleBinding& b = again->front();
          impl->in->Errorf("Cannot remove only {} from organization {}\n\n", b.RoleName,
                           gotext::Quote(clean(b.GroupName)));
          // The location is quoted for the shell because the printed line is meant to be copied
          // and run.
          impl->in->Printf("Add a new owner first:\n    zolva iam rolebinding create --parent={} "
                           "--role=owner --identity=IDENTITY_ID\n\n",
                           shellword::Quote(clean(b.GroupID)));
        }
      }
      // Reached with or without the advice, so the command still ends with the error of the
      // delete.
      return zolverr::Proto(deleted.error());
    }
    // With the id format the bare ID is printed through Println for scripts; otherwise a sentence
    // goes out through Infof.
    if (impl->in->OutputFormat == "id") {
      impl->in->Println(id);
    } else {
      impl->in->Infof("Role-binding {} deleted.\n", gotext::Quote(id));
    }
    return OkStatus();
  };
  o->AddFlags(*cmd);
  return cmd;
}

// Changes the role, the identity or both of an existing binding. Which ones is decided by the
// selections that pre_run stores in impl.
std::unique_ptr<cli::Command> update(const std::shared_ptr<roleBindingImpl>& impl) {
  struct Opts {
    options::InteractiveOptions interactive;
    std::string identity, role, id;
  };
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Update.Use({"BINDING_ID", "[--role=ROLE]", "[--identity=IDENTITY]",
                            outputFragment({"table", "json", "id"})}),
      "Update a role-binding.");
  output::RefuseOtherFormats(*cmd, {"table", "json", "id"});
  cmd->example = R"(  # Update the role an identity is bound to
  zolva iam role-bindings update 4a1c0e7d9b3f5a2c8e6d0b4f7a9c1e3d5b7f9a0c/0a1b2c3d4e5f6a7b --role=editor

  # Update the identity bound to a role
  zolva iam role-bindings update 4a1c0e7d9b3f5a2c8e6d0b4f7a9c1e3d5b7f9a0c/0a1b2c3d4e5f6a7b --identity=support-identity)";
  cmd->pre_run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    // The argument count is checked here, with a message that names the missing value, and before
    // args[0] is read.
    if (args.size() != 1) return NewError("exactly 1 argument expected (BINDING_ID)");
    o->id = args[0];
    const Context& ctx = c.GetContext();
    if (!o->role.empty()) {
      ZOLVA_ASSIGN_OR_RETURN(impl->role, impl->in->Role().Validate(ctx, o->role));
    }
    if (!o->identity.empty()) {
      ZOLVA_ASSIGN_OR_RETURN(impl->identity, impl->in->Identity().Validate(ctx, o->identity));
    }
    // With neither flag given there is nothing to send; Exit(0) stops the command before run
    // without reporting a failure.
    if (!impl->role && !impl->identity) {
      impl->in->Info("Nothing to update.\n");
      return zolverr::Exit(0);
    }
    return OkStatus();
  };
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    facade::RoleBindingListOptions byID;
    byID.ID = o->id;
    // Fetches the present binding by its ID, because the request below carries both references and
    // the user may have named just one.
    ZOLVA_ASSIGN_OR_RETURN(std::vector<RoleBinding> current, impl->Bindings().ListRoleBindings(ctx, &byID));
    if (current.empty()) {
      return zolverr::New(Error(), zolverr::kCodeNotFound,
                          fmt::format("role binding with id {} not found", gotext::Quote(o->id)));
    }
    // Starts from the current references and overwrites the selected ones. With just --role,
    // RoleID is the new role, IdentityID stays as read and paths holds "role_uid" alone.
    RoleBinding next;
    next.ID = o->id;
    next.RoleID = current.front().RoleID;
    next.IdentityID = current.front().IdentityID;
    std::vector<std::string> paths;
    if (impl->role) {
      next.RoleID = impl->role->ID;
      paths.push_back("role_uid");
    }
    if (impl->identity) {
      next.IdentityID = impl->identity->ID;
      paths.push_back("identity_uid");
    }
    // The paths tell the service which fields are meant to change. At least one is present, since
    // pre_run stopped the command otherwise.
    auto updated = impl->Bindings().UpdateRoleBinding(ctx, next, paths);
    if (!updated.ok()) return zolverr::Proto(updated.error());
    return impl->OutputSingle(ctx, *updated);
  };
  o->interactive.AddFlags(*cmd);
  auto& f = cmd->LocalFlags();
  f.StringVar(&o->identity, "identity", "", "", kIdentityHelp);
  f.StringVar(&o->role, "role", "", "", kRoleHelp);
  return cmd;
}

}  // namespace

// The sub-commands share one roleBindingImpl, kept alive by their callbacks. PreRun is attached as
// the persistent hook because those callbacks use impl->in without creating it.
std::unique_ptr<cli::Command> IAMRoleBinding() {
  auto impl = std::make_shared<roleBindingImpl>();
  auto cmd = GroupNode(reserved::RoleBindings, "IAM role-bindings resource interactions.");
  cmd->persistent_pre_run = [impl](cli::Command& c, const cli::Args&) { return impl->PreRun(c); };
  cmd->AddCommand(create(impl));
  cmd->AddCommand(list(impl));
  cmd->AddCommand(remove(impl));
  cmd->AddCommand(update(impl));
  return cmd;
}

}  // namespace zolva::commands::iam

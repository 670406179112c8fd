/*
 * Carries out the operations that the organization, folder and group commands share: it resolves
 * groups, calls the platform, prints the results and, where a family asks for it, offers a new
 * login. PreRun has to come first, because it builds the context from which the client and the
 * picker are made on first use. A sub-command then picks a group and calls an operation such as
 * List or Create, which turns platform errors into the program's own. Creating a root group leaves
 * a mark on the shared object, and PostRun reads it. Calls to the outside go through a replaceable
 * table of functions.
 */
#include "commands/iam/iam_group_family.h"

#include <chrono>

#include "base/abort.h"
#include "base/gotext.h"
#include "base/sanitize.h"
#include "commands/auth/auth_login.h"
#include "commands/root.h"
#include "frame/argrules.h"
#include "frame/config.h"
#include "frame/json_array_printer.h"
#include "frame/json_value_nlohmann.h"
#include "frame/output.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "primitives/auth/claims.h"
#include "primitives/auth/token.h"
#include "primitives/pathtree/pathtree.h"
#include "primitives/validation/validation.h"
#include "signin/engine/engine.h"

namespace zolva::commands::iam {

namespace facade = platform::facade;

namespace {

constexpr char kReloginNotice[] = "Changes to your account require you to login again to be reflected locally.";

// A name on one line: its line breaks read as spaces, then it is cleaned.
std::string oneLineName(std::string_view name) {
  // Works on a copy, since the view may refer to a record still in use. Replacing the breaks
  // before cleaning keeps words apart: "my\nteam" becomes "my team" and not "myteam".
  std::string spaced(name);
  for (char& c : spaced)
    if (c == '\n' || c == '\r') c = ' ';
  return style::SanitizeStripNewlines(spaced);
}

Status printTree(Impl& ctx, const std::vector<Group>& groups) {
  auto tree = pathtree::New();
  for (const Group& g : groups) {
    // A group listed twice (a parent put first and met again) keeps its first entry.
    (void)tree->Add(g.ID, oneLineName(g.Name), style::SanitizeStripNewlines(g.Description));
  }
  // An empty listing prints nothing at all, not even a blank line.
  if (groups.empty()) return OkStatus();
  ctx.Print(tree->String());
  return OkStatus();
}

// The records are taken apart as their rows are made, so a long listing is
// held once, as its rows.
Status printTable(Impl& ctx, std::vector<Group>& groups) {
  auto t = table::CreateStandardTable({"Id", "Name", "Status", "Description"}, ctx.Out);
  for (Group& g : groups) {
    // A group for which the platform gives no status is shown as "ready".
    std::string status = g.Status.empty() ? "ready" : g.Status;
    t->Append({style::SanitizeStripNewlines(g.ID), style::SanitizeStripNewlines(g.Name), status,
               style::SanitizeStripNewlines(g.Description)});
    // After this the caller's records are hollow, so the table has to be the last use of the list.
    Group taken = std::move(g);  // its texts go now that the row holds them
  }
  t->Render();
  return OkStatus();
}

}  // namespace

// ---- Dependencies.

GroupFamilyDeps DefaultDeps() {
  GroupFamilyDeps d;
  d.newImpl = [](const Context& ctx, std::istream& in, printable::Writer out, printable::Writer err) {
    return NewImplWithClientsOrDie(ctx, in, out, err);
  };
  d.groups = [](Impl& impl) -> std::shared_ptr<GroupsClient> {
    // Groups() hands out a reference and has no way to report an error, so missing clients end the
    // program here and not at a null pointer later.
    if (!impl.Clients) AbortWith(NewError("platform clients are not loaded"));
    return facade::FacadeGroups(impl.Clients);
  };
  d.picker = [](Interactive& ctx, std::shared_ptr<GroupsClient> groups) -> std::shared_ptr<LocationPicker> {
    return interactive::NewGroup(std::move(groups), *ctx.In, ctx.Err, /*showOrgsOnly=*/false);
  };
  // One login with every setting at its default; it leaves a fresh token
  // in the cache for the copy's audience.
  d.relogin = [](const Context& ctx, Impl& copy) -> Status {
    ZOLVA_ASSIGN_OR_RETURN(std::unique_ptr<signin::loginImpl> login, authlogin::NewDefaultLogin(copy));
    return authlogin::Do(ctx, *login);
  };
  // Reached through the table like the other calls, so groupImpl::Describe can be tried without
  // the lookups DescribeGroup makes.
  d.describe = DescribeGroup;
  d.isStaff = [] { return isZolvanian(); };
  return d;
}

GroupFamilyDeps& Deps() {
  // Made on the first call and shared by the whole process. The reference is writable, so a
  // replaced entry takes effect for every later call, but not for clients or pickers that already
  // exist.
  static GroupFamilyDeps deps = DefaultDeps();
  return deps;
}

// ---- The family object.

void groupImpl::SetContext(std::unique_ptr<Interactive> ctx) {
  // The client and the picker were made from the old context and the picker holds its input
  // stream, so both are dropped and made anew on next use.
  interactive_ = std::move(ctx);
  groups_.reset();
  picker_.reset();
}

GroupsClient& groupImpl::Groups() {
  // Made on first use, so a command that fails before it needs the platform creates no client. A
  // context must have been set by then.
  if (!groups_) groups_ = Deps().groups(in());
  return *groups_;
}

LocationPicker& groupImpl::Picker() {
  if (!picker_) {
    // Called for its effect: it fills groups_, which the next line hands to the picker, so both
    // share one client.
    Groups();
    picker_ = Deps().picker(in(), groups_);
    // Passes on a choice made before the picker existed; SetShowOrgsOnly could then do no more
    // than remember it.
    picker_->SetShowOrgsOnly(orgsOnly_);
  }
  return *picker_;
}

void groupImpl::SetShowOrgsOnly(bool orgsOnly) {
  // Remembered as well as applied, so the order of this call and the first use of the picker does
  // not matter.
  orgsOnly_ = orgsOnly;
  if (picker_) picker_->SetShowOrgsOnly(orgsOnly);
}

Status groupImpl::List(const Context& ctx, const Group* parent, bool rootOnly, bool recursive) {
  // A given parent takes precedence over rootOnly. With neither, the filter stays unset and the
  // listing is not narrowed.
  facade::GroupListOptions opts;
  if (parent && recursive) {
    opts.UIDP = facade::UIDPFilter{.DescendantsOf = parent->ID};
  } else if (parent) {
    opts.UIDP = facade::UIDPFilter{.ChildrenOf = parent->ID};
  } else if (rootOnly) {
    opts.UIDP = facade::UIDPFilter{.InRoot = true};
  }
  auto listed = Groups().ListGroups(ctx, &opts);
  if (!listed.ok()) return zolverr::Proto(listed.error());
  std::vector<Group> groups;
  if (parent && !recursive) {
    groups.reserve(listed->size() + 1);
    // The platform's children do not include the parent, so it is put in front: a parent with
    // three children gives four entries, the parent first.
    groups.push_back(*parent);
    groups.insert(groups.end(), std::make_move_iterator(listed->begin()), std::make_move_iterator(listed->end()));
  } else {
    groups = std::move(*listed);
  }
  return printGroups(&groups);
}

Status groupImpl::printGroups(std::vector<Group>* groups) {
  // A null list is treated as an empty one, so each format below can work on a reference.
  std::vector<Group> none;
  std::vector<Group>& list = groups ? *groups : none;
  Impl& ctx = in();
  const std::string& format = ctx.OutputFormat;
  // One bare ID per line, without heading or decoration, which suits scripts.
  if (format == "id") {
    for (const Group& g : list) ctx.Println(g.ID);
    return OkStatus();
  }
  if (format == "json") {
    // As the facade's GroupsJSON: null for none. A record at a time, so a
    // long listing is not held again as one value.
    JSONArrayPrinter printer(ctx, R"({"items":[)", "]}", R"({"items":null})");
    for (const Group& g : list) ZOLVA_RETURN_IF_ERROR(printer.Add(RecordJSON(g)));
    return printer.Close();
  }
  if (format == "tree" || format.empty()) return printTree(ctx, list);
  // This takes the records apart, which is why the list is passed in writable; callers must not
  // use it afterwards.
  if (format == "table") return printTable(ctx, list);
  return Errorf("format option {} is not implemented", gotext::Quote(format));
}

Status groupImpl::checkKind(const std::string& kind) {
  auto parsed = facade::ParseOrgKind(kind);
  if (parsed.ok()) return OkStatus();
  // A word this program never writes is the user's mistake, not the server's.
  if (command_) return wrongKind(*command_, parsed.error().Message());
  return zolverr::New({}, zolverr::kCodeInvalidArgument, parsed.error().Message());
}

Status groupImpl::Create(const Context& ctx, const std::string& parent, const std::string& name,
                         const std::string& description, bool verified, const std::string& kind) {
  // Checked before the request, so a mistyped kind creates nothing.
  ZOLVA_RETURN_IF_ERROR(checkKind(kind));
  facade::CreateGroupRequest req{parent, name, description, verified, kind};
  auto created = Groups().CreateGroup(ctx, req);
  if (!created.ok()) return zolverr::Proto(created.error());
  // A new root group is not yet covered by the cached token, so the user has to log in again to
  // work with it. The mark is set after success, so a failed creation asks for no login.
  if (parent.empty()) dirtyToken = true;
  std::vector<Group> one{*created};
  return printGroups(&one);
}

Status groupImpl::Update(const Context& ctx, Group group, const std::optional<std::string>& name,
                         const std::optional<std::string>& description, std::optional<bool> verified,
                         const std::optional<std::string>& kind) {
  // Names the fields the caller really gave. The group is a copy, changed field by field, so the
  // caller's record stays as it was.
  std::vector<std::string> mask;
  if (name) {
    // A name may be left out but not emptied, unlike the description, for which an empty text is a
    // valid new value.
    if (name->empty()) return zolverr::New({}, zolverr::kCodeGroupWithoutName, "location name must be non-empty");
    group.Name = gotext::ToLower(*name);
    // A rename obeys the same rule as a creation.
    ZOLVA_RETURN_IF_ERROR(validation::ValidateName(group.Name));
    mask.push_back("name");
  }
  if (description) {
    group.Description = *description;
    mask.push_back("description");
  }
  if (verified) {
    group.Verified = *verified;
    mask.push_back("verified");
  }
  if (kind) {
    group.Kind = *kind;
    mask.push_back("kind");
  }
  // The whole record is written back, so its kind must be writable whatever the mask names.
  ZOLVA_RETURN_IF_ERROR(checkKind(group.Kind));
  auto updated = Groups().UpdateGroup(ctx, group, mask);
  if (!updated.ok()) return zolverr::Proto(updated.error());
  in().Infof("ID: {}\nName: {}\nDescription: {}\n", updated->ID, style::SanitizeStripNewlines(updated->Name),
             style::SanitizeStripNewlines(updated->Description));
  return OkStatus();
}

Status groupImpl::Delete(const Context& ctx, const Group& group) {
  auto deleted = Groups().DeleteGroup(ctx, group.ID);
  if (!deleted.ok()) return zolverr::Proto(deleted.error());
  // Falls back to the ID so that the message still names something when the record has no name.
  in().Infof("Location {} deleted.\n", gotext::Quote(group.Name.empty() ? group.ID : group.Name));
  return OkStatus();
}

Status groupImpl::Describe(const Context& ctx, const Group& group) {
  return Deps().describe(ctx, in(), Groups(), group);
}

Status groupImpl::PreRun(cli::Command& cmd) {
  // The streams come from the command, so output follows wherever the command has been redirected.
  Impl impl = Deps().newImpl(cmd.GetContext(), cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr());
  SetContext(std::make_unique<Interactive>(impl));
  command_ = &cmd;
  // The object is shared by the family's commands, so a limit set by an earlier one must not carry
  // over. The picker was dropped just above and will be made with this value.
  orgsOnly_ = false;
  return OkStatus();
}

Status groupImpl::PostRun(cli::Command& cmd) {
  if (!dirtyToken) return OkStatus();
  Interactive& ctx = in();
  // Prints the same notice the prompt would show, but asks nothing. The mark stays set, since the
  // token has not been renewed.
  if (skipRefresh) {
    ctx.Infof("\n{}\n", style::Trusted(kReloginNotice));
    return OkStatus();
  }
  ctx.Info("\n");
  auto yes = ctx.ConfirmationPrompt(kReloginNotice, "yes", 3);
  if (!yes.ok()) return yes.error();
  if (!*yes) return OkStatus();
  // The login works on a copy, so the output format set for it does not leak into the command's
  // own context.
  Impl copy = ctx;
  copy.OutputFormat = "none";
  ZOLVA_RETURN_IF_ERROR(Deps().relogin(cmd.GetContext(), copy));
  // Cleared after a successful login alone; a refusal or an error returns earlier and leaves the
  // mark set.
  dirtyToken = false;
  return OkStatus();
}

void InstallFamilyHooks(cli::Command& family, const std::shared_ptr<groupImpl>& impl, bool relogin) {
  // The hooks hold the object by shared pointer, so it lives as long as the family's command does.
  family.persistent_pre_run = [impl](cli::Command& cmd, const cli::Args&) { return impl->PreRun(cmd); };
  if (relogin) {
    family.persistent_post_run = [impl](cli::Command& cmd, const cli::Args&) { return impl->PostRun(cmd); };
  }
}

// ---- The staff test.

bool isStaffToken(std::string_view token) {
  // All the tests have to pass, and a claim that cannot be read counts as a failed one. A subject
  // containing a slash is turned down before the address is looked at.
  auto subject = auth::ExtractIssuerAndSubject(token);
  if (!subject.ok() || subject->second.find('/') != std::string::npos) return false;
  auto email = auth::ExtractEmail(token);
  // The second part tells whether the address is verified; an unverified one proves nothing about
  // the domain.
  if (!email.ok() || !email->second) return false;
  // The last @ starts the domain: of "a@b@c" just "c" is compared. Letter case is ignored on both
  // sides.
  size_t at = email->first.rfind('@');
  if (at == std::string::npos) return false;
  if (gotext::ToLower(email->first.substr(at + 1)) != gotext::ToLower(kStaffEmailDomain)) return false;
  auto actor = auth::ExtractActor(token);
  return actor.ok() && actor->Issuer == kStaffTokenIssuer;
}

bool isZolvanian() {
  // Each missing piece, be it configuration, audience or token, simply means "not staff", so the
  // caller needs no error handling.
  if (!config::Initialized()) return false;
  std::string audience = config::Values().Platform.Audience;
  if (audience.empty()) return false;
  // The claims are read directly: this runs before every command, and a
  // damaged token is reported by the commands that use it, not here.
  auto tok = token::Load(token::kOIDCToken, audience);
  if (!tok.ok()) return false;
  auto expiry = auth::ExtractExpiry(*tok);
  // An expired token does not count, even if its claims would pass the staff test.
  return expiry.ok() && *expiry > std::chrono::system_clock::now() && isStaffToken(*tok);
}

void hideKindForNonZolvanians(cli::Command& cmd, const std::shared_ptr<groupImpl>& owner) {
  // The initialisers outlive a tree that tests build and drop: the command
  // is only touched while the family object that owns it is alive.
  std::weak_ptr<groupImpl> alive = owner;
  cli::Command* target = &cmd;
  cli::OnInitialize([alive, target] {
    if (alive.expired()) return;
    cli::Flag* kind = target->LocalFlags().Lookup("kind");
    if (!kind) return;
    // Hidden first and shown again at the end if the staff test passes, so an early return leaves
    // the flag out of the help. Hiding does not disable it: a given --kind is still parsed.
    kind->hidden = true;
    // A configuration that cannot be read is reported (or let through, for
    // the repair commands) by the program's own initialiser; the flag then
    // simply stays hidden.
    if (!configInit(target->ErrOrStderr()).ok()) return;
    // The configuration has to be loaded by now, because the staff test reads the audience from it
    // and answers false without it.
    kind->hidden = !Deps().isStaff();
  });
}

// ---- Shared sub-command pieces.

void UpdateGroupFlags::AddFlags(cli::Command& cmd, const std::string& noun, const std::shared_ptr<groupImpl>& owner) {
  auto& f = cmd.LocalFlags();
  f.StringVar(&name, "name", "n", "", "The updated name for the " + noun + ".");
  f.StringVar(&description, "description", "d", "", "The updated description for the " + noun + ".");
  f.BoolVar(&verified, "verified", "", false, "Toggle verification of " + noun);
  f.StringVar(&kind, "kind", "", "",
              "The updated organization kind (Zolvanians only). One of: starter, customer, dev, infra.");
  hideKindForNonZolvanians(cmd, owner);
}

Status UpdateGroupFlags::Update(const Context& ctx, cli::Command& cmd, groupImpl& impl, const Group& group) const {
  // Emptiness or false cannot stand for "not given": --verified=false is a real request to remove
  // the mark. So each value is sent just when its flag was set on the command line.
  auto given = [&cmd](const char* flag) { return cmd.Flags().Changed(flag); };
  return impl.Update(ctx, group, given("name") ? std::optional(name) : std::nullopt,
                     given("description") ? std::optional(description) : std::nullopt,
                     given("verified") ? std::optional(verified) : std::nullopt,
                     given("kind") ? std::optional(kind) : std::nullopt);
}

std::string outputFragment(const std::vector<std::string>& formats) { return output::OutputOptions::Use(formats); }

Error wrongKind(cli::Command& cmd, std::string message) { return argrules::InvalidArgument(std::move(message), cmd); }

// An error that carries exit status 0: it stops the command like any other, yet the program does
// not end as if it had failed.
Error declined() { return zolverr::Exit(0); }

}  // namespace zolva::commands::iam

namespace zolva::commands::iam {

Error formatNotImplemented(std::string_view format) {
  return Errorf("format option {} is not implemented", gotext::Quote(format));
}

Status requireFormat(std::string_view format, std::initializer_list<std::string_view> accepted) {
  // No format given means the command's default, which needs no entry in the accepted list.
  // Otherwise the match is exact, so "JSON" does not pass for "json".
  if (format.empty()) return OkStatus();
  for (std::string_view ok : accepted)
    if (ok == format) return OkStatus();
  return formatNotImplemented(format);
}

}  // namespace zolva::commands::iam

// zolva iam invites: create, list and delete the invite codes that register
// identities in a location with a role, printed with a sign-in link of the
// web console.
#include <algorithm>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/duration.h"
#include "base/gotext.h"
#include "commands/families.h"
#include "commands/iam/iam_group_family.h"
#include "commands/iam/iam_role.h"
#include "commands/options/options.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "cmdkit/group_picker.h"
#include "cmdkit/role_picker.h"
#include "frame/json_value.h"
#include "base/sanitize.h"
#include "frame/output.h"
#include "frame/style.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "platform/facade/facade.h"
#include "platform/facade/group_invites.h"

namespace zolva::commands::iam {

namespace {

namespace facade = platform::facade;
using facade::GroupInvite;
using facade::InviteRole;
using facade::StoredGroupInvite;

const std::initializer_list<std::string_view> kInviteFormats = {"id", "json", "table"};

// RFC 3339 in UTC with a trimmed fraction; the zero time for none.
std::string timeText(const Time& t) {
  if (!t.set) return "0001-01-01T00:00:00Z";
  return FormatRFC3339Nano(TimeFromUnix(t.sec, t.nsec));
}

std::string clean(std::string_view text) { return style::SanitizeStripNewlines(text); }

// The role's JSON form; a role without a description has no member for it.
JSONValue roleJSON(const std::optional<InviteRole>& role) {
  if (!role) return nullptr;
  JSONValue j = JSONValue::Object({{"capabilities", role->Capabilities}});
  if (!role->Description.empty()) j["description"] = role->Description;
  j["id"] = role->ID;
  j["name"] = role->Name;
  return j;
}

std::string inviteRoleSummary(const std::optional<InviteRole>& role) {
  if (!role) return "[deleted]";
  return fmt::format("[{}] {} ({})", clean(role->Name), clean(role->Description), gotext::Join(role->Capabilities, ", "));
}

class inviteImpl {
 public:
  Interactive& in() { return *interactive_; }
  Status PreRun(cli::Command& cmd) {
    Impl impl = NewImplWithClientsOrDie(cmd.GetContext(), cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr());
    interactive_ = std::make_unique<Interactive>(impl);
    invites_.reset();
    return OkStatus();
  }
  facade::GroupInvitesClient& Invites() {
    if (!invites_) invites_ = facade::FacadeGroupInvites(in().Clients);
    return *invites_;
  }

  // The role's UIDP from --role or a pick.
  Status chooseRole(const Context& ctx, const std::string& typed) {
    auto picked = in().Role().ValidateOrSelect(ctx, "Which role should the invite provide?", typed);
    if (!picked.ok()) return picked.error();
    if (picked->ID.empty()) return NewError("ROLE_ID is required for creating invites");
    role = picked->ID;
    return OkStatus();
  }

  Status Create(const Context& ctx) {
    auto made = Invites().CreateGroupInvite(ctx, {location.ID, role, ttl, email, singleUse});
    if (!made.ok()) return zolverr::Proto(made.error());
    return result(*made);
  }

  Status CreateWithGroup(const Context& ctx, const std::string& organization) {
    auto made = facade::CreateGroupInviteWithGroup(ctx, in().Clients->V1(), {organization, role, ttl, email, singleUse});
    if (!made.ok()) return zolverr::Proto(made.error());
    return result(*made);
  }

  Status result(const GroupInvite& invite) {
    Impl& out = in();
    const std::string& format = out.OutputFormat;
    if (format.empty()) {
      std::string console = out.Console;
      while (!console.empty() && console.back() == '/') console.pop_back();
      // The code is inserted unescaped; only what a terminal would act on is dropped.
      std::string code = clean(invite.Code);
      out.Printf("Invite code:\n{}\n\nInvite link:\n{}/auth/login?invite={}\n", code, console, code);
      return OkStatus();
    }
    if (format == "id") {
      out.Println(invite.ID);
      return OkStatus();
    }
    if (format == "json") {
      JSONValue j = JSONValue::Object({{"code", invite.Code},
                                       {"expiration", timeText(invite.Expiration)},
                                       {"id", invite.ID},
                                       {"keyId", invite.KeyID},
                                       {"role", roleJSON(invite.Role)}});
      return out.PrintJSON(j);
    }
    if (format == "table") {
      auto t = table::CreateStandardTable({"Id", "Expiration", "KeyId", "Role"}, out.Out);
      t->Append({clean(invite.ID), timeText(invite.Expiration), clean(invite.KeyID), inviteRoleSummary(invite.Role)});
      t->Render();
      return OkStatus();
    }
    return formatNotImplemented(format);
  }

  Group location;
  std::string role;
  std::chrono::nanoseconds ttl{0};
  std::string email;
  bool singleUse = false;

 private:
  std::unique_ptr<Interactive> interactive_;
  std::shared_ptr<facade::GroupInvitesClient> invites_;
};

struct CreateInviteOptions {
  Duration TTL = std::chrono::hours(168);
  std::string Role, Email;
  bool SingleUse = false;

  void AddFlags(cli::Command& cmd) {
    auto& f = cmd.LocalFlags();
    f.DurationVar(&TTL, "ttl", "", std::chrono::hours(168), "Duration the invite code will be valid.");
    f.StringVar(&Role, "role", "", "", "Role is used to role-bind the invited to the associated location.");
    f.StringVar(&Email, "email", "", "", "The email address that is allowed to accept this invite code.");
    f.BoolVar(&SingleUse, "single-use", "", false, "The invite can only be used once before it is invalidated.");
  }
};

std::unique_ptr<cli::Command> create(const std::shared_ptr<inviteImpl>& impl) {
  auto o = std::make_shared<CreateInviteOptions>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Create.Use({"[ORGANIZATION_NAME | ORGANIZATION_ID | FOLDER_NAME | FOLDER_ID]",
                            "[--role=ROLE_ID|ROLE_NAME] [--ttl=TTL_DURATION] [--email=EMAIL] [--single-use]",
                            outputFragment({"id", "json", "table"})}),
      "Generate an invite code to identities with Zolvane.");
  cmd->aliases = reserved::Create.Aliases();
  cmd->disable_flags_in_use_line = true;
  cmd->example = R"(# Create an invite that will be valid for 5 days:
zolva iam invite create my-org-name --role=viewer --ttl=5d

# Create an invite code that only one named person can accept:
zolva iam invite create my-org-name --email=ada@example.com

# Create an invite code that can only be used once.
zolva iam invite create my-org-name --single-use)";
  cmd->args = argrules::MaximumNArgs(1);
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    Interactive& in = impl->in();
    // An invite nobody saw is a live credential: refuse what cannot be printed first.
    ZOLVA_RETURN_IF_ERROR(requireFormat(in.OutputFormat, kInviteFormats));
    auto picked = in.Group().ValidateOrSelect(c.GetContext(), "Create an invite for which location?",
                                              args.empty() ? "" : args[0]);
    if (!picked.ok()) return picked.error();
    impl->location = *picked;
    if (in.OutputFormat.empty()) {
      std::string description = clean(picked->Description);
      in.Infof("\nWill create invite for location [{}] {}{}.\n", picked->ID, clean(picked->Name),
               description.empty() ? "" : ", " + description);
    }
    ZOLVA_RETURN_IF_ERROR(impl->chooseRole(c.GetContext(), o->Role));
    impl->ttl = o->TTL;
    impl->email = o->Email;
    impl->singleUse = o->SingleUse;
    return impl->Create(c.GetContext());
  };
  o->AddFlags(*cmd);
  return cmd;
}

std::unique_ptr<cli::Command> createWithGroup(const std::shared_ptr<inviteImpl>& impl) {
  auto o = std::make_shared<CreateInviteOptions>();
  auto cmd = std::make_unique<cli::Command>("create-with-group ORGANIZATION_NAME [--role ROLE_ID] [--ttl TTL_DURATION]",
                                            "This is a command for Zolvane internal use, it will not be supported.");
  cmd->hidden = true;
  cmd->disable_flags_in_use_line = true;
  cmd->example = "zolva iam invite create-with-group ORGANIZATION_NAME --email=ada@example.com";
  cmd->args = argrules::ExactArgs(1);
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    Interactive& in = impl->in();
    ZOLVA_RETURN_IF_ERROR(requireFormat(in.OutputFormat, kInviteFormats));
    // The organization does not exist yet: only its name can be announced.
    if (in.OutputFormat.empty()) in.Infof("\nWill create invite for new organization {}.\n", gotext::Quote(args[0]));
    ZOLVA_RETURN_IF_ERROR(impl->chooseRole(c.GetContext(), o->Role));
    impl->ttl = o->TTL;
    impl->email = o->Email;
    return impl->CreateWithGroup(c.GetContext(), args[0]);
  };
  o->AddFlags(*cmd);
  return cmd;
}

void printInviteTable(Impl& out, const std::vector<StoredGroupInvite>& invites) {
  auto t = table::CreateStandardTable({"Id", "Expiration", "KeyId", "Role"}, out.Out);
  auto now = Now().UTC();
  for (const StoredGroupInvite& i : invites) {
    const std::string text = timeText(i.Expiration);
    auto at = i.Expiration.UTC();
    table::Cell when = text;
    if (at <= now) when = style::Fail(text, {style::Bold()});
    else if (at - now < std::chrono::hours(24)) when = style::Warn(text, {style::Bold()});
    t->Append({clean(i.ID), when, clean(i.KeyID), inviteRoleSummary(i.Role)});
  }
  t->Render();
}

std::unique_ptr<cli::Command> list(const std::shared_ptr<inviteImpl>& impl) {
  auto parent = std::make_shared<options::GroupOption>(options::GroupOption{.IncludeFolders = true, .Optional = true});
  auto cmd = std::make_unique<cli::Command>(
      reserved::List.Use({parent->Use(), outputFragment({"id", "json", "table"})}),
      "List organization and folder invites.");
  output::RefuseOtherFormats(*cmd, {"id", "json", "table"});
  cmd->aliases = reserved::List.Aliases();
  cmd->disable_flags_in_use_line = true;
  cmd->example = R"(  # List all accessible invites
  zolva iam invites list

  # Filter invites by location
  zolva iam invites list --parent=my-org)";
  cmd->args = argrules::NoArgs;
  cmd->run = [impl, parent](cli::Command& c, const cli::Args&) -> Status {
    Interactive& in = impl->in();
    parent->Complete(c);
    facade::GroupInviteListOptions opts;
    if (!parent->Parent.empty()) {
      auto found = in.Group().Validate(c.GetContext(), parent->Parent);
      if (!found.ok()) return found.error();
      impl->location = *found;
      opts.Group = found->ID;
    }
    auto invites = impl->Invites().ListGroupInvites(c.GetContext(), &opts);
    if (!invites.ok()) return zolverr::Proto(invites.error());
    const std::string& format = in.OutputFormat;
    if (format == "id") {
      for (const auto& i : *invites) in.Println(i.ID);
      return OkStatus();
    }
    if (format == "json") {
      JSONValue doc = nullptr;
      for (const auto& i : *invites) {
        doc.push_back(JSONValue::Object({{"email", i.Email},
                                         {"expiration", timeText(i.Expiration)},
                                         {"id", i.ID},
                                         {"keyId", i.KeyID},
                                         {"role", roleJSON(i.Role)}}));
      }
      return in.PrintJSON(doc);
    }
    if (!format.empty() && format != "table") return formatNotImplemented(format);
    printInviteTable(in, *invites);
    return OkStatus();
  };
  parent->AddFlags(*cmd, "List invites from this location.");
  return cmd;
}

std::unique_ptr<cli::Command> remove(const std::shared_ptr<inviteImpl>& impl) {
  struct RemoveInviteOptions {
    options::InteractiveOptions interactive;
    bool Expired = false;
    std::vector<std::string> Codes;
  };
  auto o = std::make_shared<RemoveInviteOptions>();
  auto cmd = std::make_unique<cli::Command>(reserved::Delete.Use({"{INVITE_ID... | --expired} [--yes]"}),
                                            "Delete invite codes");
  cmd->aliases = reserved::Delete.Aliases();
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    if (args.empty() && !o->Expired) return NewError("either --expired or one invite code has to be specified");
    if (!args.empty() && o->Expired) return NewError("--expired and invite codes cannot be specified at the same time");
    Interactive& in = impl->in();
    in.SetAssumeYes(o->interactive.AssumeYes);
    std::string message;
    if (o->Expired) {
      auto invites = impl->Invites().ListGroupInvites(c.GetContext(), nullptr);
      if (!invites.ok()) return zolverr::Proto(invites.error());
      auto now = Now().UTC();
      o->Codes.clear();
      for (const auto& i : *invites)
        if (i.Expiration.UTC() < now) o->Codes.push_back(i.ID);
      if (o->Codes.empty()) {
        if (in.OutputFormat.empty()) in.Info("No expired codes found.\n");
        return declined();
      }
      message = "Will delete the following expired invites.\n" + gotext::Join(o->Codes, "\n") + "\n";
    } else {
      o->Codes = args;
      message = "Will delete the following invites.\n" + gotext::Join(o->Codes, "\n") + "\n";
    }
    ZOLVA_RETURN_IF_ERROR(confirmChange(in, message));
    for (const std::string& code : o->Codes) {
      Status deleted = impl->Invites().DeleteGroupInvite(c.GetContext(), code);
      if (!deleted.ok())
        return zolverr::New(zolverr::Proto(deleted.error()), zolverr::kCodeInviteDeletion, "unable to delete invite codes");
    }
    return OkStatus();
  };
  o->interactive.AddFlags(*cmd);
  cmd->LocalFlags().BoolVar(&o->Expired, "expired", "", false, "When true, delete all expired invite codes.");
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> IAMInvite() {
  auto impl = std::make_shared<inviteImpl>();
  auto cmd = GroupNode(reserved::Invites, "Manage invite codes that register identities with Zolvane.");
  cmd->persistent_pre_run = [impl](cli::Command& c, const cli::Args&) { return impl->PreRun(c); };
  cmd->AddCommand(create(impl));
  cmd->AddCommand(createWithGroup(impl));
  cmd->AddCommand(list(impl));
  cmd->AddCommand(remove(impl));
  return cmd;
}

}  // namespace zolva::commands::iam

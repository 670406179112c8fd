// `develop policy describe|set`: the group's policy for its development
// sessions, as one table line or protobuf JSON.
#include "base/gotext.h"
#include "base/sanitize.h"
#include "cli/command.h"
#include "cli/flag.h"
#include "commands/develop/develop.h"
#include "commands/develop/develop_commands.h"
#include "commands/reserved/reserved.h"
#include "frame/table.h"

namespace zolva::commands::develop {
namespace {

// Shows and changes the group's policy for development sessions. The `describe` and `set` commands
// both end in printPolicy, so a change is answered with the policy in the same form as a plain
// read. For `set`, these fields receive the parsed flags, and only flags the user actually gave
// are copied into the update. The spelling helpers translate between the short words of the
// command line and the longer enum names.
struct policySetFlags {
  std::string orgGitHub;
  bool pushBeyond = true, userGitHub = true, userGoogle = false;
};

// Surrounding blanks and case do not matter: " Bound " becomes ORG_GITHUB_BOUND before the lookup.
// The enum's zero value is refused even if its name parses, because the set command reads zero as
// "not given".
Result<sv1::InstancePolicy_OrgGitHub> parseOrgGitHub(const std::string& value) {
  sv1::InstancePolicy_OrgGitHub parsed{};
  std::string name = "ORG_GITHUB_" + gotext::ToUpper(gotext::TrimSpace(value));
  if (!dv::ParseOrgGitHub(name, &parsed) || parsed == sv1::InstancePolicy_OrgGitHub{})
    return zolva::Errorf("--org-github: {} is not one of session, bound, off", gotext::Quote(value));
  return parsed;
}

// The reverse of parseOrgGitHub: ORG_GITHUB_OFF loses its eleven-character prefix and prints as
// "off". A value with no name prints as its number, so it still shows up in the table.
std::string orgGitHubSpelling(const dv::PolicyRecord& p) {
  const std::string& name = p.orgGitHubName;
  if (name.empty()) return std::to_string(static_cast<int>(p.orgGitHub));
  return gotext::ToLower(name.substr(std::string("ORG_GITHUB_").size()));
}

// Each end is cut only if it is there, independently of the other: "instances/acme/policy" gives
// "acme", while plain "acme" stays as it is.
std::string trimmed(std::string name, std::string_view prefix, std::string_view suffix) {
  if (gotext::HasPrefix(name, prefix)) name = name.substr(prefix.size());
  if (gotext::HasSuffix(name, suffix)) name = name.substr(0, name.size() - suffix.size());
  return name;
}

// The defaults named in this text (bound, push on, user GitHub allowed) are repeated in
// printPolicy and in the flag defaults of `set`; a change to one needs the others changed too.
constexpr char kPolicyLong[] =
    "The group's policy applies to every development session in it. org_github is what the organization's GitHub "
    "App may serve a session whose github source is ORG:\n"
    "  bound (the default): the session's own repository, and any other repository the owner bound (zolva develop "
    "SESSION --with github:OWNER/REPO[+push], or a checkout's other remotes, bound at create) while the group was "
    "bound, with a token minted for that repository and operation alone. This laptop's credential is never spent on "
    "another repository.\n"
    "  session: the session's own repository only; other repositories go to the attached laptop.\n"
    "  off: nothing; an ORG source on github is refused.\n\n"
    "org_github_push_beyond_session (on by default) is whether, under bound, the App may push to a repository other "
    "than the session's own when a binding grants it; off refuses every such push, leaving the session's own "
    "repository the only one the App pushes to.\n\n"
    "user_github (allowed by default) is whether sessions may act on GitHub as their owner. A session acts as its "
    "owner when the owner has connected a GitHub account (zolva develop github login) and the group allows it when "
    "the session is created: every git and gh request it makes is then served with the owner's own GitHub account, "
    "through the sandbox plane's develop GitHub App (zolva develop github status names it), not the App that runs "
    "CI, whatever its github source and bindings say. Set it to false to ban this: new sessions use the github "
    "source and bindings, and sessions already acting as their owner have their GitHub requests refused until they "
    "are replaced. The policy can only allow or ban; it never makes an owner act on GitHub as themselves, and "
    "allowing it again changes no existing session.\n\n"
    "Any session owner in the group can read the policy. Changing it takes the permission to list every owner's "
    "sessions in the group; sessions see a change at their next request.";

}  // namespace

// JSON prints the whole message as received, without the substitutions for unset values that the
// table below makes.
Status developImpl::printPolicy(const dv::PolicyRecord& p) {
  if (OutputFormat == "json") return PrintProtoJSON(dv::AsMessage(*p.message));
  auto tbl = table::CreateStandardTable(
      {"GROUP", "ORG GITHUB", "PUSH BEYOND SESSION", "USER GITHUB", "REVISION", "UPDATED", "UPDATER"}, Out);
  // Revision 0 means nobody has written a policy for the group. The first setting is then marked
  // as a default, and the update columns show a dash instead of empty values.
  bool unwritten = p.revision == 0;
  std::string org = orgGitHubSpelling(p) + (unwritten ? " (default)" : "");
  // Only a field that is present and false reads as "off"; an absent one reads as "on", which is
  // the default. Testing the value alone would show an unset field as off.
  std::string push = p.hasPushBeyondSession && !p.pushBeyondSession ? "off" : "on";
  // Three cases are kept apart: absent is "allowed (default)", present and true is "allowed",
  // present and false is "banned".
  std::string user = !p.hasUserGitHub ? "allowed (default)" : p.userGitHub ? "allowed" : "banned";
  std::string updated = unwritten ? "-" : p.updateTime;
  std::string updater = unwritten ? "-" : p.updater;
  std::vector<std::string> row = {trimmed(p.name, "instances/", "/policy"), org, push, user,
                                  std::to_string(p.revision), updated, updater};
  // Newlines are removed as well, so no value can break the single row into several lines.
  for (auto& cell : row) cell = style::SanitizeStripNewlines(cell);
  tbl->Append(std::move(row));
  tbl->Render();
  return OkStatus();
}

// Connecting comes first because the `sessions` client is used right after it; PolicySet keeps the
// same order.
Status developImpl::PolicyGet(const Context& ctx) {
  ZOLVA_RETURN_IF_ERROR(connect(ctx));
  ZOLVA_ASSIGN_OR_RETURN(dv::PolicyRecord p, sessions->Policy(ctx));
  return printPolicy(p);
}

Status developImpl::PolicySet(const Context& ctx, const dv::PolicyUpdate& update) {
  ZOLVA_RETURN_IF_ERROR(connect(ctx));
  // What gets printed is the policy returned by the update, not the requested values, so the user
  // sees the resulting state along with its new revision.
  ZOLVA_ASSIGN_OR_RETURN(dv::PolicyRecord p, sessions->UpdatePolicy(ctx, update));
  return printPolicy(p);
}

// Builds a parent command that has no run of its own, only the two subcommands. Each is moved into
// the parent once it is set up, and its local pointer is empty from then on, so any further
// setting has to go before the AddCommand call.
std::unique_ptr<cli::Command> developPolicy(std::shared_ptr<family> fam) {
  auto group = std::make_unique<cli::Command>(reserved::Policy.Use(),
                                              "Show or change the group's policy for development sessions.");
  group->aliases = reserved::Policy.Aliases();
  group->long_help = kPolicyLong;

  auto describe = std::make_unique<cli::Command>(reserved::Describe.Use({outputUse({"json", "table"})}),
                                                 "Show the group's policy for development sessions.");
  describe->aliases = reserved::Describe.Aliases();
  describe->long_help =
      "Show the group's policy for development sessions: org_github, org_github_push_beyond_session, user_github, "
      "its revision, and who last changed it. A group no one has written a policy for shows the defaults at "
      "revision 0.";
  describe->disable_flags_in_use_line = true;
  describe->args = exactArgs(0);
  describe->run = [fam](cli::Command& c, const cli::Args&) { return fam->impl->PolicyGet(c.GetContext()); };
  group->AddCommand(std::move(describe));

  // Flag parsing writes through raw pointers into this object after the function has returned. The
  // copy of the shared pointer held by the run handler keeps it alive until then; a local struct
  // would leave those pointers dangling.
  auto flags = std::make_shared<policySetFlags>();
  auto set = std::make_unique<cli::Command>(
      reserved::Set.Use({"[--org-github session|bound|off]", "[--org-github-push-beyond-session=true|false]",
                         "[--user-github=true|false]", outputUse({"json", "table"})}),
      "Change the group's policy for development sessions.");
  set->long_help =
      "Set org_github, org_github_push_beyond_session, user_github, or any of them together on the group's policy "
      "for development sessions; only what is given changes. Requires the permission to list every owner's "
      "sessions in the group. The change is logged with you as its actor, and every session in the group sees it "
      "at its next request.";
  set->disable_flags_in_use_line = true;
  set->args = exactArgs(0);
  // The default values registered here are what the help shows and what the fields hold when a
  // flag is left out. They are not sent for that reason alone, because the handler asks whether
  // each flag was given.
  auto& f = set->LocalFlags();
  f.StringVar(&flags->orgGitHub, "org-github", "", "",
              "what the organization's GitHub App may serve: bound, session, or off");
  f.BoolVar(&flags->pushBeyond, "org-github-push-beyond-session", "", true,
            "under bound, whether the organization's GitHub App may push to a repository other than the session's "
            "own that a binding grants");
  f.BoolVar(&flags->userGitHub, "user-github", "", true,
            "whether sessions may act on GitHub as their owner, through the develop GitHub App, for owners who "
            "connected a GitHub account (zolva develop github login); false bans it, true restores the default");
  // Hidden from the help text by the call below, yet still parsed, and sent like the others when
  // given.
  f.BoolVar(&flags->userGoogle, "user-google", "", false,
            "whether the group offers Google sign-in for develop (zolva develop gcp login), and the sessions it serves");
  (void)f.MarkHidden("user-google");
  set->run = [fam, flags](cli::Command& c, const cli::Args&) -> Status {
    dv::PolicyUpdate update;
    // Changed is what separates an explicit --user-github=true from no flag at all, since the
    // field is true in both cases. Copying the fields without asking would reset settings the user
    // never mentioned: setting only --org-github would also switch the push setting back on.
    if (c.Flags().Changed("org-github")) {
      // A bad word returns from the handler here, before any connection is made.
      ZOLVA_ASSIGN_OR_RETURN(update.OrgGitHub, parseOrgGitHub(flags->orgGitHub));
    }
    if (c.Flags().Changed("org-github-push-beyond-session")) update.PushBeyondSession = flags->pushBeyond;
    if (c.Flags().Changed("user-github")) update.UserGitHub = flags->userGitHub;
    if (c.Flags().Changed("user-google")) update.UserGoogle = flags->userGoogle;
    // With no flag given, the update is still as it was constructed, so the command ends with a
    // hint instead of sending a request that changes nothing.
    if (update.OrgGitHub == sv1::InstancePolicy_OrgGitHub{} && !update.PushBeyondSession &&
        !update.UserGitHub && !update.UserGoogle) {
      return NewError(
          "nothing to set: pass --org-github, --org-github-push-beyond-session, --user-github, or any of them "
          "together");
    }
    return fam->impl->PolicySet(c.GetContext(), update);
  };
  group->AddCommand(std::move(set));
  return group;
}

}  // namespace zolva::commands::develop

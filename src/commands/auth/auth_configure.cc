// `auth configure`: one member per tool (docker, npm, nuget, and bundler
// behind its switch), each writing credentials where its tool looks. What
// the library-registry members share: their flags, the pull-token or
// session choice, the entitlement warning, the libraries sign-in and the
// warning about a credential file that git tracks.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "base/gotext.h"
#include "base/subprocess.h"
#include "checkout/git_read.h"
#include "commands/auth/auth_family.h"
#include "commands/families.h"
#include "commands/root.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/config.h"
#include "frame/interactive.h"
#include "cmdkit/group_picker.h"
#include "base/sanitize.h"
#include "frame/util.h"
#include "frame/zolverr.h"
#include "libraries/ecosystem_table/libraries_enums.h"
#include "libraries/ecosystem_table/libraries_host.h"
#include "platform/facade/facade.h"
#include "platform/facade/libraries.h"
#include "primitives/auth/token.h"
#include "cmdkit/pulltoken/pulltoken.h"
#include "signin/engine/engine.h"

namespace zolva::commands::authfamily {

namespace facade = platform::facade;

// Gives three outcomes: an error when the listing fails, false when the organization shows no
// matching entitlement, true when at least one comes back. The API spells names in capitals, so
// "javascript" is looked up as "JAVASCRIPT".
Result<bool> LibraryEntitled(const Context& ctx, Impl& impl, const std::string& orgID, const std::string& ecosystem) {
  // A name the API lacks has no entitlement, without a call (an empty filter would list them all).
  const std::string name = gotext::ToUpper(ecosystem);
  int value = 0;
  if (!libraries::v1enum::ParseEcosystemName(name, &value)) return false;
  auto listed = facade::ListEntitlements(*impl.Clients, ctx, orgID, {name});
  if (!listed.ok()) return zolverr::Proto(listed.error());
  return !listed->empty();
}

// Takes the expiry from the local clock as whole Unix seconds, dropping the fraction. A lifetime
// of 24h gives the current time plus 86400.
int64_t ExpiryAfter(Duration ttl) {
  auto at = std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(ttl);
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

// Runs a complete sign-in for one audience, combining the command's flags with the user's
// settings. The outcome is only a status; a caller that wants the token reads it afterwards
// through an Impl built with the same audience, as librariesSessionToken does.
Status SignInFor(const Context& ctx, cli::Command& c, const SignInFlags& flags, const std::vector<std::string>& scope,
                 const std::string& audience) {
  Impl impl = NewImpl(ctx, c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr(), {WithAudience(audience)});
  signin::loginImpl login(impl);
  config::Config settings = config::Values();
  login.identityUID = flags.Identity;
  login.identityToken = flags.IdentityToken;
  login.identityProvider = flags.IdentityProvider;
  login.orgName = flags.OrgName;
  // Either source can turn headless mode on, and neither can turn it off for the other: with the
  // mode set to "headless" in the configuration, leaving the flag out still gives a headless
  // login.
  login.headless = flags.Headless || settings.Auth.Mode == "headless";
  login.createRefreshToken = settings.Default.UseRefreshToken;
  login.scope = scope;
  login.interactive = util::IsTTY();
  // Must run before the exchange, since it fills in the login's defaults; an error here stops the
  // sign-in before any token is exchanged.
  ZOLVA_RETURN_IF_ERROR(login.setLoginDefaults(flags.OrgName, flags.IdentityProvider, flags.SocialLogin));
  return login.ExchangeToken(ctx);
}

// Signs in first and reads the token second. Both steps use the same audience, because a token
// obtained for another one would not be the token this sign-in produced.
Result<std::string> librariesSessionToken(cli::Command& c, const ConfigureRegistryOptions& o) {
  ZOLVA_ASSIGN_OR_RETURN(std::string audience, libraries::librariesAudience());
  const Context& ctx = c.GetContext();
  ZOLVA_RETURN_IF_ERROR(SignInFor(ctx, c, o.signIn, o.Scope, audience));
  Impl impl = NewImpl(ctx, c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr(), {WithAudience(audience)});
  Result<std::string> token = impl.GetToken(ctx);
  if (!token.ok()) return Wrap(token.error(), "reading auth token");
  return *token;
}

namespace {

// Whether `git ls-files --error-unmatch` in the file's folder succeeds
// within `limit`: a missing git, no repository, an untracked file or a slow
// git all count as not tracked. Nothing it prints is wanted. The name is
// a path, never a glob or pathspec magic ("*.npmrc" is that file alone).
bool gitTracksWithin(const Context& ctx, const std::string& dir, const std::string& base,
                     std::chrono::milliseconds limit) {
  auto [bounded, cancel] = WithTimeout(ctx, limit);
  auto git = checkout::GitRead::InTree(bounded, dir, {"ls-files", "--error-unmatch", "--", ":(literal)" + base});
  if (!git.ok()) return false;
  const std::string nothing;
  std::string out, err;
  subprocess::Streams io;
  // The streams hold pointers to locals of this function, so the context, the input and both
  // buffers must outlive the Run call.
  io.ctx = &bounded;
  io.feed = &nothing;
  io.captureOut = &out;
  io.captureErr = &err;
  // Bounds the captured output at 65536 bytes, as only the exit status matters.
  io.maxOut = 64 << 10;
  io.errTail = 4096;
  io.killGrace = std::chrono::milliseconds(0);
  Result<int> status = git->Run(io);
  cancel();
  // With --error-unmatch git exits with 0 only when the path is in the index, so a run that failed
  // to start and a nonzero exit both give false.
  return status.ok() && *status == 0;
}

}  // namespace

// Asks git about the file that a path finally leads to. Symbolic links are resolved first, so a
// link in one folder to a file in another repository is checked in that other repository, under
// the target's own name.
bool gitTracks(const Context& ctx, const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  // Resolving fails for a path that does not exist, among other cases; the path is then used as
  // given. A bare ".npmrc" has no parent, so the folder becomes ".".
  if (ec) resolved = fs::path(path);
  std::string dir = resolved.has_parent_path() ? resolved.parent_path().string() : ".";
  if (dir.empty()) dir = ".";
  auto limit = std::chrono::milliseconds(5000);
  if (auto deadline = ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    // The check gets 5 s or what is left of the caller's deadline, whichever is shorter: 2 s left
    // gives 2000 ms, 10 s left gives 5000 ms, and a deadline already passed gives 0 rather than a
    // negative limit.
    limit = std::min(limit, std::max(left, std::chrono::milliseconds(0)));
  }
  return gitTracksWithin(ctx, dir, resolved.filename().string(), limit);
}

// Call this after the credential has been written, since the message says the file holds it now.
// It only warns and returns nothing, so the command's result does not depend on git.
void warnIfGitTracked(const Context& ctx, Impl& impl, const std::string& path) {
  if (!gitTracks(ctx, path)) return;
  std::string shown = style::SanitizeStripNewlines(path);
  impl.Warnf(
      "{} is tracked by git and now holds a credential in cleartext; committing it would publish the credential. "
      "Run `git rm --cached {}` and add it to .gitignore.\n",
      shown, shown);
}

namespace {

// One row of the member table.
struct configureMember {
  // The row functions fill this struct by position, so a field that is added or moved here must be
  // added or moved in npmRow, nugetRow and bundlerRow as well.
  reserved::Usage usage;
  std::string tool, shortHelp, longHelp;
  bool entitlementCheck = false;  // warn when the organization shows no entitlement to the ecosystem
  // The first is the name used for the entitlement lookup, the second the wording shown in the
  // warning; they can differ, as "dotnet" and ".NET" do.
  std::string ecosystemName, library;
  // Makes --pull-token default to on and turns an explicit --pull-token=false into an error. A row
  // that sets it may leave `session` empty.
  bool pullTokenOnly = false;
  // Called with the Interactive that pre_run built and with Parent already replaced by the
  // organization's ID.
  std::function<Status(Interactive&, const Context&, ConfigureRegistryOptions&)> pullToken;
  std::function<Status(cli::Command&, ConfigureRegistryOptions&)> session;
};

configureMember npmRow() {
  return {reserved::Npm,
          "npm",
          "Configure npm credentials for Zolvane Libraries for JavaScript",
          "Configure npm to use Zolvane Libraries for JavaScript.\n\nBy default, this command authenticates using "
          "your current Zolvane session\nand writes a project-level .npmrc file with a bearer token.\n\nWith the "
          "--pull-token flag, it creates a longer-lived pull token that can be\nused in environments that don't "
          "support OIDC (CI systems, build servers, etc.)\nand writes a project-level .npmrc with basic auth "
          "credentials.",
          true,
          "javascript",
          "JavaScript",
          false,
          npmPullToken,
          npmSessionToken};
}

// The entitlement is looked up under "dotnet", not under the tool's name; "nuget" is just the word
// typed on the command line.
configureMember nugetRow() {
  return {reserved::Nuget,
          "NuGet",
          "Configure NuGet credentials for Zolvane Libraries for .NET",
          "Configure NuGet to use Zolvane Libraries for .NET.\n\nBy default, this command authenticates using your "
          "current Zolvane session\nand writes a project-level nuget.config with that session's token.\n\nWith the "
          "--pull-token flag, it creates a longer-lived pull token that can be\nused in environments that don't "
          "support OIDC (CI systems, build servers, etc.).\n\nA nuget.config created from scratch names the Zolvane "
          "feed as its only source\nand clears inherited sources and settings for everything beneath it, so a\n"
          "restore cannot fall back to the public NuGet gallery. An existing config is\namended, keeping its own "
          "sources and settings, so the feed may not be the\nonly one and directives in the file can stop NuGet "
          "consulting it. Either way\nthe command reports whether a restore would reach the feed.\n\nThe file "
          "configures restore only: the publish endpoint is not a v3 service\nindex, so publishing needs its own "
          "config.\n\nCredentials are written in clear text, because NuGet's encrypted credential\nstore exists "
          "only on Windows; the file is readable by its owner alone where\nthe platform enforces that.",
          true,
          "dotnet",
          ".NET",
          false,
          nugetPullToken,
          nugetSessionToken};
}

// The null session handler is allowed only because the pull-token-only value is true. Setting that
// to false would let the run step call an empty std::function, which throws.
configureMember bundlerRow() {
  return {reserved::Bundler,
          "Bundler",
          "Configure Bundler credentials for Zolvane Libraries for Ruby",
          kBundlerLongHelp,
          true,
          "ruby",
          "Ruby",
          true,
          bundlerPullToken,
          nullptr};
}

void warnIfNotEntitled(const Context& ctx, Interactive& in, const facade::Group& org, const configureMember& row) {
  if (!row.entitlementCheck) return;
  Result<bool> entitled = LibraryEntitled(ctx, in, org.ID, row.ecosystemName);
  // A failed lookup is treated like a visible entitlement and stays silent: the check is advice
  // and must not stop or clutter the command.
  if (!entitled.ok() || *entitled) return;
  in.Warnf(
      "No Zolvane Libraries for {} entitlement is visible on {}. The token will still be created, but pulls are "
      "refused unless the organization is entitled — and you may simply lack permission to see it.\n",
      row.library, style::SanitizeStripNewlines(org.Name));
}

// In the format strings {0} is the full invocation and {1} the tool's name. Pull-token-only
// members show no --pull-token in their examples, because the flag is already on for them.
std::string memberExamples(const std::string& invocation, const std::string& tool, bool pullTokenOnly) {
  if (pullTokenOnly)
    return fmt::format(
        "\n# Configure {1} with a pull token for your organization.\n{0} --parent=my-org\n\n# Configure {1} with a "
        "pull token that lasts for 24 hours.\n{0} --parent=my-org --ttl=24h\n",
        invocation, tool);
  return fmt::format(
      "\n# Configure {1} using your current Zolvane session.\n{0}\n\n# Configure {1} with a long-lived pull "
      "token.\n{0} --pull-token\n\n# Configure {1} with a pull token for a specific organization.\n{0} "
      "--pull-token --parent=my-org\n\n# Configure {1} with a pull token that lasts for 24 hours.\n{0} "
      "--pull-token --ttl=24h\n",
      invocation, tool);
}

std::unique_ptr<cli::Command> authConfigureMember(const std::string& word, const std::string& invocation,
                                                  const configureMember& row) {
  // The options are shared because the flags write into them while parsing and both closures read
  // them later, long after this function has returned.
  auto o = std::make_shared<ConfigureRegistryOptions>();
  // Has to be set before AddPullTokenFlags, which takes the current value as the flag's default.
  o->PullToken = row.pullTokenOnly;
  // An empty slot at construction time: pre_run fills it once the command has its context and
  // streams, and run uses the same object. The outer shared pointer lets both closures see that
  // assignment.
  auto in = std::make_shared<std::unique_ptr<Interactive>>();
  auto cmd = std::make_unique<cli::Command>(word, row.shortHelp);
  cmd->long_help = row.longHelp;
  cmd->example = indent(memberExamples(invocation, row.tool, row.pullTokenOnly));
  cmd->args = argrules::NoArgs;
  HideOutputInHelp(*cmd);
  o->signIn.AddFlags(*cmd);
  AddPullTokenFlags(*cmd, *o, fmt::format("Whether to create a pull token for {} authentication.", row.tool));
  cmd->pre_run = [o, in, row](cli::Command& c, const cli::Args&) -> Status {
    // Since the default is true for such a member, only an explicit --pull-token=false gets here.
    if (row.pullTokenOnly && !o->PullToken)
      return Errorf("{} requires a pull token; omit --pull-token=false", row.tool);
    const Context& ctx = c.GetContext();
    // The session path needs no organization and no platform clients, so it leaves before the
    // lifetime check, the selection and the entitlement warning.
    if (!o->PullToken) {
      *in = std::make_unique<Interactive>(NewImpl(ctx, c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
      return OkStatus();
    }
    // A bad lifetime is refused before the clients are built and before the user is asked to
    // choose an organization.
    ZOLVA_RETURN_IF_ERROR(pulltoken::CheckTTL(o->TTL));
    *in = std::make_unique<Interactive>(NewImplWithClientsOrDie(ctx, c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    (*in)->Group().SetShowOrgsOnly(true);
    ZOLVA_ASSIGN_OR_RETURN(facade::Group org, (*in)->Group().ValidateOrSelect(
                                                  ctx, "With which organization is the pull token associated?", o->Parent));
    // What the user typed or picked becomes an ID here, so the pull-token handler does not have to
    // resolve it again.
    o->Parent = org.ID;
    warnIfNotEntitled(ctx, **in, org, row);
    return OkStatus();
  };
  // Relies on pre_run having succeeded: it filled the Interactive that is dereferenced here and
  // turned away the one combination without a session handler.
  cmd->run = [o, in, row](cli::Command& c, const cli::Args&) -> Status {
    if (o->PullToken) return row.pullToken(**in, c.GetContext(), *o);
    return row.session(c, *o);
  };
  return cmd;
}

}  // namespace

// The output flag belongs to the root and is shared by the whole command tree, so it is hidden
// only while this command's help is printed.
void HideOutputInHelp(cli::Command& cmd) {
  cmd.SetHelpFunc([](cli::Command& c, const cli::Args& args) {
    cli::Command* root = c.Root();
    cli::Flag* output = root ? root->PersistentFlags().Lookup("output") : nullptr;
    // Remembers the earlier state so that a flag already hidden elsewhere stays hidden afterwards.
    bool wasHidden = output && output->hidden;
    if (output) output->hidden = true;
    cli::Command* parent = c.Parent();
    // Uses the parent's help function because the command's own is this lambda, and calling that
    // would recurse without end.
    cli::HelpFunc help = parent ? parent->GetHelpFunc()
                                : [](cli::Command& cmd, const cli::Args&) { cmd.OutOrStdout() << cmd.HelpString(); };
    help(c, args);
    if (output) output->hidden = wasHidden;
  });
}

// The flags keep pointers to the fields of `o`, so the options must live as long as the command
// does.
void AddPullTokenFlags(cli::Command& cmd, ConfigureRegistryOptions& o, const std::string& pullTokenHelp) {
  auto& f = cmd.LocalFlags();
  f.BoolVar(&o.PullToken, "pull-token", "", o.PullToken, pullTokenHelp);
  f.StringVar(&o.Name, "name", "", "pull-token", "Optional name for the pull token.");
  f.DurationVar(&o.TTL, "ttl", "", pulltoken::PullTokenOptions{}.TTL, kPullTokenTTLHelp);
  f.StringVar(&o.Parent, "parent", "", "",
              "The IAM organization or folder with which the pull-token identity is associated.");
  f.StringSliceVar(&o.Scope, "scope", "", {}, "Request a token with scope reduced to the given groups.");
  (void)f.MarkHidden("scope");
}

// Builds the same member as `configure npm` from the same row; only the command word and the
// invocation shown in the examples differ, so a change to npmRow reaches both.
std::unique_ptr<cli::Command> AuthConfigureNpm() {
  return authConfigureMember("configure-npm", "zolva auth configure-npm", npmRow());
}

std::unique_ptr<cli::Command> AuthConfigure(bool experimentalRuby) {
  auto cmd = GroupNode(reserved::Configure, "Configure a local tool to authenticate to Zolvane.");
  cmd->long_help =
      "Configure a local tool to authenticate to Zolvane.\n\nEach subcommand writes credentials where its tool "
      "looks for them, using\nyour current Zolvane session where supported. With --pull-token it writes\na "
      "longer-lived credential for environments that cannot run an interactive\nlogin (CI systems, build servers, "
      "etc.). Bundler always uses a pull token.";
  cmd->AddCommand(authConfigureDocker(reserved::Docker.String(), "zolva auth configure docker"));
  cmd->AddCommand(authConfigureMember(reserved::Npm.String(), "zolva auth configure npm", npmRow()));
  cmd->AddCommand(authConfigureMember(reserved::Nuget.String(), "zolva auth configure nuget", nugetRow()));
  // Without the switch the bundler member is not added at all, rather than added and hidden.
  if (experimentalRuby)
    cmd->AddCommand(authConfigureMember(reserved::Bundler.String(), "zolva auth configure bundler", bundlerRow()));
  return cmd;
}

}  // namespace zolva::commands::authfamily

/*
 * Signs the user in and, when asked, keeps the cached tokens fresh. preRun turns flags,
 * environment and configuration into one loginImpl record and checks it; run passes the record to
 * Do, which may register an account, exchanges a token for each audience in turn and may then
 * enter the refresh loop. NewDefaultLogin builds such a record without the command's flags, for
 * callers that go straight to Do. The current audience travels in the record itself, so the steps
 * must run one after another on it.
 */
#include "commands/auth/auth_login.h"

#include <cstdlib>
#include <iostream>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "commands/auth/auth_refresh_loop.h"
#include "commands/auth/auth_validate.h"
#include "commands/reserved/reserved.h"
#include "commands/root.h"
#include "frame/config.h"
#include "frame/exitdir.h"
#include "frame/impl.h"
#include "frame/logger.h"
#include "frame/output.h"
#include "frame/style.h"
#include "frame/table.h"
#include "frame/urlopener.h"
#include "frame/util.h"
#include "frame/version.h"
#include "frame/zolverr.h"
#include "platform/bundles/bundles.h"
#include "platform/bundles/calls.h"
#include "platform/connection/connection.h"
#include "platform/facade/facade.h"
#include "primitives/auth/credentials.h"
#include "commands/auth/auth_family.h"
#include "signin/engine/engine.h"
#include "primitives/uidp/uidp.h"
#include "primitives/validation/validation.h"

namespace zolva::commands {

namespace authlogin {

namespace {

using signin::loginImpl;

// The sign-in flags: the six that `auth status` shares, then login's own.
struct LoginOptions : authfamily::SignInFlags {
  // Takes effect only when an account is registered: registerAccount then goes on to
  // createRootGroup.
  bool CreateGroup = false;
  std::string InviteCode;
  // The refresh flags build on each other: RefreshAll implies RefreshOnly, which implies Refresh.
  // newRecord applies the second step and preRun the first, so these fields alone do not show the
  // final mode.
  bool Refresh = false, RefreshOnly = false, RefreshAll = false, PreferAmbient = false;
  bool STSHTTP1Downgrade = false, Validate = true, SkipBrowser = false;
  std::vector<std::string> Scope;
  std::vector<std::string> Audience;

  void AddFlags(cli::Command& cmd);
};

// Adds the shared sign-in flags through the base class, then login's own.
void LoginOptions::AddFlags(cli::Command& cmd) {
  SignInFlags::AddFlags(cmd);
  auto& f = cmd.LocalFlags();
  f.BoolVar(&CreateGroup, "create-group", "", false,
            "Whether a new root group should be created if an invite code is not specified.");
  // An invite code lets its holder register, so the flag is marked sensitive.
  auto& invite = f.StringVar(&InviteCode, "invite-code", "", "", "Registration invite code.");
  invite.annotations[kSensitiveAnnotation] = {"true"};
  f.BoolVar(&Refresh, "refresh", "", false, "Enable auto refresh of the Zolvane token (for workloads).");
  f.BoolVar(&RefreshOnly, "refresh-only", "", false,
            "Only refresh existing tokens, skip initial token creation (implies --refresh). Must authenticate "
            "separately.");
  f.BoolVar(&RefreshAll, "refresh-all", "", false,
            "Refresh every cached token, discovered from the local token cache instead of --audience (implies "
            "--refresh-only). Re-evaluated on each refresh cycle, so tokens created after startup are picked up "
            "without a restart.");
  f.BoolVar(&PreferAmbient, "prefer-ambient-credentials", "", false,
            "Auth with ambient credentials, if present, before using a supplied identity token.");
  f.BoolVar(&STSHTTP1Downgrade, "sts-http1-downgrade", "", false, "Downgrade STS requests to HTTP/1.x");
  f.BoolVar(&Validate, "validate", "", true, "Validates token after exchange");
  f.BoolVar(&SkipBrowser, "skip-browser", "", false, "Skip opening a browser for login");
  f.StringSliceVar(&Scope, "scope", "", {}, "Request a token with scope reduced to the given groups.");
  f.StringArrayVar(&Audience, "audience", "", {},
                   "The Zolvane token audience to request. Can be specified multiple times. An interactive login for "
                   "a platform audience (API, registry, apk, images, libraries, skills, uploads, the hosted sandbox "
                   "sessions and workflow runs, and Vuziv analytics) mints one refresh token covering all of them, "
                   "so a single login serves every platform audience; any other audience is minted on its own. When "
                   "the cached session lacks any platform audience, the login signs in again rather than renewing "
                   "it. Defaults to the comma-separated list in $ZOLVA_AUDIENCES when set.");
  // Hidden flags are left out of the help but still work when given.
  for (const char* hidden : {"create-group", "sts-http1-downgrade", "validate", "skip-browser", "scope"})
    (void)f.MarkHidden(hidden);
}

// Unset and empty both come back as an empty string, so preRun treats `INVITE_CODE=` like no
// variable at all. The null check is needed because a std::string must not be built from a null
// pointer.
std::string getenvOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// One shared error value, so that Do can recognise this case with Is and let the login go on
// without registering.
const Error& errNoIdentityToken() {
  static const Error e = NewError("no identity token");
  return e;
}

// Prints only if the record wants progress shown; messages that must appear regardless use Infof
// or Warnf directly.
template <class... A>
void progress(const loginImpl& l, printable::FormatString<A...> f, A&&... a) {
  if (l.showsProgress()) l.Infof(f, std::forward<A>(a)...);
}

// The state of one invocation: the flags, and the record the pre-run builds.
struct LoginCommand {
  // Shared by the command's three callbacks: preRun reads the flags and sets the record, run uses
  // it and sets succeeded, and the post-run reads both.
  LoginOptions flags;
  std::unique_ptr<loginImpl> record;
  bool succeeded = false;
};

// Fills the audiences when no flag named one: first from $ZOLVA_AUDIENCES, then from the
// configured audience passed in.
void setDefaultAudiences(loginImpl& l, const std::string& audience) {
  const char* env = std::getenv("ZOLVA_AUDIENCES");
  if (env != nullptr) {
    for (const std::string& part : gotext::Split(env, ",")) {
      std::string a = gotext::TrimSpace(part);
      // Blank parts are dropped: `a, ,b` gives the audiences `a` and `b`.
      if (!a.empty()) l.audiences.push_back(a);
    }
  }
  if (!l.audiences.empty()) return;
  // A variable that is set but names no audience, such as an empty one or `,`, means with
  // --refresh that every cached token is refreshed. Without --refresh, or with the variable unset,
  // the configured audience is used.
  if (env != nullptr && l.refresh) {
    l.refreshAll = true;
    l.refreshOnly = true;
    return;
  }
  l.audiences = {audience};
}

// Catches a name given in place of a UIDP before any remote call. An empty identity is fine,
// because the flag is optional.
Status validateIdentity(const loginImpl& l) {
  if (l.identityUID.empty() || uidp::Valid(l.identityUID)) return OkStatus();
  return Errorf(
      "--identity {} is not a valid UIDP; pass the identity's UIDP, not its name (find it with: zolva iam identities "
      "list)",
      gotext::Quote(l.identityUID));
}

// The configured mode, a saved choice, or no terminal to open a browser on.
void chooseHeadless(loginImpl& l, bool headlessFlag) {
  // The configuration wins over the flag: with the mode already `headless` nothing is saved again,
  // and the user is told only if the flag did not ask for it anyway.
  const std::string mode = config::Values().Auth.Mode;
  if (mode == "headless") {
    if (!l.headless) {
      l.Warnf("Using \"headless\" auth mode as set in configuration. To disable: zolva config unset auth.mode\n");
      l.headless = true;
    }
  } else if (headlessFlag) {
    l.Warnf("Saving \"headless\" as default auth mode to zolva configuration. To disable: zolva config unset auth.mode\n");
    // Sets the value in memory, then writes that one key to the file. A failure is printed and the
    // login goes on, as the flag still holds for this run.
    Status saved = config::Set("auth.mode", "headless");
    if (saved.ok()) saved = config::SaveKey(State().ConfigPath, "auth.mode");
    if (!saved.ok()) l.Errorf("failed to save config file: {}\n", saved.error().Message());
  }
  // Comes last and saves nothing, so a run without a terminal goes headless this once and does not
  // change the user's default.
  if (!l.headless && !util::IsTTY()) l.headless = true;
}

// The record as the flags, the two environment switches and the
// configuration make it.
std::unique_ptr<loginImpl> newRecord(const Impl& impl, const LoginOptions& f, const config::Config& conf) {
  // Starts from the given Impl and copies the settings over. Audiences, widenSession and the login
  // defaults are left to the caller, as they depend on how the login was started.
  auto l = std::make_unique<loginImpl>(impl);
  l->inviteCode = f.InviteCode;
  l->identityUID = f.Identity;
  l->identityToken = f.IdentityToken;
  l->scope = f.Scope;
  // --refresh-all is not handled here: preRun first has to refuse it alongside --audience.
  l->refresh = f.Refresh || f.RefreshOnly;
  l->refreshOnly = f.RefreshOnly;
  l->createGroup = f.CreateGroup;
  l->headless = f.Headless;
  l->preferAmbient = f.PreferAmbient;
  // The environment switches are OR-ed with the flags, so they can turn a setting on but not off.
  // With ZOLVA_AUTH_VALIDATE on, even --validate=false leaves validation enabled.
  l->stshttp1Downgrade = f.STSHTTP1Downgrade || gotext::EnvSwitch("ZOLVA_AUTH_STS_HTTP1_DOWNGRADE");
  l->validate = f.Validate || gotext::EnvSwitch("ZOLVA_AUTH_VALIDATE");
  l->skipBrowser = f.SkipBrowser;
  l->createRefreshToken = conf.Default.UseRefreshToken;
  l->silent = conf.Output.Silent;
  l->interactive = util::IsTTY();
  return l;
}

// The global --audience, given before the command's name, names the one
// audience to sign in for, as the command's own does after it: neither
// $ZOLVA_AUDIENCES nor the configuration stands in for it.
bool globalAudienceGiven(cli::Command& cmd) {
  // The changed mark tells a given flag from one that merely holds its default.
  const cli::Flag* global = cmd.Root()->PersistentFlags().Lookup("audience");
  return global && global->changed;
}

// Builds and checks the record before anyone signs in. Audiences are settled first, then the
// environment fills gaps, then defaults and headless mode are applied, and the checks follow on
// the resulting values.
Status preRun(LoginCommand& state, cli::Command& cmd) {
  const LoginOptions& f = state.flags;
  const std::string envInvite = getenvOr("INVITE_CODE");
  const std::string envIdentity = getenvOr("IDENTITY_UID");
  const config::Config conf = config::Values();

  Impl impl = NewImpl(cmd.GetContext(), cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr());
  std::unique_ptr<loginImpl> l = newRecord(impl, f, conf);

  // The first match decides: --refresh-all, the command's own --audience, the global one, and last
  // the environment or configuration.
  if (f.RefreshAll) {
    if (cmd.Flags().Changed("audience") || globalAudienceGiven(cmd))
      return NewError("--refresh-all cannot be combined with --audience");
    l->refreshAll = l->refresh = l->refreshOnly = true;
  } else if (cmd.Flags().Changed("audience")) {
    l->audiences = f.Audience;
  } else if (globalAudienceGiven(cmd)) {
    l->audiences = {conf.Platform.Audience};
  } else {
    setDefaultAudiences(*l, conf.Platform.Audience);
  }
  // Has to follow the branches above, since --refresh-all switches l->refresh on there. Only an
  // interactive login that does not refresh asks for the wider session.
  l->widenSession = l->interactive && !l->refresh;

  // The flag has priority: the environment is looked at only when no invite code was given. The
  // identity below follows the same rule.
  if (l->inviteCode.empty() && !envInvite.empty()) {
    progress(*l, "Using invite code from the environment (INVITE_CODE).\n");
    l->inviteCode = envInvite;
  }
  if (l->identityUID.empty() && !envIdentity.empty()) {
    l->Info("Using identity UID from environment (IDENTITY_UID). \n");
    l->identityUID = envIdentity;
  }
  ZOLVA_RETURN_IF_ERROR(l->setLoginDefaults(f.OrgName, f.IdentityProvider, f.SocialLogin));
  chooseHeadless(*l, f.Headless);
  // Runs after the environment and the defaults were applied, so it checks the value that will be
  // used, whether or not it came from the flag.
  ZOLVA_RETURN_IF_ERROR(validateIdentity(*l));
  // The opener itself is not kept; resolving it here makes a bad setting fail now and not in the
  // middle of a login.
  Result<urlopener::Opener> opener = urlopener::resolveURLOpener();
  if (!opener.ok()) return opener.error();
  // Each scope may be a group name or a UIDP; one that is neither ends the command before a token
  // is requested.
  for (const std::string& s : l->scope) {
    if (!validation::ValidateName(s).ok() && !uidp::Valid(s))
      return Errorf("{} is not a valid group UIDP or name", gotext::Quote(s));
  }
  // Handed over only after all checks have passed, so a record in the state is a complete one.
  state.record = std::move(l);
  return OkStatus();
}

// Writes the identity in the chosen format. The default is a message for people, while `id` prints
// the bare subject and `json` the whole reply; `none` falls through every branch and prints
// nothing.
Status printWhoAmI(const loginImpl& l, const platform::bundles::WhoAmI& who) {
  const std::string& format = l.OutputFormat;
  if (format.empty()) {
    l.Infof("Valid! Id: {}\n", who.Subject);
  } else if (format == "id") {
    l.Println(who.Subject);
  } else if (format == "json") {
    Status printed = l.PrintProtoJSON(*who.Reply);
    if (!printed.ok()) return zolverr::New(printed.error(), zolverr::kCodeInternal, "unable to produce json");
  } else if (format == "table") {
    auto t = table::CreateStandardTable({"Identity"}, l.Out);
    t->Append({who.Subject});
    t->Render();
  } else if (format != "none") {
    return Errorf("format option {} is not supported for this command", gotext::Quote(format));
  }
  return OkStatus();
}

// Asks the platform who the new token belongs to and prints the answer.
Status validate(const Context& ctx, loginImpl& l) {
  Result<platform::bundles::WhoAmI> who = authfamily::ValidateToken(ctx, l);
  if (!who.ok()) {
    // A timeout gets its own text because the token has already been exchanged and saved: the user
    // should not take it for a failed login. It is still returned as an error.
    if (authfamily::ValidationTimedOut(ctx, who.error())) {
      return zolverr::New(
          who.error(), zolverr::kCodeToken,
          fmt::format("timed out validating the new token against {}: the login succeeded and the token was saved, "
                      "but the network may be blocking gRPC (HTTP/2) traffic; re-run with --validate=false to skip "
                      "post-login validation",
                      l.Issuer));
    }
    return zolverr::Proto(who.error());
  }
  return printWhoAmI(l, *who);
}

// Creates the new user's root organization after registration. A token is needed to create it, so
// an exchange comes first, and ExchangeToken runs once more when the organization exists; that
// last status is the result.
Status createRootGroup(const Context& ctx, loginImpl& l, const std::string& identityToken) {
  Status exchanged = l.ExchangeToken(ctx);
  if (!exchanged.ok()) return zolverr::New(exchanged.error(), zolverr::kCodeRegistration, "unable to exchange token");
  // ExchangeToken returns just a status, so a token to hand to the platform client is obtained
  // here, for the record's current audience.
  Result<signin::Tokens> tokens = l.stsExchange(ctx, identityToken, {l.Audience}, {});
  if (!tokens.ok()) return tokens.error();
  auto api = platform::bundles::NewPlatformClients(ctx, l.API, auth::NewFromToken("Bearer " + tokens->access, false));
  if (!api.ok()) return zolverr::New(api.error(), zolverr::kCodeIssuerClients, "unable to create platform client");
  Status s = platform::bundles::CreateOrganization(ctx, **api, "root", "Default user organization");
  if (!s.ok()) return zolverr::New(s.error(), zolverr::kCodeRegistration, "unable to create root organization");
  return l.ExchangeToken(ctx);
}

// Registers the account with an identity token, the invite code and the identity, then exchanges
// tokens, by way of createRootGroup if a group was asked for. Do calls it ahead of the audiences,
// exchangeAndValidateToken when the platform does not know the identity.
Status registerAccount(const Context& ctx, loginImpl& l) {
  Result<std::string> identityToken = l.getIdentityToken(ctx);
  if (!identityToken.ok())
    return zolverr::New(identityToken.error(), zolverr::kCodeRegistration, "unable to provide an identity token");
  // Do ignores this particular error and continues with the normal exchange;
  // exchangeAndValidateToken returns it to its caller.
  if (identityToken->empty()) return errNoIdentityToken();

  // The identity token itself is the bearer credential here, as an unregistered user has no
  // platform token yet.
  auto issuer = platform::bundles::DialIssuer(ctx, l.Issuer, auth::NewFromToken("Bearer " + *identityToken, false));
  if (!issuer.ok()) return zolverr::New(issuer.error(), zolverr::kCodeIssuerClients, "unable to create platform client");
  Status s = platform::bundles::Register(ctx, **issuer, l.inviteCode, l.identityUID);
  if (!s.ok()) return zolverr::New(s.error(), zolverr::kCodeRegistration, "failed to register");
  if (!l.createGroup) return l.ExchangeToken(ctx);
  return createRootGroup(ctx, l, *identityToken);
}

// Explains a not-found answer by the likeliest cause: a given --identity first, then --scope, and
// otherwise an account that was not registered. It returns an error on every path, even after it
// has opened the registration page.
Error identityNotFoundError(loginImpl& l) {
  if (!l.identityUID.empty())
    return zolverr::New(Error(), zolverr::kCodeRegistration,
                        fmt::format("identity {} not found; check --identity", l.identityUID));
  if (!l.scope.empty())
    return zolverr::New(Error(), zolverr::kCodeRegistration,
                        fmt::format("scope(s) {} not found; check --scope", gotext::Join(l.scope, ",")));
  const std::string address = config::Values().Platform.Console + "/auth/login";
  const style::Trusted words = style::Warn("Identity not found.", {style::Bold()});
  // Without a browser the address is only printed. A browser that fails to open gives a warning,
  // and the returned error repeats the address either way.
  if (l.headless || l.skipBrowser) {
    l.Infof("{} Visit {} to register.\n", words, address);
  } else {
    l.Infof("{} Opening {} to register.\n", words, address);
    Status opened = urlopener::openConfiguredURL(address);
    if (!opened.ok()) l.Warnf("unable to open browser: {}\n", opened.error().Message());
  }
  return zolverr::New(Error(), zolverr::kCodeRegistration,
                      fmt::format("no identity registered for this account; register at {} and run `zolva auth "
                                  "login` again",
                                  address));
}

// Handles one audience: exchange, register if the identity is unknown, load the clients and
// validate.
Status exchangeAndValidateToken(const Context& ctx, loginImpl& l, const std::string& audience) {
  // ExchangeToken takes no audience argument, so the one to request is set on the record first.
  l.Audience = audience;
  Status exchanged = l.ExchangeToken(ctx);
  if (!exchanged.ok()) {
    logging::FromContext(ctx).With("src", "exchange-token").Debug("token exchange failed", "error", exchanged.error());
    std::optional<RpcStatus> status = FindRpcStatus(exchanged.error());
    // Only a not-found status can be mended by registering; an error without an RPC status, or
    // with another code, ends the login here.
    if (!status || status->code != rpccode::kNotFound)
      return zolverr::New(exchanged.error(), zolverr::kCodeToken, "unable to exchange tokens");
    // With neither an invite code nor an identity token there is nothing to register with, so the
    // user is sent to the registration page.
    if (l.inviteCode.empty() && l.identityToken.empty()) return identityNotFoundError(l);
    ZOLVA_RETURN_IF_ERROR(registerAccount(ctx, l));
  }
  progress(l, "Successfully exchanged token.\n");
  ZOLVA_RETURN_IF_ERROR(l.LoadZolvaneClients(ctx));
  // Skipped when refreshing, where the loop that follows takes over, and with validation turned
  // off.
  if (!l.refresh && l.validate) return validate(ctx, l);
  return OkStatus();
}

}  // namespace

// Does for other callers what preRun does for the command, but with default options: the audience
// comes from the Impl, and $ZOLVA_AUDIENCES, INVITE_CODE and IDENTITY_UID are not read. Validation
// stays on, as LoginOptions has it on by default.
Result<std::unique_ptr<loginImpl>> NewDefaultLogin(const Impl& impl) {
  const config::Config conf = config::Values();
  std::unique_ptr<loginImpl> l = newRecord(impl, LoginOptions(), conf);
  l->audiences = {impl.Audience};
  l->widenSession = l->interactive;
  ZOLVA_RETURN_IF_ERROR(l->setLoginDefaults("", "", ""));
  // Takes the mode from the configuration alone and saves nothing, unlike chooseHeadless.
  l->headless = conf.Auth.Mode == "headless";
  // Without a terminal nobody can answer a browser or a device code (and
  // nothing asked for one): the cached refresh token or ambient credentials
  // only, and a failure that says how to sign in.
  if (!l->interactive) l->implicit = true;
  return l;
}

// Runs the login on a prepared record in up to three stages: early registration with an invite
// code, one token per audience, and the refresh loop.
Status Do(const Context& ctx, loginImpl& l) {
  logging::Logger log = logging::FromContext(ctx).With("src", "login");
  // Registers ahead of the exchange only for a plain login with an invite code and no identity
  // provider. A lack of an identity token is let through, and the exchange below can still
  // register if the identity is not found.
  if (!l.refresh && l.identityProvider.empty() && !l.inviteCode.empty()) {
    log.Debug("invite code detected, attempting to register");
    Status registered = registerAccount(ctx, l);
    if (!registered.ok() && !Is(registered.error(), errNoIdentityToken())) return registered;
  }
  if (!l.refreshOnly) {
    // Iterates over a copy, because the record is passed on for modification and the indexes must
    // stay valid whatever happens to its own list.
    const std::vector<std::string> audiences = l.audiences;
    for (size_t i = 0; i < audiences.size(); ++i) {
      if (audiences.size() > 1)
        progress(l, "Creating token {}/{} for audience: {}\n", i + 1, audiences.size(), audiences[i]);
      // The first failure ends the login. With audiences `a`, `b` and `c`, an error on `b` leaves
      // the finished exchange for `a` in place and `c` untried.
      ZOLVA_RETURN_IF_ERROR(exchangeAndValidateToken(ctx, l, audiences[i]));
    }
  }
  // With refreshOnly the stage above is skipped, so the loop starts from the tokens already
  // cached.
  if (l.refresh) return refreshLoop(ctx, l);
  return OkStatus();
}

// Needs the record from preRun. The refresh loop gets a context of its own kind, and its
// cancellation is treated as a normal end.
Status run(LoginCommand& state, cli::Command& cmd) {
  loginImpl& l = *state.record;
  Context ctx = cmd.GetContext();
  if (l.refresh) ctx = exitdir::Aware(ctx);
  Status done = Do(ctx, l);
  // Stopping a refreshing login cancels its context, so that counts as success; in a plain login a
  // cancellation remains an error.
  if (l.refresh && !done.ok() && Is(done.error(), Canceled())) {
    progress(l, "Context Canceled.\n");
    done = OkStatus();
  }
  // Set after the cancellation was mapped, so a cancelled refresh counts as succeeded for the
  // post-run too.
  state.succeeded = done.ok();
  return done;
}

}  // namespace authlogin

namespace {

// What printWhoAmI writes beside the default; another format is refused
// before anyone signs in.
const std::vector<std::string> kLoginFormats = {"table", "id", "json", "none"};

}  // namespace

// Builds the command around one shared LoginCommand, which the callbacks keep alive after this
// function returns.
std::unique_ptr<cli::Command> AuthLogin() {
  auto state = std::make_shared<authlogin::LoginCommand>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Login.Use({"[--invite-code=INVITE_CODE]", "[--identity-token=PATH_TO_TOKEN]", "[--identity=IDENTITY_ID]",
                           "[--identity-provider=IDP_ID]", "[--org-name=ORG_NAME]", "[--audience=AUDIENCE]...",
                           "[--social-login={email|google|github|gitlab}]", "[--headless]",
                           "[--prefer-ambient-credentials]", "[--refresh]",
                           output::OutputOptions::Use(kLoginFormats)}),
      "Login to the Zolvane platform.");
  output::RefuseOtherFormats(*cmd, kLoginFormats, {.wording = "format option {} is not supported for this command"});
  cmd->example =
      "  # Default auth login flow:\n"
      "  zolva auth login\n"
      "\n"
      "  # Refreshing a token within a Kubernetes context:\n"
      "  zolva auth login --identity-token=PATH_TO_TOKEN --refresh\n"
      "\n"
      "  # Headless login using --org-name\n"
      "  zolva auth login --headless --org-name my-org\n"
      "\n"
      "  # Register by accepting an invite to an existing location\n"
      "  zolva auth login --invite-code eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9...";
  state->flags.AddFlags(*cmd);
  cmd->pre_run = [state](cli::Command& c, const cli::Args&) { return authlogin::preRun(*state, c); };
  cmd->run = [state](cli::Command& c, const cli::Args&) { return authlogin::run(*state, c); };
  cmd->post_run = [state](cli::Command& c, const cli::Args&) -> Status {
    // The version check follows a successful login only. It is given the output format and the
    // error stream, which keeps standard output for the login's own result.
    if (state->succeeded && state->record)
      version::VersionCheck(c.GetContext(), c.ErrOrStderr(), state->record->OutputFormat);
    return OkStatus();
  };
  return cmd;
}

}  // namespace zolva::commands

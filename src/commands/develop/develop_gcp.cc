// `develop gcp login|status|logout` (hidden): the Google login the sandbox
// plane holds for the user's sessions. The browser is sent to Google's
// consent page and comes back to a listener on 127.0.0.1 alone; the code,
// the redirect URI and the PKCE verifier go to the plane, which exchanges
// and keeps the login. No token reaches this machine.
#include <optional>

#include "base/form_query.h"
#include "base/rpc_status.h"
#include "cli/command.h"
#include "cli/flag.h"
#include "commands/develop/develop.h"
#include "commands/develop/develop_commands.h"
#include "commands/develop/develop_logins.h"
#include "commands/reserved/reserved.h"
#include "develop/logins/logins.h"
#include "frame/endpoint_check.h"
#include "frame/json_value.h"
#include "frame/loopback_server.h"
#include "frame/table.h"
#include "frame/urlopener.h"

namespace zolva::commands::develop {

// Runs the Google login whose result the sandbox plane keeps. googleLogin asks the plane whether
// logins are offered and for which OAuth client, googleLoopback sends the browser to Google and
// waits for one redirect on a local port, and the returned code, redirect URI and verifier go back
// to the plane together. Status and logout only query or delete what the plane holds. Each command
// connects first, since the calls go through the sessions client. A plane that does not implement
// the calls is reported as lacking the feature: an error for login, an ordinary message for the
// other two.
const Error& ErrGoogleNotHeld() {
  static const Error e = NewError("this sandbox plane does not hold Google logins for sessions");
  return e;
}

// Built on first use and kept for the life of the process, so the returned reference stays valid
// and GCPStatus can reuse the message text in its notice.
const Error& ErrGoogleNotEnabled() {
  static const Error e = NewError("Google sign-in for develop is in preview and not enabled for this instance");
  return e;
}

namespace {

constexpr char kGCPLogin[] = "zolva develop gcp login";

// A null record stands for a plane without the feature and gives false for supported, offered,
// enrolled and valid. Those four keys are always present, while email, hosted_domain and logged_in
// appear only when known, so a reader of the JSON must allow for their absence.
JSONValue googleView(const dv::GoogleAuthRecord* u) {
  JSONValue j = JSONValue::Object();
  j["supported"] = u != nullptr;
  j["offered"] = u && u->offered;
  j["enrolled"] = u && u->enrolled;
  if (u && !u->emailAddress.empty()) j["email"] = u->emailAddress;
  if (u && !u->hostedDomain.empty()) j["hosted_domain"] = u->hostedDomain;
  j["valid"] = u && u->valid;
  if (u && u->enrollTimeValid) j["logged_in"] = u->enrollTimeRFC3339;
  return j;
}

}  // namespace

// Only the S256 challenge derived from the verifier appears in the URL. The verifier itself is
// handed over later with the code, which proves that both requests belong to the same login.
std::string googleAuthorizeURL(const std::string& clientID, const std::string& redirectURI, const std::string& state,
                               const std::string& verifier) {
  QueryValues q;
  // Offline access asks Google for a refresh token, which lets the login outlast one access token.
  // Forcing the consent prompt matters on a repeated login, where Google may otherwise return no
  // refresh token.
  q.values = {{"access_type", {"offline"}},
              {"client_id", {clientID}},
              {"code_challenge", {lg::Challenge(verifier)}},
              {"code_challenge_method", {"S256"}},
              {"prompt", {"consent"}},
              {"redirect_uri", {redirectURI}},
              {"response_type", {"code"}},
              {"scope", {"openid email " + logins().googleCloudScope}},
              {"state", {state}}};
  return logins().googleAuthorize + "?" + EncodeFormQuery(q);
}

// The value arrives in the browser's redirect, so it is cleaned before it reaches the terminal.
// The two codes that can come from an administrator's block get the longer advice with the client
// ID to trust; any other code gets a plain retry message.
Error googleConsentError(const std::string& value, const std::string& clientID) {
  std::string v = clean(value), id = clean(clientID);
  if (v == "access_denied" || v == "admin_policy_enforced") {
    return Errorf(
        "the login was refused by Google ({}): either it was declined, or your Google Workspace administrator "
        "blocks this app or Google Cloud access for it. An administrator can trust the OAuth client {} in the Admin "
        "console's API controls; then run {} again",
        v, id, kGCPLogin);
  }
  return Errorf("the login was refused by Google ({}); run {} again", v, kGCPLogin);
}

// Returns the code with the exact redirect URI and verifier that the authorization request used,
// because the exchange must repeat both. The listener is opened before the URL is built, since the
// URL contains its port.
Result<googleRedirect> developImpl::googleLoopback(const Context& ctx, const std::string& clientID, int port,
                                                   bool noBrowser) {
  frame::FirstOutcome<Result<std::string>> result;  // outlives the server's task
  auto server = frame::LoopbackServer::Listen(port);
  if (!server.ok())
    return Wrapf(server.error(), "listening on the loopback port for Google's redirect (pick another with --port)");
  std::string redirect = fmt::format("http://127.0.0.1:{}/callback", (*server)->Port());
  // Two separate random values: state lets the handler recognise the redirect of this login, and
  // verifier feeds the PKCE challenge. Both exist before serving starts, as the handler captures
  // state by reference.
  ZOLVA_ASSIGN_OR_RETURN(std::string state, lg::NewVerifier());
  ZOLVA_ASSIGN_OR_RETURN(std::string verifier, lg::NewVerifier());

  (*server)->Serve([&result, &state, &clientID](const frame::LoopbackRequest& req) -> frame::LoopbackResponse {
    // Browsers also request things like an icon. Such paths get a 404 and leave the wait
    // untouched.
    if (req.path != "/callback") return {404, "text/plain; charset=utf-8", "404 page not found\n", "", true};
    lg::Callback c = lg::DecideCallback(req.query, state);
    switch (c.kind) {
      // A request that is not this login's redirect offers no outcome, so the wait goes on for the
      // real one.
      case lg::Callback::Kind::Foreign:
        break;
      case lg::Callback::Kind::Refused:
        result.Offer(googleConsentError(c.value, clientID));
        break;
      case lg::Callback::Kind::Code:
        result.Offer(c.value);
        break;
      // A redirect without a code still ends the wait, with an error, so the user does not sit
      // until the timeout.
      case lg::Callback::Kind::NoCode:
        result.Offer(NewError("the redirect from Google carried no authorization code; run zolva develop gcp login again"));
        break;
    }
    return {c.status, "text/plain; charset=utf-8", c.body, "", c.status != 200};
  });

  std::string url = googleAuthorizeURL(clientID, redirect, state, verifier);
  if (noBrowser) {
    Infof("Open this URL in a browser on this machine to log in to Google:\n  {}\n", url);
  } else {
    // The URL is printed before the browser is tried, which is why a failure to open one can be
    // ignored: the user can still visit it by hand.
    Infof("Opening your browser to log in to Google.\nIf it does not open, visit:\n  {}\n", url);
    (void)(googleOpen ? googleOpen(url) : urlopener::openConfiguredURL(url));
  }
  Infof("Waiting for Google's redirect to {}\n", redirect);

  // Three results are possible: nothing when the context ended first, an error offered by the
  // handler, or the code. The double dereference in the return below unwraps the optional and then
  // the Result.
  std::optional<Result<std::string>> got = result.Wait(ctx);
  // The handler's answer is written before the server looks at its stop.
  (*server)->Close();
  if (!got) return Wrapf(ctx.Err(), "the Google login was not finished in time");
  if (!got->ok()) return got->error();
  return googleRedirect{**got, redirect, verifier};
}

// Support, offer and client ID are all checked before the browser opens, so the user is not sent
// through a consent that the plane could not use.
Result<dv::GoogleAuthRecord> developImpl::googleLogin(const Context& ctx, int port, bool noBrowser) {
  auto user = sessions->GoogleAuth(ctx);
  if (!user.ok()) {
    if (isCode(user.error(), rpccode::kUnimplemented)) return ErrGoogleNotHeld();
    return user.error();
  }
  if (!user->offered) return ErrGoogleNotEnabled();
  if (user->clientID.empty()) return NewError("this sandbox plane names no OAuth client to log in to Google with");
  // Five minutes cover the human part: reading the consent page and signing in.
  auto [bounded, cancel] = WithTimeout(ctx, std::chrono::minutes(5));
  auto redirect = googleLoopback(bounded, user->clientID, port, noBrowser);
  cancel();
  if (!redirect.ok()) return redirect.error();
  // The exchange gets its own 30 seconds derived from the caller's context, not from the bounded
  // one. A redirect that arrives after 4:50 would otherwise leave it 10 seconds.
  auto [completing, cancelCompleting] = WithTimeout(ctx, std::chrono::seconds(30));
  auto done = sessions->ConnectGoogle(completing, redirect->code, redirect->redirectURI, redirect->verifier);
  cancelCompleting();
  if (!done.ok()) {
    if (isCode(done.error(), rpccode::kUnimplemented)) return ErrGoogleNotHeld();
    return done.error();
  }
  Infof("Logged in to Google as {}: the sandbox plane holds this login for your development sessions until you log "
        "out, Google revokes it, or your organization's session-length limit for Google Cloud ends it.\n",
        clean(done->emailAddress));
  return *done;
}

// googleLogin uses the sessions client at once, so connect has to succeed first.
Status developImpl::GCPLogin(const Context& ctx, int port, bool noBrowser) {
  ZOLVA_RETURN_IF_ERROR(connect(ctx));
  ZOLVA_ASSIGN_OR_RETURN(dv::GoogleAuthRecord user, googleLogin(ctx, port, noBrowser));
  if (OutputFormat == "json") return PrintJSON(googleView(&user));
  return OkStatus();
}

// Not having the feature, or not having it enabled, is an answer here and ends with an OK status;
// other failures of the read are returned as errors.
Status developImpl::GCPStatus(const Context& ctx) {
  ZOLVA_RETURN_IF_ERROR(connect(ctx));
  auto user = sessions->GoogleAuth(ctx);
  // Tested before the general error so that JSON output still gets a view, with supported set to
  // false.
  if (!user.ok() && isCode(user.error(), rpccode::kUnimplemented)) {
    if (OutputFormat == "json") return PrintJSON(googleView(nullptr));
    Infof("{}.\n", ErrGoogleNotHeld().Message());
    return OkStatus();
  }
  if (!user.ok()) return user.error();
  if (OutputFormat == "json") return PrintJSON(googleView(&*user));
  // Both must be false to stop here. A login made while the feature was offered is still shown
  // after the offer ends.
  if (!user->offered && !user->enrolled) {
    Infof("{}.\n", ErrGoogleNotEnabled().Message());
    return OkStatus();
  }
  // The row for a user who is offered the feature but has no login yet; it is replaced as a whole
  // when one is enrolled.
  std::vector<std::string> row = {"-", "-", "not logged in: zolva develop gcp login", "-"};
  if (user->enrolled) {
    // The two facts combine: a valid login in a group without the offer reads "logged in (not
    // offered for this group)".
    std::string state = user->valid ? "logged in" : "expired or revoked: zolva develop gcp login";
    if (!user->offered) state += " (not offered for this group)";
    std::string at = user->enrollTimeValid ? user->enrollTimeShort : "-";
    row = {user->emailAddress, user->hostedDomain, state, at};
  }
  // Cleaning comes before the emptiness test, so a cell that cleans to nothing also shows a dash,
  // as does the domain of an account without one.
  for (auto& cell : row) {
    cell = clean(cell);
    if (cell.empty()) cell = "-";
  }
  auto tbl = table::CreateStandardTable({"GOOGLE ACCOUNT", "DOMAIN", "STATE", "LOGGED IN"}, Out);
  tbl->Append(std::move(row));
  tbl->Render();
  return OkStatus();
}

// The address is read before the deletion because the plane is asked to drop the record that holds
// it. A failure of that read costs only the name in the message; the deletion goes ahead.
Status developImpl::GCPLogout(const Context& ctx) {
  ZOLVA_RETURN_IF_ERROR(connect(ctx));
  std::string email;
  if (auto user = sessions->GoogleAuth(ctx); user.ok()) email = clean(user->emailAddress);
  Status gone = sessions->DeleteGoogleUser(ctx);
  if (gone.ok()) {
    if (!email.empty()) Infof("Revoked the Google login of {} ({} logs in again).\n", email, kGCPLogin);
    else Infof("Revoked your Google login ({} logs in again).\n", kGCPLogin);
    return OkStatus();
  }
  // Nothing to delete counts as success, so running logout twice does not fail.
  if (isCode(gone.error(), rpccode::kNotFound)) {
    Infof("No Google login is held for your sessions.\n");
    return OkStatus();
  }
  if (isCode(gone.error(), rpccode::kUnimplemented)) {
    Infof("{}.\n", ErrGoogleNotHeld().Message());
    return OkStatus();
  }
  return gone;
}

// Builds the hidden command group. The handlers share ownership of the family, so it lives at
// least as long as any of them.
std::unique_ptr<cli::Command> developGCP(std::shared_ptr<family> fam) {
  auto group = std::make_unique<cli::Command>(
      reserved::GCP.Use(), "Let the sandbox plane hold a Google login for your development sessions.");
  group->aliases = reserved::GCP.Aliases();
  group->hidden = true;
  group->disable_flags_in_use_line = true;
  group->long_help =
      "Log in to Google once with login, and the sandbox plane holds that login for your development sessions: it "
      "is how Google Cloud is to keep working in a session you keep running after you detach, across its parks and "
      "the plane's restarts. Sessions whose gcp source is OWNER (zolva develop creds SESSION --source gcp=owner), "
      "and claude OWNER on Vertex AI, are served from it. It uses the plane's own OAuth client, asks only for your "
      "email address and Google Cloud (cloud-platform), and refuses a login granted anything more.\n\nNo token is "
      "written to this machine: the plane exchanges the login, keeps it sealed, and refreshes it itself. Google "
      "ends it at your organization's session-length limit for Google Cloud, if it sets one, counted from when you "
      "signed in; login again then. logout revokes it at Google.";

  struct loginFlags {
    int port = 0;
    bool noBrowser = false;
  };
  // The flag set stores raw pointers into this struct. The run handler's copy of the shared
  // pointer keeps the struct alive after this function returns.
  auto flags = std::make_shared<loginFlags>();
  auto login = std::make_unique<cli::Command>(
      reserved::Login.Use({"[--port PORT]", "[--no-browser]", "[--output=json]"}),
      "Log in to Google for your development sessions.");
  login->long_help =
      "Open a browser to log in to Google, which redirects back to a listener on this machine's loopback address, "
      "and hand the result to the sandbox plane, which exchanges it and keeps the login. An earlier login of another "
      "Google account is replaced, and revoked. With --no-browser the login URL is printed instead of opened: open "
      "it in a browser on this machine, or on another one with --port forwarded to this machine's loopback.";
  auto& f = login->LocalFlags();
  f.IntVar(&flags->port, "port", "", 0, "Local loopback port for the Google OAuth redirect; 0 picks a free one.");
  endpoints::MarkPort(f, "port");
  f.BoolVar(&flags->noBrowser, "no-browser", "", false,
            "Print the login URL instead of opening a browser, and wait for the redirect.");
  (void)f.MarkHidden("port");
  (void)f.MarkHidden("no-browser");
  // The flags are read when the command runs, after parsing; capturing their values here would
  // freeze the defaults.
  login->run = [fam, flags](cli::Command& c, const cli::Args&) {
    return fam->impl->GCPLogin(c.GetContext(), flags->port, flags->noBrowser);
  };

  auto status = std::make_unique<cli::Command>(reserved::Status.Use({"[--output=json|table]"}),
                                               "Show the Google login your development sessions use.");
  status->long_help =
      "Show the Google account and Workspace domain of the login the sandbox plane holds for your sessions, whether "
      "it still works, and when you logged in.";
  status->run = [fam](cli::Command& c, const cli::Args&) { return fam->impl->GCPStatus(c.GetContext()); };

  auto logout = std::make_unique<cli::Command>(reserved::Logout.Use(),
                                               "Revoke the Google login your development sessions use.");
  logout->long_help =
      "Revoke the Google login the sandbox plane holds for your sessions, at Google, which ends its tokens at once, "
      "and have the plane forget it. When Google cannot be reached nothing is forgotten, and logout says so: run it "
      "again.";
  logout->run = [fam](cli::Command& c, const cli::Args&) { return fam->impl->GCPLogout(c.GetContext()); };

  return withLoginCommands(std::move(group), std::move(login), std::move(status), std::move(logout));
}

}  // namespace zolva::commands::develop

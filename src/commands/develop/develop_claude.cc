// `develop claude login|status|logout`: the Claude login the sandbox plane
// holds for the user's sessions, the login flow in which the user pastes the
// code back and the plane performs the exchange, and what the attach does
// with the held login (the one-time offer, the switch to it, the banner).
// No token reaches this machine; the only local file is the offer record.
#include <unistd.h>

#include <iostream>

#include "base/form_query.h"
#include "base/rpc_status.h"
#include "cli/command.h"
#include "commands/develop/develop.h"
#include "commands/develop/develop_commands.h"
#include "commands/develop/develop_logins.h"
#include "commands/reserved/reserved.h"
#include "develop/forwarding/consent.h"
#include "develop/laptop/claude.h"
#include "develop/logins/logins.h"
#include "frame/interactive.h"
#include "frame/line_reader.h"
#include "frame/json_value.h"
#include "frame/table.h"
#include "frame/urlopener.h"

namespace zolva::commands::develop {


// The sentinel is built on the first call and shared from then on. claudeLogin returns it in place
// of an RPC "unimplemented" status, while ClaudeStatus and ClaudeLogout print only its text and
// succeed.
const Error& ErrClaudeNotHeld() {
  static const Error e = NewError("this sandbox plane does not hold Claude logins for sessions");
  return e;
}

// attachClaudeUser looks for this exact error with Is: a login that ends with it stops the attach,
// where other login failures only warn. Return this object, not a new error with the same text.
const Error& ErrClaudeLoginTimeout() {
  static const Error e = NewError("the Claude login was not finished in time");
  return e;
}

// One settings object for the whole process, handed out by non-const reference: a value changed
// here shows in the next URL claudeAuthorizeURL builds.
loginSettings& logins() {
  static loginSettings s;
  return s;
}

// An error that carries no RPC status matches no code, so it falls through to the caller's general
// error path.
bool isCode(const Error& err, int code) {
  auto st = FindRpcStatus(err);
  return st && st->code == code;
}

// An error whose text is formatted and which wraps two causes ("%w: %w").
class twoCauses final : public ErrorNode {
 public:
  twoCauses(Error a, Error b) : a_(std::move(a)), b_(std::move(b)) {}
  std::string Message() const override { return a_.Message() + ": " + b_.Message(); }
  // Both causes are exposed so that Is can find the timeout sentinel as well as the context's own
  // error; dropping the first would turn a fatal timeout in attachClaudeUser into a warning.
  std::vector<Error> Causes() const override { return {a_, b_}; }

 private:
  Error a_, b_;
};

Error bothOf(Error a, Error b) { return Error(std::make_shared<twoCauses>(std::move(a), std::move(b))); }

namespace {

constexpr char kLogin[] = "zolva develop claude login";

// The leading space is part of the result, so callers append it directly: "Acme" gives " (Acme)".
// A name that is empty after cleaning gives nothing, not empty brackets.
std::string orgSuffix(const dv::ClaudeAuthRecord& u) {
  std::string name = clean(u.organizationName);
  return name.empty() ? "" : " (" + name + ")";
}

// The fallback is worded to follow "until", as in claudeLogin's closing message. renewal calls
// this only when the expiry is valid, so its "ends ..." sentence never gets the fallback.
std::string expiry(const dv::ClaudeAuthRecord& u) {
  if (!u.refreshExpireValid) return "it is revoked";
  return u.refreshExpireShort;
}

// A null record means the plane does not support held logins: the object is then supported,
// enrolled and valid, all false. Those three keys are present in every result; the others appear
// only when they have a value, so a reader must test for them.
JSONValue claudeView(const dv::ClaudeAuthRecord* u) {
  JSONValue j = JSONValue::Object();
  j["supported"] = u != nullptr;
  j["enrolled"] = u && u->enrolled;
  if (u) {
    if (!u->emailAddress.empty()) j["email"] = u->emailAddress;
    if (!u->organizationName.empty()) j["organization"] = u->organizationName;
    if (!u->organizationUUID.empty()) j["organization_uuid"] = u->organizationUUID;
  }
  j["valid"] = u && u->valid;
  if (u && u->refreshExpireValid) j["expires"] = u->refreshExpireRFC3339;
  return j;
}

}  // namespace

// Only the challenge derived from the verifier goes into the URL. The verifier itself stays in
// claudeLogin until the exchange, and the state comes back as part of the pasted text.
std::string claudeAuthorizeURL(const std::string& state, const std::string& verifier) {
  QueryValues q;
  q.values = {{"client_id", {logins().claudeClientID}},
              {"code", {"true"}},
              {"code_challenge", {lg::Challenge(verifier)}},
              {"code_challenge_method", {"S256"}},
              {"redirect_uri", {logins().claudeRedirect}},
              {"response_type", {"code"}},
              {"scope", {"user:inference"}},
              {"state", {state}}};
  return logins().claudeAuthorize + "?" + EncodeFormQuery(q);
}

// Returns one warning line, or an empty string when there is nothing to warn of. A failed read is
// silent because it tells nothing about the login, whereas a missing, unenrolled or invalid record
// is reported as no longer working.
std::string claudeAttach::renewal(Time now) const {
  if (readErr) return "";
  dv::ClaudeAuthRecord u = user ? dv::RecordOf(*user) : dv::ClaudeAuthRecord{};
  if (!user || !u.enrolled || !u.valid)
    return "claude: your Claude login held by Zolvane no longer works, so claude in this session is refused; run "
           "zolva develop claude login";
  // The warning starts when less than 72 hours, or 259200 seconds, remain: with 200000 seconds
  // left it is shown, with 300000 it is not, and exactly 259200 is still silent. A login without a
  // valid expiry gets no warning.
  if (u.refreshExpireValid && u.refreshExpireSeconds < now.sec + 72 * 3600) {
    return "claude: your Claude login held by Zolvane ends " + expiry(u) + "; run " + kLogin + " to renew it";
  }
  return "";
}

Result<std::string> developImpl::claudePasteFromTerminal(const Context& ctx, const std::string& url) {
  // The address is printed before the browser is tried, and the result of opening it is ignored,
  // so the login can go on where no browser starts.
  Infof("Opening your browser to log in to Claude.\nIf it does not open, visit:\n  {}\n", url);
  (void)(claudeOpen ? claudeOpen(url) : urlopener::openConfiguredURL(url));
  Infof("Paste the code the page shows: ");
  // One line of at most 4096 bytes in all; a last line without a newline
  // counts. Both reads watch the context, so a Ctrl-C ends them at once;
  // standard input's leaves no task behind.
  Result<std::string> line =
      In == &std::cin ? prompt::ReadStdinLine(ctx, 4096) : prompt::LineReader::For(*In)->ScanLine(ctx);
  if (!line.ok()) {
    // The context is tested before the read's own error, since a read cut short by the deadline or
    // a cancel also fails and would otherwise be reported as an input problem. A cancel by the
    // caller takes this path too; the second cause tells the two apart.
    if (ctx.Done()) {
      Infof("\n");  // the error goes below the prompt, not after it
      return bothOf(ErrClaudeLoginTimeout(), ctx.Err());
    }
    if (Is(line.error(), prompt::ErrEndOfInput())) return WrapText(NewError("EOF"), "reading the code: EOF");
    return WrapText(line.error(), "reading the code: " + line.error().Message());
  }
  // On standard input an empty line counts as end of input. From another stream it is returned as
  // it is and left to claudeLogin's parsing.
  if (line->empty() && In == &std::cin) return WrapText(NewError("EOF"), "reading the code: EOF");
  return *line;
}

// Runs the whole flow: probe the plane, get the pasted code, check it, and let the plane exchange
// it. The caller must have connected first, as ClaudeLogin does. The record returned is the one
// the exchange gave, not the probe's.
Result<dv::ClaudeAuthRecord> developImpl::claudeLogin(const Context& ctx) {
  // Asking first means a plane without support is found before the user is sent through a browser
  // login whose code could not be used.
  if (auto probe = sessions->ClaudeAuth(ctx); !probe.ok()) {
    if (isCode(probe.error(), rpccode::kUnimplemented)) return ErrClaudeNotHeld();
    return probe.error();
  }
  // Verifier and state must be two separate values: the state is readable in the URL, so using one
  // value for both would reveal the verifier before the exchange.
  ZOLVA_ASSIGN_OR_RETURN(std::string verifier, lg::NewVerifier());
  ZOLVA_ASSIGN_OR_RETURN(std::string state, lg::NewVerifier());
  // The five minutes cover the paste and the exchange together: a code pasted after four leaves
  // one for ConnectClaude. Each way out below calls cancel by hand, so a new early return must do
  // so too.
  auto [bounded, cancel] = WithTimeout(ctx, std::chrono::minutes(5));
  std::string url = claudeAuthorizeURL(state, verifier);
  auto pasted = claudePaste ? claudePaste(bounded, url) : claudePasteFromTerminal(bounded, url);
  if (!pasted.ok()) {
    cancel();
    return pasted.error();
  }
  auto parts = lg::ParsePastedCode(*pasted);
  if (!parts) {
    cancel();
    return NewError("the pasted code is not the code#state Anthropic's page shows; run zolva develop claude login again");
  }
  // The state ties the code to the URL made in this call. A code left over from an earlier run
  // carries that run's state and is refused here, before anything is sent to the plane.
  if (!lg::SameState(parts->state, state)) {
    cancel();
    return NewError(
        "the pasted code is from another login (its state does not match); run zolva develop claude login again");
  }
  auto done = sessions->ConnectClaude(bounded, parts->code, parts->state, verifier);
  cancel();
  if (!done.ok()) {
    if (isCode(done.error(), rpccode::kUnimplemented)) return ErrClaudeNotHeld();
    return done.error();
  }
  Infof("Logged in to Claude as {}{}: claude in your sessions is served from this login, attached or not, until {}.\n",
        clean(done->emailAddress), orgSuffix(*done), expiry(*done));
  return *done;
}

// claudeLogin has already told the outcome in words, so only the JSON form is left to print.
Status developImpl::ClaudeLogin(const Context& ctx) {
  ZOLVA_RETURN_IF_ERROR(connect(ctx));
  ZOLVA_ASSIGN_OR_RETURN(dv::ClaudeAuthRecord user, claudeLogin(ctx));
  if (OutputFormat == "json") return PrintJSON(claudeView(&user));
  return OkStatus();
}

Status developImpl::ClaudeStatus(const Context& ctx) {
  ZOLVA_RETURN_IF_ERROR(connect(ctx));
  auto user = sessions->ClaudeAuth(ctx);
  // Lack of support is an answer to a status query, not a failure, so both output formats report
  // it and the command succeeds.
  if (!user.ok() && isCode(user.error(), rpccode::kUnimplemented)) {
    if (OutputFormat == "json") return PrintJSON(claudeView(nullptr));
    Infof("{}.\n", ErrClaudeNotHeld().Message());
    return OkStatus();
  }
  if (!user.ok()) return user.error();
  if (OutputFormat == "json") return PrintJSON(claudeView(&*user));
  // This row stands when no login is enrolled; an enrolled one replaces it whole, including when
  // it has expired.
  std::vector<std::string> row = {"-", "-", "not logged in: zolva develop claude login", "-"};
  if (user->enrolled) {
    row = {user->emailAddress, user->organizationName,
           user->valid ? "logged in" : "expired or revoked: zolva develop claude login", expiry(*user)};
  }
  // Cleaning comes before the empty test, so a cell left with nothing printable also becomes "-".
  for (auto& cell : row) {
    cell = clean(cell);
    if (cell.empty()) cell = "-";
  }
  auto tbl = table::CreateStandardTable({"CLAUDE ACCOUNT", "ORGANIZATION", "STATE", "EXPIRES"}, Out);
  tbl->Append(std::move(row));
  tbl->Render();
  return OkStatus();
}

Status developImpl::ClaudeLogout(const Context& ctx) {
  ZOLVA_RETURN_IF_ERROR(connect(ctx));
  std::string email;
  // The address is read before the deletion, because afterwards there is no login to read it from.
  // If the read fails, logout still goes ahead and only the message loses the name.
  if (auto user = sessions->ClaudeAuth(ctx); user.ok()) email = clean(user->emailAddress);
  Status gone = sessions->DeleteClaudeUser(ctx);
  if (gone.ok()) {
    if (!email.empty())
      Infof("Revoked the Claude login of {}: claude in sessions served from it is refused until you log in again "
            "({}).\n",
            email, kLogin);
    else
      Infof("Revoked your Claude login: claude in sessions served from it is refused until you log in again ({}).\n",
            kLogin);
    return OkStatus();
  }
  // Having nothing to revoke counts as success, so logout can be repeated.
  if (isCode(gone.error(), rpccode::kNotFound)) {
    Infof("No Claude login is held for your sessions.\n");
    return OkStatus();
  }
  if (isCode(gone.error(), rpccode::kUnimplemented)) {
    Infof("{}.\n", ErrClaudeNotHeld().Message());
    return OkStatus();
  }
  return gone;
}

// The path is derived from the approvals file, so setting approvalsPath moves the offer record
// along with it. An empty result means no location is known, and both users of it must test for
// that.
std::string developImpl::claudeOfferFile() const {
  std::string path = approvalsPath;
  if (path.empty()) {
    auto found = forwarding::DefaultApprovalsPath();
    if (!found.ok()) return "";
    path = *found;
  }
  return lg::OfferPath(path);
}

// With no known path the answer is "not declined", so the offer can still be made.
bool developImpl::claudeDeclined() const {
  std::string path = claudeOfferFile();
  return !path.empty() && lg::OfferDeclined(path);
}

void developImpl::rememberClaudeDeclined() const {
  std::string path = claudeOfferFile();
  if (path.empty()) return;
  lg::Offer offer;
  offer.declined = true;
  offer.declinedAt = clock();
  lg::WriteOffer(path, offer);
}

// Decides whether the offer makes sense on this laptop. claudeStoredLogin, when set, replaces the
// real lookup; a credential that cannot be read counts as no stored login.
bool developImpl::usesClaudeLogin(const Context& ctx) const {
  if (claudeStoredLogin) return claudeStoredLogin(ctx);
  auto cred = laptop::NewClaude().Get(ctx);
  return cred.ok() && cred->StoredLogin();
}

// Never fails the attach: the result is the updated session, or the given one when the change is
// refused.
dv::Boxed<sv1::Session> developImpl::switchClaudeToOwner(const Context& ctx, const sv1::Session& session) {
  auto updated = sessions->SetSource(ctx, dv::RecordOf(session).name, std::string(forwarding::kClaudeHostname),
                                     dv::kSourceOwner);
  if (updated.ok()) return *updated;
  // These two codes leave the session as it was without a word; other errors are worth a warning.
  if (isCode(updated.error(), rpccode::kInvalidArgument) || isCode(updated.error(), rpccode::kUnimplemented))
    return dv::BoxOf(session);
  Warnf("claude: could not serve this session from your Claude login held by Zolvane: {}\n",
        clean(updated.error().Message()));
  return dv::BoxOf(session);
}

// Works out what the held login means for this attach. Problems are carried in the result: readErr
// keeps renewal silent, and fatal is set only for a login that ran out of time or was cancelled
// while waiting for the code.
claudeAttach developImpl::attachClaudeUser(const Context& ctx, const sv1::Session& session) {
  claudeAttach out{dv::BoxOf(session), {}, {}, {}};
  auto user = sessions->ClaudeAuth(ctx);
  if (!user.ok()) {
    out.readErr = user.error();
    return out;
  }
  // Stored before the early returns below, so claudeBanner has the record whichever way this ends.
  out.user = dv::HeldOf(*user);
  auto [source, revision] = forwarding::Consented(forwarding::Catalog::Default(), session, forwarding::kClaudeHostname);
  if (source != dv::kSourceLaptop || dv::RecordOf(session).hasClaudeVertex) return out;
  if (user->enrolled && user->valid) {
    // Only revision 0 is switched without asking; a session at another revision keeps its source,
    // in line with the help's promise to leave a source the user chose.
    if (revision == 0) out.session = switchClaudeToOwner(ctx, session);
    return out;
  }
  // The recorded refusal is tested first, so a laptop that said no is not searched for a
  // credential again.
  if (claudeDeclined() || !usesClaudeLogin(ctx)) return out;
  // Where no question can be asked a hint is printed instead. Nothing is recorded, so a later
  // interactive attach can still make the offer.
  if (!isTTY || opts->NonInteractive || OutputFormat == "json") {
    Infof("claude: keep claude working in this session while you are detached: run {}\n", kLogin);
    return out;
  }
  auto yes = ConfirmationPromptCustom(
      "claude here uses your Claude login on this laptop, which stops once you detach. Let Zolvane hold a Claude "
      "login so claude keeps working while the session runs without you?",
      "Do you want to continue?", "yes", 1);
  // A prompt that fails is not a refusal: it is not remembered, and the offer can return.
  if (!yes.ok()) {
    Warnf("claude: {}\n", clean(yes.error().Message()));
    return out;
  }
  if (!*yes) {
    rememberClaudeDeclined();
    Infof("claude: not asking again on this laptop; run {} any time.\n", kLogin);
    return out;
  }
  auto made = claudeLogin(ctx);
  if (!made.ok()) {
    if (Is(made.error(), ErrClaudeLoginTimeout())) {
      out.fatal = WrapText(made.error(), fmt::format("{}; attach again, and run {} to log in", made.error().Message(), kLogin));
      return out;
    }
    Warnf("claude: {}\n", clean(made.error().Message()));
    return out;
  }
  out.user = dv::HeldOf(*made);
  // The revision is not consulted here, unlike above, because the user has just agreed to the held
  // login.
  out.session = switchClaudeToOwner(ctx, session);
  return out;
}

// Gives at most one line, and a renewal warning takes the place of the "served from" line. Pass
// the session returned by attachClaudeUser: the one from before a switch still has the laptop as
// its source and yields nothing.
std::vector<std::string> developImpl::claudeBanner(const sv1::Session& session, const claudeAttach& user) const {
  auto [source, revision] = forwarding::Consented(forwarding::Catalog::Default(), session, forwarding::kClaudeHostname);
  (void)revision;
  if (source != dv::kSourceOwner || dv::RecordOf(session).hasClaudeVertex) return {};
  if (std::string line = user.renewal(clock()); !line.empty()) return {line};
  // After a failed read there is no record, so the default one, not enrolled, keeps the banner
  // from claiming a login that was not seen.
  if (dv::ClaudeAuthRecord u = user.user ? dv::RecordOf(*user.user) : dv::ClaudeAuthRecord{}; u.enrolled && u.valid)
    return {"claude: served from your Claude login held by Zolvane (" + u.emailAddress + "), attached or not"};
  return {};
}

std::unique_ptr<cli::Command> developClaude(std::shared_ptr<family> fam) {
  auto group = std::make_unique<cli::Command>(
      reserved::Claude.Use(), "Let the sandbox plane hold a Claude login for your development sessions.");
  group->aliases = reserved::Claude.Aliases();
  group->disable_flags_in_use_line = true;
  group->long_help =
      "Log in to Claude once with login, and the sandbox plane serves claude in your sessions from that login, "
      "whether or not you are attached: claude keeps working after you detach a session you keep running, across "
      "its renewal parks and the plane's restarts. Sessions you create from then on use it, and an existing session "
      "switches to it at its next attach unless you chose its claude source yourself. It uses Claude Code's own "
      "login, asks only for inference, and serves only Claude Code in your sessions.\n\nNo token is written to this "
      "machine: the plane keeps the login sealed, refreshes it itself, and hands the guest a placeholder. The login "
      "lasts about four weeks; the attach says when it is about to end, and login again renews it. logout revokes "
      "it at Anthropic, which ends it in every session at once.";

  auto login = std::make_unique<cli::Command>(reserved::Login.Use({"[--output=json]"}),
                                              "Log in to Claude for your development sessions.");
  login->long_help =
      "Open a browser to log in to Claude, paste the code the page shows back here, and the sandbox plane exchanges "
      "it and keeps the login: claude in your sessions is served from it, attached or not. An earlier login is "
      "replaced, and revoked.";
  // Each handler holds its own shared reference to fam, so the implementation is still there when
  // the command runs, after this function has returned.
  login->run = [fam](cli::Command& c, const cli::Args&) { return fam->impl->ClaudeLogin(c.GetContext()); };

  auto status = std::make_unique<cli::Command>(reserved::Status.Use({"[--output=json|table]"}),
                                               "Show the Claude login your development sessions use.");
  status->long_help =
      "Show the Claude account and organization of the login the sandbox plane holds for your sessions, whether it "
      "still works, and when it ends.";
  status->run = [fam](cli::Command& c, const cli::Args&) { return fam->impl->ClaudeStatus(c.GetContext()); };

  auto logout = std::make_unique<cli::Command>(reserved::Logout.Use(),
                                               "Revoke the Claude login your development sessions use.");
  logout->long_help =
      "Revoke the Claude login the sandbox plane holds for your sessions, at Anthropic, which ends it in every "
      "session at once, and have the plane forget it. Sessions served from it refuse claude until you log in again. "
      "When Anthropic cannot be reached nothing is forgotten, and logout says so: run it again.";
  logout->run = [fam](cli::Command& c, const cli::Args&) { return fam->impl->ClaudeLogout(c.GetContext()); };

  return withLoginCommands(std::move(group), std::move(login), std::move(status), std::move(logout));
}

}  // namespace zolva::commands::develop

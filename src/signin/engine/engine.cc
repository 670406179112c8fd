/*
 * Obtains an access token for the record's Audience and leaves it in the token cache.
 * ExchangeToken drives the attempt: each source either finishes it or hands over to the next, and
 * an identity token that comes back empty without an error is the signal for the browser sign-in.
 * The successful routes meet in saveTokensWriting, which checks the access token before it touches
 * the cache and writes that token last. Copies of a record share one Once block, so a device-code
 * sign-in runs at most once among them and its token or error is reused.
 */
#include "signin/engine/engine.h"

#include <sys/stat.h>

#include <iostream>
#include <random>

#include "base/duration.h"
#include "base/files.h"
#include "base/gotext.h"
#include "base/idle_deadline.h"
#include "base/rpc_status.h"
#include "frame/config.h"
#include "frame/interactive.h"
#include "frame/logger.h"
#include "frame/useragent.h"
#include "frame/util.h"
#include "frame/zolverr.h"
#include "primitives/auth/claims.h"
#include "primitives/auth/token.h"
#include "primitives/auth/token_form.h"
#include "primitives/uidp/uidp.h"
#include "signin/engine/ambient.h"
#include "signin/engine/session_audiences.h"
#include "signin/tokens/received_token.h"

namespace zolva::signin {

namespace {

// Counts the first try, so there are at most two waits between tries.
constexpr int kExchangeAttempts = 3;

// True when the service answered with a code that condemns the token or request itself, so
// repeating it is pointless. An error that carries no RPC status, such as a failed connection,
// counts as not rejected, and callers then treat the refresh token as still usable.
bool rejectedToken(const Error& err) {
  std::optional<RpcStatus> s = FindRpcStatus(err);
  if (!s) return false;
  return s->code == rpccode::kInvalidArgument || s->code == rpccode::kNotFound ||
         s->code == rpccode::kPermissionDenied || s->code == rpccode::kUnauthenticated;
}

// kOK here means "no RPC status in this error", not success. The retry loop compares the result
// only with the codes it retries, so such an error is not retried on account of its code.
int codeOf(const Error& err) {
  std::optional<RpcStatus> s = FindRpcStatus(err);
  return s ? s->code : rpccode::kOK;
}

// Wraps the sentinel instead of making a new error, because ExchangeToken looks for it with Is()
// to choose the message of an implicit sign-in.
Error noCredentialsFor(const std::string& audience) {
  return WrapText(errNoCredentialsNonInteractive(),
                  errNoCredentialsNonInteractive().Message() + " for audience " + gotext::Quote(audience));
}

// Built on first use and kept; the initialisation of a function-local static is thread-safe.
std::string userAgent() {
  static const std::string ua = useragent::UserAgent();
  return ua;
}

// Go's fmt.Scanln into one string: exactly one word, then the line end.
Result<std::string> scanWord(std::istream& in) {
  // The whole line is consumed even when it is refused, so surplus words do not leak into a later
  // prompt. "acme" gives "acme", a blank line gives "unexpected newline", and "acme corp" gives
  // "expected newline".
  std::string line;
  // getline fails at the end of input only when it read nothing; a last line without a newline is
  // still accepted.
  if (!std::getline(in, line)) return NewError(in.eof() ? "EOF" : "read error");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::vector<std::string> words;
  // Splitting on single spaces yields empty pieces for leading or doubled spaces; they are
  // dropped, not counted as words.
  for (const std::string& w : gotext::Split(line, " ")) {
    std::string t = gotext::TrimSpace(w);
    if (!t.empty()) words.push_back(t);
  }
  if (words.empty()) return NewError("unexpected newline");
  if (words.size() > 1) return NewError("expected newline");
  return words[0];
}

}  // namespace

const Error& errNoCredentialsNonInteractive() {
  static const Error e = NewError("no credentials available non-interactively");
  return e;
}

// ExchangeToken returns this one without a zolverr wrapper or code, so the caller can tell "ask
// again where a person can answer" from a real failure.
const Error& ErrNeedsPerson() {
  static const Error e = NewError("this sign-in needs a person at the terminal");
  return e;
}

// Attempts count from 1: at 0 the jitter's upper bound would be -1, below its lower bound, which
// the distribution does not allow. Attempt 2 has a base of 4 s and jitter from 0 to 4 s less 1 ns,
// so it waits at least 4 s and less than 8 s. The generator is per thread and needs no lock.
std::chrono::nanoseconds exchangeRetryBackoff(int attempt) {
  std::chrono::nanoseconds base = std::chrono::seconds(2) * attempt;
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<int64_t> jitter(0, base.count() - 1);
  return base + std::chrono::nanoseconds(jitter(rng));
}

// Each label must also appear, spelled the same, in the table of chooseIdentityProviderFrom, which
// translates the picked label by exact comparison.
std::vector<std::string> identityProviderChoices() {
  return {"Google", "GitHub", "GitLab", "Email and password", "Organization name", "Identity provider ID"};
}

Status loginImpl::sleep(const Context& ctx, std::chrono::nanoseconds d) const {
  return waits.sleep ? waits.sleep(ctx, d) : sts::SleepContext(ctx, d);
}

Result<std::vector<std::string>> loginImpl::capabilityNames(const Context& ctx) const {
  // The member and the namespace share a name; before `::` the lookup considers only namespaces
  // and types, so the first one is the namespace and the argument is the member.
  return capabilities::StringifyAllContext(ctx, capabilities);
}

Status loginImpl::ExchangeToken(const Context& ctx) {
  logging::Logger log = logging::FromContext(ctx).With("src", "exchange-token");

  // An identity given by the caller wins over one found in the cache. The assumed one is stored in
  // the record, so it steers the rest of the run: the refresh token is skipped, ambient
  // credentials are considered, and the exchange asks for that identity.
  if (identityUID.empty()) {
    std::string assumed = assumedIdentity(*this);
    if (!assumed.empty()) {
      identityUID = assumed;
      // The path serves the warning only; failing to work it out leaves it blank and does not stop
      // the sign-in.
      Result<std::string> path = token::Path(token::kOIDCToken, Audience);
      Warnf("Logging in with identity {} found in {}.\n", assumed, path.ok() ? *path : std::string());
      Warnf("If this is unexpected, try `zolva auth logout && zolva auth login` to remove all saved tokens and login "
            "again.\n\n");
    }
  }

  if (identityUID.empty() && useRefreshToken()) {
    // An OK status alone is ambiguous here: it means "tokens saved" when fallThrough is still
    // false and "try the next source" when it is true.
    bool fallThrough = false;
    Status s = exchangeWithRefreshToken(ctx, &fallThrough);
    if (!fallThrough) return s;
  }

  Result<std::string> identity = getIdentityToken(ctx);
  if (!identity.ok()) {
    // A refused token already says which source handed it over.
    if (Is(identity.error(), ErrNeedsPerson()) || Is(identity.error(), auth::ErrMalformedToken())) {
      return identity.error();
    }
    // Only an implicit sign-in gets the hint to run the login command, since its user asked for
    // something else and may not know a session was needed.
    std::string message = implicit && Is(identity.error(), errNoCredentialsNonInteractive())
                              ? fmt::format("no session for {} and no terminal to sign in at; run `zolva auth login "
                                            "--audience {}`",
                                            Audience, Audience)
                              : "unable to provide an identity token";
    return zolverr::New(identity.error(), zolverr::kCodeToken, message);
  }
  if (identity->empty()) return signInWithBrowser(ctx);

  log.Debug("oidc token received; initiating sts exchange");
  // once_->interactive is set by a successful device-code sign-in. A person's session is requested
  // for all the session audiences at once, while a token from CI or the command line is exchanged
  // for the current audience alone.
  std::vector<std::string> targets = once_->interactive ? sessionAudiences(*this) : std::vector<std::string>{Audience};
  std::vector<sts::ExchangerOption> options;
  if (!identityUID.empty()) options.push_back(sts::WithIdentity(identityUID));
  if (!capabilities.empty()) {
    auto names = capabilityNames(ctx);
    if (!names.ok()) return names.error();
    options.push_back(sts::WithCapabilities(*names));
  }
  // A provider ID and an organization name travel in the same option, so one is sent only when the
  // other is empty. setLoginDefaults refuses a record that has both.
  if (!identityProvider.empty() && orgName.empty()) options.push_back(sts::WithIdentityProvider(identityProvider));
  if (!orgName.empty() && identityProvider.empty()) options.push_back(sts::WithIdentityProvider(orgName));
  if (!scope.empty()) options.push_back(sts::WithScope(scope));
  Result<Tokens> tokens = exchangeIdentityToken(ctx, *identity, targets, options);
  if (!tokens.ok()) return tokens.error();
  log.Debug("successfully exchanged oidc token for Zolvane token");
  return saveTokensWriting(ctx, targets, tokens->access, true, tokens->refresh);
}

// Ends in one of three ways: tokens saved, an error to report, or fallThrough set with an OK
// status so that ExchangeToken goes on to the identity token.
Status loginImpl::exchangeWithRefreshToken(const Context& ctx, bool* fallThrough) {
  logging::Logger log = logging::FromContext(ctx).With("src", "exchange-token");
  log.Info("attempting to exchange refresh token");
  std::vector<sts::ExchangerOption> options;
  if (!scope.empty()) options.push_back(sts::WithScope(scope));
  if (!capabilities.empty()) {
    auto names = capabilityNames(ctx);
    if (!names.ok()) return names.error();
    options.push_back(sts::WithCapabilities(*names));
  }
  // Always the gRPC exchanger here, whatever the HTTP/1 switch says.
  Result<Tokens> got = stsExchangeRefreshToken(ctx, *this, nullptr, options);
  // issued is false because no new refresh token came with this answer: the cached one stays as it
  // is, and with a single target no second mint follows.
  if (got.ok()) return saveTokensWriting(ctx, {Audience}, got->access, false, "");
  // A rejected token falls through even without a person present, since ambient credentials or a
  // given token may still succeed.
  if (rejectedToken(got.error())) {
    log.Infof("refresh token rejected by server ({}); re-authenticating", got.error().Message());
    *fallThrough = true;
    return OkStatus();
  }
  // Without a person a passing failure ends the run here: the cached refresh token is kept, and a
  // retry may well work.
  if (!interactive) {
    return zolverr::New(got.error(), zolverr::kCodeToken,
                        "refresh token exchange failed (the token is still valid); retry the command");
  }
  log.Warnf("refresh token exchange failed transiently ({}); falling back to interactive login", got.error().Message());
  *fallThrough = true;
  return OkStatus();
}

Status loginImpl::signInWithBrowser(const Context& ctx) {
  logging::Logger log = logging::FromContext(ctx).With("src", "exchange-token");
  log.Debug("no oidc token received; initiating browser login flow");
  // Tested before deferPerson, so that a run with nobody to ask reports missing credentials
  // instead of ErrNeedsPerson, which invites a retry.
  if (!interactive && !headless) {
    return zolverr::New(noCredentialsFor(Audience), zolverr::kCodeToken,
                        "unable to authenticate non-interactively; run `zolva auth login --identity-token=<token> "
                        "--identity <id>` or set auth.mode=headless in the zolva config");
  }
  if (deferPerson) return ErrNeedsPerson();
  // Must precede filling the request, because the choice is written into the members copied below.
  // Where no terminal is attached the picker returns OK without choosing, and the request goes out
  // with these fields empty.
  if (interactive && orgName.empty() && identityProvider.empty() && socialLogin.empty()) {
    ZOLVA_RETURN_IF_ERROR(chooseIdentityProviderFrom(ctx, identityProviderChoices()));
  }
  BrowserSignIn request;
  request.socialLogin = socialLogin;
  request.identityProvider = identityProvider;
  request.orgName = orgName;
  request.scope = scope;
  request.inviteCode = inviteCode;
  request.identity = identityUID;
  request.createRefreshToken = createRefreshToken;
  request.skipBrowser = skipBrowser;
  request.silent = silent;
  request.emailLogin = socialLogin == "email";
  request.signUp = false;
  // The same list is passed to saveTokensWriting, so the refresh token is stored for exactly the
  // audiences the session was requested for, apart from those another issuer holds.
  request.audiences = sessionAudiences(*this);
  Result<Tokens> tokens = getZolvaneToken(ctx, *this, request);
  if (!tokens.ok()) return tokens.error();
  log.Debug("successfully exchanged oidc token for Zolvane token");
  return saveTokensWriting(ctx, request.audiences, tokens->access, true, tokens->refresh, Answerer::kBrowserSignIn);
}

Result<std::string> loginImpl::getIdentityToken(const Context& ctx) {
  logging::Logger log = logging::FromContext(ctx).With("src", "get-identity-token");
  // With a token given, ambient credentials are considered only under preferAmbient. Without one,
  // a known identity is enough; otherwise the record must not be headless and must have refresh or
  // preferAmbient set. For example, headless with preferAmbient, no token and no identity gives
  // false and goes on to the device-code sign-in.
  bool considerAmbient = identityToken.empty() ? (!identityUID.empty() || (!headless && (refresh || preferAmbient)))
                                               : preferAmbient;
  // Once an ambient source is enabled its answer is final: an error from it is returned, and the
  // given token is not tried instead.
  if (considerAmbient && AmbientCredentialsEnabled(ctx)) {
    log.Debug("ambient credentials enabled and detected");
    Sleeper sleeper = waits.sleep;
    // The token is requested for the Issuer, not for Audience, because it is the issuer's token
    // service that will receive it in the exchange.
    return provideAmbientToken(ctx, Issuer, waits.ambientBase, sleeper);
  }
  if (!identityToken.empty()) {
    log.Debug("using value of identity-token");
    struct stat st;
    // Any value that does not name an existing path is taken as the token itself; a JWT normally
    // fails stat and lands here.
    if (::stat(identityToken.c_str(), &st) != 0) {
      return zolva::tokens::ReceivedToken(identityToken, "--identity-token is");
    }
    Result<std::string> content = files::ReadBounded(identityToken, files::kMaxSettingsFileBytes, files::Confinement::OfNamed(identityToken));
    if (!content.ok()) return content.error();
    // A file an editor saved may start with a byte-order mark or hold
    // another line: refused by name here, not by gRPC's abort later.
    return zolva::tokens::ReceivedToken(*content,
                               fmt::format("the identity-token file {} holds", gotext::Quote(identityToken)));
  }
  // An interactive record may sign in at this point whatever the other flags say. A
  // non-interactive one may only if it is neither refreshOnly nor implicit; otherwise it ends with
  // the missing-credentials error below.
  if (interactive || (!refreshOnly && !implicit)) {
    // The device-code sign-in waits for a person: a deferred record stops
    // here without using up its one acquisition.
    if (headless && deferPerson) return ErrNeedsPerson();
    acquireIdentityTokenOnce(ctx);
    // Read on every call, not just the one that ran the flow, so a second caller gets the stored
    // error without prompting the person again.
    if (once_->err) return once_->err;
    return once_->token;
  }
  return noCredentialsFor(Audience);
}

void loginImpl::acquireIdentityTokenOnce(const Context& ctx) {
  // The flag lives in the shared Once block, so concurrent copies wait here for the one that runs
  // the flow and then see its results. A failure uses up the flag just as a success does.
  std::call_once(once_->flag, [&] {
    if (!headless) return;  // empty token, no error: the browser sign-in follows
    Err << "Authenticating...\n" << std::flush;
    if (interactive && orgName.empty() && identityProvider.empty() && socialLogin.empty()) {
      if (Status s = chooseIdentityProviderFrom(ctx, identityProviderChoices()); !s.ok()) {
        once_->err = s.error();
        return;
      }
    }
    Result<std::string> tok =
        CurrentFlows().deviceFlow(ctx, *this, DeviceFlowSignIn{identityProvider, orgName, socialLogin});
    if (tok.ok()) {
      once_->token = *tok;
      once_->interactive = true;
    } else {
      once_->err = tok.error();
    }
  });
}

Result<Tokens> loginImpl::exchangeIdentityToken(const Context& ctx, const std::string& identityToken,
                                                const std::vector<std::string>& audiences,
                                                const std::vector<sts::ExchangerOption>& options) {
  for (int attempt = 1;; ++attempt) {
    // Each attempt gets a fresh deadline under the caller's context, so one stalled call cannot
    // use up the time of the later ones.
    auto [attemptCtx, cancel] = WithTimeout(ctx, kExchangeTimeout);
    Result<Tokens> got = stsExchange(attemptCtx, identityToken, audiences, options);
    // Must be read before cancel(), after which a finished attempt context would no longer show
    // that its time ran out.
    bool ownTimeout = attemptCtx.Done() && !ctx.Done();
    cancel();
    if (got.ok()) return got;
    // The caller's own cancellation or deadline takes precedence over the attempt's error and ends
    // the loop.
    if (Error e = ctx.Err()) return e;
    // A token service that never answered would be waited for as long
    // again; a proxy that refused the way to it refuses as surely.
    if (netidle::IsFinal(got.error())) return got.error();
    int code = codeOf(got.error());
    bool transient = code == rpccode::kDeadlineExceeded || code == rpccode::kInternal || ownTimeout;
    // Attempts 1 and 2 may wait and repeat; the third returns its error. The two waits add up to
    // at least 6 s and less than 12 s.
    if (!transient || attempt == kExchangeAttempts) return got.error();
    std::chrono::nanoseconds wait = exchangeRetryBackoff(attempt);
    logging::FromContext(ctx).Warnf("token exchange failed transiently (attempt {}/{}), retrying in {}: {}", attempt,
                                    kExchangeAttempts, FormatDuration(wait), got.error().Message());
    if (Status s = sleep(ctx, wait); !s.ok()) return s.error();
  }
}

Result<Tokens> loginImpl::stsExchange(const Context& ctx, const std::string& identityToken,
                                      const std::vector<std::string>& audiences,
                                      const std::vector<sts::ExchangerOption>& options) {
  // Several audiences go to the exchanger as one comma-separated string: "a" and "b" become "a,b".
  std::string joined = gotext::Join(audiences, ",");
  sts::ExchangerPtr exchanger = stshttp1Downgrade ? sts::NewHTTP1DowngradeExchanger(Issuer, joined, options)
                                                  : sts::New(Issuer, joined, options);
  // The qualification is needed: inside the class the member of the same name hides the free
  // function, and an unqualified call would not reach it.
  return signin::stsExchange(ctx, *this, exchanger, identityToken, options);
}

// An access token must read as a JWT, name the audience it is kept for and
// still be alive before it is kept: an empty, garbled, foreign or dead one
// would sit in the cache as a session that every later reader refuses, or
// that sends the user round the sign-in again.
Status checkIssuedToken(const std::string& tok, const std::string& audience, loginImpl::Answerer answerer) {
  const std::string who =
      answerer == loginImpl::Answerer::kBrowserSignIn ? "the browser sign-in" : "the token service";
  if (gotext::TrimSpace(tok).empty())
    return zolverr::New(Error(), zolverr::kCodeToken, who + " answered no access token");
  const auto now = std::chrono::system_clock::now();
  Status fit = auth::CheckTokenFor(tok, audience, now);
  if (fit.ok()) {
    // One the program would renew before its first use is no sign-in
    // either: kept, it sends the next call round the sign-in at once.
    Result<std::chrono::system_clock::time_point> expiry = auth::ExtractExpiry(tok);
    // A token exactly at the margin is refused too. The comparison uses the same `now` as the
    // fitness check, so both judge the token at one moment.
    if (expiry.ok() && *expiry - now <= kRenewMargin)
      return zolverr::New(Error(), zolverr::kCodeToken,
                          fmt::format("{} answered a token that expires within {} s", who, kRenewMargin.count()));
    return fit;
  }
  // An unfit token could be read but does not suit, so its message alone tells the user what is
  // wrong. Any other failure is reported as malformed and keeps the original error as its cause.
  if (Is(fit.error(), auth::ErrUnfitToken()))
    return zolverr::New(Error(), zolverr::kCodeToken, who + " answered " + fit.error().Message());
  return zolverr::New(fit.error(), zolverr::kCodeToken, who + " answered a malformed access token");
}

Status loginImpl::saveTokensWriting(const Context& ctx, const std::vector<std::string>& targets,
                                    const std::string& accessToken, bool issued, const std::string& refreshToken,
                                    Answerer answerer) {
  logging::Logger log = logging::FromContext(ctx);
  // Checked before anything is written: a refused answer leaves the cache
  // as it was.
  ZOLVA_RETURN_IF_ERROR(checkIssuedToken(accessToken, Audience, answerer));
  // A new sign-in that brought no refresh token replaces the old session, so the earlier refresh
  // token is removed; otherwise a later run could resume the previous session. The access token is
  // already saved by then, so a failed removal is only logged.
  if (issued && refreshToken.empty()) {
    ZOLVA_RETURN_IF_ERROR(saveAccessToken(accessToken));
    if (Status s = token::Delete(token::kRefreshToken, Audience); !s.ok()) {
      log.Debugf("failed to delete refresh token for {}: {}", Audience, s.error().Message());
    }
    return OkStatus();
  }
  // For targets "a" and "b" with Audience "a", both receive the refresh token and the cached
  // access token of "b" is dropped, so that its next use draws on the new session. The one for "a"
  // is overwritten at the end.
  for (const std::string& audience : targets) {
    bool current = audience == Audience;
    // The current audience is exempt: the user is signing in to it now, so its refresh token is
    // replaced whoever issued it.
    if (!current && heldByOtherIssuer(audience, Issuer)) {
      log.Debugf("not replacing another issuer's refresh token for {}", audience);
      continue;
    }
    if (issued) {
      if (Status s = token::Save(refreshToken, token::kRefreshToken, audience); !s.ok()) {
        // Drops the current audience's earlier access token, so that a failed sign-in does not
        // appear to have worked because an old token is still cached.
        dropAccessToken(ctx, Audience);
        return zolverr::New(s.error(), zolverr::kCodeToken, "unable to save the Zolvane refresh token.");
      }
    }
    if (!current) dropAccessToken(ctx, audience);
  }
  std::string keep = accessToken;
  // With several targets the answered token was issued for all of them together, so one for
  // Audience alone is minted from the session. This call is handed no token, hence the refresh
  // token must already have been saved by the loop above.
  if (targets.size() >= 2) {
    Result<Tokens> minted = signin::stsExchangeRefreshToken(ctx, *this, refreshExchanger());
    if (!minted.ok()) {
      dropAccessToken(ctx, Audience);
      std::string message =
          rejectedToken(minted.error())
              ? fmt::format("logged in, but the issuer refused to mint an access token for {} from the session", Audience)
              : fmt::format("logged in, but minting the access token for {} failed; retry the command", Audience);
      return zolverr::New(minted.error(), zolverr::kCodeToken, message);
    }
    // The minted token is a new answer and gets its own check. It is attributed to the token
    // service even after a browser sign-in, since that is who minted it.
    if (Status usable = checkIssuedToken(minted->access, Audience, Answerer::kTokenService); !usable.ok()) {
      dropAccessToken(ctx, Audience);
      return usable;
    }
    keep = minted->access;
  }
  return saveAccessToken(keep);
}

Status loginImpl::saveAccessToken(const std::string& tok) {
  if (Status s = token::Save(tok, tokenKind, Audience); !s.ok()) {
    return zolverr::New(s.error(), zolverr::kCodeToken, "unable to save the Zolvane OIDC token.");
  }
  return OkStatus();
}

// Best effort: callers are already reporting another error or can go on without the removal, so a
// failure here is only logged.
void loginImpl::dropAccessToken(const Context& ctx, const std::string& audience) {
  if (Status s = token::Delete(tokenKind, audience); !s.ok()) {
    logging::FromContext(ctx).Debugf("failed to delete access token for {}: {}", audience, s.error().Message());
  }
}

// Null leaves the choice to stsExchangeRefreshToken, which then uses gRPC. The mint after a
// sign-in thus follows the HTTP/1 switch, unlike exchangeWithRefreshToken.
sts::ExchangerPtr loginImpl::refreshExchanger() const {
  if (!stshttp1Downgrade) return nullptr;
  return sts::NewHTTP1DowngradeExchanger(Issuer, Audience, {sts::WithUserAgent(userAgent())});
}

// A cached refresh token is used only if the record works with refresh tokens, the token has time
// left, and, when the session is to be widened, it already covers the wider one. Failing the last
// sends the user through a new sign-in.
bool loginImpl::useRefreshToken() const {
  if (!createRefreshToken) return false;
  if (token::RemainingLife(token::kRefreshToken, Audience, std::chrono::nanoseconds(0)).count() <= 0) return false;
  return !widenSession || refreshTokenCoversSession(*this);
}

Status loginImpl::chooseIdentityProviderFrom(const Context& ctx, std::vector<std::string> choices) {
  // No terminal is not an error: the members stay empty and the sign-in goes on without a chosen
  // provider.
  if (!util::IsTTY()) return OkStatus();
  static const std::vector<std::pair<std::string, std::string>> labels = {
      {"Google", "google-oauth2"},       {"GitHub", "github"},     {"GitLab", "gitlab"},
      {"Email and password", "email"}, {"Organization name", "org"}, {"Identity provider ID", "idp"}};
  Interactive picker(*this);
  Result<std::string> chosen = picker.SelectString(
      choices, false,
      {ui::listselector::WithPrompt("Choose an identity provider to login to Zolvane"),
       ui::listselector::WithSelected("Selected"), ui::listselector::WithKind("identity provider"),
       ui::listselector::WithContext(ctx)});
  if (!chosen.ok()) return chosen.error();
  std::string value;
  // "Google" becomes "google-oauth2", which the last branch stores as the social login. "org" and
  // "idp" are markers for the branches that ask for more input and are not stored themselves.
  for (const auto& [label, v] : labels) {
    if (label == *chosen) value = v;
  }
  if (value == "idp") {
    Err << "\nEnter your identity provider ID: " << std::flush;
    Result<std::string> id = scanWord(std::cin);
    if (!id.ok()) return WrapText(id.error(), "failed to get idp ID: " + id.error().Message());
    std::string trimmed = gotext::TrimSpace(*id);
    // Checked before it is assigned, so a mistyped ID leaves the record unchanged.
    if (!uidp::Valid(trimmed)) return zolva::Errorf("{} is not a valid ID", trimmed);
    identityProvider = trimmed;
  } else if (value == "org") {
    Err << "\nEnter your organization name: " << std::flush;
    Result<std::string> name = scanWord(std::cin);
    if (!name.ok()) return WrapText(name.error(), "failed to get org name: " + name.error().Message());
    orgName = gotext::TrimSpace(*name);
    promptToSavePreference(ctx, *this,
                           fmt::format("\nzolva can save this preference and use {} for SSO authentication in the "
                                       "future.",
                                       orgName),
                           "default.org-name", orgName);
  } else if (value == "email") {
    socialLogin = "email";
    promptToSavePreference(ctx, *this,
                           "\nzolva can save this preference and use email/password authentication in the future.",
                           "default.social-login", "email");
  } else {
    socialLogin = value;
    promptToSavePreference(
        ctx, *this,
        fmt::format("\nzolva can save this preference and use {} as your identity provider in the future.", value),
        "default.social-login", value);
  }
  return OkStatus();
}

Status loginImpl::setLoginDefaults(const std::string& givenOrgName, const std::string& givenIdentityProvider,
                                   const std::string& givenSocialLogin) {
  config::Config c = config::Values();
  identityProvider = givenIdentityProvider;
  orgName = givenOrgName;
  // The configured provider applies only when neither a provider nor an organization was given, so
  // naming an organization overrides it.
  if (givenIdentityProvider.empty() && givenOrgName.empty()) identityProvider = c.Default.IdentityProvider;
  // The configured organization fills in whenever none was given, even beside a given provider:
  // provider "p" with "acme" in the config sets both and meets the error below.
  if (orgName.empty()) orgName = c.Default.OrganizationName;
  if (!identityProvider.empty() && !orgName.empty()) {
    return NewError(
        "--identity-provider and --org-name are mutually exclusive; unset default.identity-provider or "
        "default.org-name in your config if both are set");
  }
  if (givenSocialLogin.empty()) {
    socialLogin = c.Default.SocialLogin;
    return OkStatus();
  }
  // Translates the user's spelling into the stored connection name; a null result means the value
  // is not one of the accepted ones. The configured default above is taken as it stands, without
  // this lookup.
  const std::string* connection = config::StoredSocialLogin(givenSocialLogin);
  if (!connection) {
    return zolva::Errorf("{} is not a valid value for social-login. Must be one of: email, google, github, gitlab",
                  gotext::Quote(givenSocialLogin));
  }
  socialLogin = *connection;
  return OkStatus();
}

}  // namespace zolva::signin

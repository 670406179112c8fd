/*
 * Runs the device-code sign-in and turns a sign-in's settings into the options of the browser one.
 * The device flow makes one key pair, puts its code into the address shown to the user, polls the
 * issuer with that same code and opens the sealed answer with the same key. Both paths choose the
 * sign-in method by first match, so an identity provider and an organization name never both
 * become options. Conflicts among the options are found only later, when a configuration is
 * resolved from them.
 */
#include "signin/login/device_flow.h"

#include <ostream>
#include <streambuf>

#include <fmt/format.h>

#include "frame/logger.h"
#include "frame/urlopener.h"
#include "platform/bundles/bundles.h"
#include "platform/connection/connection.h"
#include "primitives/auth/credentials.h"
#include "signin/tokens/received_token.h"
#include "signin/headless/headless.h"
#include "zolvane/platform/auth/v1/auth.platform.grpc.pb.h"
#include "platform/bundles/oidc_bundle.h"

namespace zolva::login {

namespace {

using ::zolvane::platform::auth::Auth;
using ::zolvane::platform::auth::GetHeadlessSessionRequest;
using ::zolvane::platform::auth::HeadlessSession;

// The sign-in method the device-code address names.
void addDeviceFlowMethod(std::vector<Option>& options, const DeviceFlowRequest& r) {
  // An identity provider hides an organization name, and either hides the social login: the
  // configuration check refuses both of them next to an Auth0 connection.
  if (!r.identityProvider.empty()) {
    options.push_back(WithIdentityProvider(r.identityProvider));
  } else if (!r.orgName.empty()) {
    options.push_back(WithOrgName(r.orgName));
  } else if (r.socialLogin == "email") {
    options.push_back(WithAuth0Connection(kEmailConnection));
    options.push_back(WithClientID(r.emailClientID));
  } else {
    // An empty social login sets an empty connection, which headlessQuery leaves out of the
    // address.
    options.push_back(WithAuth0Connection(r.socialLogin));
  }
}

Result<HeadlessSession> waitForSession(const Context& ctx, platform::bundles::OIDCClients& clients,
                                       const std::string& code, const PollSchedule& poll) {
  GetHeadlessSessionRequest request;
  request.set_code(code);
  HeadlessSession session;
  // The closure holds references to `request` and `session`; that works because the poll runs it
  // only before returning. `session` is handed on only after a call succeeded.
  Status polled = pollHeadlessSession(ctx, poll.attempts, poll.interval, [&](const Context& c) {
    return platform::connection::Call(c, *clients.Connection(), "/zolvane.platform.auth.Auth/GetHeadlessSession",
                                      clients.Auth(), &Auth::StubInterface::GetHeadlessSession, request, &session);
  });
  if (!polled.ok()) return polled.error();
  return session;
}

class discardBuffer : public std::streambuf {
 protected:
  // Returning eof would mark the stream as failed, so a call with eof answers 0 instead.
  int overflow(int ch) override { return ch == traits_type::eof() ? 0 : ch; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Both objects are static, so a message writer kept in an option stays usable after the function
// that built the option has returned. The buffer comes first because the stream points to it.
std::ostream& discard() {
  static discardBuffer buffer;
  static std::ostream stream(&buffer);
  return stream;
}

void addSignInMethod(const Context& ctx, std::vector<Option>& options, const LoginOptionsRequest& r) {
  if (!r.identityProvider.empty()) {
    options.push_back(WithIdentityProvider(r.identityProvider));
  } else if (!r.orgName.empty()) {
    options.push_back(WithOrgName(r.orgName));
  } else if (r.emailLogin) {
    options.push_back(WithAuth0Connection(kEmailConnection));
    options.push_back(WithClientID(r.emailClientID));
    if (r.signUp) options.push_back(WithScreenHint("signup"));
  } else {
    logging::DebugContext(ctx, "no login method provided; falling back to Auth0 defaults");
    // The configuration check needs a client ID, an identity provider or an organization name; a
    // connection alone is refused. Social login "github" therefore gives client ID "zolva" plus
    // connection "github".
    options.push_back(WithClientID(r.defaultClientID));
    if (!r.socialLogin.empty()) options.push_back(WithAuth0Connection(r.socialLogin));
  }
}

}  // namespace

Status pollHeadlessSession(const Context& ctx, int attempts, std::chrono::nanoseconds interval,
                           const std::function<Status(const Context&)>& call) {
  // The count is tested before the wait, so no interval is spent after the last failed call: 3
  // attempts at 5 s call at about 0, 5 and 10 s, then give up. With 0 attempts `call` never runs.
  for (int i = 0;; ++i) {
    if (i >= attempts) {
      // A context that ended during the last call is reported as such, not as a timeout.
      if (zolva::Error e = ctx.Err()) return e;
      return NewError("timed out waiting");
    }
    if (i > 0 && ctx.WaitFor(interval)) return ctx.Err();
    if (zolva::Error e = ctx.Err()) return e;
    if (call(ctx).ok()) return OkStatus();
  }
}

Result<std::string> GetZolvaneDeviceFlow(const Context& ctx, const DeviceFlowRequest& request) {
  // Anonymous, since the user has no token yet at this point.
  auto clients = platform::bundles::NewOIDCClients(ctx, request.issuer, auth::NewAnonymous());
  if (!clients.ok()) return clients.error();
  logging::DebugContext(ctx, "initiating zolvane device flow");

  Result<headless::PrivateKey> key = headless::GenerateKeyPair();
  if (!key.ok()) return WrapText(key.error(), "failed to generate headles code: " + key.error().Message());
  const std::string code = key->HeadlessCode();

  std::vector<Option> options{WithIssuer(request.issuer), WithHeadlessCode(code)};
  addDeviceFlowMethod(options, request);
  // With an organization name this already asks the issuer about it, so a refused organization
  // fails before any address is shown.
  Result<std::string> address = BuildHeadlessURL(ctx, options);
  if (!address.ok()) return WrapText(address.error(), "failed to build URL: " + address.error().Message());

  const printable::Writer err = request.err ? *request.err : printable::Writer(discard());
  // Flushed because the wait that follows can last minutes, and the user must see the address
  // before it starts.
  printable::Asking(err).Printf("Visit this URL on any device with a browser to authenticate: {}\n", *address)
      << std::flush;

  Result<HeadlessSession> session = waitForSession(ctx, **clients, code, request.poll);
  if (!session.ok()) return session.error();

  Result<std::string> token = headless::DecryptIDToken(*session, *key);
  if (!token.ok()) return WrapText(token.error(), "failed to decrypt id token: " + token.error().Message());
  return zolva::tokens::ReceivedToken(*token, "the device-code sign-in returned");
}

std::vector<Option> BuildLoginOptions(const Context& ctx, const LoginOptionsRequest& r) {
  std::vector<Option> options;
  options.push_back(WithIssuer(r.issuer));
  // The list replaces the single audience and is not added to it: audience "a" with audiences "b"
  // and "c" asks for "b" and "c" only.
  options.push_back(WithAudience(r.audiences.empty() ? std::vector<std::string>{r.audience} : r.audiences));
  if (!r.signUp) options.push_back(WithSkipRegistration());
  if (r.createRefreshToken) options.push_back(WithCreateRefreshToken());
  if (r.skipBrowser) options.push_back(WithSkipBrowser());

  Result<urlopener::Opener> opener = urlopener::resolveURLOpener();
  // A bad opener setting costs a warning, not the sign-in: no option is added, the configured
  // opener stays empty and openBrowser takes the system browser.
  if (!opener.ok()) {
    logging::WarnContext(ctx, fmt::format("ignoring invalid {}: {}; using default browser", "ZOLVA_URL_OPENER",
                                          opener.error().Message()));
  } else if (*opener) {
    options.push_back(WithURLOpener(*opener));
  }
  if (r.silent) options.push_back(WithMessageWriter(discard()));

  addSignInMethod(ctx, options, r);
  if (!r.inviteCode.empty()) options.push_back(WithInviteCode(r.inviteCode));
  if (!r.identity.empty()) options.push_back(WithIdentity(r.identity));
  if (!r.scope.empty()) options.push_back(WithScope(r.scope));
  return options;
}

}  // namespace zolva::login

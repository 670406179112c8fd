/*
 * Translates the sign-in engine's requests into this package's browser and device-code logins and
 * installs the translations as the engine's flows. InstallSignInFlows passes them to
 * signin::SetFlows; from then on the engine reaches this package through those function objects.
 * Settings of the running command, such as the issuer and the error stream, come from Impl, and
 * the rest from the engine's request.
 */
#include "sdk/login/signin_flows.h"

#include "frame/config.h"
#include "frame/impl.h"
#include "sdk/login/device_flow.h"
#include "sdk/login/login.h"
#include "sdk/login/success_page.h"
#include "sdk/signin/flows.h"

namespace zolva::login {

namespace {

// The page closes itself only after a social sign-in, whose vendor page the
// user would otherwise have to close as well.
void prepareSuccessPage(const signin::BrowserSignIn& request) {
  // With no configuration loaded the page stays open and the timeout is empty.
  bool autoclose = false;
  std::string timeout;
  if (zolva::config::Initialized()) {
    zolva::config::Config c = zolva::config::Values();
    autoclose = c.Default.Autoclose && !request.socialLogin.empty();
    timeout = c.Default.AutocloseTimeout;
  }
  SetSuccessHTML(HTMLAuthSuccessful(autoclose, timeout));
}

Result<signin::BrowserTokens> browser(const Context& ctx, const Impl& impl, const signin::BrowserSignIn& r) {
  LoginOptionsRequest request;
  request.issuer = impl.Issuer;
  request.audience = impl.Audience;
  request.socialLogin = r.socialLogin;
  request.identityProvider = r.identityProvider;
  request.orgName = r.orgName;
  request.scope = r.scopes;
  request.inviteCode = r.inviteCode;
  request.identity = r.identity;
  request.createRefreshToken = r.createRefreshToken;
  request.skipBrowser = r.skipBrowser;
  request.silent = r.silent;
  request.emailLogin = r.emailLogin;
  request.signUp = r.signUp;
  request.audiences = r.audiences;
  std::vector<Option> options = BuildLoginOptions(ctx, request);
  // The sign-in's two messages go to the command's error stream.
  if (!r.silent && impl.Err != nullptr) options.push_back(WithMessageWriter(impl.Err));
  // Must come before Login: the loopback server sends the current success page when the browser
  // lands on it.
  prepareSuccessPage(r);
  Result<Tokens> tokens = Login(ctx, options);
  if (!tokens.ok()) return tokens.error();
  return signin::BrowserTokens{tokens->access, tokens->refresh};
}

// The unqualified Error is this package's own type, not the general zolva::Error of the parameter,
// so errors from elsewhere give false.
bool isSignInError(const zolva::Error& err) { return err.As<Error>() != nullptr; }

Result<std::string> deviceFlow(const Context& ctx, const Impl& impl, const signin::DeviceFlowSignIn& r) {
  DeviceFlowRequest request;
  request.issuer = impl.Issuer;
  request.identityProvider = r.identityProvider;
  request.orgName = r.orgName;
  request.socialLogin = r.socialLogin;
  request.err = impl.Err;
  return GetZolvaneDeviceFlow(ctx, request);
}

}  // namespace

// SetFlows replaces the whole set, so a second call merely installs the same functions again.
void InstallSignInFlows() {
  signin::Flows flows;
  flows.browser = browser;
  flows.isSignInError = isSignInError;
  flows.deviceFlow = deviceFlow;
  signin::SetFlows(std::move(flows));
}

}  // namespace zolva::login

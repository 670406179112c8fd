/*
 * Keeps one process-wide set of sign-in flows and one preference saver behind a single mutex.
 * Readers copy out under the lock and call the copy after letting go, so a sign-in or prompt that
 * waits for a person does not hold up the others. The two adapters turn the engine's requests into
 * the login package's and serve where no flow is installed.
 */
#include "signin/engine/flows.h"

#include <mutex>

#include "frame/config.h"
#include "frame/impl.h"
#include "signin/login/device_flow.h"
#include "signin/login/login.h"
#include "signin/login/success_page.h"

namespace zolva::signin {

namespace {

std::mutex& flowsLock() {
  static std::mutex mu;
  return mu;
}

Flows& installed() {
  static Flows flows;
  return flows;
}

// The browser sign-in of the login package with this sign-in's options and
// the success page (closing itself only after a vendor sign-in).
Result<BrowserTokens> browserSignIn(const Context& ctx, const Impl& impl, const BrowserSignIn& r) {
  login::LoginOptionsRequest q = r;
  q.issuer = impl.Issuer;
  q.audience = impl.Audience;
  // Issuer and audience must be in q by now, since the options are built from it.
  std::vector<login::Option> options = login::BuildLoginOptions(ctx, q);
  // The sign-in's messages go to the command's error stream.
  if (!r.silent) options.push_back(login::WithMessageWriter(impl.Err));
  bool autoclose = false;
  std::string timeout;
  if (config::Initialized()) {
    config::Config c = config::Values();
    autoclose = !r.socialLogin.empty() && c.Default.Autoclose;
    timeout = c.Default.AutocloseTimeout;
  }
  login::SetSuccessHTML(login::HTMLAuthSuccessful(autoclose, timeout));
  return login::Login(ctx, options);
}

Result<std::string> deviceFlowSignIn(const Context& ctx, const Impl& impl, const DeviceFlowSignIn& d) {
  login::DeviceFlowRequest request;
  request.issuer = impl.Issuer;
  request.identityProvider = d.identityProvider;
  request.orgName = d.orgName;
  request.socialLogin = d.socialLogin;
  request.err = impl.Err;
  return login::GetZolvaneDeviceFlow(ctx, request);
}

}  // namespace

// Gaps are filled in the copy, member by member: with just a stub browser installed, the other two
// come from the login package, and the installed set stays as it was.
Flows CurrentFlows() {
  Flows f;
  {
    std::lock_guard<std::mutex> held(flowsLock());
    f = installed();
  }
  if (!f.browser) f.browser = browserSignIn;
  if (!f.isSignInError) f.isSignInError = [](const Error& e) { return e.As<login::Error>() != nullptr; };
  if (!f.deviceFlow) f.deviceFlow = deviceFlowSignIn;
  return f;
}

// Hold flowsLock() while using the reference.
PreferenceSaver& preferenceSaver() {
  static PreferenceSaver saver;
  return saver;
}

void SetPreferenceSaver(PreferenceSaver saver) {
  std::lock_guard<std::mutex> held(flowsLock());
  preferenceSaver() = std::move(saver);
}

void promptToSavePreference(const Context& ctx, const Impl& impl, const std::string& message,
                            const std::string& key, const std::string& value) {
  PreferenceSaver saver;
  {
    std::lock_guard<std::mutex> held(flowsLock());
    saver = preferenceSaver();
  }
  if (saver) saver(ctx, *impl.In, impl.Err, message, key, value);
}

// Replaces all three members at once; an empty Flows brings the defaults back.
void SetFlows(Flows flows) {
  std::lock_guard<std::mutex> held(flowsLock());
  installed() = std::move(flows);
}

}  // namespace zolva::signin

// The interactive sign-in flows the engine reaches through: the browser
// sign-in (access and refresh token) and the device-code sign-in (identity
// token). They default to the login package's; tests install stubs.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "signin/login/device_flow.h"
#include "signin/login/login.h"

namespace zolva {
class Impl;
}

namespace zolva::signin {

// The settings of one browser sign-in, as the login package takes them
// (issuer and audience are filled from the command's Impl).
using BrowserSignIn = login::LoginOptionsRequest;
using BrowserTokens = login::Tokens;

struct DeviceFlowSignIn {
  std::string identityProvider, orgName, socialLogin;
};

struct Flows {
  // Runs the browser sign-in under the given context (already bounded).
  std::function<Result<BrowserTokens>(const Context&, const Impl&, const BrowserSignIn&)> browser;
  // Whether an error is the browser sign-in's own (passed through as is).
  std::function<bool(const Error&)> isSignInError;
  // Runs the device-code sign-in and returns its identity token.
  std::function<Result<std::string>(const Context&, const Impl&, const DeviceFlowSignIn&)> deviceFlow;
};

// Offers to remember a sign-in choice in the configuration (the config
// commands own the prompt and the write). Without one installed nothing is
// offered and the choice stands for this sign-in only.
using PreferenceSaver = std::function<void(const Context&, std::istream& in, printable::Writer err,
                                           const std::string& message, const std::string& key,
                                           const std::string& value)>;
void SetPreferenceSaver(PreferenceSaver saver);
void promptToSavePreference(const Context& ctx, const Impl& impl, const std::string& message,
                            const std::string& key, const std::string& value);

// The installed flows; each missing one is the login package's.
Flows CurrentFlows();
void SetFlows(Flows flows);

}  // namespace zolva::signin

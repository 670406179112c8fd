// The device-code sign-in (for machines without a usable browser) and the
// options of the browser sign-in built from a sign-in's settings.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "signin/login/login.h"

namespace zolva::login {

// How often the issuer is asked whether the user has finished: about ten
// minutes in all by default.
struct PollSchedule {
  int attempts = 120;
  std::chrono::nanoseconds interval = std::chrono::seconds(5);
};

struct DeviceFlowRequest {
  std::string issuer;  // the issuer endpoint
  std::string identityProvider;
  std::string orgName;
  std::string socialLogin;  // "email" picks the e-mail and password sign-in
  std::optional<printable::Writer> err;  // where the sign-in address is shown
  std::string emailClientID = kEmailClientID;
  PollSchedule poll;
};

// Shows the address that carries a fresh public key, waits for the issuer
// to hold the sealed identity token, and returns it opened.
Result<std::string> GetZolvaneDeviceFlow(const Context& ctx, const DeviceFlowRequest& request);

// Calls `call` at once and then every `interval` until it succeeds, at most
// `attempts` times. Failed calls (the session is not ready) are not
// reported; running out gives "timed out waiting", and the context's end
// its error.
Status pollHeadlessSession(const Context& ctx, int attempts, std::chrono::nanoseconds interval,
                           const std::function<Status(const Context&)>& call);

// A sign-in's settings as the browser sign-in takes them.
struct LoginOptionsRequest {
  std::string issuer;    // the command's issuer endpoint
  std::string audience;  // the command's audience, used when `audiences` is empty
  std::string socialLogin;
  std::string identityProvider;
  std::string orgName;
  std::vector<std::string> scope;
  std::string inviteCode;
  std::string identity;
  bool createRefreshToken = false;
  bool skipBrowser = false;
  bool silent = false;
  bool emailLogin = false;
  bool signUp = false;
  std::vector<std::string> audiences;
  std::string defaultClientID = kDefaultClientID;
  std::string emailClientID = kEmailClientID;
};

std::vector<Option> BuildLoginOptions(const Context& ctx, const LoginOptionsRequest& request);

}  // namespace zolva::login

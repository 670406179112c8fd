// Browser sign-in: a loopback callback server, the issuer's "/oauth" page
// opened in the user's browser, and the platform token (and, when asked, a
// refresh token) that the issuer redirects back with. Also the address of
// the headless device-code sign-in and the sign-in error type.
//
// Nothing here touches the token cache; callers store what Login returns.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/printable.h"
#include "base/result.h"

namespace zolva::login {

struct Tokens {
  std::string access, refresh;  // refresh is empty when none was issued
};

// Opens an address for the user; the default is the system browser.
using Opener = std::function<Status(const std::string& url)>;

// Used when no issuer option is given; every caller passes the configured one.
inline constexpr char kProductionIssuer[] = "https://issuer.zolvane.dev";

// The issuer's client identifiers: the vendor sign-in one and the e-mail and
// password one.
inline constexpr char kDefaultClientID[] = "zolva";
inline constexpr char kEmailClientID[] = "zolva-email";
inline constexpr char kEmailConnection[] = "zolvane-email-password";

// The bound of one request of a sign-in to the issuer (a token exchange,
// the organization check): a peer that drips a byte now and then defeats
// the idle deadline, never this.
inline constexpr std::chrono::seconds kRequestTimeout{30};

// The resolved options of one call.
struct config {
  std::vector<std::string> Audience;
  std::string Issuer = kProductionIssuer;
  std::string Identity;
  std::string IDP;
  std::string OrgName;
  std::string InviteCode;
  std::string ClientID;
  std::string Auth0Connection;
  bool SkipRegistration = false;
  bool CreateRefreshToken = false;
  bool SkipBrowser = false;
  Opener URLOpener;  // empty: the system browser
  std::string HeadlessCode;
  std::vector<std::string> Scope;
  printable::Writer MessageWriter;  // standard error unless replaced
  std::string ScreenHint;

  config();
};

// Options apply in the order given; a later one overwrites an earlier one.
using Option = std::function<void(config&)>;

Option WithAudience(std::vector<std::string> audience);
Option WithClientID(std::string clientID);
Option WithIssuer(std::string issuer);
Option WithIdentity(std::string identity);
Option WithIdentityProvider(std::string idp);
Option WithOrgName(std::string orgName);
Option WithInviteCode(std::string inviteCode);
Option WithAuth0Connection(std::string connection);
Option WithURLOpener(Opener opener);
Option WithScope(std::vector<std::string> scope);
Option WithHeadlessCode(std::string code);
Option WithMessageWriter(printable::Writer writer);
Option WithScreenHint(std::string hint);
Option WithSkipBrowser();
Option WithCreateRefreshToken();
Option WithSkipRegistration();

// The browser sign-in. Bounded only by `ctx` (callers give it a deadline).
Result<Tokens> Login(const Context& ctx, const std::vector<Option>& options);

// The issuer address of the headless sign-in; needs WithHeadlessCode. An
// organization name is checked with the issuer first, hence the context.
Result<std::string> BuildHeadlessURL(const Context& ctx, const std::vector<Option>& options);

// The sign-in error: "login: <details>: <cause>".
class Error : public ErrorNode {
 public:
  Error(std::string details, zolva::Error err) : Details(std::move(details)), Err(std::move(err)) {}
  std::string Message() const override;
  std::vector<zolva::Error> Causes() const override;

  std::string Details;
  zolva::Error Err;
};

zolva::Error NewLoginError(std::string details, zolva::Error err);

inline constexpr char kFailedToOpenBrowser[] = "failed to open browser";

// A browser that could not be opened: the sign-in Error whose details are
// exactly "failed to open browser", with what the opener reported.
struct OpenBrowserError {
  zolva::Error Err;
};
std::optional<OpenBrowserError> AsOpenBrowserError(const zolva::Error& err);

// The callback's answer for an account the issuer does not know; test with Is.
const zolva::Error& AccountNotFound();

// The page the browser shows at the end of a sign-in. Callers replace it
// before a sign-in starts; it is only read while one runs.
void SetSuccessHTML(std::string html);
std::string SuccessHTML();

}  // namespace zolva::login

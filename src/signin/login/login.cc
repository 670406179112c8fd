#include <map>
#include <ostream>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/url.h"
#include "frame/logger.h"
#include "frame/urlopener.h"
#include "signin/tokens/received_token.h"
#include "signin/login/internal.h"
#include "signin/login/login.h"

namespace zolva::login {

namespace {

using Query = std::map<std::string, std::vector<std::string>>;

// Go's url.Values.Encode: keys ascending, values in the order added.
std::string encode(const Query& q) {
  std::string out;
  for (const auto& [key, values] : q) {
    for (const std::string& v : values) {
      if (!out.empty()) out += '&';
      out += QueryEscape(key) + "=" + QueryEscape(v);
    }
  }
  return out;
}

void setIfNotEmpty(Query& q, const std::string& key, const std::string& value) {
  if (!value.empty()) q[key] = {value};
}

// The organization name stands in for the identity provider; valid() keeps
// the two apart.
void setIdentityProvider(Query& q, const config& c) {
  setIfNotEmpty(q, "idp_id", c.IDP);
  setIfNotEmpty(q, "idp_id", c.OrgName);
}

Query loginValues(const config& c, const std::string& callbackURL) {
  Query q;
  q["exit"] = {"redirect"};
  q["redirect"] = {callbackURL};
  setIdentityProvider(q, c);
  setIfNotEmpty(q, "invite", c.InviteCode);
  setIfNotEmpty(q, "client_id", c.ClientID);
  setIfNotEmpty(q, "connection", c.Auth0Connection);
  if (c.SkipRegistration) q["skip_registration"] = {"true"};
  setIfNotEmpty(q, "identity", c.Identity);
  if (!c.Audience.empty()) q["audience"] = {gotext::Join(c.Audience, ",")};
  if (c.CreateRefreshToken) q["create_refresh_token"] = {"true"};
  setIfNotEmpty(q, "screen_hint", c.ScreenHint);
  // The issuer unescapes scopes once more than the rest of the query.
  for (const std::string& s : c.Scope) q["scope"].push_back(QueryEscape(s));
  return q;
}

// The invite code is a secret of its own; the log shows only that one was sent.
std::string loggableLoginURL(const config& c, const std::string& callbackURL) {
  Query q = loginValues(c, callbackURL);
  if (q.count("invite") > 0) q["invite"] = {"[REDACTED]"};
  return c.Issuer + "/oauth?" + encode(q);
}

Status openBrowser(const config& c, const std::string& address) {
  // The address is for the person, should no browser open.
  printable::Asking(c.MessageWriter).Printf("Opening browser to {}\n", address) << std::flush;
  const Opener& opener = c.URLOpener ? c.URLOpener : urlopener::SystemBrowser();
  if (!opener) return zolva::NewError("no browser opener is available");
  return opener(address);
}

}  // namespace

std::string loginQuery(const config& c, const std::string& callbackURL) {
  return encode(loginValues(c, callbackURL));
}

std::string headlessQuery(const config& c) {
  Query q;
  q["headless_code"] = {c.HeadlessCode};
  setIdentityProvider(q, c);
  setIfNotEmpty(q, "connection", c.Auth0Connection);
  setIfNotEmpty(q, "client_id", c.ClientID);
  return encode(q);
}

Result<Tokens> Login(const Context& ctx, const std::vector<Option>& options) {
  Result<config> c = newConfigFromOptions(ctx, options);
  if (!c.ok()) return NewLoginError("invalid configuration", c.error());

  Result<std::unique_ptr<server>> s = server::newServer(ctx);
  if (!s.ok()) return NewLoginError("failed to start localhost server", s.error());
  std::unique_ptr<server> srv = std::move(*s);  // closed on every return

  std::string address = c->Issuer + "/oauth?" + loginQuery(*c, srv->URL());
  logging::DebugContext(ctx, "Authenticating", "url", loggableLoginURL(*c, srv->URL()));

  if (c->SkipBrowser) {
    printable::Asking(c->MessageWriter).Printf("Please open a browser to {}\n", address) << std::flush;
  } else {
    Status opened = openBrowser(*c, address);
    if (!opened.ok()) return NewLoginError(kFailedToOpenBrowser, opened.error());
  }

  Result<std::string> token = srv->Token();
  if (!token.ok()) return token.error();
  // Anyone can reach the callback: its tokens are checked before the
  // sign-in hands them on to be kept and sent.
  constexpr char kSource[] = "the browser sign-in returned";
  ZOLVA_ASSIGN_OR_RETURN(std::string access, zolva::tokens::ReceivedToken(*token, kSource));
  ZOLVA_ASSIGN_OR_RETURN(std::string refresh, zolva::tokens::ReceivedToken(srv->RefreshToken(), kSource));
  Tokens out{access, refresh};
  srv->Close();
  return out;
}

Result<std::string> BuildHeadlessURL(const Context& ctx, const std::vector<Option>& options) {
  Result<config> c = newConfigFromOptions(ctx, options);
  if (!c.ok()) return NewLoginError("invalid configuration", c.error());
  if (c->HeadlessCode.empty())
    return NewLoginError("invalid configuration", zolva::NewError("headless code is required"));
  return c->Issuer + "/oauth?" + headlessQuery(*c);
}

}  // namespace zolva::login

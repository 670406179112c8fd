/*
 * Turns a list of options into a checked configuration. Each option is a closure that writes one
 * field; newConfigFromOptions runs them over the defaults and passes the result to valid. The
 * checks there go from local rules to the organization check, the only one that sends a request to
 * the issuer.
 */
#include <iostream>

#include "base/gotext.h"
#include "primitives/uidp/uidp.h"
#include "primitives/validation/validation.h"
#include "signin/login/internal.h"
#include "signin/login/login.h"

namespace zolva::login {

config::config() : MessageWriter(printable::Stderr()) {}

// The closure copies its value into the configuration and keeps its own, so one option can be
// applied more than once. The other options that take a value work the same way.
Option WithAudience(std::vector<std::string> audience) {
  return [a = std::move(audience)](config& c) { c.Audience = a; };
}
Option WithClientID(std::string clientID) {
  return [v = std::move(clientID)](config& c) { c.ClientID = v; };
}
Option WithIssuer(std::string issuer) {
  return [v = std::move(issuer)](config& c) { c.Issuer = v; };
}
Option WithIdentity(std::string identity) {
  return [v = std::move(identity)](config& c) { c.Identity = v; };
}
Option WithIdentityProvider(std::string idp) {
  return [v = std::move(idp)](config& c) { c.IDP = v; };
}
Option WithOrgName(std::string orgName) {
  return [v = std::move(orgName)](config& c) { c.OrgName = v; };
}
Option WithInviteCode(std::string inviteCode) {
  return [v = std::move(inviteCode)](config& c) { c.InviteCode = v; };
}
Option WithAuth0Connection(std::string connection) {
  return [v = std::move(connection)](config& c) { c.Auth0Connection = v; };
}
Option WithURLOpener(Opener opener) {
  return [v = std::move(opener)](config& c) { c.URLOpener = v; };
}
Option WithScope(std::vector<std::string> scope) {
  return [v = std::move(scope)](config& c) { c.Scope = v; };
}
Option WithHeadlessCode(std::string code) {
  return [v = std::move(code)](config& c) { c.HeadlessCode = v; };
}
Option WithMessageWriter(printable::Writer writer) {
  return [writer](config& c) { c.MessageWriter = writer; };
}
Option WithScreenHint(std::string hint) {
  return [v = std::move(hint)](config& c) { c.ScreenHint = v; };
}
// This and the two switches below can only turn a setting on; no option turns one off again.
Option WithSkipBrowser() {
  return [](config& c) { c.SkipBrowser = true; };
}
Option WithCreateRefreshToken() {
  return [](config& c) { c.CreateRefreshToken = true; };
}
Option WithSkipRegistration() {
  return [](config& c) { c.SkipRegistration = true; };
}

namespace {

// Exactly one way to reach an identity provider, unless a device code is
// being signed in (its page lets the user choose).
Status validMethod(const config& c) {
  // Only the choice of method is waived for a device code; valid still checks the scopes, the
  // identity provider and the organization.
  if (!c.HeadlessCode.empty()) return OkStatus();
  const bool client = !c.ClientID.empty(), idp = !c.IDP.empty(), org = !c.OrgName.empty();
  if (client && (idp || org)) return NewError("must specify one of client id or custom identity provider");
  if (idp && org) return NewError("must specify one of identity provider id or organization name");
  // An Auth0 connection does not count as a method: connection "github" without a client ID ends
  // here.
  if (!client && !idp && !org)
    return NewError("must select one of client id, custom identity provider and organization name");
  return OkStatus();
}

Status validScopes(const config& c) {
  for (const std::string& s : c.Scope) {
    // Either form is enough, and the first scope that is neither ends the check. An empty list
    // passes.
    if (!validation::ValidateName(s).ok() && !uidp::Valid(s))
      return Errorf("scope {} must be a valid group UIDP or name", gotext::Quote(s));
  }
  return OkStatus();
}

Status validIdentityProvider(const config& c) {
  // Checks the form of the ID only; the issuer is not asked whether it exists.
  if (!uidp::Valid(c.IDP)) return NewError("invalid ID for identity provider");
  if (!c.Auth0Connection.empty())
    return NewError("identity provider ID and Auth0 connection are mutually exclusive");
  // Reached with a client ID only in a device-code sign-in, since validMethod refuses the pair
  // otherwise.
  if (!c.ClientID.empty()) return NewError("identity provider ID and client ID are mutually exclusive");
  return OkStatus();
}

// Fails closed: an organization the issuer does not vouch for never reaches
// the browser.
Status validOrganization(const Context& ctx, const config& c) {
  // Both conflicts are tested before orgCheck, so a wrong combination costs no request.
  if (!c.Auth0Connection.empty())
    return NewError("organization name and Auth0 connection are mutually exclusive");
  if (!c.ClientID.empty()) return NewError("organization name and client ID are mutually exclusive");
  Result<bool> ok = orgCheck(ctx, c.OrgName, c.Issuer);
  if (!ok.ok())
    return WrapText(ok.error(), "error checking if organization is verified with an IDP: " + ok.error().Message());
  if (!*ok)
    return Errorf(
        "organization {} not found, is not verified, or does not have an IDP configured; use identity "
        "provider ID to log in",
        c.OrgName);
  return OkStatus();
}

}  // namespace

Status valid(const Context& ctx, const config& c) {
  ZOLVA_RETURN_IF_ERROR(validMethod(c));
  ZOLVA_RETURN_IF_ERROR(validScopes(c));
  if (!c.IDP.empty()) return validIdentityProvider(c);
  if (!c.OrgName.empty()) return validOrganization(ctx, c);
  return OkStatus();
}

Result<config> newConfigFromOptions(const Context& ctx, const std::vector<Option>& options) {
  config c;
  for (const Option& o : options) {
    // Calling an empty std::function throws, so an empty option is skipped.
    if (o) o(c);
  }
  // Checked once, after the last option, so an overwritten value is never judged: with two issuers
  // given, only the second is asked about an organization.
  ZOLVA_RETURN_IF_ERROR(valid(ctx, c));
  return c;
}

}  // namespace zolva::login

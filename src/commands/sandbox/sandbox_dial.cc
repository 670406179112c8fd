// The connection to the sandbox plane and the rule of where its bearer may
// go: a token from the environment, the cache or a sign-in is a platform
// credential, so it is sent only to the plane's own hosts; any other host
// gets only a token the user names on the command line.
#include <cstdlib>

#include "base/gotext.h"
#include "base/url.h"
#include "commands/options/develop.h"
#include "commands/sandbox/sandbox.h"
#include "develop/client/client.h"
#include "frame/config.h"
#include "frame/redact.h"
#include "signin/engine/session_audiences.h"

namespace zolva::commands::sandbox {
namespace {

// "host[:port]" in lower case of an audience or host entry.
std::string hostKey(std::string_view entry) {
  std::string s = gotext::ToLower(gotext::TrimSpace(entry));
  if (gotext::HasPrefix(s, "https://")) s = s.substr(8);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// A URL that yields no audience becomes "", which ownSandboxAudience skips.
std::string audienceOfURL(const std::string& url) {
  auto aud = develop::Audience(url);
  return aud.ok() ? *aud : "";
}

// Built afresh on each call, so the environment and configuration are read as they stand then.
// Entries may be empty or repeated.
std::vector<std::string> ownAudiences() {
  std::vector<std::string> own = {audienceOfURL(options::kDefaultSessionsURL), signin::kSandboxSessionsEndpoint,
                                  signin::kSandboxWorkflowRunsEndpoint, signin::kVuzivAnalyticsEndpoint};
  for (const char* name : {"ZOLVA_SESSIONS_URL", "ZOLVA_WORKFLOWRUNS_URL", "ZOLVA_FACTS_URL"}) {
    const char* v = std::getenv(name);
    if (v && *v) own.push_back(audienceOfURL(v));
  }
  // Without a readable configuration the list is merely shorter, so more hosts are refused, not
  // fewer.
  if (config::Initialized()) {
    if (auto c = config::Decode(); c.ok())
      for (const std::string& aud : signin::platformAudiences(c->Platform)) own.push_back(aud);
  }
  return own;
}

Error refuseForeign(const std::string& audience) {
  return Errorf(
      "refusing to send your Zolvane token to {}, which is not a host of the sandbox plane; pass --token with a "
      "token meant for it",
      hostKey(audience));
}

}  // namespace

Status checkSandboxURL(const std::string& url) {
  // Redacted before parsing, because the parse failure below quotes the URL too.
  std::string shown = gotext::Quote(redact::FlagURLCredentials(url));
  auto u = ParseURL(url);
  if (!u.ok()) return Errorf("sandbox URL {}: must be an http(s) URL", shown);
  if (u->has_user) return Errorf("sandbox URL {}: remove the credentials embedded in the URL", shown);
  std::string scheme = gotext::ToLower(u->scheme);
  if ((scheme != "http" && scheme != "https") || u->Hostname().empty())
    return Errorf("sandbox URL {}: must be an http(s) URL", shown);
  return OkStatus();
}

bool ownSandboxAudience(const std::string& audience) {
  std::string key = hostKey(audience);
  if (key.empty()) return false;
  // Whole keys are compared, port included: "a.example:8443" does not match "a.example", nor does
  // a subdomain.
  for (const std::string& own : ownAudiences())
    if (!own.empty() && hostKey(own) == key) return true;
  return false;
}

Result<Dialled> dialSandbox(const Context& ctx, Impl& impl, const std::string& url, const std::string& explicitToken) {
  ZOLVA_RETURN_IF_ERROR(checkSandboxURL(url));
  ZOLVA_ASSIGN_OR_RETURN(std::string audience, develop::Audience(url));
  // Plain http has no audience, so the connection gets no token source, and even an explicit token
  // goes unused.
  if (audience.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(auto conn, develop::Dial(ctx, url, nullptr));
    return Dialled{std::move(conn), nullptr};
  }
  // A token of blanks counts as none. This must come before the token is fetched, so that a
  // foreign host never triggers a sign-in.
  if (gotext::TrimSpace(explicitToken).empty() && !ownSandboxAudience(audience)) return refuseForeign(audience);
  // This writes to the caller's Impl, and must precede the next line, where the token takes its
  // own copy.
  impl.Audience = audience;
  auto token = std::make_shared<sandboxToken>(impl, explicitToken, audience);
  ZOLVA_RETURN_IF_ERROR(token->get(ctx));
  // The callback shares ownership of the token and asks it on each call, so a renewal through the
  // returned Dialled reaches this connection as well.
  ZOLVA_ASSIGN_OR_RETURN(auto conn, develop::Dial(ctx, url, [token](const Context& c) { return token->get(c); }));
  return Dialled{std::move(conn), std::move(token)};
}

Result<std::string> resolveSandboxToken(const Context& ctx, Impl& impl, const std::string& explicitToken,
                                        const std::string& audience) {
  if (gotext::TrimSpace(explicitToken).empty() && !ownSandboxAudience(audience)) return refuseForeign(audience);
  impl.Audience = audience;
  // This token object ends with the call, so the caller holds a plain string that nothing renews.
  sandboxToken token(impl, explicitToken, audience);
  return token.get(ctx);
}

}  // namespace zolva::commands::sandbox

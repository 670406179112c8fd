// The check of a registry URL typed on the command line: credentials are
// sent to it, so it must name a host, carry none itself and not expose them
// over plain http.
#include "base/gotext.h"
#include "base/url.h"
#include "base/url_origin.h"
#include "commands/libraries/libraries.h"
#include "frame/redact.h"
#include "libraries/verify/settings.h"

namespace zolva::commands::libraries {

namespace {

// Taken from the default verify settings, so the https rule below follows that URL; an unparsable
// one gives an empty name.
std::string productionRegistryHost() {
  auto url = ParseURL(analyzer::DefaultVerifySettings().registry_url);
  return url.ok() ? url->Hostname() : "";
}

// The parser's own reason, without its wrapper that repeats the raw URL.
std::string innerReason(const Error& err, std::string_view raw) {
  // The prefix holds the URL as typed, password included. Removing it keeps the redaction done by
  // the caller from being undone by the parser's message.
  std::string text = err.Message();
  const std::string prefix = "parse " + gotext::Quote(raw) + ": ";
  if (gotext::HasPrefix(text, prefix)) text = text.substr(prefix.size());
  return text;
}

}  // namespace

// An empty value means the flag was not given and passes. Parsing comes first, as the later checks
// read the URL's parts.
Status validateLibrariesRegistryURL(std::string_view flag, std::string_view value, const RegistryURLRules& rules) {
  if (value.empty()) return OkStatus();
  const std::string shown = gotext::Quote(redact::FlagURLCredentials(value));
  auto url = ParseURL(value);
  if (!url.ok()) {
    return WrapText(url.error(), fmt::format("invalid --{} {}: {}", flag, shown, innerReason(url.error(), value)));
  }
  // Refused whatever the scheme. The message leaves the URL out altogether, and the caller's own
  // advice, when present, replaces the default one.
  if (url->has_user) {
    std::string advice = rules.credentialAdvice;
    if (advice.empty()) {
      advice = flag == "vex-url"
                   ? "put them in a ~/.netrc entry matching that host, which is the only credential source the feed reads"
                   : "pass them with --token or --username/--password, which do not leak into request logs";
    }
    return Errorf("invalid --{}: remove the credentials embedded in the URL and {}", flag, advice);
  }
  const std::string scheme = gotext::ToLower(url->scheme);
  if (scheme != "http" && scheme != "https") {
    return Errorf("invalid --{} scheme {}: must be http or https", flag, gotext::Quote(scheme));
  }
  if (url->Hostname().empty()) return Errorf("invalid --{} {}: missing host", flag, shown);
  if (scheme == "http") {
    const std::string host = url->Hostname();
    const std::string production = productionRegistryHost();
    // Tested apart from httpLoopbackOnly, so the production host is refused over http even where
    // the rules allow other plain http hosts.
    if (SameHost(host, production)) {
      return Errorf("invalid --{} {}: {} requires https, and sending credentials to it over http would expose them",
                    flag, shown, production);
    }
    if (rules.httpLoopbackOnly && !IsLoopbackHost(host)) {
      return Errorf("invalid --{} {}: plain http is accepted for the loopback interface only, as credentials are "
                    "sent to this registry",
                    flag, shown);
    }
  }
  return OkStatus();
}

}  // namespace zolva::commands::libraries

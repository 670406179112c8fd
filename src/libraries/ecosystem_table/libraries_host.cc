/*
 * Maps an issuer to the libraries registry host and token audience of its environment. The issuer
 * is first reduced to its parent domain, which must be in a fixed table or belong to the personal
 * development domain; otherwise an error comes back. Table entries supply host and audience
 * directly, and personal domains have theirs composed. The functions without an issuer argument
 * take it from the configuration at each call.
 */
#include "libraries/ecosystem_table/libraries_host.h"

#include <map>
#include <vector>
#include <fmt/format.h>

#include "base/gotext.h"
#include "base/url.h"
#include "base/url_origin.h"
#include "frame/config.h"

namespace zolva::libraries {

namespace {

// Platform domain -> libraries registry host; the host is also the audience.
const std::map<std::string, std::string, std::less<>>& environments() {
  static const std::map<std::string, std::string, std::less<>> table{
      {"zolvane.dev", "libraries.zolvane.dev"},
      {"zolvane-staging.dev", "libraries.zolvane-staging.dev"},
  };
  return table;
}

std::string knownDomains() {
  std::vector<std::string> names;
  for (const auto& [domain, host] : environments()) names.push_back(domain);
  return gotext::Join(names, ", ");
}

// The suffix starts with a dot, so "a.dev.zolvane-staging.dev" matches but
// "adev.zolvane-staging.dev" does not.
bool isPersonalDev(std::string_view domain) {
  static const std::string subdomains = fmt::format(".{}", kPersonalDevDomain);
  return domain == kPersonalDevDomain || gotext::HasSuffix(domain, subdomains);
}

}  // namespace

// at() throws when the key is missing, so the "zolvane.dev" entry must stay in the table.
std::string ProductionLibrariesRegistryHost() { return environments().at("zolvane.dev"); }

std::string DefaultLibrariesRegistryURL() { return "https://" + ProductionLibrariesRegistryHost(); }

Result<std::string> librariesDomain(std::string_view issuer) {
  std::string domain = ParentDomain(issuer);
  // Table domains must match in full; subdomains are accepted only for personal development.
  if (environments().count(domain) || isPersonalDev(domain)) return domain;
  return Errorf(
      "no Zolvane Libraries registry is known for {}, and zolva will not send credentials to a host it cannot "
      "identify; supported environments: {}, or a personal dev environment under {}",
      gotext::Quote(issuer), knownDomains(), kPersonalDevDomain);
}

Result<std::string> librariesAudienceFor(std::string_view issuer) {
  ZOLVA_ASSIGN_OR_RETURN(std::string domain, librariesDomain(issuer));
  auto known = environments().find(domain);
  if (known != environments().end()) return known->second;
  // A personal environment has one audience for its ecosystems: for "a.dev.zolvane-staging.dev" it
  // is "libraries.a.dev.zolvane-staging.dev", whatever the kind.
  return "libraries." + domain;
}

Result<std::string> librariesRegistryHostFor(std::string_view issuer, std::string_view kind) {
  ZOLVA_ASSIGN_OR_RETURN(std::string domain, librariesDomain(issuer));
  auto known = environments().find(domain);
  // In a table environment kind has no effect, since one host serves them all. A personal one puts
  // it into the name, as in "libraries-js.a.dev.zolvane-staging.dev".
  if (known != environments().end()) return known->second;
  return "libraries-" + std::string(kind) + "." + domain;
}

Result<std::string> librariesAudience() { return librariesAudienceFor(config::Values().Platform.Issuer); }

Result<std::string> librariesRegistryHost(std::string_view kind) {
  return librariesRegistryHostFor(config::Values().Platform.Issuer, kind);
}

}  // namespace zolva::libraries

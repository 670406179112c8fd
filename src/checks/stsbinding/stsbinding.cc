/*
 * Turns a binding's role and a destination host into the token exchange to ask for, and checks the
 * result. Config::Binding finds the host's issuer and service in a fixed table, takes from ceiling
 * the capabilities the role has at that service, fills an ExchangeSpec and runs it through
 * Validate before returning it. Validate can also be called alone on a spec; it stops at the first
 * broken rule and otherwise returns the capabilities and scopes as sets.
 */
#include "checks/stsbinding/stsbinding.h"

#include <map>

#include "base/context.h"
#include "base/gotext.h"
#include "base/url.h"
#include "checks/platformsettings/platform_settings.h"
#include "primitives/capabilities/capabilities.h"
#include "primitives/uidp/uidp.h"
#include "zolvane/capabilities/capabilities.pb.h"

namespace zolva::stsbinding {

using gotext::Quote;
namespace ps = platformsettings;

namespace {

// Decides which roles a host accepts: ceiling matches a role only under its own service, so
// "apk.pull" at a registry host is refused.
enum class service { registry, apk, libraries, console };

struct destination {
  std::string_view issuer;
  service svc;
  bool httpsAudience;  // the console names itself by URL
};

// Hosts match byte for byte, so one written with a scheme, a port or capitals is not found. Keys
// and issuers are views, so each entry must point at text that lives as long as this static table.
const std::map<std::string_view, destination>& destinations() {
  static const std::map<std::string_view, destination> table = {
      {ps::kProductionRegistryHost, {ps::kProductionIssuer, service::registry, false}},
      {ps::kProductionAPKHost, {ps::kProductionIssuer, service::apk, false}},
      {ps::kStagingRegistryHost, {ps::kStagingIssuer, service::registry, false}},
      {ps::kStagingAPKHost, {ps::kStagingIssuer, service::apk, false}},
      {ps::kProductionLibrariesHost, {ps::kProductionIssuer, service::libraries, false}},
      {ps::kProductionConsoleAPIHost, {ps::kProductionIssuer, service::console, true}},
      {ps::kStagingConsoleAPIHost, {ps::kStagingIssuer, service::console, true}},
  };
  return table;
}

std::vector<capabilities::Capability> consoleViewer() {
  std::vector<capabilities::Capability> out;
  for (const char* name : {"groups.list", "group_invites.list", "identity.list", "roles.list", "role_bindings.list",
                           "identity_providers.list"})
    out.push_back(capabilities::Parse(name));
  return out;
}

// The role's ceiling, or nothing when the service has no such role.
std::optional<std::vector<capabilities::Capability>> ceiling(service svc, std::string_view role) {
  // A role that does not match leaves its case by break and reaches the nullopt below, which
  // Binding reports as an unsupported role.
  switch (svc) {
    case service::registry:
      if (role == "registry.pull") return capabilities::RegistryPullCaps();
      if (role == "registry.push") return capabilities::RegistryPushCaps();
      break;
    case service::apk:
      if (role == "apk.pull") return capabilities::APKPullCaps();
      break;
    case service::libraries:
      if (role == "libraries.java.pull") return capabilities::LibrariesJavaPullCaps();
      if (role == "libraries.python.pull") return capabilities::LibrariesPythonPullCaps();
      if (role == "libraries.javascript.pull") return capabilities::LibrariesJavaScriptPullCaps();
      break;
    case service::console:
      if (role == "console.viewer") return consoleViewer();
      break;
  }
  return std::nullopt;
}

// The comma test keeps one string from carrying a list of audiences. Trimming serves the blank
// test alone; the value itself stays as written.
bool oneAudience(std::string_view a) { return !gotext::TrimSpace(a).empty() && a.find(',') == std::string_view::npos; }

}  // namespace

Result<ExchangeSpec> Config::Binding(std::string_view dest) const {
  auto it = destinations().find(dest);
  if (it == destinations().end()) return Errorf("unsupported Zolvane destination {}", Quote(dest));
  const destination& d = it->second;
  auto caps = ceiling(d.svc, Role);
  if (!caps) return Errorf("unsupported role {} for {}", Quote(Role), Quote(dest));
  // Checked here because Validate accepts an empty scope list; without this line a binding with no
  // scopes would yield a spec that sets no scope limit.
  if (Scopes.empty()) return NewError("zolvane binding requires nonempty scopes");
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> names,
                         capabilities::StringifyAllContext(Context::Background(), *caps));
  ExchangeSpec spec;
  spec.Issuer = std::string(d.issuer);
  spec.ExchangeAudience = ExchangeAudience;
  spec.Identity = Identity;
  spec.Audience = d.httpsAudience ? "https://" + std::string(dest) : std::string(dest);
  spec.Capabilities = std::move(names);
  spec.Scopes = Scopes;
  // Identity, ExchangeAudience and Scopes were copied as configured, and this call is what checks
  // them. The returned sets are dropped, since the spec keeps its own lists.
  if (auto checked = Validate(spec); !checked.ok()) return checked.error();
  return spec;
}

Result<std::pair<std::set<std::string>, std::set<std::string>>> Validate(const ExchangeSpec& spec) {
  // A path or a port is accepted. As in Go's URL type, force_query marks a URL ending in a bare
  // "?", which an empty raw_query alone would not reveal.
  auto issuer = ParseURL(spec.Issuer);
  if (!issuer.ok() || issuer->scheme != "https" || issuer->host.empty() || issuer->has_user ||
      !issuer->raw_query.empty() || issuer->force_query || !issuer->fragment.empty())
    return NewError("zolvane STS issuer must be an HTTPS URL without credentials, query, or fragment");
  if (!uidp::Valid(spec.Identity)) return NewError("zolvane STS target identity must be a UIDP");
  if (!oneAudience(spec.ExchangeAudience)) return NewError("zolvane STS requires one exchange audience");
  if (!oneAudience(spec.Audience)) return NewError("zolvane STS requires one output audience");
  std::set<std::string> caps, scopes;
  // An absent list and an empty one differ: without a list the checks are skipped and the returned
  // set is empty, while a list that is present but empty is an error.
  if (spec.Capabilities) {
    if (spec.Capabilities->empty()) return NewError("zolvane STS capability ceiling denies all capabilities");
    for (const std::string& c : *spec.Capabilities) {
      if (capabilities::Parse(c) == ::zolvane::capabilities::UNKNOWN)
        return Errorf("unknown Zolvane capability {}", Quote(c));
      // The second member of insert's result is false when the set already holds the name, so a
      // repeat is refused rather than merged.
      if (!caps.insert(c).second) return Errorf("duplicate Zolvane capability {}", Quote(c));
    }
  }
  for (const std::string& s : spec.Scopes) {
    if (!uidp::Valid(s)) return Errorf("zolvane STS scope {} must be a UIDP", Quote(s));
    if (!scopes.insert(s).second) return Errorf("duplicate Zolvane STS scope {}", Quote(s));
  }
  return std::make_pair(std::move(caps), std::move(scopes));
}

}  // namespace zolva::stsbinding

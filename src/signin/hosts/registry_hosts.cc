/*
 * Works out the host names of the registry and of its skills and uploads siblings. The siblings
 * swap a leading "registry." for their own prefix, falling back to hosts built from the default
 * registry. The plain functions read the configuration, while the "Of" forms take the registry as
 * an argument.
 */
#include "signin/hosts/registry_hosts.h"

#include "frame/config.h"
#include "frame/endpoints.h"

namespace zolva::hosts {

namespace {

// Removes the prefix at most once. The result points into `s`, so callers copy it into a string
// before returning it.
std::string_view withoutPrefix(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix) ? s.substr(prefix.size()) : s;
}

// Usable before the configuration is loaded, when it gives the fallback.
std::string configuredSibling(std::string_view prefix, std::string_view fallback) {
  if (!config::Initialized()) return std::string(fallback);
  return DeriveSiblingHost(config::Values().Platform.Registry, prefix, fallback);
}

}  // namespace

std::string DeriveSiblingHost(std::string_view registry, std::string_view prefix, std::string_view fallback) {
  // Only the https scheme is taken off: a plain-http registry is not a
  // deployment the sibling hosts are derived for.
  std::string_view host = withoutPrefix(registry, "https://");
  if (host.empty()) return std::string(fallback);
  return std::string(prefix) + std::string(withoutPrefix(host, "registry."));
}

std::string DefaultSkillsHost() { return DeriveSiblingHost(endpoints::kDefaultRegistry, "skills.", ""); }
std::string DefaultUploadsHost() { return DeriveSiblingHost(endpoints::kDefaultRegistry, "uploads.", ""); }

std::string RegistryHost() { return RegistryHostOf(config::Values().Platform.Registry); }
// Keeps "registry.", unlike the sibling hosts.
std::string RegistryHostOf(std::string_view registry) { return std::string(withoutPrefix(registry, "https://")); }

std::string SkillsHost() { return configuredSibling("skills.", DefaultSkillsHost()); }
std::string SkillsHostOf(std::string_view registry) {
  return DeriveSiblingHost(registry, "skills.", DefaultSkillsHost());
}
std::string UploadsHostOf(std::string_view registry) {
  return DeriveSiblingHost(registry, "uploads.", DefaultUploadsHost());
}
std::string UploadsHost() { return configuredSibling("uploads.", DefaultUploadsHost()); }

}  // namespace zolva::hosts

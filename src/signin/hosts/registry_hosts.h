// The skills and uploads registries sit beside the configured platform
// registry: registry.DOMAIN (or DOMAIN) gives skills.DOMAIN and
// uploads.DOMAIN. Both are computed on every call and never read the
// configuration before it is initialised, so the credential helper can ask
// for them in any process.
#pragma once

#include <string>
#include <string_view>

namespace zolva::hosts {

// The hosts of the built-in registry, used before configuration is read
// and when the configured registry is empty.
std::string DefaultSkillsHost();
std::string DefaultUploadsHost();

// `prefix` ("skills.") before the configured registry host with a leading
// "https://" and "registry." taken off; `fallback` when nothing is left.
std::string DeriveSiblingHost(std::string_view registry, std::string_view prefix, std::string_view fallback);

// The configured platform registry with one leading "https://" removed.
std::string RegistryHost();

std::string SkillsHost();
std::string UploadsHost();
// The same for a registry already read from the configuration.
std::string RegistryHostOf(std::string_view registry);
std::string SkillsHostOf(std::string_view registry);
std::string UploadsHostOf(std::string_view registry);

}  // namespace zolva::hosts

// The repository record to and from the registry messages of the first
// and second generation; an absent value converts to an absent value.
#pragma once

#include <optional>

#include "platform/facade/repos.h"

namespace zolvane::platform::registry {
class Repo;
class SyncConfig;
namespace v2 {
class Repo;
class SyncConfig;
}  // namespace v2
}  // namespace zolvane::platform::registry

namespace zolva::platform::facade {

std::optional<Repo> repoFromV1(const ::zolvane::platform::registry::Repo* message);
std::optional<Repo> repoFromV2(const ::zolvane::platform::registry::v2::Repo* message);
std::optional<::zolvane::platform::registry::Repo> repoToV1(const Repo* repo);
std::optional<::zolvane::platform::registry::v2::Repo> repoToV2(const Repo* repo);
std::optional<SyncConfig> syncConfigFromV1(const ::zolvane::platform::registry::SyncConfig* message);
std::optional<SyncConfig> syncConfigFromV2(const ::zolvane::platform::registry::v2::SyncConfig* message);
std::optional<::zolvane::platform::registry::SyncConfig> syncConfigToV1(const SyncConfig* sync);
std::optional<::zolvane::platform::registry::v2::SyncConfig> syncConfigToV2(const SyncConfig* sync);

}  // namespace zolva::platform::facade

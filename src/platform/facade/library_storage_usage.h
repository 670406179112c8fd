// The storage an organization's own library uploads use, per ecosystem:
// always the libraries v2beta1 storage-usage service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/result.h"

namespace zolva::platform::facade {

class Clients;

struct EcosystemStorageUsage {
  std::string Ecosystem;  // the value's name less "STORAGE_USAGE_ECOSYSTEM_" (GO)
  int64_t StorageBytes = 0;
  int64_t VersionCount = 0;
};

void to_json(nlohmann::ordered_json& j, const EcosystemStorageUsage& u);

// The service's enumeration values of ecosystem words, or the refusal of
// the first word it lacks.
Result<std::vector<int>> StorageUsageEcosystemsOf(const std::vector<std::string>& words);

// `ecosystems` are words (go, GO, unspecified); empty asks for every
// ecosystem that reports usage. A word the service's enumeration lacks is
// refused before any call; the service's error comes back unchanged.
Result<std::vector<EcosystemStorageUsage>> GetLibraryStorageUsage(Clients& c, const Context& ctx,
                                                                  const std::string& orgID,
                                                                  const std::vector<std::string>& ecosystems);

}  // namespace zolva::platform::facade

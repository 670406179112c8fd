/*
 * Asks the v2beta1 storage-usage service what an organization stores per ecosystem, turning
 * ecosystem words into enumeration values for the request and values back into short names for the
 * answer. The API version, the client's status and the words are checked in that order, and a
 * failure in any of them returns before the request is sent.
 */
#include "platform/facade/library_storage_usage.h"

#include "base/gotext.h"
#include "base/json.h"
#include "platform/call.h"
#include "platform/facade/facade.h"
#include "platform/factory/factory.h"
#include "platform/libraries/libraries_v2beta1_clients.h"

namespace zolva::platform::facade {

namespace {

namespace v2 = ::zolvane::platform::libraries::v2beta1;

constexpr std::string_view kPrefix = "STORAGE_USAGE_ECOSYSTEM_";

// STORAGE_USAGE_ECOSYSTEM_GO becomes GO. A value this build has no name for gives an empty name
// and is shown as its number, so 99 would print as "99" and not as a blank.
std::string shortName(v2::StorageUsageEcosystem e) {
  std::string name = v2::StorageUsageEcosystem_Name(e);
  if (name.empty()) return std::to_string(static_cast<int>(e));
  return name.rfind(kPrefix, 0) == 0 ? name.substr(kPrefix.size()) : name;
}

}  // namespace

Result<std::vector<int>> StorageUsageEcosystemsOf(const std::vector<std::string>& words) {
  std::vector<int> out;
  for (const std::string& word : words) {
    v2::StorageUsageEcosystem e;
    // The word is upper-cased and prefixed before the lookup, so "go" and "GO" both find
    // STORAGE_USAGE_ECOSYSTEM_GO. Duplicates and order are kept, and an empty list gives an empty
    // result.
    if (!v2::StorageUsageEcosystem_Parse(std::string(kPrefix) + gotext::ToUpper(word), &e))
      return Errorf("storage usage is not reported for ecosystem {}", gotext::Quote(word));
    out.push_back(e);
  }
  return out;
}

void to_json(nlohmann::ordered_json& j, const EcosystemStorageUsage& u) {
  j = {{"ecosystem", u.Ecosystem}, {"storageBytes", u.StorageBytes}, {"versionCount", u.VersionCount}};
}

Result<std::vector<EcosystemStorageUsage>> GetLibraryStorageUsage(Clients& c, const Context& ctx,
                                                                  const std::string& orgID,
                                                                  const std::vector<std::string>& ecosystems) {
  if (c.Versions().LibraryStorageUsage != Version::V2Beta1)
    return NewError("library storage usage requires the v2beta1 API");
  // Has to come before V2Beta1() below, whose pointer is used without a null check.
  ZOLVA_RETURN_IF_ERROR(c.V2Beta1Status());
  ZOLVA_ASSIGN_OR_RETURN(std::vector<int> values, StorageUsageEcosystemsOf(ecosystems));
  v2::GetStorageUsageRequest req;
  req.set_parent(orgID);
  for (int e : values) req.add_ecosystems(static_cast<v2::StorageUsageEcosystem>(e));
  factory::v2beta1::Clients* beta = c.V2Beta1();
  auto got = CallMethod<v2::StorageUsageService>(ctx, beta->Connection(), beta->Libraries().StorageUsageService(),
                                                 "GetStorageUsage",
                                                 &v2::StorageUsageService::StubInterface::GetStorageUsage, req);
  if (!got.ok()) return got.error();
  std::vector<EcosystemStorageUsage> out;
  for (const v2::EcosystemStorageUsage& u : got->ecosystem_usages())
    out.push_back({shortName(u.ecosystem()), u.storage_bytes(), u.version_count()});
  return out;
}

}  // namespace zolva::platform::facade

// A stateful fake of the registry's Entitlements service: entitlements by
// organization, their catalog images, each organization's effective view
// and swap use. It shares the registry fake's bearer test, call record and
// scripted failures, and refuses what the registry refuses: an unknown
// entitlement or organization, an image named in both swap lists, and the
// removal of an image that belongs to an image group (FAILED_PRECONDITION
// with the PreconditionFailure and ErrorInfo details the registry sends).
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/fake/registry/registry_api.h"
#include "zolvane/platform/registry/v1/registry_entitlements.platform.grpc.pb.h"

namespace zolva::fake::registry {

// The registry's error domain in the details of its refusals.
inline constexpr char kRegistryErrorDomain[] = "registry.zolvane.dev";

class EntitlementsService final : public v1::Entitlements::Service {
 public:
  explicit EntitlementsService(RegistryState& state) : s_(state) {}

  // An entitlement under `org`; its id is the organization's and 16 hex digits.
  v1::Entitlement& Add(const std::string& org, v1::Entitlement e);
  // A catalog image attached to an entitlement.
  void AttachImage(const std::string& entitlement, v1::EntitlementImage image);
  // What GetEffectiveEntitlements answers for `org` (swaps_used grows with
  // each accepted swap).
  void SetEffective(const std::string& org, v1::GetEffectiveEntitlementsResponse eff);
  // Images that belong to an image group: removing or swapping them out is
  // refused. `meta` is the ErrorInfo metadata the refusal carries.
  void PutInImageGroup(const std::string& image, std::map<std::string, std::string> meta);
  bool Has(const std::string& id) const;

  grpc::Status ListEntitlements(grpc::ServerContext*, const v1::EntitlementFilter*, v1::EntitlementList*) override;
  grpc::Status ListEntitlementCatalogImages(grpc::ServerContext*, const v1::EntitlementImagesFilter*,
                                            v1::EntitlementImagesList*) override;
  grpc::Status GetEffectiveEntitlements(grpc::ServerContext*, const v1::GetEffectiveEntitlementsRequest*,
                                        v1::GetEffectiveEntitlementsResponse*) override;
  grpc::Status CreateEntitlement(grpc::ServerContext*, const v1::CreateEntitlementRequest*, v1::Entitlement*) override;
  grpc::Status DeleteEntitlement(grpc::ServerContext*, const v1::DeleteEntitlementRequest*,
                                 google::protobuf::Empty*) override;
  grpc::Status AddEntitlementImages(grpc::ServerContext*, const v1::AddEntitlementImagesRequest*,
                                    v1::AddEntitlementImagesResponse*) override;
  grpc::Status RemoveEntitlementImages(grpc::ServerContext*, const v1::RemoveEntitlementImagesRequest*,
                                       v1::RemoveEntitlementImagesResponse*) override;
  grpc::Status SwapEntitlementImages(grpc::ServerContext*, const v1::SwapEntitlementImagesRequest*,
                                     v1::SwapEntitlementImagesResponse*) override;

 private:
  // The entitlement a change names (by id, or the first of its parent), or null.
  v1::Entitlement* target(bool byID, const std::string& value);
  grpc::Status imageGroupRefusal(const std::string& image) const;
  v1::EntitledImage entitled(const v1::Entitlement& e, const std::string& name) const;

  RegistryState& s_;
  mutable std::mutex mu_;
  std::map<std::string, v1::Entitlement> entitlements_;                     // by id
  std::map<std::string, std::vector<v1::EntitlementImage>> images_;         // by entitlement id
  std::map<std::string, v1::GetEffectiveEntitlementsResponse> effective_;  // by organization
  std::map<std::string, std::map<std::string, std::string>> grouped_;      // image name -> ErrorInfo metadata
  long counter_ = 0;
};

}  // namespace zolva::fake::registry

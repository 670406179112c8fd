// Stateful fakes of the organization entitlements service (an
// organization's plan, products and limits) and the feature entitlements
// service. Both refuse a call without the expected bearer, record every
// request with its metadata, and refuse what the platform refuses: an
// organization they do not know, a folder as parent, a set over a stale
// version token or over a higher-ranked source, a delete of nothing.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "tests/fake/platform/scripted_server.h"
#include "zolvane/platform/entitlements/v1alpha1/features.grpc.pb.h"
#include "zolvane/platform/entitlements/v2beta1/organization_entitlements.grpc.pb.h"

namespace zolva::fake::entitlements {

namespace v2b = ::zolvane::platform::entitlements::v2beta1;
namespace v1a = ::zolvane::platform::entitlements::v1alpha1;

// What both fakes share: the bearer test and the call record.
class callLog {
 public:
  void RequireBearer(std::string token);
  std::vector<RecordedCall> Calls(std::string_view method = {}) const;
  // Records the call; UNAUTHENTICATED without the expected bearer.
  grpc::Status begin(grpc::ServerContext* ctx, const std::string& method, const google::protobuf::Message& req);

 protected:
  mutable std::mutex mu_;

 private:
  std::string bearer_;
  std::vector<RecordedCall> calls_;
};

class OrganizationEntitlementsService final : public v2b::EntitlementsService::Service, public callLog {
 public:
  // The whole answer for `org`; a request naming products gets only those.
  void Set(const std::string& org, v2b::OrganizationEntitlements answer);
  grpc::Status GetOrganizationEntitlements(grpc::ServerContext*, const v2b::GetOrganizationEntitlementsRequest*,
                                           v2b::OrganizationEntitlements*) override;

 private:
  std::map<std::string, v2b::OrganizationEntitlements> answers_;
};

class FeaturesService final : public v1a::Features::Service, public callLog {
 public:
  // Organizations the service knows; others are NOT_FOUND.
  void AddOrganization(const std::string& org);
  // A stored entitlement (its uid and version token are assigned).
  v1a::FeatureEntitlement& Put(const std::string& org, v1a::FeatureEntitlement e);

  grpc::Status ListFeatureEntitlements(grpc::ServerContext*, const v1a::ListFeatureEntitlementsRequest*,
                                       v1a::ListFeatureEntitlementsResponse*) override;
  grpc::Status SetFeatureEntitlement(grpc::ServerContext*, const v1a::SetFeatureEntitlementRequest*,
                                     v1a::FeatureEntitlement*) override;
  grpc::Status DeleteFeatureEntitlement(grpc::ServerContext*, const v1a::DeleteFeatureEntitlementRequest*,
                                        google::protobuf::Empty*) override;

  // Turning the offering on: each call is refused with the next refusal
  // queued here (the platform's precondition refusals: terms not accepted,
  // a GitHub link required, a plan without it); once none is left both
  // features get a CUSTOMER entitlement, which the answer lists.
  void RefuseEnable(grpc::Status refusal);
  grpc::Status EnableSandbox(grpc::ServerContext*, const v1a::EnableSandboxRequest*,
                             v1a::EnableSandboxResponse*) override;

 private:
  std::vector<grpc::Status> enable_refusals_;
  grpc::Status knownOrg(const std::string& org) const;
  std::map<std::string, bool> orgs_;
  std::map<std::pair<std::string, std::string>, v1a::FeatureEntitlement> live_;  // by organization and feature
  long counter_ = 0;
};

}  // namespace zolva::fake::entitlements

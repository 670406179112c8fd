#include "tests/fake/entitlements/entitlements_fakes.h"

#include <fmt/format.h>

#include "tests/fake/platform/uidp_match.h"

namespace zolva::fake::entitlements {

void callLog::RequireBearer(std::string token) {
  std::lock_guard<std::mutex> held(mu_);
  bearer_ = std::move(token);
}

std::vector<RecordedCall> callLog::Calls(std::string_view method) const {
  std::lock_guard<std::mutex> held(mu_);
  std::vector<RecordedCall> out;
  for (const auto& c : calls_)
    if (method.empty() || c.method == method) out.push_back(c);
  return out;
}

grpc::Status callLog::begin(grpc::ServerContext* ctx, const std::string& method, const google::protobuf::Message& req) {
  RecordedCall call = RecordCall(ctx, method, req);
  std::string authorization = call.Metadata("authorization");
  std::lock_guard<std::mutex> held(mu_);
  calls_.push_back(std::move(call));
  if (!bearer_.empty() && authorization != "Bearer " + bearer_)
    return {grpc::StatusCode::UNAUTHENTICATED, "missing or invalid bearer token"};
  return grpc::Status::OK;
}

void OrganizationEntitlementsService::Set(const std::string& org, v2b::OrganizationEntitlements answer) {
  std::lock_guard<std::mutex> held(mu_);
  answers_[org] = std::move(answer);
}

grpc::Status OrganizationEntitlementsService::GetOrganizationEntitlements(
    grpc::ServerContext* ctx, const v2b::GetOrganizationEntitlementsRequest* req, v2b::OrganizationEntitlements* resp) {
  if (auto s = begin(ctx, "GetOrganizationEntitlements", *req); !s.ok()) return s;
  if (req->parent().empty()) return {grpc::StatusCode::INVALID_ARGUMENT, "parent is required"};
  if (req->parent().find('/') != std::string::npos)
    return {grpc::StatusCode::INVALID_ARGUMENT, "parent must be an organization"};
  std::lock_guard<std::mutex> held(mu_);
  auto it = answers_.find(req->parent());
  if (it == answers_.end()) return {grpc::StatusCode::NOT_FOUND, "organization not found"};
  *resp = it->second;
  if (req->products_size() == 0) return grpc::Status::OK;
  auto wanted = [&](int p) {
    for (int w : req->products())
      if (w == p) return true;
    return false;
  };
  resp->clear_products();
  for (const auto& p : it->second.products())
    if (wanted(p.product())) *resp->add_products() = p;
  resp->clear_unavailable_products();
  for (int p : it->second.unavailable_products())
    if (wanted(p)) resp->add_unavailable_products(static_cast<v2b::Product>(p));
  return grpc::Status::OK;
}

void FeaturesService::AddOrganization(const std::string& org) {
  std::lock_guard<std::mutex> held(mu_);
  orgs_[org] = true;
}

v1a::FeatureEntitlement& FeaturesService::Put(const std::string& org, v1a::FeatureEntitlement e) {
  std::lock_guard<std::mutex> held(mu_);
  orgs_[org] = true;
  ++counter_;
  e.set_uid(fmt::format("fe-{}", counter_));
  e.set_parent(org);
  e.set_version_token(fmt::format("v{}", counter_));
  return live_[{org, e.feature()}] = std::move(e);
}

grpc::Status FeaturesService::knownOrg(const std::string& org) const {
  if (org.empty()) return {grpc::StatusCode::INVALID_ARGUMENT, "parent is required"};
  if (!orgs_.count(org)) return {grpc::StatusCode::NOT_FOUND, "organization " + org + " not found"};
  return grpc::Status::OK;
}

grpc::Status FeaturesService::ListFeatureEntitlements(grpc::ServerContext* ctx,
                                                      const v1a::ListFeatureEntitlementsRequest* req,
                                                      v1a::ListFeatureEntitlementsResponse* resp) {
  if (auto s = begin(ctx, "ListFeatureEntitlements", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(mu_);
  if (auto s = knownOrg(req->parent()); !s.ok()) return s;
  for (const auto& [key, e] : live_)
    if (key.first == req->parent()) *resp->add_feature_entitlements() = e;
  return grpc::Status::OK;
}

grpc::Status FeaturesService::SetFeatureEntitlement(grpc::ServerContext* ctx,
                                                    const v1a::SetFeatureEntitlementRequest* req,
                                                    v1a::FeatureEntitlement* resp) {
  if (auto s = begin(ctx, "SetFeatureEntitlement", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(mu_);
  if (auto s = knownOrg(req->parent()); !s.ok()) return s;
  if (req->feature() != "sandbox_checks" && req->feature() != "sandbox_zuzerevuza")
    return {grpc::StatusCode::INVALID_ARGUMENT, "unknown feature"};
  if (req->reason().empty()) return {grpc::StatusCode::INVALID_ARGUMENT, "reason is required"};
  bool checksConfig = req->has_sandbox_checks();
  if (checksConfig != (req->feature() == "sandbox_checks") || req->config_case() == req->CONFIG_NOT_SET)
    return {grpc::StatusCode::INVALID_ARGUMENT, "config does not match the feature"};
  auto key = std::make_pair(req->parent(), req->feature());
  auto it = live_.find(key);
  if (req->has_expected_version_token() && (it == live_.end() || it->second.version_token() != req->expected_version_token()))
    return {grpc::StatusCode::ABORTED, "the entitlement has changed"};
  if (it != live_.end() && it->second.source() == v1a::FEATURE_SOURCE_SALESFORCE)
    return {grpc::StatusCode::PERMISSION_DENIED, "a higher-ranked source owns this entitlement"};
  v1a::FeatureEntitlement e;
  e.set_feature(req->feature());
  e.set_source(req->source());
  if (checksConfig) *e.mutable_sandbox_checks() = req->sandbox_checks();
  else *e.mutable_sandbox_zuzerevuza() = req->sandbox_zuzerevuza();
  if (req->has_expire_time()) *e.mutable_expire_time() = req->expire_time();
  ++counter_;
  e.set_uid(it == live_.end() ? fmt::format("fe-{}", counter_) : it->second.uid());
  e.set_parent(req->parent());
  e.set_version_token(fmt::format("v{}", counter_));
  *resp = live_[key] = e;
  return grpc::Status::OK;
}

grpc::Status FeaturesService::DeleteFeatureEntitlement(grpc::ServerContext* ctx,
                                                       const v1a::DeleteFeatureEntitlementRequest* req,
                                                       google::protobuf::Empty*) {
  if (auto s = begin(ctx, "DeleteFeatureEntitlement", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(mu_);
  if (auto s = knownOrg(req->parent()); !s.ok()) return s;
  if (!live_.erase({req->parent(), req->feature()}))
    return {grpc::StatusCode::NOT_FOUND, "no live entitlement to " + req->feature()};
  return grpc::Status::OK;
}

// ---------------------------------------------------------------------------
// Turning the offering on.

void FeaturesService::RefuseEnable(grpc::Status refusal) {
  std::lock_guard<std::mutex> held(mu_);
  enable_refusals_.push_back(std::move(refusal));
}

grpc::Status FeaturesService::EnableSandbox(grpc::ServerContext* ctx, const v1a::EnableSandboxRequest* req,
                                            v1a::EnableSandboxResponse* resp) {
  if (auto s = begin(ctx, "EnableSandbox", *req); !s.ok()) return s;
  {
    std::lock_guard<std::mutex> held(mu_);
    if (auto s = knownOrg(req->parent()); !s.ok()) return s;
    if (!enable_refusals_.empty()) {
      grpc::Status refusal = enable_refusals_.front();
      enable_refusals_.erase(enable_refusals_.begin());
      return refusal;
    }
  }
  for (const char* feature : {"sandbox_checks", "sandbox_zuzerevuza"}) {
    v1a::FeatureEntitlement e;
    e.set_feature(feature);
    e.set_source(v1a::FEATURE_SOURCE_CUSTOMER);
    if (std::string(feature) == "sandbox_checks") e.mutable_sandbox_checks();
    else e.mutable_sandbox_zuzerevuza();
    *resp->add_feature_entitlements() = Put(req->parent(), std::move(e));
  }
  return grpc::Status::OK;
}

}  // namespace zolva::fake::entitlements

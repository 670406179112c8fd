// The registry-policies services (policies, bindings, decisions, overrides)
// over the command's API connection. Every operation is one unary call
// through the connection's call wrapper; a failure is the remote status as
// our error, unchanged. The bundle never owns the connection.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/result.h"
#include "platform/connection/connection.h"
#include "zolvane/platform/policies/v1/policies.platform.grpc.pb.h"

namespace zolva::platform::policiesv1 {

namespace pv1 = ::zolvane::platform::policies::v1;

class PoliciesClient {
 public:
  explicit PoliciesClient(connection::ConnectionPtr conn);
  Result<pv1::Policy> CreatePolicy(const Context& ctx, const pv1::CreatePolicyRequest& req);
  Result<pv1::Policy> UpdatePolicy(const Context& ctx, const pv1::Policy& req);
  Result<pv1::PolicyList> ListPolicies(const Context& ctx, const pv1::PolicyFilter& req);
  Status DeletePolicy(const Context& ctx, const pv1::DeletePolicyRequest& req);
  Result<pv1::ValidatePolicyResponse> ValidatePolicy(const Context& ctx, const pv1::ValidatePolicyRequest& req);

 private:
  connection::ConnectionPtr conn_;
  std::unique_ptr<pv1::Policies::Stub> stub_;
};

class BindingsClient {
 public:
  explicit BindingsClient(connection::ConnectionPtr conn);
  Result<pv1::Binding> CreateBinding(const Context& ctx, const pv1::CreateBindingRequest& req);
  Result<pv1::Binding> UpdateBinding(const Context& ctx, const pv1::Binding& req);
  Result<pv1::BindingList> ListBindings(const Context& ctx, const pv1::BindingFilter& req);
  Status DeleteBinding(const Context& ctx, const pv1::DeleteBindingRequest& req);

 private:
  connection::ConnectionPtr conn_;
  std::unique_ptr<pv1::Bindings::Stub> stub_;
};

class DecisionsClient {
 public:
  explicit DecisionsClient(connection::ConnectionPtr conn);
  Result<pv1::DecisionList> ListDecisions(const Context& ctx, const pv1::DecisionFilter& req);

 private:
  connection::ConnectionPtr conn_;
  std::unique_ptr<pv1::Decisions::Stub> stub_;
};

class OverridesClient {
 public:
  explicit OverridesClient(connection::ConnectionPtr conn);
  Result<pv1::Override> CreateOverride(const Context& ctx, const pv1::CreateOverrideRequest& req);
  Result<pv1::OverrideList> ListOverrides(const Context& ctx, const pv1::OverrideFilter& req);
  Status DeleteOverride(const Context& ctx, const pv1::DeleteOverrideRequest& req);

 private:
  connection::ConnectionPtr conn_;
  std::unique_ptr<pv1::Overrides::Stub> stub_;
};

class Clients {
 public:
  virtual ~Clients() = default;
  virtual PoliciesClient& Policies() = 0;
  virtual BindingsClient& Bindings() = 0;
  virtual DecisionsClient& Decisions() = 0;
  virtual OverridesClient& Overrides() = 0;
  // The connection is the caller's: this does nothing and never fails.
  virtual Status Close() = 0;
};

// The four clients over `conn`; no network work, never fails.
std::unique_ptr<Clients> NewClientsFromConnection(connection::ConnectionPtr conn);

// The artifact a record names: `artifact_id`, else the older `digest`
// (which may be empty); empty for an absent record.
std::string GetArtifactIdOrDigest(const pv1::Decision* m);
std::string GetArtifactIdOrDigest(const pv1::DecisionFilter* m);
std::string GetArtifactIdOrDigest(const pv1::Override* m);

}  // namespace zolva::platform::policiesv1

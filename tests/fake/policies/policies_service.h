// A stateful fake of the registry-policies services. Policies are kept in
// the order they were put (the listing's server order); a system policy is
// visible to every organization, a custom one to its own. Bindings get ids
// under the group they were made in, one per policy and group (a second is
// refused ALREADY_EXISTS, as the platform refuses it). Listings page by
// tokens the fake issued (an unknown one is refused), every call needs the
// expected bearer, and every call is recorded with its metadata. Custom
// policies are unique by name and resource type within an organization and
// refused INVALID_ARGUMENT, with field violations, when a default lies
// outside its range; an override is one per policy and artifact.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "tests/fake/platform/scripted_server.h"
#include "tests/fake/platform/token_pages.h"
#include "tests/fake/platform/uidp_match.h"
#include "zolvane/platform/policies/v1/policies.platform.grpc.pb.h"
#include "zolvane/platform/registry/v1/policy.platform.grpc.pb.h"

namespace zolva::fake::policies {

namespace pv1 = ::zolvane::platform::policies::v1;

// "/zolvane.platform.policies.v1.<service>/<method>".
std::string Method(std::string_view service, std::string_view method);

class State {
 public:
  // Every call must carry "authorization: <bearer>"; empty accepts any call.
  void SetBearer(std::string bearer);
  // Items per page when a request asks for none (the platform's default is 1000).
  void SetPageSize(int size);

  // A policy visible to every organization (SYSTEM) or to the root of its id.
  pv1::Policy& PutPolicy(pv1::Policy policy);
  // A binding under `group`, its id made up when empty.
  pv1::Binding& PutBinding(const std::string& group, pv1::Binding binding);
  size_t BindingCount() const;
  // A decision as recorded at pull time; its id must lie under its repository.
  void PutDecision(pv1::Decision decision);
  // Decisions served per page at most, whatever a request asks for (0: no cap).
  void SetDecisionPageCap(int cap);
  // An override under `group`, its id made up when empty.
  pv1::Override& PutOverride(const std::string& group, pv1::Override override);
  // What ValidatePolicy answers a well-formed request with.
  void SetValidateAnswer(pv1::ValidatePolicyResponse answer);
  // Custom policy changes are refused PERMISSION_DENIED while off.
  void SetCustomPoliciesEnabled(bool enabled);
  // What CheckPolicies answers for a digest of a repository; other pairs
  // are refused NOT_FOUND.
  void SetCheckAnswer(const std::string& repoID, const std::string& digest,
                      ::zolvane::platform::registry::CheckPoliciesResponse answer);

  // The next call of `method` (full name) fails with `status`.
  void FailNext(std::string method, grpc::Status status);
  // Every call so far; only those of `method` (full name) when given.
  std::vector<RecordedCall> Calls(std::string_view method = {}) const;

  // Used by the services.
  grpc::Status begin(grpc::ServerContext* ctx, const std::string& method, const google::protobuf::Message& req);

  mutable std::mutex mu;
  std::vector<pv1::Policy> policies;
  std::vector<pv1::Binding> bindings;  // in creation order
  std::vector<pv1::Decision> decisions;
  std::vector<pv1::Override> overrides;
  int decisionPageCap = 0;
  pv1::ValidatePolicyResponse validateAnswer = [] {
    pv1::ValidatePolicyResponse valid;
    valid.set_valid(true);
    return valid;
  }();
  bool customPoliciesEnabled = true;
  std::map<std::pair<std::string, std::string>, ::zolvane::platform::registry::CheckPoliciesResponse> checks;
  long counter = 0;
  TokenPages pages{1000};  // the platform's default page size

 private:
  std::string bearer_;
  std::map<std::string, grpc::Status> failures_;
  std::vector<RecordedCall> calls_;
};

class PoliciesService final : public pv1::Policies::Service {
 public:
  explicit PoliciesService(State& s) : s_(s) {}
  grpc::Status CreatePolicy(grpc::ServerContext* ctx, const pv1::CreatePolicyRequest* req, pv1::Policy* resp) override;
  grpc::Status UpdatePolicy(grpc::ServerContext* ctx, const pv1::Policy* req, pv1::Policy* resp) override;
  grpc::Status ListPolicies(grpc::ServerContext* ctx, const pv1::PolicyFilter* req, pv1::PolicyList* resp) override;
  grpc::Status DeletePolicy(grpc::ServerContext* ctx, const pv1::DeletePolicyRequest* req,
                            google::protobuf::Empty* resp) override;
  grpc::Status ValidatePolicy(grpc::ServerContext* ctx, const pv1::ValidatePolicyRequest* req,
                              pv1::ValidatePolicyResponse* resp) override;

 private:
  State& s_;
};

class BindingsService final : public pv1::Bindings::Service {
 public:
  explicit BindingsService(State& s) : s_(s) {}
  grpc::Status CreateBinding(grpc::ServerContext* ctx, const pv1::CreateBindingRequest* req,
                             pv1::Binding* resp) override;
  grpc::Status UpdateBinding(grpc::ServerContext* ctx, const pv1::Binding* req, pv1::Binding* resp) override;
  grpc::Status ListBindings(grpc::ServerContext* ctx, const pv1::BindingFilter* req, pv1::BindingList* resp) override;
  grpc::Status DeleteBinding(grpc::ServerContext* ctx, const pv1::DeleteBindingRequest* req,
                             google::protobuf::Empty* resp) override;

 private:
  State& s_;
};

class DecisionsService final : public pv1::Decisions::Service {
 public:
  explicit DecisionsService(State& s) : s_(s) {}
  grpc::Status ListDecisions(grpc::ServerContext* ctx, const pv1::DecisionFilter* req,
                             pv1::DecisionList* resp) override;

 private:
  State& s_;
};

class OverridesService final : public pv1::Overrides::Service {
 public:
  explicit OverridesService(State& s) : s_(s) {}
  grpc::Status CreateOverride(grpc::ServerContext* ctx, const pv1::CreateOverrideRequest* req,
                              pv1::Override* resp) override;
  grpc::Status ListOverrides(grpc::ServerContext* ctx, const pv1::OverrideFilter* req,
                             pv1::OverrideList* resp) override;
  grpc::Status DeleteOverride(grpc::ServerContext* ctx, const pv1::DeleteOverrideRequest* req,
                              google::protobuf::Empty* resp) override;

 private:
  State& s_;
};

// The registry's evaluation of an image against the active policies.
class CheckService final : public ::zolvane::platform::registry::Policies::Service {
 public:
  explicit CheckService(State& s) : s_(s) {}
  grpc::Status CheckPolicies(grpc::ServerContext* ctx, const ::zolvane::platform::registry::CheckPoliciesRequest* req,
                             ::zolvane::platform::registry::CheckPoliciesResponse* resp) override;

 private:
  State& s_;
};

// "/zolvane.platform.registry.Policies/CheckPolicies".
std::string CheckMethod();

// The five services over one state, ready to hand to StartFakePlatform.
struct PoliciesFake {
  State state;
  PoliciesService policies{state};
  BindingsService bindings{state};
  DecisionsService decisions{state};
  OverridesService overrides{state};
  CheckService check{state};
  std::vector<grpc::Service*> services() { return {&policies, &bindings, &decisions, &overrides, &check}; }
};

}  // namespace zolva::fake::policies

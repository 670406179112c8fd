// A stateful fake of the library-policy services (policies, bindings, block
// events). Every call needs the expected bearer and is recorded with its
// metadata; listings page by tokens the fake issued (an unknown one is
// refused) and need a parent. A listing answers every stored item that
// passes its filter, whatever organization it lies under, so that a test
// can mix in another organization's items as a careless server would.
// Bindings are refused ALREADY_EXISTS for a repeated policy, ecosystem and
// mode, and for another policy already bound for the ecosystem in that mode.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "tests/fake/platform/scripted_server.h"
#include "tests/fake/platform/token_pages.h"
#include "tests/fake/platform/uidp_match.h"
#include "zolvane/platform/libraries/v1/policy_gates.libraries.platform.grpc.pb.h"

namespace zolva::fake::librarypolicies {

namespace lib = ::zolvane::platform::libraries;

// "/zolvane.platform.libraries.<service>/<method>".
std::string Method(std::string_view service, std::string_view method);

class State {
 public:
  // Every call must carry "authorization: <bearer>"; empty accepts any call.
  void SetBearer(std::string bearer);
  // Items per page when a request asks for none.
  void SetPageSize(int size);

  lib::LibraryPolicy& PutPolicy(lib::LibraryPolicy policy);
  // A binding under `org`, its id made up when empty.
  lib::LibraryPolicyBinding& PutBinding(const std::string& org, lib::LibraryPolicyBinding binding);
  void PutBlockEvent(lib::LibraryPolicyBlockEvent event);
  std::vector<lib::LibraryPolicy> Policies() const;
  std::vector<lib::LibraryPolicyBinding> Bindings() const;

  // The next call of `method` (full name) fails with `status`.
  void FailNext(const std::string& method, grpc::Status status);
  // Every call so far; only those of `method` (full name) when given.
  std::vector<RecordedCall> Calls(std::string_view method = {}) const;

  // Used by the services; `begin` records the call and checks the bearer.
  grpc::Status begin(grpc::ServerContext* ctx, const std::string& method, const google::protobuf::Message& req);
  std::string newID(const std::string& org);  // lock held

  mutable std::mutex mu;
  std::vector<lib::LibraryPolicy> policies;
  std::vector<lib::LibraryPolicyBinding> bindings;
  std::vector<lib::LibraryPolicyBlockEvent> events;
  TokenPages pages{100};

 private:
  std::string bearer_;
  long counter_ = 0;
  FailureScript failures_;
  std::vector<RecordedCall> calls_;
};

class PoliciesService final : public lib::LibraryPolicies::Service {
 public:
  explicit PoliciesService(State& s) : s_(s) {}
  grpc::Status CreatePolicy(grpc::ServerContext* ctx, const lib::CreateLibraryPolicyRequest* req,
                            lib::LibraryPolicy* resp) override;
  grpc::Status UpdatePolicy(grpc::ServerContext* ctx, const lib::LibraryPolicy* req,
                            lib::LibraryPolicy* resp) override;
  grpc::Status ListPolicies(grpc::ServerContext* ctx, const lib::LibraryPolicyFilter* req,
                            lib::LibraryPolicyList* resp) override;
  grpc::Status DeletePolicy(grpc::ServerContext* ctx, const lib::DeleteLibraryPolicyRequest* req,
                            google::protobuf::Empty* resp) override;

 private:
  State& s_;
};

class BindingsService final : public lib::LibraryPolicyBindings::Service {
 public:
  explicit BindingsService(State& s) : s_(s) {}
  grpc::Status CreateBinding(grpc::ServerContext* ctx, const lib::CreateLibraryPolicyBindingRequest* req,
                             lib::LibraryPolicyBinding* resp) override;
  grpc::Status UpdateBinding(grpc::ServerContext* ctx, const lib::LibraryPolicyBinding* req,
                             lib::LibraryPolicyBinding* resp) override;
  grpc::Status ListBindings(grpc::ServerContext* ctx, const lib::LibraryPolicyBindingFilter* req,
                            lib::LibraryPolicyBindingList* resp) override;
  grpc::Status DeleteBinding(grpc::ServerContext* ctx, const lib::DeleteLibraryPolicyBindingRequest* req,
                             google::protobuf::Empty* resp) override;

 private:
  State& s_;
};

class BlockEventsService final : public lib::LibraryPolicyBlockEvents::Service {
 public:
  explicit BlockEventsService(State& s) : s_(s) {}
  grpc::Status ListBlockEvents(grpc::ServerContext* ctx, const lib::LibraryPolicyBlockEventFilter* req,
                               lib::LibraryPolicyBlockEventList* resp) override;

 private:
  State& s_;
};

// The three services over one state, ready to hand to StartFakePlatform.
struct LibraryPoliciesFake {
  State state;
  PoliciesService policies{state};
  BindingsService bindings{state};
  BlockEventsService events{state};
  std::vector<grpc::Service*> services() { return {&policies, &bindings, &events}; }
};

}  // namespace zolva::fake::librarypolicies

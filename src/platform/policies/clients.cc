/*
 * Wraps the policy services in typed clients that return a Result or Status instead of filling a
 * response and a gRPC status. Each method names its service, response type, method and stub
 * function, and the local call template forwards them with the client's connection to CallMethod.
 * Deletes go through dropValue as well, since their reply carries nothing. The bundle groups the
 * four clients over one connection and never closes it.
 */
#include "platform/policies/clients.h"

#include <grpcpp/channel.h>

#include "platform/call.h"

namespace zolva::platform::policiesv1 {

namespace {

// One call of `fn` on `stub` through the connection's wrapper.
template <class Service, class Resp, class Req, class Stub>
Result<Resp> call(const Context& ctx, const connection::ConnectionPtr& conn, Stub& stub, std::string_view method,
                  grpc::Status (Stub::*fn)(grpc::ClientContext*, const Req&, Resp*), const Req& req) {
  // Service and Resp are named by the caller, while Req and Stub are deduced, so a response type
  // that doesn't fit the stub function fails to compile. The method string has no such check: it
  // must be changed together with the function pointer.
  return CallMethod<Service, Resp>(ctx, conn, stub, method, fn, req);
}

// Passes an error on unchanged and reduces a success to a plain ok, so delete callers never see
// the Empty message.
template <class R>
Status dropValue(const Result<R>& r) {
  if (!r.ok()) return r.error();
  return OkStatus();
}

// Each client gets its own copy of the connection pointer and makes its own stub, so none depends
// on another. Close releases nothing, and the clients keep working after it.
class bundle : public Clients {
 public:
  explicit bundle(const connection::ConnectionPtr& conn)
      : policies_(conn), bindings_(conn), decisions_(conn), overrides_(conn) {}
  PoliciesClient& Policies() override { return policies_; }
  BindingsClient& Bindings() override { return bindings_; }
  DecisionsClient& Decisions() override { return decisions_; }
  OverridesClient& Overrides() override { return overrides_; }
  Status Close() override { return OkStatus(); }

 private:
  PoliciesClient policies_;
  BindingsClient bindings_;
  DecisionsClient decisions_;
  OverridesClient overrides_;
};

}  // namespace

using Empty = ::google::protobuf::Empty;

// The channel is read from conn_ because the parameter has been moved from by then. This needs
// conn_ to be declared before stub_ in the class, and a connection that isn't null. The other
// three clients follow the same pattern.
PoliciesClient::PoliciesClient(connection::ConnectionPtr conn)
    : conn_(std::move(conn)), stub_(pv1::Policies::NewStub(conn_->channel())) {}

Result<pv1::Policy> PoliciesClient::CreatePolicy(const Context& ctx, const pv1::CreatePolicyRequest& req) {
  return call<pv1::Policies, pv1::Policy>(ctx, conn_, *stub_, "CreatePolicy", &pv1::Policies::Stub::CreatePolicy, req);
}
Result<pv1::Policy> PoliciesClient::UpdatePolicy(const Context& ctx, const pv1::Policy& req) {
  return call<pv1::Policies, pv1::Policy>(ctx, conn_, *stub_, "UpdatePolicy", &pv1::Policies::Stub::UpdatePolicy, req);
}
// Makes one call and returns its reply as it came; no further pages are fetched here. The other
// list methods do the same.
Result<pv1::PolicyList> PoliciesClient::ListPolicies(const Context& ctx, const pv1::PolicyFilter& req) {
  return call<pv1::Policies, pv1::PolicyList>(ctx, conn_, *stub_, "ListPolicies", &pv1::Policies::Stub::ListPolicies,
                                              req);
}
Status PoliciesClient::DeletePolicy(const Context& ctx, const pv1::DeletePolicyRequest& req) {
  return dropValue(
      call<pv1::Policies, Empty>(ctx, conn_, *stub_, "DeletePolicy", &pv1::Policies::Stub::DeletePolicy, req));
}
// An ok Result says only that the call went through; what the service found is in the response.
Result<pv1::ValidatePolicyResponse> PoliciesClient::ValidatePolicy(const Context& ctx,
                                                                   const pv1::ValidatePolicyRequest& req) {
  return call<pv1::Policies, pv1::ValidatePolicyResponse>(ctx, conn_, *stub_, "ValidatePolicy",
                                                          &pv1::Policies::Stub::ValidatePolicy, req);
}

BindingsClient::BindingsClient(connection::ConnectionPtr conn)
    : conn_(std::move(conn)), stub_(pv1::Bindings::NewStub(conn_->channel())) {}

Result<pv1::Binding> BindingsClient::CreateBinding(const Context& ctx, const pv1::CreateBindingRequest& req) {
  return call<pv1::Bindings, pv1::Binding>(ctx, conn_, *stub_, "CreateBinding", &pv1::Bindings::Stub::CreateBinding,
                                           req);
}
// The binding itself is the request, whereas CreateBinding takes a separate request message.
Result<pv1::Binding> BindingsClient::UpdateBinding(const Context& ctx, const pv1::Binding& req) {
  return call<pv1::Bindings, pv1::Binding>(ctx, conn_, *stub_, "UpdateBinding", &pv1::Bindings::Stub::UpdateBinding,
                                           req);
}
Result<pv1::BindingList> BindingsClient::ListBindings(const Context& ctx, const pv1::BindingFilter& req) {
  return call<pv1::Bindings, pv1::BindingList>(ctx, conn_, *stub_, "ListBindings",
                                               &pv1::Bindings::Stub::ListBindings, req);
}
// The service answers with Empty, so success carries no details of what was deleted.
Status BindingsClient::DeleteBinding(const Context& ctx, const pv1::DeleteBindingRequest& req) {
  return dropValue(
      call<pv1::Bindings, Empty>(ctx, conn_, *stub_, "DeleteBinding", &pv1::Bindings::Stub::DeleteBinding, req));
}

DecisionsClient::DecisionsClient(connection::ConnectionPtr conn)
    : conn_(std::move(conn)), stub_(pv1::Decisions::NewStub(conn_->channel())) {}

Result<pv1::DecisionList> DecisionsClient::ListDecisions(const Context& ctx, const pv1::DecisionFilter& req) {
  return call<pv1::Decisions, pv1::DecisionList>(ctx, conn_, *stub_, "ListDecisions",
                                                 &pv1::Decisions::Stub::ListDecisions, req);
}

OverridesClient::OverridesClient(connection::ConnectionPtr conn)
    : conn_(std::move(conn)), stub_(pv1::Overrides::NewStub(conn_->channel())) {}

Result<pv1::Override> OverridesClient::CreateOverride(const Context& ctx, const pv1::CreateOverrideRequest& req) {
  return call<pv1::Overrides, pv1::Override>(ctx, conn_, *stub_, "CreateOverride",
                                             &pv1::Overrides::Stub::CreateOverride, req);
}
Result<pv1::OverrideList> OverridesClient::ListOverrides(const Context& ctx, const pv1::OverrideFilter& req) {
  return call<pv1::Overrides, pv1::OverrideList>(ctx, conn_, *stub_, "ListOverrides",
                                                 &pv1::Overrides::Stub::ListOverrides, req);
}
Status OverridesClient::DeleteOverride(const Context& ctx, const pv1::DeleteOverrideRequest& req) {
  return dropValue(
      call<pv1::Overrides, Empty>(ctx, conn_, *stub_, "DeleteOverride", &pv1::Overrides::Stub::DeleteOverride, req));
}

// The pointer must not be null: each client's constructor asks it for the channel at once.
std::unique_ptr<Clients> NewClientsFromConnection(connection::ConnectionPtr conn) {
  return std::make_unique<bundle>(conn);
}

}  // namespace zolva::platform::policiesv1

#include "tests/fake/policies/policies_service.h"

#include <fmt/format.h>

namespace zolva::fake::policies {

namespace {

using grpc::Status;
using grpc::StatusCode;

std::string root(const std::string& id) { return id.substr(0, id.find('/')); }

bool visibleTo(const pv1::Policy& p, const std::string& org) {
  return p.policy_type() == pv1::POLICY_TYPE_SYSTEM || root(p.id()) == org;
}

// Lists under one group: the filter must name it, as the platform requires.
Status requireDescendantsOf(const ::zolvane::platform::common::UIDPFilter& f) {
  if (f.descendants_of().empty()) return {StatusCode::INVALID_ARGUMENT, "uidp.descendants_of is required"};
  return Status::OK;
}

}  // namespace

std::string Method(std::string_view service, std::string_view method) {
  return fmt::format("/zolvane.platform.policies.v1.{}/{}", service, method);
}

void State::SetBearer(std::string bearer) {
  std::lock_guard<std::mutex> held(mu);
  bearer_ = std::move(bearer);
}

void State::SetPageSize(int size) {
  std::lock_guard<std::mutex> held(mu);
  pages.SetPageSize(size);
}

pv1::Policy& State::PutPolicy(pv1::Policy policy) {
  std::lock_guard<std::mutex> held(mu);
  policies.push_back(std::move(policy));
  return policies.back();
}

pv1::Binding& State::PutBinding(const std::string& group, pv1::Binding binding) {
  std::lock_guard<std::mutex> held(mu);
  if (binding.id().empty()) binding.set_id(fmt::format("{}/{:016x}", group, 0xb0000000L + ++counter));
  bindings.push_back(std::move(binding));
  return bindings.back();
}

size_t State::BindingCount() const {
  std::lock_guard<std::mutex> held(mu);
  return bindings.size();
}

void State::FailNext(std::string method, grpc::Status status) {
  std::lock_guard<std::mutex> held(mu);
  failures_[std::move(method)] = std::move(status);
}

std::vector<RecordedCall> State::Calls(std::string_view method) const {
  std::lock_guard<std::mutex> held(mu);
  std::vector<RecordedCall> out;
  for (const RecordedCall& c : calls_)
    if (method.empty() || c.method == method) out.push_back(c);
  return out;
}

Status State::begin(grpc::ServerContext* ctx, const std::string& method, const google::protobuf::Message& req) {
  RecordedCall call = RecordCall(ctx, method, req);
  std::string bearer = call.Metadata("authorization");
  std::lock_guard<std::mutex> held(mu);
  calls_.push_back(std::move(call));
  if (!bearer_.empty() && bearer != bearer_) return {StatusCode::UNAUTHENTICATED, "missing or invalid bearer"};
  auto it = failures_.find(method);
  if (it == failures_.end()) return Status::OK;
  Status out = it->second;
  failures_.erase(it);
  return out;
}

Status PoliciesService::ListPolicies(grpc::ServerContext* ctx, const pv1::PolicyFilter* req, pv1::PolicyList* resp) {
  if (Status st = s_.begin(ctx, Method("Policies", "ListPolicies"), *req); !st.ok()) return st;
  if (Status st = requireDescendantsOf(req->uidp()); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  const std::string org = root(req->uidp().descendants_of());
  return ListPage(s_.pages, req->page_token(), req->page_size(), s_.policies,
                  [&](const pv1::Policy& p) { return visibleTo(p, org); }, resp);
}

Status PoliciesService::CreatePolicy(grpc::ServerContext* ctx, const pv1::CreatePolicyRequest* req,
                                     pv1::Policy* resp) {
  if (Status st = s_.begin(ctx, Method("Policies", "CreatePolicy"), *req); !st.ok()) return st;
  if (req->parent_id().empty()) return {StatusCode::INVALID_ARGUMENT, "parent_id is required"};
  std::lock_guard<std::mutex> held(s_.mu);
  pv1::Policy made = req->policy();
  made.set_id(fmt::format("{}/{:016x}", root(req->parent_id()), 0xa0000000L + ++s_.counter));
  made.set_policy_type(pv1::POLICY_TYPE_CUSTOM);
  s_.policies.push_back(made);
  *resp = made;
  return Status::OK;
}

// The policy type is the platform's to say: it is kept as stored.
Status PoliciesService::UpdatePolicy(grpc::ServerContext* ctx, const pv1::Policy* req, pv1::Policy* resp) {
  if (Status st = s_.begin(ctx, Method("Policies", "UpdatePolicy"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  for (pv1::Policy& p : s_.policies) {
    if (p.id() != req->id()) continue;
    pv1::PolicyType type = p.policy_type();
    p = *req;
    p.set_policy_type(type);
    *resp = p;
    return Status::OK;
  }
  return {StatusCode::NOT_FOUND, "policy " + req->id() + " not found"};
}

Status PoliciesService::DeletePolicy(grpc::ServerContext* ctx, const pv1::DeletePolicyRequest* req,
                                     google::protobuf::Empty*) {
  if (Status st = s_.begin(ctx, Method("Policies", "DeletePolicy"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  for (auto it = s_.policies.begin(); it != s_.policies.end(); ++it) {
    if (it->id() != req->id()) continue;
    s_.policies.erase(it);
    return Status::OK;
  }
  return {StatusCode::NOT_FOUND, "policy " + req->id() + " not found"};
}

Status BindingsService::CreateBinding(grpc::ServerContext* ctx, const pv1::CreateBindingRequest* req,
                                      pv1::Binding* resp) {
  if (Status st = s_.begin(ctx, Method("Bindings", "CreateBinding"), *req); !st.ok()) return st;
  if (req->parent_id().empty()) return {StatusCode::INVALID_ARGUMENT, "parent_id is required"};
  const pv1::Binding& b = req->binding();
  if (b.mode() == pv1::POLICY_MODE_UNSPECIFIED) return {StatusCode::INVALID_ARGUMENT, "mode is required"};
  {
    std::lock_guard<std::mutex> held(s_.mu);
    bool known = false;
    for (const pv1::Policy& p : s_.policies) known = known || p.id() == b.policy();
    if (!known) return {StatusCode::NOT_FOUND, "policy " + b.policy() + " not found"};
    for (const pv1::Binding& existing : s_.bindings)
      if (existing.policy() == b.policy() && IsDescendant(existing.id(), req->parent_id()))
        return {StatusCode::ALREADY_EXISTS, "binding already exists"};
  }
  pv1::Binding made = b;
  made.set_id("");
  made.mutable_created_at()->set_seconds(1767225600);
  *resp = s_.PutBinding(req->parent_id(), std::move(made));
  return Status::OK;
}

Status BindingsService::UpdateBinding(grpc::ServerContext* ctx, const pv1::Binding* req, pv1::Binding* resp) {
  if (Status st = s_.begin(ctx, Method("Bindings", "UpdateBinding"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  for (pv1::Binding& b : s_.bindings) {
    if (b.id() != req->id()) continue;
    b = *req;
    *resp = b;
    return Status::OK;
  }
  return {StatusCode::NOT_FOUND, "binding " + req->id() + " not found"};
}

Status BindingsService::ListBindings(grpc::ServerContext* ctx, const pv1::BindingFilter* req,
                                     pv1::BindingList* resp) {
  if (Status st = s_.begin(ctx, Method("Bindings", "ListBindings"), *req); !st.ok()) return st;
  if (Status st = requireDescendantsOf(req->uidp()); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  return ListPage(s_.pages, req->page_token(), req->page_size(), s_.bindings,
                  [&](const pv1::Binding& b) { return MatchesUIDPFilter(req->uidp(), b.id()); }, resp);
}

Status BindingsService::DeleteBinding(grpc::ServerContext* ctx, const pv1::DeleteBindingRequest* req,
                                      google::protobuf::Empty*) {
  if (Status st = s_.begin(ctx, Method("Bindings", "DeleteBinding"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  for (auto it = s_.bindings.begin(); it != s_.bindings.end(); ++it) {
    if (it->id() != req->id()) continue;
    s_.bindings.erase(it);
    return Status::OK;
  }
  return {StatusCode::NOT_FOUND, "binding " + req->id() + " not found"};
}

Status DecisionsService::ListDecisions(grpc::ServerContext* ctx, const pv1::DecisionFilter* req,
                                       pv1::DecisionList* resp) {
  if (Status st = s_.begin(ctx, Method("Decisions", "ListDecisions"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  return ListPage(s_.pages, req->page_token(), req->page_size(), s_.decisions,
                  [&](const pv1::Decision& d) { return MatchesUIDPFilter(req->uidp(), d.id()); }, resp);
}

Status OverridesService::CreateOverride(grpc::ServerContext* ctx, const pv1::CreateOverrideRequest* req,
                                        pv1::Override* resp) {
  if (Status st = s_.begin(ctx, Method("Overrides", "CreateOverride"), *req); !st.ok()) return st;
  if (req->parent_id().empty()) return {StatusCode::INVALID_ARGUMENT, "parent_id is required"};
  std::lock_guard<std::mutex> held(s_.mu);
  pv1::Override made = req->override();
  made.set_id(fmt::format("{}/{:016x}", req->parent_id(), 0xc0000000L + ++s_.counter));
  s_.overrides.push_back(made);
  *resp = made;
  return Status::OK;
}

Status OverridesService::ListOverrides(grpc::ServerContext* ctx, const pv1::OverrideFilter* req,
                                       pv1::OverrideList* resp) {
  if (Status st = s_.begin(ctx, Method("Overrides", "ListOverrides"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  return ListPage(s_.pages, req->page_token(), req->page_size(), s_.overrides,
                  [&](const pv1::Override& o) { return MatchesUIDPFilter(req->uidp(), o.id()); }, resp);
}

Status OverridesService::DeleteOverride(grpc::ServerContext* ctx, const pv1::DeleteOverrideRequest* req,
                                        google::protobuf::Empty*) {
  if (Status st = s_.begin(ctx, Method("Overrides", "DeleteOverride"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  for (auto it = s_.overrides.begin(); it != s_.overrides.end(); ++it) {
    if (it->id() != req->id()) continue;
    s_.overrides.erase(it);
    return Status::OK;
  }
  return {StatusCode::NOT_FOUND, "override " + req->id() + " not found"};
}

}  // namespace zolva::fake::policies

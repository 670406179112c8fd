/*
 * Serves the policy, binding, decision, override and check calls from one in-memory State that a
 * test fills through the Put and Set methods. Each handler first passes through State::begin,
 * which records the call, checks the bearer and hands out a scripted failure; a status that isn't
 * OK ends the call there. Handlers then take the state's mutex again for their own reads and
 * writes. Since that mutex isn't recursive, neither begin nor a locking State method may be called
 * while it is held. List handlers filter first and page second, through ListPage and the shared
 * page tokens.
 */
#include "tests/fake/policies/policies_service.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/warnings.h"
#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"

namespace zolva::fake::policies {

namespace {

using grpc::Status;
using grpc::StatusCode;

// The first segment of an id, which the handlers compare as the organization: "org1/team/x" gives
// "org1". Without a slash, find returns npos and the whole id comes back.
std::string root(const std::string& id) { return id.substr(0, id.find('/')); }

// System policies show up for every organization; others only where the first segment of their id
// equals `org`, so `org` has to be a bare root and not a group path.
bool visibleTo(const pv1::Policy& p, const std::string& org) {
  return p.policy_type() == pv1::POLICY_TYPE_SYSTEM || root(p.id()) == org;
}

// Lists under one group: the filter must name it, as the platform requires.
Status requireDescendantsOf(const ::zolvane::platform::common::UIDPFilter& f) {
  if (f.descendants_of().empty()) return {StatusCode::INVALID_ARGUMENT, "uidp.descendants_of is required"};
  return Status::OK;
}

// INVALID_ARGUMENT with a BadRequest detail of (field, description) pairs.
Status badRequest(const std::string& message, const std::vector<std::pair<std::string, std::string>>& violations) {
  google::rpc::BadRequest bad;
  for (const auto& [field, description] : violations) {
    auto* v = bad.add_field_violations();
    v->set_field(field);
    v->set_description(description);
  }
  // The violations travel as a google.rpc.Status that holds the BadRequest packed as an Any,
  // serialized into the error details of the gRPC status. Code and message are repeated inside it
  // so that a client reading only the details sees the same error.
  google::rpc::Status detail;
  detail.set_code(static_cast<int>(StatusCode::INVALID_ARGUMENT));
  detail.set_message(message);
  detail.add_details()->PackFrom(bad);
  return {StatusCode::INVALID_ARGUMENT, message, detail.SerializeAsString()};
}

// What the platform checks of a policy it stores: the required fields and
// every numeric default within its bounds.
Status checkPolicy(const pv1::Policy& p) {
  // Violations are collected rather than returned at the first one, so a single answer names every
  // field that failed.
  std::vector<std::pair<std::string, std::string>> violations;
  if (p.name().empty()) violations.emplace_back("name", "name is required");
  if (p.expression().empty()) violations.emplace_back("expression", "expression is required");
  if (p.supported_resource_type().empty())
    violations.emplace_back("supported_resource_type", "supported_resource_type is required");
  for (int i = 0; i < p.parameter_schemas_size(); ++i) {
    const pv1::ParameterSchema& s = p.parameter_schemas(i);
    // Only numeric defaults have bounds to check; a default that is unset, a string or a bool is
    // skipped. Each bound counts only when it is itself a number, and both are inclusive: with
    // minimum 2.5, a default of 2.5 passes while 1.5 in the first schema is reported under
    // "parameter_schemas[0].default".
    if (!s.default_().has_number_value()) continue;
    double d = s.default_().number_value();
    if (s.minimum().has_number_value() && d < s.minimum().number_value())
      violations.emplace_back(fmt::format("parameter_schemas[{}].default", i),
                              fmt::format("default {} is below minimum {}", d, s.minimum().number_value()));
    if (s.maximum().has_number_value() && d > s.maximum().number_value())
      violations.emplace_back(fmt::format("parameter_schemas[{}].default", i),
                              fmt::format("default {} is above maximum {}", d, s.maximum().number_value()));
  }
  if (violations.empty()) return Status::OK;
  return badRequest("invalid policy", violations);
}

// Reads the flag without locking, so the caller must hold the state's mutex. Creating, updating
// and deleting a policy go through it; listing and validating do not.
Status customPoliciesGate(const State& s) {
  if (s.customPoliciesEnabled) return Status::OK;
  return {StatusCode::PERMISSION_DENIED, "custom policies are not yet enabled for this organization"};
}

// All conditions must hold, and a filter field left empty or unspecified restricts nothing.
bool decisionMatches(const pv1::DecisionFilter& f, const pv1::Decision& d) {
  if (!MatchesUIDPFilter(f.uidp(), d.id())) return false;
  if (!f.policy_id().empty() && d.policy_id() != f.policy_id()) return false;
  if (f.mode() != pv1::POLICY_MODE_UNSPECIFIED && d.mode() != f.mode()) return false;
  if (f.result() != pv1::RESULT_UNSPECIFIED && d.result() != f.result()) return false;
  // The artifact filter accepts a match on either artifact_id or the deprecated digest field, so
  // decisions that carry just the old field are still found.
  ZOLVA_DEPRECATED_FIELD(const std::string& oldDigest = d.digest();)
  if (!f.artifact_id().empty() && d.artifact_id() != f.artifact_id() && oldDigest != f.artifact_id()) return false;
  if (f.has_since()) {
    // Packs a date into one integer that sorts by calendar order: 1 March 2025 becomes 20250000 +
    // 300 + 1 = 20250301. The comparison is strict, so a decision pulled on the `since` day itself
    // is kept, while one with no date has key 0 and falls before any real date.
    auto key = [](const google::type::Date& x) { return x.year() * 10000 + x.month() * 100 + x.day(); };
    if (key(d.pulled_on()) < key(f.since())) return false;
  }
  return true;
}

}  // namespace

std::string CheckMethod() { return "/zolvane.platform.registry.Policies/CheckPolicies"; }

// Builds the full method name, such as "/zolvane.platform.policies.v1.Policies/ListPolicies". The
// handlers pass the same string to begin, so FailNext and Calls match only when given this exact
// form.
std::string Method(std::string_view service, std::string_view method) {
  return fmt::format("/zolvane.platform.policies.v1.{}/{}", service, method);
}

// The value is compared with the entire "authorization" metadata entry, so it must include any
// scheme word the client sends. An empty value turns the check off.
void State::SetBearer(std::string bearer) {
  std::lock_guard<std::mutex> held(mu);
  bearer_ = std::move(bearer);
}

// Takes effect only for requests that give no positive page size of their own.
void State::SetPageSize(int size) {
  std::lock_guard<std::mutex> held(mu);
  pages.SetPageSize(size);
}

// Stores the policy exactly as given: no id is generated and none of CreatePolicy's checks run,
// which lets a test seed system policies too.
pv1::Policy& State::PutPolicy(pv1::Policy policy) {
  std::lock_guard<std::mutex> held(mu);
  policies.push_back(std::move(policy));
  return policies.back();
}

pv1::Binding& State::PutBinding(const std::string& group, pv1::Binding binding) {
  std::lock_guard<std::mutex> held(mu);
  // An id already set is kept. Otherwise one is made from the group and a 16-digit hex number:
  // with the counter at 0 and group "org1", it is "org1/00000000b0000001". The counter is shared
  // with policies and overrides, whose numbers start from other bases.
  if (binding.id().empty()) binding.set_id(fmt::format("{}/{:016x}", group, 0xb0000000L + ++counter));
  bindings.push_back(std::move(binding));
  return bindings.back();
}

size_t State::BindingCount() const {
  std::lock_guard<std::mutex> held(mu);
  return bindings.size();
}

void State::PutDecision(pv1::Decision decision) {
  std::lock_guard<std::mutex> held(mu);
  decisions.push_back(std::move(decision));
}

// A cap of zero or less leaves page sizes alone; ListDecisions applies it.
void State::SetDecisionPageCap(int cap) {
  std::lock_guard<std::mutex> held(mu);
  decisionPageCap = cap;
}

// Ids are filled in as in PutBinding, from a different base. Neither duplicates nor a missing
// reason are refused here, unlike in CreateOverride.
pv1::Override& State::PutOverride(const std::string& group, pv1::Override override) {
  std::lock_guard<std::mutex> held(mu);
  if (override.id().empty()) override.set_id(fmt::format("{}/{:016x}", group, 0xc0000000L + ++counter));
  overrides.push_back(std::move(override));
  return overrides.back();
}

void State::SetValidateAnswer(pv1::ValidatePolicyResponse answer) {
  std::lock_guard<std::mutex> held(mu);
  validateAnswer = std::move(answer);
}

void State::SetCustomPoliciesEnabled(bool enabled) {
  std::lock_guard<std::mutex> held(mu);
  customPoliciesEnabled = enabled;
}

// Answers are keyed by the exact pair of repository id and digest; a second answer for the same
// pair replaces the first.
void State::SetCheckAnswer(const std::string& repoID, const std::string& digest,
                           ::zolvane::platform::registry::CheckPoliciesResponse answer) {
  std::lock_guard<std::mutex> held(mu);
  checks[{repoID, digest}] = std::move(answer);
}

// Holds one pending failure per method: a second one set before the first is used replaces it.
void State::FailNext(std::string method, grpc::Status status) {
  std::lock_guard<std::mutex> held(mu);
  failures_[std::move(method)] = std::move(status);
}

// Hands back copies in the order begin stored them, so the caller can inspect them without the
// lock while further calls arrive.
std::vector<RecordedCall> State::Calls(std::string_view method) const {
  std::lock_guard<std::mutex> held(mu);
  std::vector<RecordedCall> out;
  for (const RecordedCall& c : calls_)
    if (method.empty() || c.method == method) out.push_back(c);
  return out;
}

Status State::begin(grpc::ServerContext* ctx, const std::string& method, const google::protobuf::Message& req) {
  RecordedCall call = RecordCall(ctx, method, req);
  // Read before the call is moved into the log below, after which `call` no longer holds its
  // metadata.
  std::string bearer = call.Metadata("authorization");
  std::lock_guard<std::mutex> held(mu);
  // Recorded ahead of the checks, so refused and failed calls also appear in Calls.
  calls_.push_back(std::move(call));
  // Refusing here comes before the failure lookup, so a call with the wrong bearer leaves a
  // scripted failure pending for the next accepted one.
  if (!bearer_.empty() && bearer != bearer_) return {StatusCode::UNAUTHENTICATED, "missing or invalid bearer"};
  auto it = failures_.find(method);
  if (it == failures_.end()) return Status::OK;
  // Copied out before the erase destroys the entry; with the entry gone, the following call to
  // this method proceeds normally.
  Status out = it->second;
  failures_.erase(it);
  return out;
}

Status PoliciesService::ListPolicies(grpc::ServerContext* ctx, const pv1::PolicyFilter* req, pv1::PolicyList* resp) {
  if (Status st = s_.begin(ctx, Method("Policies", "ListPolicies"), *req); !st.ok()) return st;
  if (Status st = requireDescendantsOf(req->uidp()); !st.ok()) return st;
  // Covers the page tokens as well as the policies, because issuing a next token inserts into the
  // shared set.
  std::lock_guard<std::mutex> held(s_.mu);
  // Only the root of the requested group counts: asking below "org1/team" lists the policies of
  // all of "org1", plus the system ones.
  const std::string org = root(req->uidp().descendants_of());
  return ListPage(s_.pages, req->page_token(), req->page_size(), s_.policies,
                  [&](const pv1::Policy& p) { return visibleTo(p, org); }, resp);
}

Status PoliciesService::CreatePolicy(grpc::ServerContext* ctx, const pv1::CreatePolicyRequest* req,
                                     pv1::Policy* resp) {
  if (Status st = s_.begin(ctx, Method("Policies", "CreatePolicy"), *req); !st.ok()) return st;
  if (req->parent_id().empty()) return {StatusCode::INVALID_ARGUMENT, "parent_id is required"};
  std::lock_guard<std::mutex> held(s_.mu);
  if (Status st = customPoliciesGate(s_); !st.ok()) return st;
  if (Status st = checkPolicy(req->policy()); !st.ok()) return st;
  // A name is taken per organization and resource type, so the same name may be used again for
  // another type or under another root.
  for (const pv1::Policy& p : s_.policies)
    if (root(p.id()) == root(req->parent_id()) && p.name() == req->policy().name() &&
        p.supported_resource_type() == req->policy().supported_resource_type())
      return {StatusCode::ALREADY_EXISTS, "a policy with this name already exists for this resource type"};
  pv1::Policy made = req->policy();
  // The id sits directly under the organization however deep the parent is: parent "org1/team"
  // with the counter at 0 gives "org1/00000000a0000001". Any id or type in the request is
  // overwritten.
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
  if (Status st = customPoliciesGate(s_); !st.ok()) return st;
  for (pv1::Policy& p : s_.policies) {
    if (p.id() != req->id()) continue;
    if (p.policy_type() == pv1::POLICY_TYPE_SYSTEM) return {StatusCode::PERMISSION_DENIED, "system policies are read-only"};
    // A request that leaves the type out compares as empty, so it is refused as a change whenever
    // the stored policy has one.
    if (req->supported_resource_type() != p.supported_resource_type())
      return {StatusCode::INVALID_ARGUMENT, "supported_resource_type is immutable"};
    // Saved first because the assignment below replaces the whole message, type included. Fields
    // the request leaves unset are cleared, not merged.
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
  if (Status st = customPoliciesGate(s_); !st.ok()) return st;
  for (auto it = s_.policies.begin(); it != s_.policies.end(); ++it) {
    if (it->id() != req->id()) continue;
    if (it->policy_type() == pv1::POLICY_TYPE_SYSTEM) return {StatusCode::PERMISSION_DENIED, "system policies are read-only"};
    // The erase invalidates `it`, so the cleanup below compares with the request's id and the loop
    // is left by returning. Decisions that name the policy stay.
    s_.policies.erase(it);
    // The platform removes what referenced the policy with it.
    std::erase_if(s_.bindings, [&](const pv1::Binding& b) { return b.policy() == req->id(); });
    std::erase_if(s_.overrides, [&](const pv1::Override& o) { return o.policy_id() == req->id(); });
    return Status::OK;
  }
  return {StatusCode::NOT_FOUND, "policy " + req->id() + " not found"};
}

Status PoliciesService::ValidatePolicy(grpc::ServerContext* ctx, const pv1::ValidatePolicyRequest* req,
                                       pv1::ValidatePolicyResponse* resp) {
  if (Status st = s_.begin(ctx, Method("Policies", "ValidatePolicy"), *req); !st.ok()) return st;
  // These checks look at the request alone and need no lock. The expression is never evaluated: a
  // request that passes gets whatever SetValidateAnswer stored.
  std::vector<std::pair<std::string, std::string>> violations;
  if (req->expression().empty()) violations.emplace_back("expression", "expression is required");
  if (req->type() != pv1::EXPRESSION_TYPE_REGO) violations.emplace_back("type", "type must be EXPRESSION_TYPE_REGO");
  if (req->supported_resource_types().empty())
    violations.emplace_back("supported_resource_types", "at least one resource type is required");
  if (!violations.empty()) return badRequest("invalid validation request", violations);
  std::lock_guard<std::mutex> held(s_.mu);
  *resp = s_.validateAnswer;
  return Status::OK;
}

Status BindingsService::CreateBinding(grpc::ServerContext* ctx, const pv1::CreateBindingRequest* req,
                                      pv1::Binding* resp) {
  if (Status st = s_.begin(ctx, Method("Bindings", "CreateBinding"), *req); !st.ok()) return st;
  if (req->parent_id().empty()) return {StatusCode::INVALID_ARGUMENT, "parent_id is required"};
  const pv1::Binding& b = req->binding();
  if (b.mode() == pv1::POLICY_MODE_UNSPECIFIED) return {StatusCode::INVALID_ARGUMENT, "mode is required"};
  {
    // The enclosing block releases the lock before PutBinding, which takes the same mutex and
    // would otherwise deadlock.
    std::lock_guard<std::mutex> held(s_.mu);
    bool known = false;
    for (const pv1::Policy& p : s_.policies) known = known || p.id() == b.policy();
    if (!known) return {StatusCode::NOT_FOUND, "policy " + b.policy() + " not found"};
    // IsDescendant matches at any depth, so a binding of the same policy in a subgroup of the
    // parent conflicts too.
    for (const pv1::Binding& existing : s_.bindings)
      if (existing.policy() == b.policy() && IsDescendant(existing.id(), req->parent_id()))
        return {StatusCode::ALREADY_EXISTS, "binding already exists"};
  }
  pv1::Binding made = b;
  // Clearing the id makes PutBinding generate one under the parent, whatever id the request
  // carried.
  made.set_id("");
  // A constant time keeps answers identical from run to run.
  made.mutable_created_at()->set_seconds(1767225600);
  *resp = s_.PutBinding(req->parent_id(), std::move(made));
  return Status::OK;
}

Status BindingsService::UpdateBinding(grpc::ServerContext* ctx, const pv1::Binding* req, pv1::Binding* resp) {
  if (Status st = s_.begin(ctx, Method("Bindings", "UpdateBinding"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  for (pv1::Binding& b : s_.bindings) {
    if (b.id() != req->id()) continue;
    // Replaces the stored binding entirely, so the request must carry every field that should
    // survive, creation time included.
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
  // Unlike ListPolicies, this applies the whole uidp filter to each id. Page offsets count the
  // bindings that pass it, not all stored ones.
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
  // Newest first is the one ordering supported; without order_by, decisions come back as they were
  // stored.
  if (!req->order_by().empty() && req->order_by() != "pulled_on desc")
    return {StatusCode::INVALID_ARGUMENT, "unsupported order_by " + req->order_by()};
  std::lock_guard<std::mutex> held(s_.mu);
  // Sorting works on a copy, so the stored order survives for later unordered requests.
  std::vector<pv1::Decision> ordered = s_.decisions;
  if (!req->order_by().empty()) {
    auto key = [](const pv1::Decision& d) {
      return d.pulled_on().year() * 10000 + d.pulled_on().month() * 100 + d.pulled_on().day();
    };
    // Stable, so decisions of the same day keep their stored order and pages cut from separate
    // calls line up.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const pv1::Decision& a, const pv1::Decision& b) { return key(a) > key(b); });
  }
  int size = req->page_size();
  // With a cap of 2, a request for 50 or for no size gets 2, and a request for 1 keeps 1. If three
  // decisions match, the first page then holds two and carries token "p2", and the second holds
  // the last one with no token. Without a cap, a size of 0 falls through to the shared default.
  if (s_.decisionPageCap > 0 && (size <= 0 || size > s_.decisionPageCap)) size = s_.decisionPageCap;
  return ListPage(s_.pages, req->page_token(), size, ordered,
                  [&](const pv1::Decision& d) { return decisionMatches(*req, d); }, resp);
}

Status OverridesService::CreateOverride(grpc::ServerContext* ctx, const pv1::CreateOverrideRequest* req,
                                        pv1::Override* resp) {
  if (Status st = s_.begin(ctx, Method("Overrides", "CreateOverride"), *req); !st.ok()) return st;
  if (req->parent_id().empty()) return {StatusCode::INVALID_ARGUMENT, "parent_id is required"};
  if (req->override().reason().empty()) return badRequest("invalid override", {{"override.reason", "reason is required"}});
  std::lock_guard<std::mutex> held(s_.mu);
  const pv1::Override& asked = req->override();
  // One override per policy and artifact across the organization: the roots are compared, so a
  // different group under the same root still conflicts.
  for (const pv1::Override& o : s_.overrides)
    if (o.policy_id() == asked.policy_id() && o.artifact_id() == asked.artifact_id() &&
        root(o.id()) == root(req->parent_id()))
      return {StatusCode::ALREADY_EXISTS, "override already exists for policy " + asked.policy_id()};
  pv1::Override made = asked;
  // The id is built here rather than by PutOverride, which would lock the mutex already held. It
  // goes under the full parent path, not just the root as for policies.
  made.set_id(fmt::format("{}/{:016x}", req->parent_id(), 0xc0000000L + ++s_.counter));
  made.set_created_by("admin@acme.test");
  made.mutable_created_at()->set_seconds(1740834309);  // 2025-03-01 13:05:09 UTC
  s_.overrides.push_back(made);
  *resp = made;
  return Status::OK;
}

Status OverridesService::ListOverrides(grpc::ServerContext* ctx, const pv1::OverrideFilter* req,
                                       pv1::OverrideList* resp) {
  if (Status st = s_.begin(ctx, Method("Overrides", "ListOverrides"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  // No group is required here: an empty uidp filter lists every override.
  return ListPage(s_.pages, req->page_token(), req->page_size(), s_.overrides,
                  [&](const pv1::Override& o) { return MatchesUIDPFilter(req->uidp(), o.id()); }, resp);
}

Status OverridesService::DeleteOverride(grpc::ServerContext* ctx, const pv1::DeleteOverrideRequest* req,
                                        google::protobuf::Empty*) {
  if (Status st = s_.begin(ctx, Method("Overrides", "DeleteOverride"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  for (auto it = s_.overrides.begin(); it != s_.overrides.end(); ++it) {
    if (it->id() != req->id()) continue;
    // Returning straight after the erase matters, as `it` is no longer valid for the loop's
    // increment.
    s_.overrides.erase(it);
    return Status::OK;
  }
  return {StatusCode::NOT_FOUND, "override " + req->id() + " not found"};
}

Status CheckService::CheckPolicies(grpc::ServerContext* ctx,
                                   const ::zolvane::platform::registry::CheckPoliciesRequest* req,
                                   ::zolvane::platform::registry::CheckPoliciesResponse* resp) {
  if (Status st = s_.begin(ctx, CheckMethod(), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  // Both repository and digest must match a stored answer exactly; a known digest under another
  // repository is still NOT_FOUND.
  auto it = s_.checks.find({req->repo_id(), req->digest()});
  if (it == s_.checks.end()) return {StatusCode::NOT_FOUND, "manifest " + req->digest() + " not found"};
  *resp = it->second;
  return Status::OK;
}

}  // namespace zolva::fake::policies

/*
 * Serves the policy, binding and block-event calls from vectors held in one shared `State`, which
 * a test fills and inspects directly. Each handler first passes through `State::begin`, which
 * records the call, checks the bearer and hands out a scripted failure; argument checks, the lock
 * on `mu` and the work on the vectors follow. `begin` takes `mu` itself and lets it go again, so a
 * handler must call it before locking: the mutex is not recursive. Listings go through `ListPage`
 * with the `pages` object they share, while the lock is held.
 */
#include "tests/fake/platform/library_policies_service.h"

#include <algorithm>

#include <fmt/format.h>

namespace zolva::fake::librarypolicies {

namespace {

using grpc::Status;
using grpc::StatusCode;

// The part before the first slash, so "o1/g/x" gives "o1"; an id without a slash comes back whole,
// because `substr` takes `npos` as "to the end".
std::string root(const std::string& id) { return id.substr(0, id.find('/')); }

// Points into the vector itself, so the result holds only while `mu` is held and nothing is added
// or erased. With duplicate ids the first stored item wins.
template <class Item>
Item* byID(std::vector<Item>& items, const std::string& id) {
  for (Item& item : items)
    if (item.id() == id) return &item;
  return nullptr;
}

// Only an empty parent is refused; whether the parent exists is not looked up.
Status requireParent(const std::string& parent) {
  if (parent.empty()) return {StatusCode::INVALID_ARGUMENT, "parent_id is required"};
  return Status::OK;
}

}  // namespace

std::string Method(std::string_view service, std::string_view method) {
  return fmt::format("/zolvane.platform.libraries.{}/{}", service, method);
}

// The value is compared with the whole "authorization" header, so it has to include any scheme
// prefix such as "Bearer ".
void State::SetBearer(std::string bearer) {
  std::lock_guard<std::mutex> held(mu);
  bearer_ = std::move(bearer);
}

void State::SetPageSize(int size) {
  std::lock_guard<std::mutex> held(mu);
  pages.SetPageSize(size);
}

// The stored policy is taken as given: no id is made up and the type is kept, which is how a test
// can plant a SYSTEM policy. The reference refers into `policies` and is used after the lock is
// released, so it must not be kept across a later insertion or deletion.
lib::LibraryPolicy& State::PutPolicy(lib::LibraryPolicy policy) {
  std::lock_guard<std::mutex> held(mu);
  policies.push_back(std::move(policy));
  return policies.back();
}

// `newID` runs under the lock taken here, as it needs. A given id is kept even when it does not
// lie under `org`. The returned reference is bound by the same limits as the one from `PutPolicy`.
lib::LibraryPolicyBinding& State::PutBinding(const std::string& org, lib::LibraryPolicyBinding binding) {
  std::lock_guard<std::mutex> held(mu);
  if (binding.id().empty()) binding.set_id(newID(org));
  bindings.push_back(std::move(binding));
  return bindings.back();
}

void State::PutBlockEvent(lib::LibraryPolicyBlockEvent event) {
  std::lock_guard<std::mutex> held(mu);
  events.push_back(std::move(event));
}

// Returns a copy made under the lock, so a test can look through it while calls go on changing the
// state.
std::vector<lib::LibraryPolicy> State::Policies() const {
  std::lock_guard<std::mutex> held(mu);
  return policies;
}

std::vector<lib::LibraryPolicyBinding> State::Bindings() const {
  std::lock_guard<std::mutex> held(mu);
  return bindings;
}

// `begin` consults this script only after the bearer check, so a call refused for its bearer does
// not use the failure up.
void State::FailNext(const std::string& method, grpc::Status status) {
  std::lock_guard<std::mutex> held(mu);
  failures_.Add(method, std::move(status), 1, 0);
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
  // Recorded before the bearer is checked, so refused calls show up in `Calls` too.
  calls_.push_back(std::move(call));
  if (!bearer_.empty() && bearer != bearer_) return {StatusCode::UNAUTHENTICATED, "missing or invalid bearer"};
  return failures_.Next(method);
}

// Takes no lock, since its callers already hold `mu`. The counter goes up before use and is shared
// by policies and bindings, so ids do not repeat across the two: the first one under "o1" is
// "o1/00000000b0000001".
std::string State::newID(const std::string& org) { return fmt::format("{}/{:016x}", org, 0xb0000000L + ++counter_); }

Status PoliciesService::ListPolicies(grpc::ServerContext* ctx, const lib::LibraryPolicyFilter* req,
                                     lib::LibraryPolicyList* resp) {
  if (Status st = s_.begin(ctx, Method("LibraryPolicies", "ListPolicies"), *req); !st.ok()) return st;
  if (Status st = requireParent(req->parent_id()); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  // An empty name or a type of 0 in the request matches every policy; given together, both must
  // match. Names are compared exactly, not by prefix.
  return ListPage(s_.pages, req->page_token(), req->page_size(), s_.policies,
                  [&](const lib::LibraryPolicy& p) {
                    return (req->name().empty() || p.name() == req->name()) &&
                           (req->policy_type() == 0 || p.policy_type() == req->policy_type());
                  },
                  resp);
}

Status PoliciesService::CreatePolicy(grpc::ServerContext* ctx, const lib::CreateLibraryPolicyRequest* req,
                                     lib::LibraryPolicy* resp) {
  if (Status st = s_.begin(ctx, Method("LibraryPolicies", "CreatePolicy"), *req); !st.ok()) return st;
  if (Status st = requireParent(req->parent_id()); !st.ok()) return st;
  if (req->policy().name().empty()) return {StatusCode::INVALID_ARGUMENT, "policy.name is required"};
  std::lock_guard<std::mutex> held(s_.mu);
  lib::LibraryPolicy made = req->policy();
  // The new id hangs off the organization however deep the parent is: parent "o1/g" gives "o1/<16
  // hex digits>". An id sent by the caller is overwritten.
  made.set_id(s_.newID(root(req->parent_id())));
  // Whatever type the request names, a created policy is CUSTOM, so it can be changed through
  // `UpdatePolicy` later.
  made.set_policy_type(lib::LIBRARY_POLICY_TYPE_CUSTOM);
  s_.policies.push_back(made);
  *resp = made;
  return Status::OK;
}

// The type is the platform's to say, and a SYSTEM policy is not the caller's to change.
Status PoliciesService::UpdatePolicy(grpc::ServerContext* ctx, const lib::LibraryPolicy* req,
                                     lib::LibraryPolicy* resp) {
  if (Status st = s_.begin(ctx, Method("LibraryPolicies", "UpdatePolicy"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  lib::LibraryPolicy* stored = byID(s_.policies, req->id());
  if (!stored) return {StatusCode::NOT_FOUND, "policy not found"};
  if (stored->policy_type() == lib::LIBRARY_POLICY_TYPE_SYSTEM)
    return {StatusCode::PERMISSION_DENIED, "system policies cannot be changed"};
  // The request replaces the whole stored policy rather than being merged into it: a field left
  // unset is cleared. Only the type is carried over from the stored one.
  lib::LibraryPolicy next = *req;
  next.set_policy_type(stored->policy_type());
  *stored = next;
  *resp = next;
  return Status::OK;
}

// Removes the policy alone. Bindings that name it stay stored, while a later `CreateBinding` for
// its id gets NOT_FOUND.
Status PoliciesService::DeletePolicy(grpc::ServerContext* ctx, const lib::DeleteLibraryPolicyRequest* req,
                                     google::protobuf::Empty*) {
  if (Status st = s_.begin(ctx, Method("LibraryPolicies", "DeletePolicy"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  auto it = std::find_if(s_.policies.begin(), s_.policies.end(),
                         [&](const lib::LibraryPolicy& p) { return p.id() == req->id(); });
  if (it == s_.policies.end()) return {StatusCode::NOT_FOUND, "policy not found"};
  s_.policies.erase(it);
  return Status::OK;
}

Status BindingsService::CreateBinding(grpc::ServerContext* ctx, const lib::CreateLibraryPolicyBindingRequest* req,
                                      lib::LibraryPolicyBinding* resp) {
  if (Status st = s_.begin(ctx, Method("LibraryPolicyBindings", "CreateBinding"), *req); !st.ok()) return st;
  if (Status st = requireParent(req->parent_id()); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  const lib::LibraryPolicyBinding& want = req->binding();
  // Checked ahead of the duplicate search, so an unknown policy is NOT_FOUND even when the
  // ecosystem and mode are already taken.
  if (!byID(s_.policies, want.policy())) return {StatusCode::NOT_FOUND, "policy not found"};
  const std::string org = root(req->parent_id());
  for (const lib::LibraryPolicyBinding& b : s_.bindings) {
    // A clash is judged across the organization and without looking at the policy: a binding under
    // "o1/g" blocks one under "o1/h" for the same ecosystem and mode, but not one under "o2".
    if (root(b.id()) != org || b.ecosystem() != want.ecosystem() || b.mode() != want.mode()) continue;
    return {StatusCode::ALREADY_EXISTS, "a binding already exists for this ecosystem and mode"};
  }
  lib::LibraryPolicyBinding made = want;
  // Unlike a policy's id, this one keeps the full parent path, so parent "o1/g" gives "o1/g/<16
  // hex digits>"; `root` still finds "o1" in it for the clash check.
  made.set_id(s_.newID(req->parent_id()));
  s_.bindings.push_back(made);
  *resp = made;
  return Status::OK;
}

// The mode always changes; the policy and ecosystem only when given.
Status BindingsService::UpdateBinding(grpc::ServerContext* ctx, const lib::LibraryPolicyBinding* req,
                                      lib::LibraryPolicyBinding* resp) {
  if (Status st = s_.begin(ctx, Method("LibraryPolicyBindings", "UpdateBinding"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  lib::LibraryPolicyBinding* stored = byID(s_.bindings, req->id());
  if (!stored) return {StatusCode::NOT_FOUND, "binding not found"};
  // Both refusals come before the first setter, so a refused update leaves the stored binding as
  // it was.
  if (req->mode() == lib::LIBRARY_POLICY_BINDING_MODE_UNSPECIFIED)
    return {StatusCode::INVALID_ARGUMENT, "mode is required"};
  stored->set_mode(req->mode());
  if (!req->policy().empty()) stored->set_policy(req->policy());
  if (req->ecosystem() != lib::UNKNOWN) stored->set_ecosystem(req->ecosystem());
  *resp = *stored;
  return Status::OK;
}

Status BindingsService::ListBindings(grpc::ServerContext* ctx, const lib::LibraryPolicyBindingFilter* req,
                                     lib::LibraryPolicyBindingList* resp) {
  if (Status st = s_.begin(ctx, Method("LibraryPolicyBindings", "ListBindings"), *req); !st.ok()) return st;
  if (Status st = requireParent(req->parent_id()); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  // UNKNOWN and mode 0 act as "any" here, so a request cannot ask for just the bindings stored
  // with those values.
  return ListPage(s_.pages, req->page_token(), req->page_size(), s_.bindings,
                  [&](const lib::LibraryPolicyBinding& b) {
                    return (req->ecosystem() == lib::UNKNOWN || b.ecosystem() == req->ecosystem()) &&
                           (req->mode() == 0 || b.mode() == req->mode());
                  },
                  resp);
}

Status BindingsService::DeleteBinding(grpc::ServerContext* ctx, const lib::DeleteLibraryPolicyBindingRequest* req,
                                      google::protobuf::Empty*) {
  if (Status st = s_.begin(ctx, Method("LibraryPolicyBindings", "DeleteBinding"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  auto it = std::find_if(s_.bindings.begin(), s_.bindings.end(),
                         [&](const lib::LibraryPolicyBinding& b) { return b.id() == req->id(); });
  if (it == s_.bindings.end()) return {StatusCode::NOT_FOUND, "binding not found"};
  s_.bindings.erase(it);
  return Status::OK;
}

Status BlockEventsService::ListBlockEvents(grpc::ServerContext* ctx, const lib::LibraryPolicyBlockEventFilter* req,
                                           lib::LibraryPolicyBlockEventList* resp) {
  if (Status st = s_.begin(ctx, Method("LibraryPolicyBlockEvents", "ListBlockEvents"), *req); !st.ok()) return st;
  if (Status st = requireParent(req->parent_id()); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  // Mode is the only thing filtered on; 0 lets every event through.
  return ListPage(s_.pages, req->page_token(), req->page_size(), s_.events,
                  [&](const lib::LibraryPolicyBlockEvent& e) {
                    return req->mode() == 0 || e.mode() == req->mode();
                  },
                  resp);
}

}  // namespace zolva::fake::librarypolicies

/*
 * Converts facade policies and bindings to and from libraries v1 messages, reads block events from
 * them, and makes the calls in between. A write or single-page listing builds its request from the
 * caller's record or options, sends it through callV1 on the v1 connection, and turns the answer
 * back into records with a FromV1 function. The organization listings and
 * ListLibraryPolicyBlockEventsUpTo hand a filter to the librariesv1 helpers instead, then trim or
 * convert the list that comes back. A failed call returns its error before any conversion. Nothing
 * is cached between calls: connection and stubs are fetched from Clients each time.
 */
#include "platform/facade/library_policies.h"

#include <fmt/format.h>
#include <google/protobuf/timestamp.pb.h>
#include <grpcpp/client_context.h>

#include "base/json.h"
#include "frame/logger.h"
#include "platform/bundles/bundles.h"
#include "platform/call.h"
#include "platform/facade/facade.h"
#include "platform/facade/internal/library_policies_convert.h"
#include "platform/facade/internal/time_convert.h"
#include "platform/facade/tags.h"
#include "platform/libraries/libraries_v1_clients.h"
#include "platform/libraries/paging_v1.h"
#include "primitives/uidp/uidp.h"
#include "zolvane/platform/libraries/v1/policy_gates.libraries.platform.pb.h"

namespace zolva::platform::facade {

namespace {

using Policies = libv1::LibraryPolicies;
using Bindings = libv1::LibraryPolicyBindings;
using BlockEvents = libv1::LibraryPolicyBlockEvents;

// Reading an absent protobuf message field yields its default instance, which for a Timestamp
// means 1970-01-01T00:00:00Z. Presence is therefore passed in separately, so that a missing time
// becomes an unset Time and not the epoch.
Time timeIf(bool has, const google::protobuf::Timestamp& t) { return has ? timeFromProto(t) : Time{}; }

// Timestamps and the policy type are the service's: never sent.
libv1::LibraryPolicy policyToV1(const LibraryPolicy& p) {
  libv1::LibraryPolicy m;
  m.set_id(p.ID);
  m.set_name(p.Name);
  m.set_description(p.Description);
  m.set_policy_type(p.PolicyType);
  m.set_expression(p.Expression);
  // Repeated fields have no presence. An empty BlockedLicenses, BlockList or AllowList adds
  // nothing to the message, which on the wire looks the same as a list that was never filled in.
  for (const auto& id : p.BlockedLicenses) m.add_blocked_licenses(id);
  for (const LibraryBlockEntry& e : p.BlockList) m.add_block_list()->set_purl(e.Purl);
  for (const LibraryAllowEntry& e : p.AllowList) {
    libv1::LibraryAllowListEntry* out = m.add_allow_list();
    out->set_purl(e.Purl);
    out->set_bypass_cooldown(e.BypassCooldown);
    out->set_bypass_malware(e.BypassMalware);
    out->set_justification(e.Justification);
  }
  // This field does track presence. An optional holding 0 is sent as an explicit 0, while an empty
  // one leaves the field out, which keeps "no cooldown days given" apart from "zero days".
  if (p.CooldownDays) m.set_cooldown_days(*p.CooldownDays);
  return m;
}

// The times and Reply stay behind, as with policies, so a binding taken from a listing can be
// changed and handed to UpdateLibraryPolicyBinding without clearing them first.
libv1::LibraryPolicyBinding bindingToV1(const LibraryPolicyBinding& b) {
  libv1::LibraryPolicyBinding m;
  m.set_id(b.ID);
  m.set_policy(b.Policy);
  m.set_ecosystem(b.Ecosystem);
  m.set_mode(b.Mode);
  return m;
}

// Callers name Service themselves because no parameter mentions it; Resp, Req and Stub are
// deduced. Stub is deduced from both `stub` and `fn`, so the two must agree on the same stub type.
// `method` is a plain string that nothing in this signature ties to `fn`: when adding a call, make
// sure both name the same method.
template <class Service, class Resp, class Req, class Stub>
Result<Resp> callV1(Clients& c, const Context& ctx, Stub& stub, std::string_view method,
                    grpc::Status (Stub::*fn)(grpc::ClientContext*, const Req&, Resp*), const Req& req) {
  return CallMethod<Service>(ctx, c.V1().Connection(), stub, method, fn, req);
}

// Takes the whole Result, so a list call can be nested straight into it and its error passes
// through here. It works for list messages that have items() and next_page_token(). Records keep
// the order of the message, each in its own shared_ptr, and an empty list gives a page with no
// Items.
template <class Out, class List, class Convert>
Result<LibraryPage<Out>> pageOf(Result<List> listed, Convert convert) {
  if (!listed.ok()) return listed.error();
  LibraryPage<Out> page;
  for (const auto& item : listed->items()) page.Items.push_back(std::make_shared<Out>(convert(item)));
  page.NextPageToken = listed->next_page_token();
  return page;
}

// Works on a copy so that the caller's record keeps its own offset. A Time with offset_seconds
// 3600 is written with offset 0, so times from different sources print alike.
void putTime(nlohmann::ordered_json& j, const char* name, const Time& t) {
  Time utc = t;
  utc.offset_seconds = 0;
  j[name] = JSONTime(utc);
}

}  // namespace

// Reads back what policyToV1 sends and adds what is never sent, the two times and Reply. Reply is
// a full copy of the message, so the record stays valid after `m` is gone.
LibraryPolicy libraryPolicyFromV1(const libv1::LibraryPolicy& m) {
  LibraryPolicy p;
  p.ID = m.id();
  p.Name = m.name();
  p.Description = m.description();
  p.PolicyType = m.policy_type();
  for (const auto& e : m.block_list()) p.BlockList.push_back({e.purl()});
  // The braces fill LibraryAllowEntry by position, so their order must follow the struct. The two
  // bypass flags are both bool: swapping them would still compile and exchange their meaning.
  for (const auto& e : m.allow_list())
    p.AllowList.push_back({e.purl(), e.bypass_cooldown(), e.bypass_malware(), e.justification()});
  p.Expression = m.expression();
  p.BlockedLicenses.assign(m.blocked_licenses().begin(), m.blocked_licenses().end());
  // Without the presence test an absent field would read as 0. The record would then hold an
  // explicit 0, and policyToV1 would send that 0 on the next update in place of the inherited
  // default.
  if (m.has_cooldown_days()) p.CooldownDays = m.cooldown_days();
  p.CreatedAt = timeIf(m.has_created_at(), m.created_at());
  p.UpdatedAt = timeIf(m.has_updated_at(), m.updated_at());
  p.Reply = std::make_shared<libv1::LibraryPolicy>(m);
  return p;
}

// Filled by position in the order of the struct's members. ID and Policy are both strings and the
// two times share a type, so a swapped pair would not be caught by the compiler.
LibraryPolicyBinding libraryPolicyBindingFromV1(const libv1::LibraryPolicyBinding& m) {
  return LibraryPolicyBinding{m.id(),
                              m.policy(),
                              m.ecosystem(),
                              m.mode(),
                              timeIf(m.has_created_at(), m.created_at()),
                              timeIf(m.has_updated_at(), m.updated_at()),
                              std::make_shared<libv1::LibraryPolicyBinding>(m)};
}

// Events are only ever read here, so there is no function for the other direction. CooldownDays is
// a plain integer in this record: a missing value and a 0 cannot be told apart, unlike in
// LibraryPolicy.
LibraryPolicyBlockEvent libraryPolicyBlockEventFromV1(const libv1::LibraryPolicyBlockEvent& m) {
  LibraryPolicyBlockEvent e;
  e.ID = m.id();
  e.Purl = m.purl();
  e.Ecosystem = m.ecosystem();
  e.Mode = m.mode();
  e.Reason = m.reason();
  e.Policy = m.policy();
  e.PublishDate = timeIf(m.has_publish_date(), m.publish_date());
  e.CooldownDays = m.cooldown_days();
  e.UnblocksAt = timeIf(m.has_unblocks_at(), m.unblocks_at());
  e.FirstBlockedAt = timeIf(m.has_first_blocked_at(), m.first_blocked_at());
  e.LastBlockedAt = timeIf(m.has_last_blocked_at(), m.last_blocked_at());
  e.AttemptCount = m.attempt_count();
  return e;
}

// An ordered_json keeps keys in the order they are inserted, so the order of these statements is
// the order of the output. Moving a line changes the printed JSON.
void to_json(nlohmann::ordered_json& j, const LibraryPolicy& p) {
  j = nlohmann::ordered_json::object();
  j["id"] = p.ID;
  j["name"] = p.Name;
  if (!p.Description.empty()) j["description"] = p.Description;
  // Written as the enumeration's number, not its name; a default PolicyType prints as 0.
  j["policyType"] = static_cast<int>(p.PolicyType);
  // Builds one object per list entry and leaves the choice of keys to `fill`. An entry with
  // nothing set still yields {}, so the array is as long as the list.
  auto entries = [](const auto& list, auto fill) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& e : list) {
      auto one = nlohmann::ordered_json::object();
      fill(one, e);
      out.push_back(std::move(one));
    }
    return out;
  };
  if (!p.BlockList.empty())
    j["blockList"] = entries(p.BlockList, [](nlohmann::ordered_json& o, const LibraryBlockEntry& e) {
      if (!e.Purl.empty()) o["purl"] = e.Purl;
    });
  if (!p.AllowList.empty())
    j["allowList"] = entries(p.AllowList, [](nlohmann::ordered_json& o, const LibraryAllowEntry& e) {
      if (!e.Purl.empty()) o["purl"] = e.Purl;
      // Keys inside an allow entry use underscores, while those of the policy around it are in
      // camel case. A flag that is false is left out and never written as false: a purl with only
      // the cooldown bypass gives {"purl": ..., "bypass_cooldown": true}.
      if (e.BypassCooldown) o["bypass_cooldown"] = true;
      if (e.BypassMalware) o["bypass_malware"] = true;
      if (!e.Justification.empty()) o["justification"] = e.Justification;
    });
  if (!p.Expression.empty()) j["expression"] = p.Expression;
  if (!p.BlockedLicenses.empty()) j["blockedLicenses"] = p.BlockedLicenses;
  // Tests whether the optional holds a value, not the value itself, so a policy with 0 days prints
  // "cooldownDays": 0 and one without the setting has no such key.
  if (p.CooldownDays) j["cooldownDays"] = *p.CooldownDays;
  putTime(j, "createdAt", p.CreatedAt);
  putTime(j, "updatedAt", p.UpdatedAt);
}

// No member is left out when empty here: an empty Policy prints as "" and an unset mode as 0.
// Reply is not part of this form.
void to_json(nlohmann::ordered_json& j, const LibraryPolicyBinding& b) {
  j = nlohmann::ordered_json::object();
  j["id"] = b.ID;
  j["policy"] = b.Policy;
  j["ecosystem"] = static_cast<int>(b.Ecosystem);
  j["mode"] = static_cast<int>(b.Mode);
  putTime(j, "createdAt", b.CreatedAt);
  putTime(j, "updatedAt", b.UpdatedAt);
}

void to_json(nlohmann::ordered_json& j, const LibraryPolicyBlockEvent& e) {
  j = nlohmann::ordered_json::object();
  j["id"] = e.ID;
  j["purl"] = e.Purl;
  // Ecosystem is already a string in an event, so it needs no cast, whereas a binding prints its
  // Ecosystem as a number.
  j["ecosystem"] = e.Ecosystem;
  j["mode"] = static_cast<int>(e.Mode);
  if (!e.Reason.empty()) j["reason"] = e.Reason;
  if (!e.Policy.empty()) j["policy"] = e.Policy;
  putTime(j, "publishDate", e.PublishDate);
  // Here 0 drops the key, since the record has no other way to show that no cooldown was given.
  if (e.CooldownDays != 0) j["cooldownDays"] = e.CooldownDays;
  putTime(j, "unblocksAt", e.UnblocksAt);
  putTime(j, "firstBlockedAt", e.FirstBlockedAt);
  putTime(j, "lastBlockedAt", e.LastBlockedAt);
  j["attemptCount"] = e.AttemptCount;
}

Result<std::shared_ptr<LibraryPolicy>> CreateLibraryPolicy(Clients& c, const Context& ctx,
                                                                    const CreateLibraryPolicyRequest& request) {
  libv1::CreateLibraryPolicyRequest req;
  req.set_parent_id(request.ParentID);
  // Calling mutable_policy() marks the field as present even if nothing is put in it. A null
  // Policy must therefore skip the line, so that the request carries no policy at all and not an
  // empty one.
  if (request.Policy) *req.mutable_policy() = policyToV1(*request.Policy);
  auto made = callV1<Policies>(c, ctx, c.V1().Libraries().LibraryPolicies(), "CreatePolicy",
                               &Policies::StubInterface::CreatePolicy, req);
  if (!made.ok()) return made.error();
  // The record is built from the service's answer, not from the request, so its ID, times and any
  // values the service changed are the ones returned.
  return std::make_shared<LibraryPolicy>(libraryPolicyFromV1(*made));
}

Result<std::shared_ptr<LibraryPolicy>> UpdateLibraryPolicy(Clients& c, const Context& ctx, const LibraryPolicy* policy) {
  // The request is the policy message itself, and nothing in it marks which fields the caller
  // meant to change. Fields left empty in the record go out empty, so start from a fetched record
  // when changing one field. A null policy is not refused here: an empty message is sent and the
  // service decides.
  libv1::LibraryPolicy req = policy ? policyToV1(*policy) : libv1::LibraryPolicy();
  auto updated = callV1<Policies>(c, ctx, c.V1().Libraries().LibraryPolicies(), "UpdatePolicy",
                                  &Policies::StubInterface::UpdatePolicy, req);
  if (!updated.ok()) return updated.error();
  return std::make_shared<LibraryPolicy>(libraryPolicyFromV1(*updated));
}

Result<LibraryPage<LibraryPolicy>> ListLibraryPolicies(Clients& c, const Context& ctx,
                                                                const LibraryPolicyListOptions* options) {
  // Null options become default ones, so the code below has one path. For the next page, call
  // again with the same filters and PageToken set to the NextPageToken of the last answer.
  const LibraryPolicyListOptions o = options ? *options : LibraryPolicyListOptions{};
  libv1::LibraryPolicyFilter filter;
  filter.set_parent_id(o.ParentID);
  filter.set_name(o.Name);
  filter.set_policy_type(o.PolicyType);
  filter.set_page_size(o.PageSize);
  filter.set_page_token(o.PageToken);
  return pageOf<LibraryPolicy>(callV1<Policies>(c, ctx, c.V1().Libraries().LibraryPolicies(), "ListPolicies",
                                                &Policies::StubInterface::ListPolicies, filter),
                               libraryPolicyFromV1);
}

Status DeleteLibraryPolicy(Clients& c, const Context& ctx, const std::string& id) {
  libv1::DeleteLibraryPolicyRequest req;
  req.set_id(id);
  // The response message has nothing the caller needs, so it is dropped and only success or the
  // error is passed on.
  auto gone = callV1<Policies>(c, ctx, c.V1().Libraries().LibraryPolicies(), "DeletePolicy",
                               &Policies::StubInterface::DeletePolicy, req);
  if (!gone.ok()) return gone.error();
  return OkStatus();
}

Result<std::shared_ptr<LibraryPolicyBinding>> CreateLibraryPolicyBinding(
    Clients& c, const Context& ctx, const CreateLibraryPolicyBindingRequest& request) {
  libv1::CreateLibraryPolicyBindingRequest req;
  req.set_parent_id(request.ParentID);
  // A null Binding leaves the field absent, by the same presence rule as the policy in
  // CreateLibraryPolicy.
  if (request.Binding) *req.mutable_binding() = bindingToV1(*request.Binding);
  auto made = callV1<Bindings>(c, ctx, c.V1().Libraries().LibraryPolicyBindings(), "CreateBinding",
                               &Bindings::StubInterface::CreateBinding, req);
  if (!made.ok()) return made.error();
  return std::make_shared<LibraryPolicyBinding>(libraryPolicyBindingFromV1(*made));
}

Result<std::shared_ptr<LibraryPolicyBinding>> UpdateLibraryPolicyBinding(
    Clients& c, const Context& ctx, const LibraryPolicyBinding* binding) {
  // Follows UpdateLibraryPolicy: the full binding is sent, and null becomes an empty message for
  // the service to judge.
  libv1::LibraryPolicyBinding req = binding ? bindingToV1(*binding) : libv1::LibraryPolicyBinding();
  auto updated = callV1<Bindings>(c, ctx, c.V1().Libraries().LibraryPolicyBindings(), "UpdateBinding",
                                  &Bindings::StubInterface::UpdateBinding, req);
  if (!updated.ok()) return updated.error();
  return std::make_shared<LibraryPolicyBinding>(libraryPolicyBindingFromV1(*updated));
}

Result<LibraryPage<LibraryPolicyBinding>> ListLibraryPolicyBindings(
    Clients& c, const Context& ctx, const LibraryPolicyBindingListOptions* options) {
  const LibraryPolicyBindingListOptions o = options ? *options : LibraryPolicyBindingListOptions{};
  libv1::LibraryPolicyBindingFilter filter;
  filter.set_parent_id(o.ParentID);
  filter.set_ecosystem(o.Ecosystem);
  filter.set_mode(o.Mode);
  filter.set_page_size(o.PageSize);
  filter.set_page_token(o.PageToken);
  return pageOf<LibraryPolicyBinding>(callV1<Bindings>(c, ctx, c.V1().Libraries().LibraryPolicyBindings(),
                                                       "ListBindings", &Bindings::StubInterface::ListBindings, filter),
                                      libraryPolicyBindingFromV1);
}

Status DeleteLibraryPolicyBinding(Clients& c, const Context& ctx, const std::string& id) {
  libv1::DeleteLibraryPolicyBindingRequest req;
  req.set_id(id);
  auto gone = callV1<Bindings>(c, ctx, c.V1().Libraries().LibraryPolicyBindings(), "DeleteBinding",
                               &Bindings::StubInterface::DeleteBinding, req);
  if (!gone.ok()) return gone.error();
  return OkStatus();
}

namespace {

// Shared by the three block-event listings, so that the same options select the same events
// whichever of them is called.
libv1::LibraryPolicyBlockEventFilter blockEventFilterOf(const LibraryPolicyBlockEventListOptions& o) {
  libv1::LibraryPolicyBlockEventFilter filter;
  filter.set_parent_id(o.ParentID);
  filter.set_ecosystem(o.Ecosystem);
  filter.set_package_name(o.PackageName);
  filter.set_mode(o.Mode);
  // mutable_since() would mark the field as present by itself. It must run only for a set Since,
  // or the filter would carry a start time nobody asked for.
  if (o.Since.set) timeToProto(o.Since, filter.mutable_since());
  filter.set_page_size(o.PageSize);
  filter.set_page_token(o.PageToken);
  return filter;
}

}  // namespace

Result<LibraryPage<LibraryPolicyBlockEvent>> ListLibraryPolicyBlockEvents(
    Clients& c, const Context& ctx, const LibraryPolicyBlockEventListOptions* options) {
  // The filter copies the strings it is given, so the temporary options may end with this
  // statement.
  const libv1::LibraryPolicyBlockEventFilter filter =
      blockEventFilterOf(options ? *options : LibraryPolicyBlockEventListOptions{});
  return pageOf<LibraryPolicyBlockEvent>(
      callV1<BlockEvents>(c, ctx, c.V1().Libraries().LibraryPolicyBlockEvents(), "ListBlockEvents",
                          &BlockEvents::StubInterface::ListBlockEvents, filter),
      libraryPolicyBlockEventFromV1);
}

namespace {

// The records of what a listing kept, counted, with the kept list as the reply.
template <class Out, class List, class Convert>
CountedLibraryPage<Out> keptPage(std::shared_ptr<List> kept, Convert convert) {
  // The count is stored in the message before the records are made, so Reply and TotalCount agree.
  // If 5 items were listed and 3 kept, both say 3.
  kept->set_total_count(kept->items_size());
  CountedLibraryPage<Out> out;
  for (const auto& item : kept->items()) out.Items.push_back(convert(item));
  out.TotalCount = kept->total_count();
  // Must stay last: `kept` is read by the lines above and is null after the move.
  out.Reply = std::move(kept);
  return out;
}

}  // namespace

Result<CountedLibraryPage<LibraryPolicy>> ListOrganizationLibraryPolicies(Clients& c, const Context& ctx,
                                                                          std::string_view parentID) {
  // The filter asks for the root of `parentID`, so an ID below the organization lists the same
  // policies as the organization's own ID.
  const std::string root(uidp::Root(parentID));
  libv1::LibraryPolicyFilter filter;
  filter.set_parent_id(root);
  auto all = librariesv1::ListPoliciesAll(ctx, c.V1().Libraries().LibraryPolicies(), filter, c.V1().Connection());
  if (!all.ok()) return all.error();
  auto kept = std::make_shared<libv1::LibraryPolicyList>();
  // Iterates over the mutable list so that kept messages are moved and not copied. `all` is left
  // with emptied entries and must not be read afterwards.
  for (libv1::LibraryPolicy& p : *all->mutable_items()) {
    // A SYSTEM policy is kept whatever its ID; any other must have an ID whose root equals `root`.
    if (p.policy_type() == libv1::LIBRARY_POLICY_TYPE_SYSTEM || uidp::Root(p.id()) == root)
      *kept->add_items() = std::move(p);
  }
  return keptPage<LibraryPolicy>(std::move(kept), libraryPolicyFromV1);
}

Result<CountedLibraryPage<LibraryPolicyBinding>> ListOrganizationLibraryPolicyBindings(Clients& c, const Context& ctx,
                                                                                     std::string_view orgID) {
  const std::string scope(uidp::Root(orgID));
  libv1::LibraryPolicyBindingFilter filter;
  filter.set_parent_id(scope);
  auto all = librariesv1::ListBindingsAll(ctx, c.V1().Libraries().LibraryPolicyBindings(), filter, c.V1().Connection());
  if (!all.ok()) return all.error();
  auto kept = std::make_shared<libv1::LibraryPolicyBindingList>();
  for (libv1::LibraryPolicyBinding& b : *all->mutable_items()) {
    // Bindings have no SYSTEM exception: only the root of the ID counts. The skip comes before the
    // move below, so the log line still has the ID to print.
    if (uidp::Root(b.id()) != scope) {
      logging::DebugContext(ctx, fmt::format("skipping binding {}: does not belong to org {}", b.id(), scope));
      continue;
    }
    *kept->add_items() = std::move(b);
  }
  return keptPage<LibraryPolicyBinding>(std::move(kept), libraryPolicyBindingFromV1);
}

namespace {

// Takes the list by const reference so that a caller can still move it into Reply afterwards.
// TotalCount is the service's figure, not the number of items: a page of 2 events with total_count
// 9 gives 2 Items and TotalCount 9.
CountedLibraryPage<LibraryPolicyBlockEvent> blockEventsOf(const libv1::LibraryPolicyBlockEventList& list) {
  CountedLibraryPage<LibraryPolicyBlockEvent> out;
  for (const libv1::LibraryPolicyBlockEvent& e : list.items()) out.Items.push_back(libraryPolicyBlockEventFromV1(e));
  out.NextPageToken = list.next_page_token();
  out.TotalCount = list.total_count();
  return out;
}

}  // namespace

Result<CountedLibraryPage<LibraryPolicyBlockEvent>> ListLibraryPolicyBlockEventsUpTo(
    Clients& c, const Context& ctx, const LibraryPolicyBlockEventListOptions& options, std::optional<int64_t> limit) {
  auto listed = librariesv1::ListBlockEventsUpTo(ctx, c.V1().Libraries().LibraryPolicyBlockEvents(),
                                                 blockEventFilterOf(options), limit, c.V1().Connection());
  if (!listed.ok()) return listed.error();
  // Convert first, then move. In the other order blockEventsOf would read a list whose contents
  // had already gone into Reply.
  CountedLibraryPage<LibraryPolicyBlockEvent> out = blockEventsOf(*listed);
  out.Reply = std::make_shared<libv1::LibraryPolicyBlockEventList>(std::move(*listed));
  return out;
}

Result<CountedLibraryPage<LibraryPolicyBlockEvent>> LibraryPolicyBlockEventsPage(
    Clients& c, const Context& ctx, const LibraryPolicyBlockEventListOptions& options) {
  // Makes the same call as ListLibraryPolicyBlockEvents but keeps the total as well. The page size
  // and token in `options` do count here, and NextPageToken leads to the following page.
  auto page = callV1<BlockEvents>(c, ctx, c.V1().Libraries().LibraryPolicyBlockEvents(), "ListBlockEvents",
                                  &BlockEvents::StubInterface::ListBlockEvents, blockEventFilterOf(options));
  if (!page.ok()) return page.error();
  return blockEventsOf(*page);
}

}  // namespace zolva::platform::facade

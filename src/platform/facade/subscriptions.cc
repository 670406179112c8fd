/*
 * Creates, lists and deletes event subscriptions, with one template carrying the calls of all
 * three operations. Create and list return the reply in two forms: plain fields for code to read,
 * and the whole message behind a shared pointer. The fields are copied out first, because the
 * message is then moved into that pointer.
 */
#include "platform/facade/subscriptions.h"

#include <memory>

#include "platform/bundles/bundles.h"
#include "platform/call.h"
#include "platform/iam_v1_clients.h"
#include "zolvane/platform/events/v1/subscriptions.platform.grpc.pb.h"

namespace zolva::platform::facade {

namespace {

namespace events = ::zolvane::platform::events;
using SubscriptionsStub = events::Subscriptions::StubInterface;

// Callers name Resp themselves, while Req is deduced from both the stub method and the request, so
// a request of the wrong type does not compile.
template <class Resp, class Req>
Result<Resp> call(const Context& ctx, bundles::Clients& v1, const char* method,
                  grpc::Status (SubscriptionsStub::*fn)(grpc::ClientContext*, const Req&, Resp*), const Req& req) {
  return CallMethod<events::Subscriptions, Resp>(ctx, v1.Connection(), v1.IAM().Subscriptions(), method, fn, req);
}

// Reply starts out null. Create fills it afterwards, while listed items keep it null because the
// list holds one Reply for them all.
Subscription subscriptionOf(const events::Subscription& m) { return Subscription{m.id(), m.sink(), nullptr}; }

}  // namespace

Result<Subscription> CreateSubscription(const Context& ctx, bundles::Clients& v1, const std::string& parentID,
                                        const std::string& sink) {
  events::CreateSubscriptionRequest req;
  req.set_parent_id(parentID);
  req.mutable_subscription()->set_sink(sink);
  ZOLVA_ASSIGN_OR_RETURN(events::Subscription made, call<events::Subscription>(ctx, v1, "Create", &SubscriptionsStub::Create, req));
  Subscription out = subscriptionOf(made);
  out.Reply = std::make_shared<events::Subscription>(std::move(made));
  return out;
}

Result<SubscriptionList> ListSubscriptions(const Context& ctx, bundles::Clients& v1,
                                           const std::optional<std::string>& descendantsOf) {
  events::SubscriptionFilter filter;
  // Without a value the uidp part of the filter stays unset. An empty string still counts as a
  // value and creates that part.
  if (descendantsOf) filter.mutable_uidp()->set_descendants_of(*descendantsOf);
  ZOLVA_ASSIGN_OR_RETURN(events::SubscriptionList listed,
                         call<events::SubscriptionList>(ctx, v1, "List", &SubscriptionsStub::List, filter));
  SubscriptionList out;
  out.Items.reserve(static_cast<size_t>(listed.items_size()));
  for (const auto& s : listed.items()) out.Items.push_back(subscriptionOf(s));
  out.Reply = std::make_shared<events::SubscriptionList>(std::move(listed));
  return out;
}

Status DeleteSubscription(const Context& ctx, bundles::Clients& v1, const std::string& id) {
  events::DeleteSubscriptionRequest req;
  req.set_id(id);
  // The reply is an empty message, so only success or the error is passed on.
  auto done = call<google::protobuf::Empty>(ctx, v1, "Delete", &SubscriptionsStub::Delete, req);
  if (!done.ok()) return done.error();
  return OkStatus();
}

}  // namespace zolva::platform::facade

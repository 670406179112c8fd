// The facade's event subscriptions: where a location's events are delivered
// (an HTTP or HTTPS sink), on the first-generation events Subscriptions
// service. Remote errors come back unchanged.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/facade/reply.h"

namespace zolva::platform::bundles {
class Clients;
}  // namespace zolva::platform::bundles

namespace zolva::platform::facade {

struct Subscription {
  std::string ID, Sink;
  ReplyMessage Reply;  // as received, for printing in the platform's JSON form
};

struct SubscriptionList {
  std::vector<Subscription> Items;
  ReplyMessage Reply;
};

Result<Subscription> CreateSubscription(const Context& ctx, bundles::Clients& v1, const std::string& parentID,
                                        const std::string& sink);
// Every subscription the caller sees, or those under `descendantsOf`.
Result<SubscriptionList> ListSubscriptions(const Context& ctx, bundles::Clients& v1,
                                           const std::optional<std::string>& descendantsOf);
Status DeleteSubscription(const Context& ctx, bundles::Clients& v1, const std::string& id);

}  // namespace zolva::platform::facade

// Forwarded requests on an attach stream: which endpoints this laptop
// offers, the forwarding client bound to one stream, who serves a session's
// laptop credentials, and the headless attach that only serves them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "develop/attach/attach.h"
#include "develop/attach/sendsched.h"
#include "develop/forwarding/catalog.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::forwarding {
class Client;
}  // namespace zolva::forwarding

namespace zolva::develop::attach {

// The entries this laptop serves for the session and the host names its Open
// offers (the model endpoint first when wanted).
struct Offer {
  std::vector<forwarding::Entry> entries;
  std::vector<std::string> hosts;
};
Offer offer(GRPCAttacher& a, const sv1::Session& s, Writer& notes, bool model);

// The forwarding client of one attach stream.
class StreamForwarding {
 public:
  explicit StreamForwarding(std::unique_ptr<forwarding::Client> client);
  ~StreamForwarding();
  void handle(const Context& ctx, const sv1::ForwardRequest& request);
  // Cancels every request in flight.
  void close();

 private:
  std::unique_ptr<forwarding::Client> client_;
};

// None when the session wants nothing served here or there is no forwarder.
std::unique_ptr<StreamForwarding> startForwarding(GRPCAttacher& a,
                                                  const google::protobuf::RepeatedPtrField<std::string>& wanted,
                                                  const std::vector<forwarding::Entry>& entries, SendScheduler* sched);

// The status-row note of a forwarding_ended reason.
std::string forwardingNote(sv1::AttachResponse::ForwardingEnded::Reason reason);
// The headless run's error for a forwarding_ended reason.
const Error& forwardingEndedError(sv1::AttachResponse::ForwardingEnded::Reason reason);
// "the serving replica is draining".
const Error& errReplicaDraining();

// "no laptop attached", "a shell attach since 14:05 (github)" and the like.
std::string Serving(const sv1::Session& s, Time now);

// One headless attach; `served` tells whether it reached Opened.
Status serveNoShellOnce(GRPCAttacher& a, const Context& ctx, const std::string& name, const Offer& offered,
                        const ServeDeadline& deadline, Writer& notes, bool& served);

}  // namespace zolva::develop::attach

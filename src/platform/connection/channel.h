// The one maker of the program's gRPC channels. Every channel it makes
// carries the idle deadline of base/idle_deadline.h: keepalive pings that a
// peer must answer, connection attempts that last the deadline, and, first
// among its interceptors, the call watch (call_watch.h) that ends a call
// whose peer sends no answer in any phase. A TLS channel trusts the run's
// roots (base/trust_roots.h) and no others. gRPC's own log lines go to the
// program's logger at debug level, never straight to standard error.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace grpc {
class CallCredentials;
class Channel;
namespace experimental {
class ClientInterceptorFactoryInterface;
}  // namespace experimental
}  // namespace grpc

namespace zolva::platform::connection {

struct ChannelSettings {
  std::string user_agent{};   // prefixed to gRPC's own; none when empty
  int max_receive_bytes = 0;  // 0: gRPC's own limit
  int max_send_bytes = 0;
  // Keepalive pings tighter than the idle deadline's own (a ping after half
  // the deadline without a byte, half for its answer); 0: those.
  std::chrono::milliseconds keepalive_time{0}, keepalive_timeout{0};
  // The channel speaks TLS (1.2 or newer, gRPC's only), trusting the
  // run's roots; its proxy is the one of an https URL.
  bool tls = false;
  // Credentials every call of a TLS channel carries; none when empty.
  std::shared_ptr<grpc::CallCredentials> call_credentials{};
};

using Interceptors = std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>>;

// A channel to `target` ("host:port" or a unix URL), which names the peer in
// the errors of its calls; it connects lazily, on the first call. It goes
// through the proxy that the program's one reading of the proxy settings
// gives (base/net_proxy.h), gRPC's own reading of the environment off. The
// settings every connection is bound by are read here, before anything
// connects: an idle wait, a proxy setting in effect for `target` or, for
// TLS, trust roots that cannot be used refuse the channel, by name.
Result<std::shared_ptr<grpc::Channel>> NewChannel(const std::string& target, const ChannelSettings& settings,
                                                  Interceptors interceptors = {});

// host:port of the proxy a channel to `target` goes through, as NewChannel
// routes it; "" when it goes direct (or its setting refused the channel).
std::string ProxyNameOf(const std::string& target, bool tls);

}  // namespace zolva::platform::connection

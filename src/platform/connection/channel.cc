#include "platform/connection/channel.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <grpc/grpc.h>
#include <grpc/grpc_security.h>
#include <grpc/support/log.h>
#include <grpc/support/string_util.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/client_interceptor.h>

#include "base/base64.h"
#include "base/decimal.h"
#include "base/header_value.h"
#include "base/idle_deadline.h"
#include "base/net_proxy.h"
#include "base/secret_mask.h"
#include "base/trust_roots.h"
#include "frame/logger.h"
#include "platform/connection/call_watch.h"
#include "protoreg/deferred.h"

namespace zolva::platform::connection {

namespace {

// gRPC's own lines ("E1229 … Handshake failed") would reach standard error
// beside, or inside, the program's own words: they go to the logger. Its
// traces print channel arguments and metadata, the proxy's and the
// bearer's credentials among them: those are masked as the program's own
// records mask them.
void logThroughOurs(gpr_log_func_args* args) {
  logging::Debug("gRPC", "file", std::string(args->file ? args->file : ""), "line", static_cast<int64_t>(args->line),
                 "message", secretmask::Masked(args->message ? args->message : ""));
}

// The traces that dump every byte a connection carries, an answer's tokens
// included before the program has read them (so before any mask could know
// them), stay off whatever GRPC_TRACE asks. gRPC reads the variable as it
// initialises, so they are turned off again with each channel, while a
// reference of our own holds it initialised.
class payloadTracesOff {
 public:
  payloadTracesOff() {
    grpc_init();
    for (const char* tracer : {"tcp", "secure_endpoint"}) grpc_tracer_set_enabled(tracer, 0);
  }
  ~payloadTracesOff() { grpc_shutdown(); }
  payloadTracesOff(const payloadTracesOff&) = delete;
  payloadTracesOff& operator=(const payloadTracesOff&) = delete;
};

int clampedMs(std::chrono::milliseconds d) { return static_cast<int>(std::clamp<int64_t>(d.count(), 1, INT32_MAX)); }

void setIdleDeadline(grpc::ChannelArguments& args, const ChannelSettings& s) {
  const std::chrono::milliseconds idle = netidle::IdleTimeout();
  auto time = idle / 2, timeout = idle - idle / 2;
  if (s.keepalive_time.count() > 0) time = std::min(time, s.keepalive_time);
  if (s.keepalive_timeout.count() > 0) timeout = std::min(timeout, s.keepalive_timeout);
  // A live server answers pings even while a call's handler works.
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, clampedMs(time));
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, clampedMs(timeout));
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  // One connection attempt (TCP, TLS, the server's first frame) lasts the
  // idle deadline, so that a peer that accepts and never speaks is known as
  // one when the deadline is up, whatever the deadline (gRPC's own limit is
  // 20 s a try). A server that refuses fails its attempts at once.
  args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, clampedMs(idle));
  // A server that restarts is tried again about as soon as the HTTP
  // clients try it (their second attempt half a second after the first).
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, clampedMs(kFirstReconnectBackoff));
}

// gRPC's own CONNECT handshake, asked for by channel arguments: the
// channel dials the proxy and tunnels to the server these name.
constexpr char kConnectServerArg[] = "grpc.http_connect_server";
constexpr char kConnectHeadersArg[] = "grpc.http_connect_headers";  // "Key:value" lines

// The proxy of a channel to `target`, as the program's one reading gives
// it; none when it goes direct, the variable's refusal when its value
// cannot be used.
netproxy::Route proxyOf(std::string_view target, bool tls) {
  const size_t colon = target.rfind(':');
  if (target.starts_with("unix:") || colon == std::string_view::npos) return std::optional<netproxy::Proxy>();
  std::optional<int> port = decimal::Parse<int>(target.substr(colon + 1), 1, 65535, decimal::Sign::kNone);
  if (!port) return std::optional<netproxy::Proxy>();
  return netproxy::Current().For(tls ? "https" : "http", target.substr(0, colon), *port, /*grpc=*/true);
}

// Sets the channel's route, and gives the address it dials. gRPC's proxy
// support would read grpc_proxy, https_proxy, http_proxy and no_proxy
// itself, with other rules than the program's: it is off, and a proxied
// channel dials the proxy and asks it for a tunnel to `target`, which stays
// the channel's authority (the TLS name checked, the :authority sent).
std::string route(grpc::ChannelArguments& args, const std::string& target, const std::optional<netproxy::Proxy>& p) {
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  if (!p) return target;
  args.SetString(kConnectServerArg, target);
  args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, target);
  if (!p->credentials.empty()) {
    const std::string basic = "Basic " + base64::Encode(p->credentials);
    secretmask::RememberHeaderValue(basic);
    args.SetString(kConnectHeadersArg, "Proxy-Authorization:" + basic);
  }
  return p->name;
}
// The run's roots as gRPC's own default ones, which it decodes once per
// process and shares among channels (roots handed to a channel are decoded
// again for each of its connections).
grpc_ssl_roots_override_result runRoots(char** pem) {
  const Result<trustroots::Roots>& roots = trustroots::Run();
  if (!roots.ok()) return GRPC_SSL_ROOTS_OVERRIDE_FAIL_PERMANENTLY;
  *pem = gpr_strdup(roots->pem.c_str());
  return GRPC_SSL_ROOTS_OVERRIDE_OK;
}

// gRPC reads this variable's file ahead of the override: while it names
// one, each channel is handed the run's roots itself.
constexpr char kGRPCRootsFileEnv[] = "GRPC_DEFAULT_SSL_ROOTS_FILE_PATH";

Result<std::shared_ptr<grpc::ChannelCredentials>> credentialsOf(const ChannelSettings& settings) {
  if (!settings.tls) return grpc::InsecureChannelCredentials();
  const Result<trustroots::Roots>& roots = trustroots::Run();
  if (!roots.ok()) return roots.error();
  static std::once_flag overridden;
  std::call_once(overridden, [] { grpc_set_ssl_roots_override_callback(runRoots); });
  grpc::SslCredentialsOptions options;
  if (const char* file = std::getenv(kGRPCRootsFileEnv); file && *file) options.pem_root_certs = roots->pem;
  std::shared_ptr<grpc::ChannelCredentials> tls = grpc::SslCredentials(options);
  if (!tls) return NewError("cannot make the channel's TLS credentials");
  if (!settings.call_credentials) return tls;
  return grpc::CompositeChannelCredentials(tls, settings.call_credentials);
}

}  // namespace

std::string ProxyNameOf(const std::string& target, bool tls) {
  const netproxy::Route route = proxyOf(target, tls);
  return route.ok() && *route ? (*route)->name : "";
}

Result<std::shared_ptr<grpc::Channel>> NewChannel(const std::string& target, const ChannelSettings& settings,
                                                  Interceptors interceptors) {
  static std::once_flag routed;
  std::call_once(routed, [] { gpr_set_log_function(logThroughOurs); });
  // Every read of the channel waits by it.
  if (Result<std::chrono::milliseconds> idle = netidle::ReadIdleTimeout(); !idle.ok()) return idle.error();
  ZOLVA_ASSIGN_OR_RETURN(const std::optional<netproxy::Proxy> proxy, proxyOf(target, settings.tls));
  ZOLVA_ASSIGN_OR_RETURN(std::shared_ptr<grpc::ChannelCredentials> credentials, credentialsOf(settings));
  grpc::ChannelArguments args;
  if (settings.max_receive_bytes > 0) args.SetMaxReceiveMessageSize(settings.max_receive_bytes);
  if (settings.max_send_bytes > 0) args.SetMaxSendMessageSize(settings.max_send_bytes);
  if (!settings.user_agent.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(CheckedHeaderValue ua, CheckedHeaderValue::Of("user-agent", settings.user_agent));
    args.SetUserAgentPrefix(ua.str());
  }
  setIdleDeadline(args, settings);
  const std::string dialled = route(args, target, proxy);
  CallWatch watch = WatchCallsOf(target, proxy ? proxy->name : "");
  interceptors.insert(interceptors.begin(), std::move(watch.factory));
  // Before gRPC's threads start: what follows may look descriptors up.
  protoreg::RegisterAll();
  const payloadTracesOff quiet;
  auto channel =
      grpc::experimental::CreateCustomChannelWithInterceptors(dialled, credentials, args, std::move(interceptors));
  if (!channel) return Errorf("cannot make a channel to {}", target);
  watch.bind(channel);
  return channel;
}

}  // namespace zolva::platform::connection

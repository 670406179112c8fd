#include "platform/connection/connection.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include <google/protobuf/message.h>
#include <grpcpp/grpcpp.h>

#include "base/gotext.h"
#include "base/header_value.h"
#include "base/idle_deadline.h"
#include "base/rpc_status.h"
#include "frame/logger.h"
#include "frame/loglevel.h"
#include "platform/connection/call_watch.h"
#include "platform/connection/calllog.h"
#include "platform/connection/channel.h"
#include "platform/connection/identity.h"
#include "platform/connection/metrics.h"
#include "platform/connection/waiting.h"
#include "platform/dial.h"

namespace zolva::platform::connection {

namespace {

constexpr int kMessageLimit = 104857600;  // 100 MiB, sent and received
constexpr auto kFirstBackoff = std::chrono::milliseconds(100);

const int disableLoggingKey = 0;


// The metadata, deadline and wait-for-ready every call and stream carries.
Result<CancelFunc> prepare(const Context& ctx, const Connection& conn, grpc::ClientContext* call,
                           const std::string& request_id) {
  const ConnectionOptions& o = conn.options();
  call->set_wait_for_ready(true);
  if (auto deadline = ctx.Deadline()) {
    call->set_deadline(std::chrono::system_clock::now() + (*deadline - Clock::now()));
  }
  ZOLVA_RETURN_IF_ERROR(AddCheckedMetadata(call, "zvclientid", ClientID()));
  ZOLVA_RETURN_IF_ERROR(AddCheckedMetadata(call, "zvrequestid", request_id));
  if (o.credential) {
    if (o.credential->RequireTransportSecurity() && !conn.target().tls) {
      return NewError("grpc: the credentials require transport level security (use grpc.WithTransportCredentials() "
                      "to set)");
    }
    ZOLVA_ASSIGN_OR_RETURN(auth::Metadata md, o.credential->GetRequestMetadata());
    for (auto& [k, v] : md) call->AddMetadata(gotext::ToLower(k), v.str());
  }
  return BindCancel(ctx, call);
}

bool retryable(grpc::StatusCode code) {
  return code == grpc::StatusCode::UNAVAILABLE || code == grpc::StatusCode::RESOURCE_EXHAUSTED;
}

}  // namespace

Status AddCheckedMetadata(grpc::ClientContext* call, const std::string& key, std::string_view value) {
  ZOLVA_ASSIGN_OR_RETURN(CheckedHeaderValue checked, CheckedHeaderValue::Of(key, value));
  call->AddMetadata(key, checked.str());
  return OkStatus();
}

Error ContextStatus(const Context& ctx) {
  bool deadline = ctx.Err() == DeadlineExceeded();
  return NewRpcError(RpcStatus{deadline ? rpccode::kDeadlineExceeded : rpccode::kCanceled, ctx.Err().Message(), {}});
}

CancelFunc BindCancel(const Context& ctx, grpc::ClientContext* call) {
  // The context may fire on another thread just as the call ends: the guard
  // keeps a late cancellation off a call that is finished and gone.
  struct Guard {
    std::mutex mu;
    grpc::ClientContext* call;
  };
  auto guard = std::make_shared<Guard>();
  guard->call = call;
  CancelFunc unhook = ctx.OnDone([guard] {
    std::lock_guard<std::mutex> lock(guard->mu);
    if (guard->call) guard->call->TryCancel();
  });
  return [guard, unhook = std::move(unhook)] {
    unhook();
    std::lock_guard<std::mutex> lock(guard->mu);
    guard->call = nullptr;
  };
}

Result<DialTarget> GRPCOptions(std::string_view url) {
  ZOLVA_ASSIGN_OR_RETURN(Endpoint e, ParseEndpoint(url));
  return DialTarget{e.target, e.scheme == "https"};
}

Result<ConnectionPtr> Dial(std::string_view url, ConnectionOptions options) {
  ZOLVA_ASSIGN_OR_RETURN(DialTarget target, GRPCOptions(url));
  RegisterClientMetrics();
  ChannelSettings settings;
  settings.user_agent = options.user_agent;
  settings.max_receive_bytes = settings.max_send_bytes = kMessageLimit;
  settings.tls = target.tls;
  ZOLVA_ASSIGN_OR_RETURN(auto channel, NewChannel(target.target, settings));
  return ConnectionPtr(std::make_shared<Connection>(std::move(channel), std::move(target), std::move(options)));
}

Status Invoke(const Context& ctx, const Connection& conn, std::string_view method,
              const google::protobuf::Message& request, google::protobuf::Message* response,
              const Attempt& attempt) {
  const std::string request_id = NewUUID();
  const std::string name = formatMethod(method);
  logging::Logger logger = logging::FromContext(ctx);
  // Rendering a message costs as much as the call itself for long pages:
  // only when the record will be written.
  const bool log = conn.options().log_calls && !disableLogging(ctx) && logger.Enabled(ctx, loglevel::kInfo);
  const unsigned attempts = Settings().GrpcClientMaxRetry == 0 ? 1 : Settings().GrpcClientMaxRetry;
  Error last;
  for (unsigned k = 0; k < attempts; ++k) {
    if (k > 0 && ctx.WaitFor(kFirstBackoff * (1 << (k - 1)))) return ContextStatus(ctx);
    if (ctx.Done()) return ContextStatus(ctx);
    grpc::ClientContext call;
    ZOLVA_ASSIGN_OR_RETURN(CancelFunc release, prepare(ctx, conn, &call, request_id));
    if (k > 0) call.AddMetadata("x-retry-attempt", std::to_string(k));
    if (!conn.options().session_id.empty()) {
      if (Status st = AddCheckedMetadata(&call, "zolvane-session-id", conn.options().session_id); !st.ok()) {
        release();
        return st;
      }
    }
    if (log) logger.InfoContext(ctx, "gRPC request", "method", name, "request", protoToString(&request));
    CancelFunc stopNotice = WatchConnecting(ctx, conn);
    grpc::Status s = attempt(&call);
    stopNotice();
    release();
    if (s.ok()) {
      if (log) logger.InfoContext(ctx, "gRPC response", "method", name, "response", protoToString(response));
      return OkStatus();
    }
    // Our cancel hook and gRPC's own deadline race when the context runs
    // out: the context says which it was, so a deadline reads as one.
    last = CallEndError(ctx, &call, s);
    if (ctx.Done()) return last;
    if (log) logger.InfoContext(ctx, "gRPC error", "method", name, "error", last.Message());
    // A peer that never answered, or answered its handshake with what is
    // never accepted, is not tried again: it would be waited for as long,
    // or refused as surely, once more.
    if (!retryable(s.error_code()) || EndedByWatch(s) || Is(last, netidle::ErrNoAnswer())) return last;
  }
  return last;
}

Result<PreparedStream> PrepareStream(const Context& ctx, const Connection& conn, std::string_view method,
                                     grpc::ClientContext* call, StreamWait wait) {
  if (conn.options().log_calls && !disableLogging(ctx)) {
    logging::InfoContext(ctx, "gRPC stream open", "method", formatMethod(method));
  }
  ZOLVA_ASSIGN_OR_RETURN(CancelFunc release, prepare(ctx, conn, call, NewUUID()));
  if (wait == StreamWait::kFailFast) call->set_wait_for_ready(false);
  // A stream waits for its connection once it starts; the notice's watch
  // ends by itself when the connection is up. The call watch of the
  // channel ends a stream whose peer does not answer.
  CancelFunc stopNotice =
      wait == StreamWait::kForReady ? WatchConnecting(ctx, conn) : CancelFunc([] {});
  PreparedStream out;
  out.release = [release = std::move(release), stop = std::move(stopNotice)] {
    stop();
    release();
  };
  out.error = [ctx, call](const grpc::Status& s) { return CallEndError(ctx, call, s); };
  return out;
}

Context WithDisableGRPCLogging(const Context& ctx) { return ctx.WithValue(&disableLoggingKey, std::any(true)); }

bool disableLogging(const Context& ctx) { return ctx.Value(&disableLoggingKey) != nullptr; }

}  // namespace zolva::platform::connection

// One connection to a platform endpoint and the wrapper every call goes
// through. gRPC C++ interceptors can neither retry nor see our Context, and
// call credentials are not sent over plain text, so one call wrapper of ours
// adds, per call: "zvclientid" and "zvrequestid" (one id for all attempts),
// the credential's metadata (the bearer as "authorization"), the session id
// on unary calls of the facade's connections, "x-retry-attempt" on retries,
// the deadline and cancellation of the command's Context, and the
// "gRPC request"/"gRPC response" log records with secrets redacted.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "primitives/auth/credentials.h"

namespace grpc {
class Channel;
class ClientContext;
class Status;
}  // namespace grpc

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace zolva::platform::connection {

// What GRPCOptions derives from an endpoint URL.
struct DialTarget {
  std::string target;  // "host:port", or the whole unix URL
  bool tls = false;    // https: TLS 1.2 or newer with the system roots
};

// The dial target of an http, https or unix URL; other schemes are refused
// with an error naming them.
Result<DialTarget> GRPCOptions(std::string_view url);

struct ConnectionOptions {
  auth::CredentialsPtr credential{};  // none: calls go without one
  std::string user_agent{};           // none: gRPC's own
  std::string session_id{};           // sent on unary calls when not empty
  bool log_calls = false;           // "gRPC request"/"gRPC response" records
};

class Connection {
 public:
  Connection(std::shared_ptr<grpc::Channel> channel, DialTarget target, ConnectionOptions options)
      : channel_(std::move(channel)), target_(std::move(target)), options_(std::move(options)) {}
  const std::shared_ptr<grpc::Channel>& channel() const { return channel_; }
  const DialTarget& target() const { return target_; }
  const ConnectionOptions& options() const { return options_; }

 private:
  std::shared_ptr<grpc::Channel> channel_;
  DialTarget target_;
  ConnectionOptions options_;
};
using ConnectionPtr = std::shared_ptr<const Connection>;

// Opens a connection (in the background: calls wait for it) with 100 MiB
// message limits and the user agent.
Result<ConnectionPtr> Dial(std::string_view url, ConnectionOptions options);

// One attempt of a unary call on a prepared client context.
using Attempt = std::function<grpc::Status(grpc::ClientContext*)>;

// A unary call: `method` is the full name ("/pkg.Service/Method"); request
// and response are logged (redacted copies) when the connection logs calls.
// Retries UNAVAILABLE and RESOURCE_EXHAUSTED up to GRPC_CLIENT_MAX_RETRY
// attempts. A failure comes back as a remote-status error.
Status Invoke(const Context& ctx, const Connection& conn, std::string_view method,
              const google::protobuf::Message& request, google::protobuf::Message* response,
              const Attempt& attempt);

// The usual form: Call(ctx, conn, "/pkg.Svc/M", stub, &Stub::M, req, &resp).
template <class Stub, class Fn, class Req, class Resp>
Status Call(const Context& ctx, const Connection& conn, std::string_view method, Stub& stub, Fn fn,
            const Req& request, Resp* response) {
  return Invoke(ctx, conn, method, request, response,
                [&](grpc::ClientContext* c) { return (stub.*fn)(c, request, response); });
}

// How a stream waits for its connection: until it is up (the default), or
// not at all, failing at once when it is down.
enum class StreamWait { kForReady, kFailFast };

// A prepared stream: `release` stops forwarding the Context's cancellation
// (call it when the stream is done); `error` turns the status the stream
// ended with into its error: the Context's reason when it ended the stream,
// else its status ("no answer from HOST for N s" when the channel's call
// watch ended it, call_watch.h).
struct PreparedStream {
  CancelFunc release;
  std::function<Error(const grpc::Status&)> error;
};

// Prepares the context of a stream: identity metadata, the credential, the
// deadline. Streams are never retried and carry no session id.
Result<PreparedStream> PrepareStream(const Context& ctx, const Connection& conn, std::string_view method,
                                     grpc::ClientContext* call, StreamWait wait = StreamWait::kForReady);

// Adds one metadata entry whose value passed CheckedHeaderValue: gRPC
// aborts the process on a value it refuses, so no value reaches it
// unchecked.
Status AddCheckedMetadata(grpc::ClientContext* call, const std::string& key, std::string_view value);

// A call ended by its context, as the context's reason: a deadline as
// DEADLINE_EXCEEDED (even when our cancel hook beat gRPC's own deadline to
// the call), else CANCELLED.
Error ContextStatus(const Context& ctx);

// Cancels `call` when the context is done, until the returned operation
// runs; after it returns no cancellation touches `call` any more.
CancelFunc BindCancel(const Context& ctx, grpc::ClientContext* call);

// A context under which no call is logged.
Context WithDisableGRPCLogging(const Context& ctx);
bool disableLogging(const Context& ctx);

}  // namespace zolva::platform::connection

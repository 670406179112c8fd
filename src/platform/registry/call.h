// One unary call on a service stub, bound to the command's context: its
// deadline becomes the call's, its cancellation cancels the call, and a
// failed call comes back as the neutral remote-status error. Included by
// the bundle sources only, never by a header that others include.
#pragma once

#include <grpcpp/grpcpp.h>

#include "base/context.h"
#include "base/result.h"
#include "base/rpc_status.h"

namespace zolva::platform::registry::internal {

inline Error StatusError(const grpc::Status& status) {
  return NewRpcError(RpcStatus{static_cast<int>(status.error_code()), status.error_message(),
                               status.error_details()});
}

template <class Stub, class Req, class Resp>
using UnaryMethod = grpc::Status (Stub::*)(grpc::ClientContext*, const Req&, Resp*);

template <class Stub, class Req, class Resp>
Result<Resp> Call(const Context& ctx, Stub& stub, UnaryMethod<Stub, Req, Resp> method, const Req& request) {
  if (ctx.Done()) return ctx.Err();
  grpc::ClientContext call;
  if (auto deadline = ctx.Deadline()) {
    // gRPC takes wall-clock deadlines; the context keeps a steady one.
    call.set_deadline(std::chrono::system_clock::now() + (*deadline - Clock::now()));
  }
  CancelFunc stopWatching = ctx.OnDone([&call] { call.TryCancel(); });
  Resp response;
  grpc::Status status = (stub.*method)(&call, request, &response);
  stopWatching();
  if (!status.ok()) return StatusError(status);
  return response;
}

}  // namespace zolva::platform::registry::internal

// One unary call of a generated stub under the command's Context: its
// deadline and cancellation reach the call, and a failed status becomes the
// neutral remote-status error.
#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include "base/context.h"
#include "base/error.h"

namespace zolva::platform::libraries {

// The remote-status error of `status`; no error when it is OK.
Error RpcError(const grpc::Status& status);

// Binds `cc` to `ctx`: the deadline now, cancellation for as long as the
// returned operation has not been called.
CancelFunc BindContext(const Context& ctx, grpc::ClientContext& cc);

// Runs `call(grpc::ClientContext*)` (returning grpc::Status) once.
template <class F>
Error CallUnder(const Context& ctx, F&& call) {
  if (ctx.Done()) return ctx.Err();
  grpc::ClientContext cc;
  CancelFunc unbind = BindContext(ctx, cc);
  grpc::Status st = call(&cc);
  unbind();
  return RpcError(st);
}

}  // namespace zolva::platform::libraries

// One stub call of the libraries bundles through the shared call helper.
#pragma once

#include "platform/call.h"

namespace zolva::platform::libraries {

// The remote-status error of `status`; no error when it is OK.
inline Error RpcError(const grpc::Status& status) { return CallError(status); }

// Runs `call(grpc::ClientContext*)` (returning grpc::Status) once under `ctx`.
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

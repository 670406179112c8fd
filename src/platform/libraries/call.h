// One stub call of the libraries bundles through the shared call helper.
#pragma once

#include <utility>

#include "platform/call.h"
#include "platform/connection/call_watch.h"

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
  if (st.ok()) return Error();
  return connection::CallEndError(ctx, &cc, st);
}

// The same on `route`: through the connection's call wrapper when the route
// has one (it logs `request` and `*response`).
template <class Req, class Resp, class F>
Error CallUnder(const Context& ctx, const Route& route, const Req& request, Resp* response, F&& call) {
  if (!route.conn) return CallUnder(ctx, std::forward<F>(call));
  if (ctx.Done()) return ctx.Err();
  Status s = connection::Invoke(ctx, *route.conn, route.method, request, response, call);
  if (!s.ok()) return s.error();
  return Error();
}

}  // namespace zolva::platform::libraries

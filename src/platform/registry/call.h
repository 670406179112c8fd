// One unary call on a service stub through the bundles' shared call helper.
#pragma once

#include "platform/call.h"

namespace zolva::platform::registry::internal {

template <class Stub, class Req, class Resp>
using UnaryMethod = grpc::Status (Stub::*)(grpc::ClientContext*, const Req&, Resp*);

template <class Stub, class Req, class Resp>
Result<Resp> Call(const Context& ctx, const Route& route, Stub& stub, UnaryMethod<Stub, Req, Resp> method,
                  const Req& request) {
  if (ctx.Done()) return ctx.Err();
  return CallUnary<Resp>(ctx, route, request, [&](grpc::ClientContext* call, const Req& r, Resp* out) {
    return (stub.*method)(call, r, out);
  });
}

}  // namespace zolva::platform::registry::internal

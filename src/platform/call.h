// What every client bundle shares: one unary call bound to the command's
// Context (its deadline, and a cancellation that never reaches a finished
// call), a failure as our remote-status error, and a page step for the
// shared paginator. Included by bundle sources, not by widely used headers.
#pragma once

#include <string>
#include <utility>

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include "base/context.h"
#include "base/result.h"
#include "sdk/iter/iter.h"

namespace zolva::platform {

// The status of a failed call as our error value (code, message, details).
Error CallError(const grpc::Status& status);

// Gives the call the context's deadline and cancels it when the context is
// done; the returned operation unhooks the cancellation.
CancelFunc BindContext(const Context& ctx, grpc::ClientContext& call);

// One unary call through `invoke(client_context, request, response)`.
template <class Resp, class Req, class Invoke>
Result<Resp> CallUnary(const Context& ctx, const Req& request, Invoke&& invoke) {
  grpc::ClientContext call;
  CancelFunc unhook = BindContext(ctx, call);
  Resp response;
  grpc::Status status = invoke(&call, request, &response);
  unhook();
  if (!status.ok()) return CallError(status);
  return response;
}

// Walks a paged list method of `stub` with iter::Paginate; `items` picks the
// page's repeated field out of a response.
template <class Item, class Req, class Resp, class Stub, class Items>
iter::Seq<Item> PagedList(Context ctx, const Req* request, std::string noun, Stub& stub,
                          grpc::Status (Stub::*method)(grpc::ClientContext*, const Req&, Resp*),
                          Items items) {
  return iter::Paginate<Req, Item>(
      std::move(ctx), request, std::move(noun),
      [&stub, method, items](const Context& c, const Req& r) -> Result<iter::Page<Item>> {
        Result<Resp> response = CallUnary<Resp>(
            c, r, [&](grpc::ClientContext* call, const Req& q, Resp* out) { return (stub.*method)(call, q, out); });
        if (!response.ok()) return response.error();
        iter::Page<Item> page;
        auto& field = *items(*response);
        page.items.assign(std::make_move_iterator(field.begin()), std::make_move_iterator(field.end()));
        page.next_token = response->next_page_token();
        return page;
      });
}

}  // namespace zolva::platform

// What every client bundle shares: one unary call through the connection's
// call wrapper (identity metadata, the credential, retries, the session id
// and the call log; platform/connection/connection.h), a failure as our
// remote-status error, and a page step for the shared paginator. A bundle
// built over a bare channel (no connection) calls its stub directly, bound
// to the command's Context. Included by bundle sources, not by widely used
// headers.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <google/protobuf/arena.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include "base/allocator.h"
#include "base/context.h"
#include "base/result.h"
#include "platform/connection/call_watch.h"
#include "platform/connection/connection.h"
#include "primitives/iter/iter.h"

namespace zolva::platform {

// The status of a failed call as our error value (code, message, details).
Error CallError(const grpc::Status& status);

// Gives the call the context's deadline and cancels it when the context is
// done; the returned operation unhooks the cancellation.
CancelFunc BindContext(const Context& ctx, grpc::ClientContext& call);

// Where one method's calls go: the bundle's connection (none over a bare
// channel) and the full method name ("/pkg.Service/Method") that the call
// log and the wrapper use.
struct Route {
  connection::ConnectionPtr conn;
  std::string method;
};

// The route of `method` of the generated service class `Service`.
template <class Service>
Route RouteOf(const connection::ConnectionPtr& conn, std::string_view method) {
  return Route{conn, "/" + std::string(Service::service_full_name()) + "/" + std::string(method)};
}

// One unary call on `route` into `response` (which may live on an arena):
// through the connection's wrapper when the route has one, else bound to the
// context only.
template <class Req, class Resp, class Invoke>
Status CallUnaryInto(const Context& ctx, const Route& route, const Req& request, Resp* response, Invoke&& invoke) {
  if (route.conn) {
    return connection::Invoke(ctx, *route.conn, route.method, request, response,
                              [&](grpc::ClientContext* call) { return invoke(call, request, response); });
  }
  grpc::ClientContext call;
  CancelFunc unhook = BindContext(ctx, call);
  grpc::Status status = invoke(&call, request, response);
  unhook();
  if (!status.ok()) return connection::CallEndError(ctx, &call, status);
  return OkStatus();
}

// One unary call through `invoke(client_context, request, response)`,
// bound to the context only: no connection wrapper.
template <class Resp, class Req, class Invoke>
Result<Resp> CallUnary(const Context& ctx, const Req& request, Invoke&& invoke) {
  Resp response;
  Status s = CallUnaryInto(ctx, Route{}, request, &response, std::forward<Invoke>(invoke));
  if (!s.ok()) return s.error();
  return response;
}

// One unary call on `route`: through the connection's wrapper when the route
// has one, else bound to the context only.
template <class Resp, class Req, class Invoke>
Result<Resp> CallUnary(const Context& ctx, const Route& route, const Req& request, Invoke&& invoke) {
  Resp response;
  Status s = CallUnaryInto(ctx, route, request, &response, std::forward<Invoke>(invoke));
  if (!s.ok()) return s.error();
  return response;
}

// One call of the stub method `fn` of the generated service `Service`,
// through `conn`'s wrapper (bound to the context only when there is none).
template <class Service, class Resp, class Req, class Stub>
Result<Resp> CallMethod(const Context& ctx, const connection::ConnectionPtr& conn, Stub& stub, std::string_view method,
                        grpc::Status (Stub::*fn)(grpc::ClientContext*, const Req&, Resp*), const Req& req) {
  return CallUnary<Resp>(ctx, RouteOf<Service>(conn, method), req,
                         [&](grpc::ClientContext* call, const Req& r, Resp* out) { return (stub.*fn)(call, r, out); });
}

// Walks a paged list method of `stub` with iter::Paginate; `items` picks the
// page's repeated field out of a response.
template <class Item, class Req, class Resp, class Stub, class Items>
iter::Seq<Item> PagedList(Context ctx, const Req* request, std::string noun, Route route, Stub& stub,
                          grpc::Status (Stub::*method)(grpc::ClientContext*, const Req&, Resp*), Items items) {
  return iter::Paginate<Req, Item>(
      std::move(ctx), request, std::move(noun),
      [&stub, method, items, route = std::move(route)](const Context& c, const Req& r) -> Result<iter::Page<Item>> {
        Result<Resp> response = CallUnary<Resp>(c, route, r, [&](grpc::ClientContext* call, const Req& q, Resp* out) {
          return (stub.*method)(call, q, out);
        });
        if (!response.ok()) return response.error();
        iter::Page<Item> page;
        auto& field = *items(*response);
        page.items.assign(std::make_move_iterator(field.begin()), std::make_move_iterator(field.end()));
        page.next_token = response->next_page_token();
        return page;
      });
}

// Past this many bytes of a page, the memory freed with it is
// handed back to the system.
inline constexpr size_t kLargePage = 16 << 20;
struct ReleaseAfterLargePage {
  const bool* large;
  ~ReleaseAfterLargePage() {
    if (*large) ReleaseFreeMemory();
  }
};

// PagedList for items that are converted anyway: each page is parsed into
// an arena and its items handed to `convert` (to consume) as it arrives, so
// the messages cost no allocation or release of their own and only the
// converted records outlive the page.
template <class Out, class Req, class Resp, class Stub, class Items, class Convert>
iter::Seq<Out> PagedListConverted(Context ctx, const Req* request, std::string noun, Route route, Stub& stub,
                                  grpc::Status (Stub::*method)(grpc::ClientContext*, const Req&, Resp*), Items items,
                                  Convert convert) {
  return iter::Paginate<Req, Out>(
      std::move(ctx), request, std::move(noun),
      [&stub, method, items, convert, route = std::move(route)](const Context& c,
                                                                const Req& r) -> Result<iter::Page<Out>> {
        // A large page leaves much freed memory behind once its arena goes.
        bool large = false;
        ReleaseAfterLargePage release{&large};
        google::protobuf::ArenaOptions sizes;
        sizes.start_block_size = 64 << 10;
        sizes.max_block_size = 512 << 10;
        google::protobuf::Arena arena(sizes);
        Resp* response = google::protobuf::Arena::CreateMessage<Resp>(&arena);
        Status s = CallUnaryInto(c, route, r, response, [&](grpc::ClientContext* call, const Req& q, Resp* out) {
          return (stub.*method)(call, q, out);
        });
        if (!s.ok()) return s.error();
        large = response->ByteSizeLong() >= kLargePage;
        iter::Page<Out> page;
        auto& field = *items(*response);
        page.items.reserve(static_cast<size_t>(field.size()));
        for (auto& item : field) page.items.push_back(convert(item));
        page.next_token = std::move(*response->mutable_next_page_token());
        return page;
      });
}

}  // namespace zolva::platform

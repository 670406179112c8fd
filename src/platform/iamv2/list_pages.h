// Paging one list method of a generated stub: the page fetcher that the
// bundles' Iter paginators hand to iter::Paginate. Shared by the v2 and
// v2beta1 bundles, whose list methods differ only in types and names.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include "base/context.h"
#include "base/result.h"
#include "sdk/iter/iter.h"

namespace zolva::platform::iamv2 {

// A failed call as an error whose remote status stays readable.
Error StatusError(const grpc::Status& status);

// Binds a call to the command's context: its deadline, and cancellation
// while the call is in flight. Keep the result alive for the call.
class BoundCall {
 public:
  explicit BoundCall(const Context& ctx);
  ~BoundCall();
  BoundCall(const BoundCall&) = delete;
  BoundCall& operator=(const BoundCall&) = delete;
  grpc::ClientContext* get() { return &call_; }

 private:
  // The cancellation may fire on another thread while the call ends; it
  // reaches the call only under `mu`, and never after the call is gone.
  struct Watch {
    std::mutex mu;
    grpc::ClientContext* call = nullptr;
  };
  grpc::ClientContext call_;
  std::shared_ptr<Watch> watch_ = std::make_shared<Watch>();
  CancelFunc stop_watching_;
};

// Pages `method` of `stub`, reading `items` of each response. `stub` must
// outlive the sequence (the bundle that owns it does).
template <class Item, class Stub, class Req, class Resp, class Items>
iter::Seq<Item> ListPages(const Context& ctx, const Req* request, std::string what, Stub* stub,
                          grpc::Status (Stub::*method)(grpc::ClientContext*, const Req&, Resp*),
                          Items items) {
  std::function<Result<iter::Page<Item>>(const Context&, const Req&)> fetch =
      [stub, method, items](const Context& c, const Req& req) -> Result<iter::Page<Item>> {
    Resp resp;
    BoundCall call(c);
    grpc::Status st = (stub->*method)(call.get(), req, &resp);
    if (!st.ok()) return StatusError(st);
    iter::Page<Item> page;
    const auto& got = items(resp);
    page.items.assign(got.begin(), got.end());
    page.next_token = resp.next_page_token();
    return page;
  };
  return iter::Paginate<Req, Item>(ctx, request, std::move(what), std::move(fetch));
}

}  // namespace zolva::platform::iamv2

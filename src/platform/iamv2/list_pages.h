// Paging one list method of a generated stub: the page fetcher that the
// bundles' Iter paginators hand to iter::Paginate. Shared by the v2 and
// v2beta1 bundles, whose list methods differ only in types and names. The
// call itself goes through the bundles' shared call helper.
#pragma once

#include <string>
#include <utility>

#include "platform/call.h"
#include "sdk/iter/iter.h"

namespace zolva::platform::iamv2 {

// Pages `method` of `stub` on `route`, reading `items` of each response.
// `stub` must outlive the sequence (the bundle that owns it does).
template <class Item, class Stub, class Req, class Resp, class Items>
iter::Seq<Item> ListPages(const Context& ctx, const Req* request, std::string what, Route route, Stub* stub,
                          grpc::Status (Stub::*method)(grpc::ClientContext*, const Req&, Resp*), Items items) {
  std::function<Result<iter::Page<Item>>(const Context&, const Req&)> fetch =
      [stub, method, items, route = std::move(route)](const Context& c, const Req& req) -> Result<iter::Page<Item>> {
    Result<Resp> resp = CallUnary<Resp>(c, route, req, [&](grpc::ClientContext* call, const Req& r, Resp* out) {
      return (stub->*method)(call, r, out);
    });
    if (!resp.ok()) return resp.error();
    iter::Page<Item> page;
    const auto& got = items(*resp);
    page.items.assign(got.begin(), got.end());
    page.next_token = resp->next_page_token();
    return page;
  };
  return iter::Paginate<Req, Item>(ctx, request, std::move(what), std::move(fetch));
}

}  // namespace zolva::platform::iamv2

// The paginator of a bundle's list method: Paginate over one stub method,
// taking the items from one repeated field of the answer. Included by the
// bundle sources only.
#pragma once

#include <string>
#include <utility>

#include <google/protobuf/repeated_ptr_field.h>

#include "platform/registry/call.h"
#include "sdk/iter/iter.h"

namespace zolva::platform::registry::internal {

template <class Resp, class Item>
using ItemsOf = const google::protobuf::RepeatedPtrField<Item>& (Resp::*)() const;

template <class Item, class Stub, class Req, class Resp>
iter::Seq<Item> PageThrough(const Context& ctx, const Req* request, std::string noun, Route route, Stub& stub,
                            UnaryMethod<Stub, Req, Resp> method, ItemsOf<Resp, Item> items) {
  return iter::Paginate<Req, Item>(
      ctx, request, std::move(noun),
      [&stub, method, items, route = std::move(route)](const Context& c, const Req& page) -> Result<iter::Page<Item>> {
        Result<Resp> answer = Call(c, route, stub, method, page);
        if (!answer.ok()) return answer.error();
        iter::Page<Item> out;
        const auto& got = ((*answer).*items)();
        out.items.assign(got.begin(), got.end());
        out.next_token = answer->next_page_token();
        return out;
      });
}

}  // namespace zolva::platform::registry::internal

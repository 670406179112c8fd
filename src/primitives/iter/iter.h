// Lazy sequences over paged list calls: every item of every page, with a
// fixed page size, a page cap, cancellation between pages and one wording
// for errors. The Iter accessors of the API bundles are built on Paginate,
// the All accessors on All.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/gotext.h"
#include "base/result.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace zolva::iter {

constexpr int32_t kDefaultPageSize = 50;
constexpr int kMaxPages = 1500;

// A sequence hands its consumer (item, error) pairs in order; the consumer
// returns whether it wants more. An error comes with an empty item and
// nothing follows it. Running a sequence again starts from the first page.
template <class T>
using Yield = std::function<bool(T item, const Error& err)>;
template <class T>
using Seq = std::function<void(const Yield<T>&)>;

// One page of a list call.
template <class T>
struct Page {
  std::vector<T> items;
  std::string next_token;  // empty on the last page
};

// Sets the fields named "page_size" and "page_token" where the message has them.
void SetPageFields(google::protobuf::Message& request, int32_t page_size, const std::string& token);
// The message's "page_size", or 0 when it has none.
int32_t PageSizeOf(const google::protobuf::Message& request);

namespace internal {
Error ListError(const std::string& what, const Error& cause);
Error CapError(const std::string& what);
Error RepeatedTokenError(const std::string& what, const std::string& token);
}  // namespace internal

// The items of all pages that `fetch` (page token in, page out) returns.
template <class T>
Seq<T> List(Context ctx, std::string what,
            std::function<Result<Page<T>>(const std::string& token)> fetch) {
  return [ctx = std::move(ctx), what = std::move(what), fetch = std::move(fetch)](
             const Yield<T>& yield) {
    std::string token;
    // A server that hands back a token it gave before would page forever.
    std::set<std::string> seen;
    for (int pages = 0; pages < kMaxPages; ++pages) {
      if (ctx.Done()) {
        yield(T(), ctx.Err());
        return;
      }
      Result<Page<T>> page = fetch(token);
      if (!page.ok()) {
        yield(T(), internal::ListError(what, page.error()));
        return;
      }
      for (T& item : page->items) {
        if (!yield(std::move(item), Error())) return;
      }
      token = std::move(page->next_token);
      if (token.empty()) return;
      if (!seen.insert(token).second) {
        yield(T(), internal::RepeatedTokenError(what, token));
        return;
      }
    }
    yield(T(), internal::CapError(what));
  };
}

// Pages through a list call with the request's own page size (50 when it
// has none), always from the first page. The caller's request is copied and
// never changed; `request` may be null.
template <class Req, class T>
Seq<T> Paginate(Context ctx, const Req* request, std::string what,
                std::function<Result<Page<T>>(const Context&, const Req&)> fetch) {
  auto copy = std::make_shared<Req>(request ? *request : Req());
  int32_t size = PageSizeOf(*copy);
  if (size == 0) size = kDefaultPageSize;
  SetPageFields(*copy, size, "");
  return List<T>(ctx, std::move(what),
                 [ctx, copy, size, fetch = std::move(fetch)](const std::string& token) {
                   SetPageFields(*copy, size, token);
                   return fetch(ctx, *copy);
                 });
}

// Every item in order, or the first error and no items.
template <class T>
Result<std::vector<T>> All(const Seq<T>& seq) {
  std::vector<T> items;
  Error failure;
  seq([&](T item, const Error& err) {
    if (err) {
      failure = err;
      return false;
    }
    items.push_back(std::move(item));
    return true;
  });
  if (failure) return failure;
  return items;
}

}  // namespace zolva::iter

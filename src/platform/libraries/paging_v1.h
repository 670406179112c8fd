// Paging of the first-generation library listings, which answer with a page
// of items, a next token (empty on the last page) and a total. Every loop has
// the shared page cap, stops on a repeated token, and stops on an empty page
// even when it still carries a token (noted in the debug log: the server
// would otherwise be asked the same question forever).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/connection/connection.h"
#include "platform/libraries/libraries_v1_clients.h"
#include "primitives/iter/iter.h"

namespace zolva::platform::librariesv1 {

template <class T>
struct CountedPage {
  std::vector<T> items;
  std::string next_token;
  int64_t total = 0;
};

template <class T>
struct Collected {
  std::vector<T> items;
  int64_t total = 0;  // the last page's count of all matches
};

namespace internal {
// Whether paging goes on after a page; an error for a repeated token. Logs
// an empty page that still carries a token.
Result<bool> ContinueAfter(const Context& ctx, std::string_view what, size_t page_items,
                           const std::string& next_token, std::vector<std::string>& seen);
Error CapReached(std::string_view what);
}  // namespace internal

// Collects pages until `limit` items are held (all items when it is absent;
// nothing at all when it is 0 or less), asking each page for the number
// still wanted, or `full_page` without a limit. A failed call is returned
// unchanged; items beyond the limit are cut.
template <class T>
Result<Collected<T>> CollectUpTo(
    const Context& ctx, std::string_view what, std::optional<int64_t> limit, int64_t full_page,
    const std::function<Result<CountedPage<T>>(int64_t page_size, const std::string& token)>& fetch) {
  Collected<T> out;
  if (limit && *limit <= 0) return out;
  std::string token;
  std::vector<std::string> seen;
  for (int pages = 0;; ++pages) {
    if (pages == iter::kMaxPages) return internal::CapReached(what);
    if (ctx.Done()) return ctx.Err();
    int64_t size = limit ? *limit - static_cast<int64_t>(out.items.size()) : full_page;
    Result<CountedPage<T>> page = fetch(size, token);
    if (!page.ok()) return page.error();
    out.total = page->total;
    size_t got = page->items.size();
    for (T& item : page->items) out.items.push_back(std::move(item));
    if (limit && static_cast<int64_t>(out.items.size()) >= *limit) break;
    Result<bool> more = internal::ContinueAfter(ctx, what, got, page->next_token, seen);
    if (!more.ok()) return more.error();
    if (!*more) break;
    token = page->next_token;
  }
  if (limit && static_cast<int64_t>(out.items.size()) > *limit) out.items.resize(*limit);
  return out;
}

// With `conn` (the bundle's connection) every page goes through its call
// wrapper; without, the stub is called directly.

// The packages of `filter` up to `limit` (page_size and page_token are set
// here); the answer holds the collected items and the last total.
Result<lib::ArtifactList> ListArtifactsUpTo(const Context& ctx, lib::Artifacts::StubInterface& stub,
                                            lib::ArtifactFilter filter, int64_t limit,
                                            const connection::ConnectionPtr& conn = nullptr);

// Malware block-list entries up to `limit`, or all of them 1000 a page.
Result<lib::MalwareBlockListEntryList> ListBlockListUpTo(const Context& ctx, lib::Malware::StubInterface& stub,
                                                         lib::MalwareBlockListFilter filter,
                                                         std::optional<int64_t> limit,
                                                         const connection::ConnectionPtr& conn = nullptr);

// Recorded resolutions up to `limit`, or all of them (the service's page
// size); pages by cursor.
Result<lib::ResolutionCacheEntryList> ListCacheEntriesUpTo(const Context& ctx,
                                                           lib::ResolutionCache::StubInterface& stub,
                                                           lib::ResolutionCacheEntryFilter filter,
                                                           std::optional<int64_t> limit,
                                                           const connection::ConnectionPtr& conn = nullptr);

// Block events up to `limit`, or all of them (the service's page size).
Result<lib::LibraryPolicyBlockEventList> ListBlockEventsUpTo(const Context& ctx,
                                                             lib::LibraryPolicyBlockEvents::StubInterface& stub,
                                                             lib::LibraryPolicyBlockEventFilter filter,
                                                             std::optional<int64_t> limit,
                                                             const connection::ConnectionPtr& conn = nullptr);

// Every policy and every binding of the filter.
Result<lib::LibraryPolicyList> ListPoliciesAll(const Context& ctx, lib::LibraryPolicies::StubInterface& stub,
                                               lib::LibraryPolicyFilter filter,
                                               const connection::ConnectionPtr& conn = nullptr);
Result<lib::LibraryPolicyBindingList> ListBindingsAll(const Context& ctx,
                                                      lib::LibraryPolicyBindings::StubInterface& stub,
                                                      lib::LibraryPolicyBindingFilter filter,
                                                      const connection::ConnectionPtr& conn = nullptr);

}  // namespace zolva::platform::librariesv1

/*
 * Turns each paged library listing into one answer. A listing function supplies a lambda that
 * fetches a single page, CollectUpTo in the header runs it until the limit, the last page or an
 * error, and the collected items are moved into a fresh list message with the last page's total.
 * When a page leaves the limit unmet, ContinueAfter decides whether to go on. The token history
 * belongs to one CollectUpTo run, so listings share no state here. Listings that take a limit set
 * the page size for each call; the two without one keep the caller's.
 */
#include "platform/libraries/paging_v1.h"

#include <algorithm>
#include <limits>

#include "frame/logger.h"
#include "platform/libraries/call.h"

namespace zolva::platform::librariesv1 {

namespace internal {

// The order of the checks decides the outcome. An empty token is the normal end, an empty page
// ends quietly even if its token was seen before, and only a page with items can fail for a
// repeat. With tokens a, b, a on filled pages, the first two are recorded and the third gives the
// error, so longer cycles are caught as well as an immediate repeat. The header's template calls
// this from other translation units, so it can't move to the unnamed namespace.
Result<bool> ContinueAfter(const Context& ctx, std::string_view what, size_t page_items,
                           const std::string& next_token, std::vector<std::string>& seen) {
  if (next_token.empty()) return false;
  if (page_items == 0) {
    logging::DebugContext(ctx, "empty page still carries a next page token; paging stops", "list",
                          std::string(what), "next_page_token", next_token);
    return false;
  }
  // A linear search is enough, as the page cap in CollectUpTo bounds the length of seen.
  if (std::find(seen.begin(), seen.end(), next_token) != seen.end()) {
    return iter::internal::RepeatedTokenError(std::string(what), next_token);
  }
  seen.push_back(next_token);
  return true;
}

// CollectUpTo tests the cap before it fetches, so a listing that ends on exactly the last
// permitted page succeeds; this error arises only when one more page would be needed.
Error CapReached(std::string_view what) { return iter::internal::CapError(std::string(what)); }

}  // namespace internal

namespace {

using libraries::CallUnder;

// Bounds only the upper end: 3000000000 becomes 2147483647 instead of wrapping to a negative
// number in the cast. Page sizes passed here are never negative, because CollectUpTo returns early
// for a limit of 0 or less and stops once the limit is met.
int32_t clamp32(int64_t n) {
  return static_cast<int32_t>(std::min<int64_t>(n, std::numeric_limits<int32_t>::max()));
}

// Moves the messages out instead of copying them, which leaves the response's items in a
// moved-from state. Callers pass the mutable field of a response local to one fetch and don't read
// its items again.
template <class Item, class Repeated>
std::vector<Item> itemsOf(Repeated& repeated) {
  return std::vector<Item>(std::make_move_iterator(repeated.begin()), std::make_move_iterator(repeated.end()));
}

}  // namespace

// With a limit of 250 and a server that gives at most 100 items a page, the calls ask for 250, 150
// and 50. The limit is always present here, so the full-page argument of 0 is never sent; a limit
// of 0 or less gives an empty list with total 0 and no call.
Result<lib::ArtifactList> ListArtifactsUpTo(const Context& ctx, lib::Artifacts::StubInterface& stub,
                                            lib::ArtifactFilter filter, int64_t limit,
                                            const connection::ConnectionPtr& conn) {
  const Route route = RouteOf<lib::Artifacts>(conn, "List");
  auto got = CollectUpTo<lib::Artifact>(
      ctx, "artifacts", limit, 0,
      [&](int64_t size, const std::string& token) -> Result<CountedPage<lib::Artifact>> {
        // The filter is this function's own copy, so the lambda can rewrite its paging fields
        // while the other criteria stay the same on every page and the caller's message is left
        // alone.
        filter.set_page_size(clamp32(size));
        filter.set_page_token(token);
        lib::ArtifactList resp;
        if (Error err = CallUnder(ctx, route, filter, &resp,
                                  [&](grpc::ClientContext* cc) { return stub.List(cc, filter, &resp); })) {
          return err;
        }
        return CountedPage<lib::Artifact>{itemsOf<lib::Artifact>(*resp.mutable_items()), resp.next_page_token(),
                                          resp.total_artifacts()};
      });
  // An error on a later page discards the items of the earlier ones; a partial list is never
  // returned.
  if (!got.ok()) return got.error();
  lib::ArtifactList out;
  for (auto& a : got->items) *out.add_items() = std::move(a);
  out.set_total_artifacts(clamp32(got->total));
  return out;
}

// Without a limit each page asks for 1000. With a limit of 2500 and full pages, the calls ask for
// 1000, 1000 and 500.
Result<lib::MalwareBlockListEntryList> ListBlockListUpTo(const Context& ctx, lib::Malware::StubInterface& stub,
                                                         lib::MalwareBlockListFilter filter,
                                                         std::optional<int64_t> limit,
                                                         const connection::ConnectionPtr& conn) {
  const Route route = RouteOf<lib::Malware>(conn, "ListBlockList");
  auto got = CollectUpTo<lib::MalwareBlockListEntry>(
      ctx, "malware block list", limit, 1000,
      [&](int64_t size, const std::string& token) -> Result<CountedPage<lib::MalwareBlockListEntry>> {
        // CollectUpTo passes the whole number still wanted, so the page bound has to be applied
        // here as well; it also keeps the value within 32 bits.
        filter.set_page_size(std::min<int64_t>(size, 1000));
        filter.set_page_token(token);
        lib::MalwareBlockListEntryList resp;
        if (Error err = CallUnder(ctx, route, filter, &resp,
                                  [&](grpc::ClientContext* cc) { return stub.ListBlockList(cc, filter, &resp); })) {
          return err;
        }
        return CountedPage<lib::MalwareBlockListEntry>{itemsOf<lib::MalwareBlockListEntry>(*resp.mutable_items()),
                                                       resp.next_page_token(), resp.total_count()};
      });
  if (!got.ok()) return got.error();
  lib::MalwareBlockListEntryList out;
  for (auto& e : got->items) *out.add_items() = std::move(e);
  out.set_total_count(got->total);
  return out;
}

// Without a limit the page size goes out as 0, which leaves the choice to the service.
Result<lib::ResolutionCacheEntryList> ListCacheEntriesUpTo(const Context& ctx,
                                                           lib::ResolutionCache::StubInterface& stub,
                                                           lib::ResolutionCacheEntryFilter filter,
                                                           std::optional<int64_t> limit,
                                                           const connection::ConnectionPtr& conn) {
  const Route route = RouteOf<lib::ResolutionCache>(conn, "List");
  auto got = CollectUpTo<lib::ResolutionCacheEntry>(
      ctx, "resolution cache entries", limit, 0,
      [&](int64_t size, const std::string& cursor) -> Result<CountedPage<lib::ResolutionCacheEntry>> {
        filter.set_page_size(clamp32(size));
        // This listing names its token a cursor. The reply's next_cursor fills next_token below,
        // so the empty-page and repeated-token checks work as in the other listings.
        filter.set_cursor(cursor);
        lib::ResolutionCacheEntryList resp;
        if (Error err = CallUnder(ctx, route, filter, &resp,
                                  [&](grpc::ClientContext* cc) { return stub.List(cc, filter, &resp); })) {
          return err;
        }
        return CountedPage<lib::ResolutionCacheEntry>{itemsOf<lib::ResolutionCacheEntry>(*resp.mutable_items()),
                                                      resp.next_cursor(), resp.total_count()};
      });
  if (!got.ok()) return got.error();
  lib::ResolutionCacheEntryList out;
  for (auto& e : got->items) *out.add_items() = std::move(e);
  out.set_total_count(got->total);
  return out;
}

// As with the cache entries, no limit means a page size of 0; with one, each call asks for what is
// still wanted and CollectUpTo cuts any surplus.
Result<lib::LibraryPolicyBlockEventList> ListBlockEventsUpTo(const Context& ctx,
                                                             lib::LibraryPolicyBlockEvents::StubInterface& stub,
                                                             lib::LibraryPolicyBlockEventFilter filter,
                                                             std::optional<int64_t> limit,
                                                             const connection::ConnectionPtr& conn) {
  const Route route = RouteOf<lib::LibraryPolicyBlockEvents>(conn, "ListBlockEvents");
  auto got = CollectUpTo<lib::LibraryPolicyBlockEvent>(
      ctx, "block events", limit, 0,
      [&](int64_t size, const std::string& token) -> Result<CountedPage<lib::LibraryPolicyBlockEvent>> {
        filter.set_page_size(clamp32(size));
        filter.set_page_token(token);
        lib::LibraryPolicyBlockEventList resp;
        if (Error err = CallUnder(ctx, route, filter, &resp,
                                  [&](grpc::ClientContext* cc) { return stub.ListBlockEvents(cc, filter, &resp); })) {
          return err;
        }
        return CountedPage<lib::LibraryPolicyBlockEvent>{
            itemsOf<lib::LibraryPolicyBlockEvent>(*resp.mutable_items()), resp.next_page_token(), resp.total_count()};
      });
  if (!got.ok()) return got.error();
  lib::LibraryPolicyBlockEventList out;
  for (auto& e : got->items) *out.add_items() = std::move(e);
  out.set_total_count(got->total);
  return out;
}

// The absent limit means that only the last page, an empty page or an error ends the loop.
Result<lib::LibraryPolicyList> ListPoliciesAll(const Context& ctx, lib::LibraryPolicies::StubInterface& stub,
                                               lib::LibraryPolicyFilter filter, const connection::ConnectionPtr& conn) {
  const Route route = RouteOf<lib::LibraryPolicies>(conn, "ListPolicies");
  auto got = CollectUpTo<lib::LibraryPolicy>(
      ctx, "library policies", std::nullopt, filter.page_size(),
      [&](int64_t, const std::string& token) -> Result<CountedPage<lib::LibraryPolicy>> {
        // Only the token changes between calls. The filter already carries the caller's page size,
        // so the size argument is left unnamed.
        filter.set_page_token(token);
        lib::LibraryPolicyList resp;
        if (Error err = CallUnder(ctx, route, filter, &resp,
                                  [&](grpc::ClientContext* cc) { return stub.ListPolicies(cc, filter, &resp); })) {
          return err;
        }
        return CountedPage<lib::LibraryPolicy>{itemsOf<lib::LibraryPolicy>(*resp.mutable_items()),
                                               resp.next_page_token(), resp.total_count()};
      });
  if (!got.ok()) return got.error();
  lib::LibraryPolicyList out;
  for (auto& p : got->items) *out.add_items() = std::move(p);
  out.set_total_count(got->total);
  return out;
}

// Pages in the same way as ListPoliciesAll: the caller's page size is kept and the total comes
// from the last page.
Result<lib::LibraryPolicyBindingList> ListBindingsAll(const Context& ctx,
                                                      lib::LibraryPolicyBindings::StubInterface& stub,
                                                      lib::LibraryPolicyBindingFilter filter,
                                                      const connection::ConnectionPtr& conn) {
  const Route route = RouteOf<lib::LibraryPolicyBindings>(conn, "ListBindings");
  auto got = CollectUpTo<lib::LibraryPolicyBinding>(
      ctx, "library policy bindings", std::nullopt, filter.page_size(),
      [&](int64_t, const std::string& token) -> Result<CountedPage<lib::LibraryPolicyBinding>> {
        filter.set_page_token(token);
        lib::LibraryPolicyBindingList resp;
        if (Error err = CallUnder(ctx, route, filter, &resp,
                                  [&](grpc::ClientContext* cc) { return stub.ListBindings(cc, filter, &resp); })) {
          return err;
        }
        return CountedPage<lib::LibraryPolicyBinding>{itemsOf<lib::LibraryPolicyBinding>(*resp.mutable_items()),
                                                      resp.next_page_token(), resp.total_count()};
      });
  if (!got.ok()) return got.error();
  lib::LibraryPolicyBindingList out;
  for (auto& b : got->items) *out.add_items() = std::move(b);
  out.set_total_count(got->total);
  return out;
}

}  // namespace zolva::platform::librariesv1

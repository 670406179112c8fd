/*
 * Exercises paged listing through a fake server that hands out consecutive integers and logs what
 * each request asked for. Some tests build a sequence with Paginate over that server, others give
 * List a bare function from page token to page. Pages are fetched while a sequence is consumed,
 * either by All, which gives the collected items or an error, or by a callback whose false return
 * stops the walk. The sequence holds the fake by reference, so the fake must outlive it.
 */
#include "primitives/iter/iter.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "google/longrunning/operations.pb.h"

namespace zolva::iter {
namespace {

using ::google::longrunning::ListOperationsRequest;
using ::testing::ElementsAre;

// A server of `pages` pages of `per_page` items; records what each fetch asked.
struct FakeLister {
  int pages = 1;
  int per_page = 2;
  std::vector<std::pair<int32_t, std::string>> asked{};  // page size, token

  // The token is the decimal page index, and an empty one means page 0. With per_page 2, token "1"
  // gives items 2 and 3, and next_token "2" if there are more than two pages. The requested page
  // size is logged but does not change how many items come back.
  Result<Page<int>> operator()(const Context&, const ListOperationsRequest& req) {
    asked.emplace_back(req.page_size(), req.page_token());
    int index = req.page_token().empty() ? 0 : std::stoi(req.page_token());
    Page<int> page;
    for (int i = 0; i < per_page; ++i) page.items.push_back(index * per_page + i);
    if (index + 1 < pages) page.next_token = std::to_string(index + 1);
    return page;
  }
};

Seq<int> paginate(FakeLister& lister, const ListOperationsRequest* req, Context ctx = Context::Background()) {
  return Paginate<ListOperationsRequest, int>(
      ctx, req, "groups",
      [&lister](const Context& c, const ListOperationsRequest& r) { return lister(c, r); });
}

TEST(PaginateTest, PageSizeAndFirstPage) {
  struct Case { int32_t given; int32_t sent; };
  // A size of 0 is sent as 50 and 1000 goes out unchanged, on every page and not just the first.
  for (Case c : {Case{0, 50}, Case{1000, 1000}}) {
    FakeLister lister{.pages = 3};
    ListOperationsRequest req;
    req.set_page_size(c.given);
    req.set_page_token("7");  // a caller's token is discarded
    req.set_filter("kept");
    auto items = All(paginate(lister, &req));
    ASSERT_TRUE(items.ok());
    EXPECT_THAT(*items, ElementsAre(0, 1, 2, 3, 4, 5));
    ASSERT_EQ(lister.asked.size(), 3u);
    EXPECT_EQ(lister.asked[0], std::make_pair(c.sent, std::string()));
    EXPECT_EQ(lister.asked[1], std::make_pair(c.sent, std::string("1")));
    EXPECT_EQ(lister.asked[2], std::make_pair(c.sent, std::string("2")));
    EXPECT_EQ(req.page_token(), "7");  // the caller's request is untouched
    EXPECT_EQ(req.page_size(), c.given);
  }
  // A null request is accepted and gets the same default size.
  FakeLister lister;
  ASSERT_TRUE(All(paginate(lister, nullptr)).ok());
  EXPECT_EQ(lister.asked[0].first, 50);
}

TEST(PaginateTest, RunsAgainFromTheFirstPage) {
  FakeLister lister{.pages = 2};
  auto seq = paginate(lister, nullptr);
  ASSERT_TRUE(All(seq).ok());
  ASSERT_TRUE(All(seq).ok());
  // Two passes over two pages make four fetches, so entry 2 opens the second pass. Its empty token
  // shows that no position was carried over.
  ASSERT_EQ(lister.asked.size(), 4u);
  EXPECT_EQ(lister.asked[2].second, "");
}

TEST(ListTest, EmptyPagesAndEarlyStop) {
  // An empty page with a token is followed; an empty page without one ends.
  int fetches = 0;
  auto seq = List<int>(Context::Background(), "groups", [&](const std::string& token) -> Result<Page<int>> {
    ++fetches;
    if (token.empty()) return Page<int>{{}, "a"};
    return Page<int>{};
  });
  auto items = All(seq);
  ASSERT_TRUE(items.ok());
  EXPECT_TRUE(items->empty());
  EXPECT_EQ(fetches, 2);

  FakeLister lister{.pages = 5, .per_page = 10};
  int seen = 0;
  // The third item lies inside the first page of ten, so returning false there means pages two to
  // five are not requested.
  paginate(lister, nullptr)([&](int, const Error& err) {
    EXPECT_FALSE(err);
    return ++seen < 3;
  });
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(lister.asked.size(), 1u);
}

TEST(ListTest, PageCap) {
  // One item per page makes the item count equal the page count. 1500 pages end normally; 1501
  // deliver the same 1500 items and then an error.
  for (int pages : {1500, 1501}) {
    FakeLister lister{.pages = pages, .per_page = 1};
    std::vector<int> items;
    Error last;
    paginate(lister, nullptr)([&](int item, const Error& err) {
      // The error comes in a call of its own, so the item passed with it is not collected.
      if (err) {
        last = err;
        return false;
      }
      items.push_back(item);
      return true;
    });
    EXPECT_EQ(items.size(), 1500u);
    if (pages == 1500) {
      EXPECT_FALSE(last);
    } else {
      ASSERT_TRUE(last);
      EXPECT_EQ(last.Message(),
                "listing \"groups\": stopped after 1500 pages with more remaining; results are incomplete");
    }
  }
}

TEST(ListTest, RepeatedTokenStops) {
  int fetches = 0;
  // The empty token yields "same", and fetching "same" yields "same" again, which ends the listing
  // at the second fetch.
  auto items = All(List<int>(Context::Background(), "repos", [&](const std::string&) -> Result<Page<int>> {
    ++fetches;
    return Page<int>{{1}, "same"};
  }));
  ASSERT_FALSE(items.ok());
  EXPECT_EQ(items.error().Message(), "listing \"repos\": server repeated page token \"same\"; results are incomplete");
  EXPECT_EQ(fetches, 2);
}

TEST(ListTest, FailuresAndCancellation) {
  Error boom = NewError("boom");
  auto seq = List<int>(Context::Background(), "groups", [&](const std::string& token) -> Result<Page<int>> {
    if (token.empty()) return Page<int>{{1, 2}, "next"};
    return boom;
  });
  // Two items arrived before the failure, yet All gives an error and not a partial list. The
  // message gains the listing's name, while Is still finds the original error.
  auto items = All(seq);
  ASSERT_FALSE(items.ok());
  EXPECT_EQ(items.error().Message(), "listing \"groups\": boom");
  EXPECT_TRUE(Is(items.error(), boom));

  auto [ctx, cancel] = WithCancel(Context::Background());
  // The context is cancelled before the sequence is consumed, so not even the first page may be
  // asked for.
  cancel();
  FakeLister lister;
  auto cancelled = All(paginate(lister, nullptr, ctx));
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), Canceled());
  EXPECT_TRUE(lister.asked.empty());
}

}  // namespace
}  // namespace zolva::iter

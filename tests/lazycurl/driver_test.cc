// The run's one multi handle as its callers meet it: many threads' transfers
// at once, each ending with its own answer over connections kept alive, and
// a transfer to a silent peer ended by its caller without holding up the
// others.
#include "lazycurl/driver.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake/rawhttp/raw_upstream.h"
#include "fake/rawhttp/stalling_peer.h"

namespace zolva::lazycurl {
namespace {

using namespace std::chrono_literals;

size_t keep(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

struct Got {
  CURLcode rc = CURLE_OK;
  long status = 0;
  std::string body;
};

Got get(const std::string& url, std::function<bool()> stop = {}) {
  CURL* easy = curl_easy_init();
  Got got;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &got.body);
  Result<Ready> ready = Prepare(easy, {url});
  EXPECT_TRUE(ready.ok()) << ready.error().Message();
  got.rc = ready.ok() ? Perform(*ready, std::move(stop)) : CURLE_FAILED_INIT;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &got.status);
  curl_easy_cleanup(easy);
  return got;
}

TEST(CurlDriver, ManyThreadsTransfersEndWithTheirOwnAnswersOverKeptConnections) {
  fake::RawUpstream upstream;
  const std::string base = "http://127.0.0.1:" + std::to_string(upstream.port());
  constexpr int kThreads = 16, kEach = 25;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        Got got = get(base + "/t" + std::to_string(t) + "/" + std::to_string(i));
        if (got.rc == CURLE_OK && got.status == 200 && got.body == "ok") ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads * kEach);
  EXPECT_EQ(upstream.heads().size(), static_cast<size_t>(kThreads * kEach));
  // A connection per thread at most: each transfer after the first finds
  // one its predecessors left open.
  EXPECT_LE(upstream.connections(), kThreads);
}

TEST(CurlDriver, AStoppedTransferEndsAtOnceAndHoldsUpNoOther) {
  fake::StallingPeer silent(fake::StallingPeer::Mode::kSilent);
  fake::RawUpstream upstream;
  struct Case {
    const char* how;
    bool byStop;  // the caller's `stop`, else Stop() from another thread
  } cases[] = {{"its stop turns true", true}, {"another thread stops it", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    std::atomic<bool> quit{false};
    CURL* easy = curl_easy_init();
    std::string body;
    const std::string url = "http://" + silent.host() + "/";
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    std::atomic<int> ended{-1};
    std::atomic<bool> finished{false};
    Result<Ready> ready = Prepare(easy, {url});
    ASSERT_TRUE(ready.ok()) << ready.error().Message();
    Start(
        *ready,
        [&](CURLcode rc) {
          ended = rc;
          finished = true;
        },
        [&] { return c.byStop && quit.load(); });
    // Meanwhile another transfer on the same driver goes through.
    Got other = get("http://127.0.0.1:" + std::to_string(upstream.port()) + "/beside");
    EXPECT_EQ(other.rc, CURLE_OK);
    EXPECT_EQ(other.body, "ok");
    EXPECT_FALSE(finished.load()) << "the silent peer's transfer ended on its own";
    const auto asked = std::chrono::steady_clock::now();
    if (c.byStop) quit = true;
    else Stop(easy);
    while (!finished.load() && std::chrono::steady_clock::now() - asked < 5s) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(finished.load());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_EQ(ended.load(), CURLE_ABORTED_BY_CALLBACK);
    // Out of the multi handle once `done` has run: the handle is ours again.
    curl_easy_cleanup(easy);
  }
}

}  // namespace
}  // namespace zolva::lazycurl

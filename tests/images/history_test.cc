// The history records: newest first, the detail fill's partial results and
// failures, its worker bound, and the size and time texts.
#include "images/history.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace zolva::images {
namespace {

// Indexes by digest; "fail:" digests fail GetArchs; sizes of "nosize"
// architectures fail.
class fakeArchs final : public ArchSource {
 public:
  std::map<std::string, std::vector<std::string>> archs;
  std::chrono::milliseconds latency{0};
  // Atomics, because BuildHistory may call the source from several threads at once. Only GetArchs
  // touches these counters, so calls counts entries whose fill was begun, not requests overall.
  std::atomic<int> inFlight{0}, maxInFlight{0}, calls{0};

  // An unknown digest answers with an empty list rather than an error. That is how "single" ends
  // up with no architectures and yet no reported failure.
  Result<std::vector<std::string>> GetArchs(const Context&, const std::string& digest) override {
    enter();
    leave();
    if (digest.rfind("fail:", 0) == 0) return NewError("archs unavailable");
    auto it = archs.find(digest);
    return it == archs.end() ? std::vector<std::string>{} : it->second;
  }
  Result<std::vector<std::string>> ListManifestDigests(const Context&, const std::string& digest,
                                                       const std::vector<std::string>& names) override {
    std::vector<std::string> out;
    for (const std::string& a : names) out.push_back(digest + "/" + a);
    return out;
  }
  Result<int64_t> GetSize(const Context&, const std::string&, const std::string& arch) override {
    if (arch == "nosize") return NewError("size unavailable");
    // The size is the name's length in mebibytes, so an expected value follows from the name:
    // "arm64" has five letters and gives 5 << 20 = 5242880 bytes.
    return static_cast<int64_t>(arch.size()) << 20;
  }

 private:
  void enter() {
    ++calls;
    int now = ++inFlight;
    int seen = maxInFlight.load();
    // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends either
    // when this thread's value is stored or when another thread has already stored one at least as
    // large.
    while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
    }
    // Sleeping between the increment and the decrement makes calls overlap, so that maxInFlight
    // shows how many workers really ran side by side.
    if (latency.count() > 0) std::this_thread::sleep_for(latency);
  }
  void leave() { --inFlight; }
};

HistoryEntry at(int64_t sec, std::string digest) { return {TimeFromUnix(sec), std::move(digest)}; }

TEST(History, NewestFirstWithPartialDetailsAndEachFailureReported) {
  fakeArchs source;
  source.archs["idx"] = {"arm64", "amd64", "nosize"};
  source.archs["allbad"] = {"nosize"};
  // The report callbacks may run on different workers, so both lists are guarded here. Their order
  // is not fixed either, which is why they are sorted before being compared.
  std::mutex mu;
  std::vector<std::string> sizeFailures, fillFailures;
  FillReport report{
      .sizeFailed = [&](const std::string& d, const std::string& a, const Error&) {
        std::lock_guard<std::mutex> held(mu);
        sizeFailures.push_back(d + "/" + a);
      },
      .fillFailed = [&](const std::string& d, const Error& e) {
        std::lock_guard<std::mutex> held(mu);
        fillFailures.push_back(d + ": " + e.Message());
      },
  };
  // The entries go in with times 100, 300, 200 and 400, so the order expected below can only come
  // from sorting by time, descending.
  auto records = BuildHistory(Context::Background(),
                              {at(100, "single"), at(300, "idx"), at(200, "fail:x"), at(400, "allbad")}, source,
                              report);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].Digest, "allbad");
  EXPECT_EQ(records[1].Digest, "idx");
  EXPECT_EQ(records[2].Digest, "fail:x");
  EXPECT_EQ(records[3].Digest, "single");
  // 100 seconds after the epoch is one minute and forty seconds past midnight.
  EXPECT_EQ(records[3].Time, "1970-01-01 00:01:40 UTC");

  // "idx" lists three architectures and keeps two. Losing one size is reported through sizeFailed
  // alone and does not fail the whole fill.
  ASSERT_EQ(records[1].Archs.size(), 2u) << "the architecture without a size is left out";
  EXPECT_EQ(records[1].Archs.at("amd64").Digest, "idx/amd64");
  EXPECT_EQ(records[1].Archs.at("arm64").Size, 5 << 20);
  EXPECT_TRUE(records[0].Archs.empty());
  EXPECT_TRUE(records[2].Archs.empty());
  EXPECT_TRUE(records[3].Archs.empty());

  std::sort(sizeFailures.begin(), sizeFailures.end());
  // "allbad" shows up in both lists: once for its single architecture's size, and once more
  // because no architecture was left after that.
  EXPECT_EQ(sizeFailures, (std::vector<std::string>{"allbad/nosize", "idx/nosize"}));
  std::sort(fillFailures.begin(), fillFailures.end());
  EXPECT_EQ(fillFailures, (std::vector<std::string>{"allbad: failed to retrieve size information for any architecture",
                                                    "fail:x: archs unavailable"}));
}

TEST(History, FiftyWorkersAtMostAndNoneOnceTheContextIsDone) {
  fakeArchs source;
  source.latency = std::chrono::milliseconds(20);
  std::vector<HistoryEntry> entries;
  for (int i = 0; i < 120; ++i) entries.push_back(at(i, "d" + std::to_string(i)));
  auto records = BuildHistory(Context::Background(), entries, source, {});
  EXPECT_EQ(records.size(), 120u);
  EXPECT_EQ(source.calls.load(), 120);
  EXPECT_LE(source.maxInFlight.load(), kHistoryWorkers);
  // The upper bound alone would also hold for a serial fill, so this checks that work really ran
  // in parallel.
  EXPECT_GT(source.maxInFlight.load(), 1);

  fakeArchs idle;
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelled before the call, so no worker may ask the source for anything, while all 120 records
  // still come back.
  cancel();
  auto unfilled = BuildHistory(ctx, entries, idle, {});
  EXPECT_EQ(unfilled.size(), 120u) << "the records stand without their details";
  EXPECT_EQ(idle.calls.load(), 0);
}

TEST(History, SizesInMebibytesUpToAGibibyte) {
  // The unit changes at exactly 1073741824 bytes. One byte less is still written in MB and rounds
  // up to 1024.00, and 1610612736 / 1073741824 gives 1.50 GB.
  struct {
    int64_t bytes;
    const char* text;
  } cases[] = {{5242880, "5.00 MB"},        {1610612736, "1.50 GB"}, {1073741824, "1.00 GB"},
               {1073741823, "1024.00 MB"},  {0, "0.00 MB"}};
  for (const auto& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
  // 16:07:09 at an offset of +02:00 is 14:07:09 in UTC.
  Result<Time> t = ParseRFC3339("2024-03-05T16:07:09+02:00");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(FormatHistoryTime(*t), "2024-03-05 14:07:09 UTC") << "always written in UTC";
}

}  // namespace
}  // namespace zolva::images

// The memory budget of a read of outside bytes (base/parse_budget.h): the
// program's allocations and the YAML library's are charged to the thread's
// budget and refused past it, and a read of YAML or JSON (by either JSON
// reader) that passes its budget ends with the budget's refusal, whatever
// shape of text spent the memory, its peak within the budget.
#include "base/parse_budget.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_bounded.h"
#include "base/strict_json.h"
#include "base/yaml.h"

namespace zolva {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

// A block the compiler cannot leave out (it may drop a new and a delete
// that nothing between them uses).
std::vector<char> held(size_t bytes) {
  std::vector<char> block(bytes, 'x');
  asm volatile("" : : "g"(block.data()) : "memory");
  return block;
}

TEST(ParseBudget, ChargesTheHeapAndRefusesPastItsLimit) {
  ASSERT_EQ(ParseBudget::Current(), nullptr);
  EXPECT_EQ(ParseBudget::LimitFor(0), 36 * kMiB);
  EXPECT_EQ(ParseBudget::LimitFor(kMiB), 74 * kMiB);
  ParseBudget budget(ParseBudget::Limit{4 * kMiB});
  ASSERT_EQ(ParseBudget::Current(), &budget);
  {
    std::vector<char> three = held(3 * kMiB);
    EXPECT_GE(budget.Peak(), 3 * kMiB);
    EXPECT_FALSE(budget.Exhausted());
    EXPECT_THROW(held(2 * kMiB), std::bad_alloc);
    EXPECT_TRUE(budget.Exhausted());
    // The C library's blocks come from the same count, and fail as null,
    // past the room a refused read keeps for its way out too (a heap that
    // counts blocks at their exact size, as the sanitizer's does, would
    // take 2 MiB there).
    EXPECT_EQ(BudgetedMalloc(3 * kMiB), nullptr);
  }
  // What was freed is given back; past a refusal, a little more is left for
  // the way out (the error, the unwinding).
  std::vector<char> again = held(4 * kMiB);
  EXPECT_LE(budget.Peak(), 5 * kMiB);
  EXPECT_EQ(budget.Refusal("the text").Message(), "the text needs more memory than 4 MiB to read");
}

// Small blocks, taken one after another as a parser takes them: the first
// past the limit is refused, and only then is the room for the way out
// opened, whether the budget stands alone or inside another.
TEST(ParseBudget, TheFirstSmallBlockPastTheLimitIsRefused) {
  for (bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "inside another budget" : "alone");
    std::vector<void*> blocks;
    blocks.reserve(8192);  // before the budget, so only the blocks count
    {
      std::optional<ParseBudget> outer;
      if (nested) outer.emplace(ParseBudget::Limit{64 * kMiB});
      ParseBudget budget(ParseBudget::Limit{kMiB});
      for (void* block; blocks.size() < 8192 && (block = BudgetedMalloc(1000)) != nullptr;) blocks.push_back(block);
      EXPECT_TRUE(budget.Exhausted());
      EXPECT_LE(budget.Peak(), kMiB);
      void* wayOut = BudgetedMalloc(1000);
      EXPECT_NE(wayOut, nullptr);
      BudgetedFree(wayOut);
      for (void* block : blocks) BudgetedFree(block);
    }
  }
}

TEST(ParseBudget, AReadInsideAnotherIsChargedToBoth) {
  ParseBudget outer(ParseBudget::Limit{4 * kMiB});
  {
    ParseBudget inner(ParseBudget::Limit{64 * kMiB});
    std::vector<char> three = held(3 * kMiB);
    EXPECT_GE(outer.Peak(), 3 * kMiB);
    EXPECT_THROW(held(2 * kMiB), std::bad_alloc);
    EXPECT_TRUE(inner.Exhausted());
    // The inner read ends for the outer one's limit, and says so.
    EXPECT_EQ(inner.Refusal("the document").Message(), "the document needs more memory than 4 MiB to read");
  }
  EXPECT_EQ(ParseBudget::Current(), &outer);
  EXPECT_TRUE(outer.Exhausted());
  EXPECT_EQ(MemoryText(size_t{3} << 29), "1.5 GiB");
}

// A draft allowed its checks ahead of reading itself back: the reading's
// own allowance for those checks is counted against what was allowed
// ahead, in the budget that allowed it, and raises the others.
TEST(ParseBudget, WhatIsAllowedAheadIsNotAllowedTwice) {
  ParseBudget outer(ParseBudget::Limit{4 * kMiB});
  outer.AllowAhead(2 * kMiB);
  EXPECT_EQ(outer.LimitBytes(), 6 * kMiB);
  {
    ParseBudget inner(ParseBudget::Limit{1 * kMiB});
    inner.Allow(3 * kMiB);
    EXPECT_EQ(inner.LimitBytes(), 4 * kMiB);
    EXPECT_EQ(outer.LimitBytes(), 7 * kMiB);
  }
  outer.Allow(kMiB);
  EXPECT_EQ(outer.LimitBytes(), 8 * kMiB);
  std::vector<char> seven = held(7 * kMiB);
  EXPECT_FALSE(outer.Exhausted());
  EXPECT_THROW(held(2 * kMiB), std::bad_alloc);
}

TEST(ParseBudget, AReadWithinABudgetEndsWithItsRefusal) {
  auto within = [](size_t bytes) {
    return ReadWithinBudget(0, "the stream", [&]() -> Result<size_t> { return held(bytes).size(); });
  };
  Result<size_t> small = within(kMiB);
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(*small, kMiB);
  Result<size_t> large = within(40 * kMiB);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error().Message(), "the stream needs more memory than 36 MiB to read");
  Status failed = ReadWithinBudget(0, "the stream", [] { return Status(NewError("its own error")); });
  EXPECT_EQ(failed.error().Message(), "its own error");
  // A read inside that ends with the refusal of the one around it says so
  // under its own name, which the one around it keeps.
  Status inner = ReadWithinBudget(ParseBudget::Limit{4 * kMiB}, "the lockfile", [] {
    return ReadWithinBudget(kMiB, "the document", []() -> Status {
      held(8 * kMiB);
      return OkStatus();
    });
  });
  EXPECT_EQ(inner.error().Message(), "the document needs more memory than 4 MiB to read");
}

// Blocks that move a part at a time into one that takes their place count
// once, not twice, while they move.
TEST(ParseBudget, ABlockReplacingOthersCountsWhatItHolds) {
  ParseBudget budget(ParseBudget::Limit{5 * kMiB});
  std::vector<std::vector<char>> parts;
  for (int i = 0; i < 3; ++i) parts.push_back(held(kMiB));
  {
    ParseBudget::Replacement replacing(3 * kMiB);
    std::vector<char> whole;
    whole.reserve(3 * kMiB);
    for (std::vector<char>& part : parts) {
      whole.insert(whole.end(), part.begin(), part.end());
      std::vector<char>().swap(part);
      replacing.Moved(kMiB);
    }
    EXPECT_FALSE(budget.Exhausted());
    EXPECT_LE(budget.Peak(), 4 * kMiB + kMiB / 2);
  }
  EXPECT_FALSE(budget.Exhausted());
}

// Reads on two threads hold one base: the second, past its own, waits for
// the first to end, then reads with the limit of a read alone.
TEST(ParseBudget, ReadsOnTwoThreadsShareOneBase) {
  std::mutex mu;
  std::condition_variable cv;
  bool firstHolds = false, secondSmall = false;
  std::atomic<bool> firstEnded{false};
  std::thread first([&] {
    {
      ParseBudget budget(0);
      std::vector<char> large = held(20 * kMiB);  // past its own base: it takes the whole
      std::unique_lock<std::mutex> lock(mu);
      firstHolds = true;
      cv.notify_all();
      cv.wait(lock, [&] { return secondSmall; });
      firstEnded = true;
    }
  });
  bool endedBeforeTheSecondGrew = false, secondExhausted = true;
  std::thread second([&] {
    {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return firstHolds; });
    }
    ParseBudget budget(0);
    std::vector<char> small = held(ParseBudget::kOwnBase / 2);  // within its own: no wait
    {
      std::lock_guard<std::mutex> lock(mu);
      secondSmall = true;
    }
    cv.notify_all();
    std::vector<char> large = held(20 * kMiB);
    endedBeforeTheSecondGrew = firstEnded.load();
    secondExhausted = budget.Exhausted();
  });
  first.join();
  second.join();
  EXPECT_TRUE(endedBeforeTheSecondGrew);
  EXPECT_FALSE(secondExhausted);
}

std::string repeated(std::string_view head, std::string_view unit, size_t bytes, std::string_view tail = "") {
  std::string text(head);
  while (text.size() + tail.size() < bytes) text += unit;
  return text += tail;
}

// Shapes whose cost no scan of the text predicts, each at 256 KiB, read
// under a budget of 1 MiB and 32 bytes a byte (a small base, so the shapes
// pass it at this size; the reads' own budgets are larger): every one the
// library or the tree would spend more on ends with that budget's refusal,
// and no read's peak, counted by the budget, passes it.
TEST(ParseBudget, EveryShapeOfTextIsRefusedWithinTheBudget) {
  constexpr size_t kSize = 256 << 10;
  const std::string closedArrays = std::string(250, '[') + std::string(250, ']');
  const std::string workflow =
      "name: build\non:\n  push:\n    branches: [main, \"release/*\"]\njobs:\n  test:\n    runs-on: ubuntu-latest\n"
      "    steps:\n      - uses: actions/checkout@v4\n      - name: Run the tests\n        run: |\n"
      "          make -j4 test\n";
  enum class Reader { kYaml, kJson, kStrictJson };
  struct Shape {
    const char* name;
    std::string text;
    Reader reader = Reader::kYaml;
    bool refused = true;
  } shapes[] = {
      // libfyaml opens every level of a line of brackets, some hundreds of
      // bytes each, where a YAML 1.1 comment ends at U+0085, U+2028 or
      // U+2029 (the scan of the text ends comments at line feeds).
      {"brackets after a YAML 1.1 comment ended by U+0085", repeated("%YAML 1.1\n--- # c\xC2\x85", "[", kSize)},
      {"brackets after a YAML 1.1 comment ended by U+2028", repeated("%YAML 1.1\n--- # c\xE2\x80\xA8", "[", kSize)},
      {"braces after a YAML 1.1 comment ended by U+2029", repeated("%YAML 1.1\n--- # c\xE2\x80\xA9", "{", kSize)},
      // The tree: some hundreds of bytes a node.
      {"tiny documents", repeated("", "--- 1\n", kSize)},
      {"a one-line flow of ones", repeated("a: [1", ",1", kSize, "]\n")},
      {"a wide flow mapping", repeated("a: {k: 1", ", k: 1", kSize, "}\n")},
      {"closed nested flows", repeated("a:\n", "- " + closedArrays + "\n", kSize)},
      {"closed nested JSON arrays", repeated("[[]", ",[]", kSize, "]"), Reader::kJson, false},
      {"JSON objects", repeated("[{}", ",{}", kSize, "]"), Reader::kJson, false},
      // The strict reader's tree keeps each value's text and place.
      {"JSON ones, read strictly", repeated("[1", ",1", kSize, "]"), Reader::kStrictJson},
      {"a workflow, repeated", repeated("", "---\n" + workflow, kSize), Reader::kYaml, false},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    ParseBudget budget(ParseBudget::Limit{kMiB + 32 * s.text.size()});
    const std::string limit = MemoryText(budget.LimitBytes());
    std::string err;
    if (s.reader == Reader::kJson) {
      Result<nlohmann::json> doc = boundedjson::Parse(s.text);
      if (!doc.ok()) err = doc.error().Message();
    } else if (s.reader == Reader::kStrictJson) {
      Result<strictjson::Value> doc = strictjson::Parse(s.text);
      if (!doc.ok()) err = doc.error().Message();
    } else {
      yaml::StreamRead read = yaml::ReadDocuments(s.text);
      if (read.Err) err = read.Err.Message();
      if (read.Err) {
        EXPECT_TRUE(read.Documents.empty());
        EXPECT_TRUE(Is(read.Err, yaml::DocumentTooLarge()));
      }
    }
    const char* what = s.reader == Reader::kYaml ? "yaml: the document" : "the JSON text";
    EXPECT_EQ(err, s.refused ? std::string(what) + " needs more memory than " + limit + " to read" : "");
    EXPECT_EQ(budget.Exhausted(), s.refused);
    EXPECT_LE(budget.Peak(), budget.LimitBytes() + kMiB);
  }
}

}  // namespace
}  // namespace zolva

// Log pages: bytes against offsets with gap markers, gaps reported once,
// the copy to the end and the migrator's tail.
#include <gtest/gtest.h>

#include <google/protobuf/util/json_util.h>

#include "base/base64.h"
#include "checks/runs/logs.h"
#include "runs_fixture.h"

namespace zolva::runs {
namespace {

using testing::RunsFixture;

// Checks the arithmetic that ties a page's bytes to log offsets, first on bare pages built with
// this helper's (offset, size) pairs, then through the two readers that fetch pages from the fake.
// A marker line stands for the whole gap it names, so offsets advance by the gap's size and not by
// the marker's length. The copy follows nextOffset to the end of the log, while the tail keeps a
// bounded suffix and gives up after a fixed number of calls.
google::protobuf::RepeatedPtrField<wr::LogGap> gaps(std::initializer_list<std::pair<int64_t, int64_t>> list) {
  google::protobuf::RepeatedPtrField<wr::LogGap> out;
  for (auto [at, size] : list) {
    wr::LogGap* g = out.Add();
    g->set_log_offset(at);
    g->set_size(size);
  }
  return out;
}

TEST(LogPageTest, BytesMatchTheirOffsets) {
  const std::string marker = "# [not retained: 100 bytes]\n";
  struct Case {
    const char* name;
    int64_t start;
    std::string content;
    int64_t next;
    google::protobuf::RepeatedPtrField<wr::LogGap> gaps;
    bool consistent;
  };
  // In the first case 2 bytes of text and a gap of 100 end at 102; the marker's own 28 bytes do
  // not count. After an open line the extra line feed belongs to the marker: 2 + 100 + 1 is 103. A
  // page starting at 50 inside the gap 40 to 60 has 10 bytes of it left, though the marker says
  // 20, so three more bytes end at 63. A missing marker fails even where the plain byte count, 6,
  // agrees.
  const std::vector<Case> cases = {
      {"a line, then a gap", 0, "a\n" + marker, 102, gaps({{2, 100}}), true},
      {"a line, then a gap, wrong end", 0, "a\n" + marker, 10, gaps({{2, 100}}), false},
      {"an open line and the line feed of the marker", 0, "ab\n" + marker + "z", 103, gaps({{2, 100}}), true},
      {"a page that begins inside a gap", 50, "# [not retained: 20 bytes]\nxyz", 63, gaps({{40, 20}}), true},
      {"a gap that ended before the page", 70, "xyz", 73, gaps({{40, 20}}), true},
      {"no marker where the gap begins", 0, "abcdef", 6, gaps({{2, 100}}), false},
      {"a marker line with no gap is plain text", 0, marker, static_cast<int64_t>(marker.size()), gaps({}), true},
      {"a gap that overflows", 0, "a\n" + marker, 102, gaps({{2, INT64_MAX}}), false},
      {"an empty page", 5, "", 0, gaps({}), true},
  };
  for (const Case& c : cases) {
    Status s = CheckLogPage(c.start, c.content, c.next, c.gaps);
    EXPECT_EQ(s.ok(), c.consistent) << c.name;
    if (!s.ok()) {
      EXPECT_EQ(s.error().Message(), "the log's bytes do not match their offsets") << c.name;
    }
  }
}

class LogsTest : public RunsFixture {
 protected:
  // A page answer with `content` (base64 in JSON).
  static std::string page(const std::string& content, const std::string& rest) {
    // Protobuf JSON carries bytes fields as base64. The rest is raw JSON text and must hold at
    // least one field, since a comma is put before it.
    return R"({"content":")" + base64::Encode(content) + R"(",)" + rest + "}";
  }
};

TEST_F(LogsTest, ACopyReadsToTheEndAndReportsEachGapOnce) {
  const std::string marker = "# [not retained: 100 bytes]\n";
  fake_.Answer("GetJobLog", "0",
               page("a\n" + marker, R"("nextOffset":"102","logDigest":"d1","gaps":[{"logOffset":"2","size":"100","reason":"expired"}])"));
  // The second page starts at 102 and names the same gap again, though it lies wholly before the
  // page; 5 bytes then end at 107. It carries no digest, so the one from the first page must be
  // kept.
  fake_.Answer("GetJobLog", "102",
               page("tail\n", R"("nextOffset":"107","ended":true,"gaps":[{"logOffset":"2","size":"100","reason":"expired"}])"));
  wr::GetJobLogRequest request;
  request.set_name("instances/i/workflowRuns/w");
  request.set_job("build");
  request.set_attempt(2);
  std::string copied;
  auto pages = CopyLog(ctx_, *client_, request, [&](std::string_view bytes) {
    copied.append(bytes);
    return OkStatus();
  });
  ASSERT_TRUE(pages.ok()) << pages.error().Message();
  EXPECT_EQ(copied, "a\n" + marker + "tail\n");
  EXPECT_EQ(pages->digest(), "d1");
  // The gaps are keyed by their log offset, which folds the repeated report into one entry.
  ASSERT_EQ(pages->gaps().size(), 1u);
  EXPECT_EQ(pages->gaps().at(2).reason(), "expired");
  // The first request shows no offset because protobuf JSON leaves out a zero; the fake still
  // files it under "0".
  EXPECT_EQ(sent("GetJobLog"),
            (std::vector<std::string>{R"({"name":"instances/i/workflowRuns/w","job":"build","attempt":2})",
                                      R"({"name":"instances/i/workflowRuns/w","job":"build","offset":"102","attempt":2})"}));
}

TEST_F(LogsTest, ACopyRefusesAPageWhoseBytesDoNotMatch) {
  // Three bytes from offset 0 end at 3, not at the 10 the page claims.
  fake_.Answer("GetJobLog", "0", page("abc", R"("nextOffset":"10")"));
  wr::GetJobLogRequest request;
  request.set_job("build");
  auto pages = CopyLog(ctx_, *client_, request, [](std::string_view) { return OkStatus(); });
  ASSERT_FALSE(pages.ok());
  EXPECT_EQ(pages.error().Message(), "the log's bytes do not match their offsets");
}

TEST_F(LogsTest, TheTailKeepsTheLastBytesAndStopsAfter64Calls) {
  fake_.Answer("GetJobLog", "tail", page(std::string(8192, 'x'), R"("offset":"100","nextOffset":"8292")"));
  // Every later page: 100 more bytes, never the end.
  for (int64_t off = 8292; off < 8292 + 100 * 64; off += 100) {
    fake_.Answer("GetJobLog", std::to_string(off),
                 page(std::string(99, 'y') + "\n", R"("nextOffset":")" + std::to_string(off + 100) + R"(")"));
  }
  auto tail = ReadLogTail(ctx_, *client_, "instances/i/workflowRuns/w", "build");
  ASSERT_TRUE(tail.ok()) << tail.error().Message();
  EXPECT_EQ(fake_.Requests("GetJobLog").size(), 64u);
  const std::string truncated = "\n[log truncated: not read to its end]\n";
  // The note comes on top of the 8192 bytes kept. The 63 later pages bring 6300 bytes, so 1892 of
  // the first page's bytes remain in front of them.
  ASSERT_EQ(tail->size(), 8192 + truncated.size());
  EXPECT_EQ(tail->substr(8192), truncated);
  EXPECT_EQ(tail->substr(8192 - 100, 100), std::string(99, 'y') + "\n");
  const auto requests = sent("GetJobLog");
  // Only the first call asks by tail size; the later ones go on from the nextOffset of the page
  // before, without a limit.
  EXPECT_EQ(requests[0], R"({"name":"instances/i/workflowRuns/w","job":"build","limit":"8192","tailBytes":"8192"})");
  EXPECT_EQ(requests[1], R"({"name":"instances/i/workflowRuns/w","job":"build","offset":"8292"})");
}

TEST_F(LogsTest, TheTailStopsAtTheEndOrAnEmptyLivePageAndIsEmptyWithoutALog) {
  fake_.Answer("GetJobLog", "tail", page("abc", R"("nextOffset":"3","live":true)"));
  // An empty page that does not advance means a live log has nothing more for now. The fake would
  // repeat this answer, so the count of two calls shows that the reader does not wait for more
  // output, and the text carries no truncation note.
  fake_.Answer("GetJobLog", "3", R"({"nextOffset":"3","live":true})");
  auto live = ReadLogTail(ctx_, *client_, "w1", "build");
  ASSERT_TRUE(live.ok());
  EXPECT_EQ(*live, "abc");
  EXPECT_EQ(fake_.Requests("GetJobLog").size(), 2u);

  // Both codes count as having no log, which is an empty tail and not an error. Each code gets its
  // own fake and client, so one script cannot answer for another.
  for (auto code : {grpc::StatusCode::NOT_FOUND, grpc::StatusCode::UNIMPLEMENTED}) {
    auto f = fresh();
    ASSERT_TRUE(f);
    f->fake.Fail("GetJobLog", "tail", code, "no log");
    auto none = ReadLogTail(ctx_, *f->client, "w", "build");
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, "");
  }
  auto f = fresh();
  ASSERT_TRUE(f);
  // Any other refusal must reach the caller; an empty tail here would pass off a denied read as a
  // job without a log.
  f->fake.Fail("GetJobLog", "tail", grpc::StatusCode::PERMISSION_DENIED, "no");
  auto denied = ReadLogTail(ctx_, *f->client, "w", "build");
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().Message(), "reading the log tail of build: rpc error: code = PermissionDenied desc = no");
}

}  // namespace
}  // namespace zolva::runs

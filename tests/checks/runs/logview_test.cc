// The log views over the WorkflowRuns fake: pages placed at true offsets,
// lines and their limit, cleanLine, the four views with their notes, and
// the failure quotes; offsets and counts that would overflow saturate.
#include <gtest/gtest.h>

#include <climits>
#include <re2/re2.h>

#include "base/json.h"
#include "checks/logview/quote.h"
#include "checks/logview/read.h"
#include "checks/logview/view.h"
#include "runs_fixture.h"

namespace zolva::logview {
namespace {

using runs::testing::FakeWorkflowRuns;
using runs::testing::RunsFixture;
using Part = FakeWorkflowRuns::LogPart;

const std::string kMarker = "# [not retained: 100 bytes]\n";  // 28 bytes

google::protobuf::RepeatedPtrField<wr::LogGap> oneGap(int64_t at, int64_t size) {
  google::protobuf::RepeatedPtrField<wr::LogGap> out;
  wr::LogGap* g = out.Add();
  g->set_log_offset(at);
  g->set_size(size);
  return out;
}

TEST(SplitPageTest, PlacesContentAndMarkersAtLogOffsets) {
  auto pieces = splitPage(10, "abc\n" + kMarker + "xyz", 117, oneGap(14, 100));
  ASSERT_TRUE(pieces.ok()) << pieces.error().Message();
  ASSERT_EQ(pieces->size(), 3u);
  EXPECT_EQ((*pieces)[0].offset, 10);
  EXPECT_EQ((*pieces)[0].end, 14);
  EXPECT_TRUE((*pieces)[1].marker);
  EXPECT_EQ((*pieces)[1].offset, 14);
  EXPECT_EQ((*pieces)[1].end, 114);
  EXPECT_EQ((*pieces)[1].data, kMarker);
  EXPECT_EQ((*pieces)[2].offset, 114);
  EXPECT_EQ((*pieces)[2].end, 117);

  auto wrong = splitPage(10, "abc\n" + kMarker + "xyz", 116, oneGap(14, 100));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().Message(), "the log's bytes do not match their offsets (read to 117, the server says 116)");

  // The line feed the plane puts before a marker after an open line belongs
  // to the marker.
  auto open = splitPage(0, "ab\n" + kMarker, 102, oneGap(2, 100));
  ASSERT_TRUE(open.ok());
  EXPECT_EQ((*open)[0].data, "ab");
  EXPECT_EQ((*open)[1].data, "\n" + kMarker);

  // A gap reaching past the 64-bit range saturates and fails the check.
  EXPECT_FALSE(splitPage(0, "a\n" + kMarker, 102, oneGap(2, INT64_MAX)).ok());
}

TEST(SplitterTest, AssemblesLinesAcrossPiecesWithinTheLimit) {
  auto lines = linesOf({{0, 5, "ab\ncd", false}, {5, 8, "e\nf", false}});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].offset, 3);
  EXPECT_EQ(lines[1].end, 7);
  EXPECT_TRUE(lines[1].complete);
  EXPECT_FALSE(lines[2].complete);

  // A hole hands the pending line over unfinished.
  auto holed = linesOf({{0, 5, "ab\ncd", false}, {9, 12, "e\nf", false}});
  ASSERT_EQ(holed.size(), 4u);
  EXPECT_EQ(holed[1].end, 5);
  EXPECT_FALSE(holed[1].complete);

  const std::string big(20000, 'x');
  auto longOne = linesOf({{0, 20001, big + "\n", false}});
  ASSERT_EQ(longOne.size(), 1u);
  EXPECT_EQ(longOne[0].end, 20001);
  EXPECT_EQ(longOne[0].text.size(), kLineLimit);
  EXPECT_TRUE(longOne[0].cut);
  EXPECT_TRUE(longOne[0].complete);
}

TEST(CleanLineTest, KeepsWhatATerminalWouldShow) {
  const std::string letters(1000, 'a');
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"done\r\n", "done\n"},
      {"10%\r50%\r100%\n", "100%\n"},
      {"\x1b[31mred\x1b[0m \x1b]0;title\x07ok\n", "red ok\n"},
      {letters, std::string(200, 'a') + " [... 600 bytes ...] " + std::string(200, 'a')},
      {std::string(400, 'b'), std::string(400, 'b')},
      // Byte 201 continues "é": the head stops before it.
      {std::string(199, 'c') + "é" + std::string(300, 'c'),
       std::string(199, 'c') + " [... 102 bytes ...] " + std::string(200, 'c')},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanLine(c.in), c.want) << c.in.substr(0, 40);
}

class ViewTest : public RunsFixture {
 protected:
  Job job(int32_t attempt = 1) { return {"runs/r/workflowRuns/w", "ci", "test", attempt}; }
  // Lines "line 1\n" to "line N\n".
  static std::string numbered(int n) {
    std::string out;
    for (int i = 1; i <= n; ++i) out += "line " + std::to_string(i) + "\n";
    return out;
  }
};

TEST_F(ViewTest, TailKeepsALongLastLineCutAndSaysWhatItLeftOut) {
  const std::string head = "one\ntwo\nthree\n";
  fake_.ServeLog("test", {{head + std::string(20000, 'z') + "\n"}});
  auto got = Tail(ctx_, *client_, 3, job(), {});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->Excerpts.size(), 1u);
  const int64_t at = static_cast<int64_t>(head.size());
  EXPECT_EQ(got->Excerpts[0].Offset, at);
  EXPECT_EQ(got->Excerpts[0].Text.size(), kLineLimit);
  EXPECT_EQ(got->Summary.Shown, 1);
  EXPECT_EQ(got->Summary.Total, 4);
  EXPECT_EQ(got->Summary.Notes,
            (std::vector<std::string>{
                "showing the last 1 of 4 lines, from byte " + std::to_string(at),
                "2 more of the last 3 lines did not fit in 16384 bytes",
                "the excerpt from byte " + std::to_string(at) + " was cut at byte " + std::to_string(at + 16384) +
                    " to fit; read on from there as a window"}));

  // A tail of the largest count costs only the log's own lines.
  auto all = Tail(ctx_, *client_, INT_MAX, job(), {});
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->Summary.Total, 4);
}

TEST_F(ViewTest, WindowShowsMarkersAndSaturatesItsEnd) {
  fake_.ServeLog("test", {{"ab\n"}, {"", 100, "expired"}, {"cd\n"}});
  auto got = Window(ctx_, *client_, 0, 0, job());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Excerpts[0].Text, "ab\n# [not retained: 100 bytes]\ncd\n");
  EXPECT_EQ(got->Summary.Shown, 106);
  EXPECT_EQ(got->Summary.Total, 106);
  ASSERT_EQ(got->Summary.Gaps.size(), 1u);
  EXPECT_EQ(got->Summary.Gaps[0].Offset, 3);

  // An offset near the top of the range: offset + size must not wrap.
  auto far = Window(ctx_, *client_, INT64_MAX - 10, 65536, job());
  ASSERT_TRUE(far.ok()) << far.error().Message();
  EXPECT_EQ(far->Summary.Shown, 0);
  EXPECT_EQ(far->Summary.Notes, std::vector<std::string>{"the log has no bytes at or past byte 9223372036854775797"});
  EXPECT_EQ(Window(ctx_, *client_, -1, 0, job()).error().Message(), "a window's offset and size must not be negative");
}

TEST_F(ViewTest, GrepGroupsMatchesWithTheirContextAndStopsPastTheMaximum) {
  fake_.ServeLog("test", {{numbered(30)}}, 64);
  struct Case {
    std::string pattern;
    std::vector<std::pair<int, int>> excerpts;  // first and last line numbers
  };
  const std::vector<Case> cases = {
      {"^line (10|13)$", {{8, 15}}},
      {"^line (10|20)$", {{8, 12}, {18, 22}}},
  };
  Limits limits;
  limits.Context = 2;
  for (const Case& c : cases) {
    re2::RE2 re(c.pattern);
    auto got = Grep(ctx_, *client_, re, job(), limits);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    ASSERT_EQ(got->Excerpts.size(), c.excerpts.size()) << c.pattern;
    for (size_t i = 0; i < c.excerpts.size(); ++i) {
      const std::string& text = got->Excerpts[i].Text;
      EXPECT_EQ(text.substr(0, text.find('\n')), "line " + std::to_string(c.excerpts[i].first)) << c.pattern;
      EXPECT_TRUE(text.size() >= 8 && text.rfind("line " + std::to_string(c.excerpts[i].second) + "\n") ==
                                          text.size() - ("line " + std::to_string(c.excerpts[i].second) + "\n").size())
          << c.pattern << ": " << text;
    }
    EXPECT_EQ(got->Summary.Total, 2);
  }
  re2::RE2 any("line");
  auto capped = Grep(ctx_, *client_, any, job(), {});
  ASSERT_TRUE(capped.ok());
  EXPECT_EQ(capped->Summary.Shown, 20);
  const std::string upTo20 = numbered(20);
  EXPECT_EQ(capped->Summary.NextOffset, static_cast<int64_t>(upTo20.size()));
  EXPECT_EQ(capped->Summary.Notes.back(), "showing the first 20 matches; more follow from byte " + std::to_string(upTo20.size()));

  re2::RE2 none("nothing");
  auto empty = Grep(ctx_, *client_, none, job(), {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->Summary.Total, 0);
  EXPECT_EQ(empty->Summary.Notes,
            std::vector<std::string>{"no line from byte 0 to " + std::to_string(numbered(30).size()) + " matches"});

  // A scan limit past the 64-bit range saturates instead of wrapping below
  // the offset (which would stop at once).
  Limits far;
  far.Offset = 5;
  far.ScanBytes = INT64_MAX;
  auto wide = Grep(ctx_, *client_, none, job(), far);
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ(wide->Summary.Total, 0);
}

// Grep reads 64 MiB past its offset unless told to read further: it stops
// at the first line that starts there or later, says so, and gives that
// line's offset to read on from. The log is made in the fake, page by page.
TEST_F(ViewTest, GrepStopsAtTheFirstLine64MiBPastItsOffset) {
  const std::string filler = std::string(99, 'x') + "\n";  // 64 MiB is no multiple of 100
  const int64_t fillers = 671100;                          // just past 64 MiB
  fake_.ServeLog("test", {{"panic: early\n"}, {filler, 0, "", fillers}, {"panic: late\n"}}, 1 << 20);
  const int64_t late = 13 + 100 * fillers;
  const int64_t stop = 13 + 100 * 671089;  // the first filler starting at or past byte 67108864
  ASSERT_LT(stop - 100, kScanBytes);
  ASSERT_GE(stop, kScanBytes);
  re2::RE2 panic("^panic:");

  auto first = Grep(ctx_, *client_, panic, job(), {});
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(first->Summary.Shown, 1);
  EXPECT_TRUE(first->Summary.Truncated);
  EXPECT_EQ(first->Summary.Total, std::nullopt);
  EXPECT_EQ(first->Summary.NextOffset, stop);
  EXPECT_EQ(first->Summary.Notes, std::vector<std::string>{"stopped reading at byte " + std::to_string(stop) + ", " +
                                                           std::to_string(stop) +
                                                           " bytes past byte 0; matches past it are not counted"});

  // Reading on from there, or with a larger scan limit, finds the late match.
  Limits on;
  on.Offset = *first->Summary.NextOffset;
  Limits further;
  further.ScanBytes = 80 << 20;
  for (const Limits& limits : {on, further}) {
    auto got = Grep(ctx_, *client_, panic, job(), limits);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->Summary.Total, limits.Offset > 0 ? 1 : 2);
    EXPECT_FALSE(got->Summary.Truncated);
    EXPECT_EQ(got->Summary.NextOffset, std::nullopt);
    ASSERT_FALSE(got->Excerpts.empty());
    EXPECT_EQ(got->Excerpts.back().Offset, late);
    EXPECT_EQ(got->Excerpts.back().Text, "panic: late\n");
  }
}

// Grep searches a page's bytes at once for the lines worth testing; every
// pattern must still count exactly the lines that match on their own, with
// lines split across pages, carriage returns, cut lines, a gap marker and an
// unfinished last line, whatever the page size.
TEST_F(ViewTest, GrepCountsWhatTheLinesMatchOnTheirOwn) {
  const std::string lines = "ok\nok\r\nnot ok\r\n\r\n\nok \n  ok\tdone\naok\nok\n";
  const std::string cut = std::string(16380, 'x') + "ok" + std::string(100, 'y') + "ok\n" + std::string(16382, 'z') +
                          "ok\n" + lines;
  const std::string after = "ok\r\nx ok\nOK\nlast ok\r";
  const std::vector<std::string> patterns = {
      "ok",      "^ok$",       "ok$",      "ok\\r",   "ok\\s*$", "\\bok\\b", "^$",      "x*",         "o.$",
      "[^a]ok",  "\\sok",      "(?i)OK",   "\\n",     "\\Aok",   "ok\\z",    "(?-m)^ok", "(?s)ok.",   "^\\s+ok",
      "^(ok|x)", "ok\\r?$",    "(ok)+",    "k\\b",    "\\Bk",    "z+ok$",    "xok",     "[[:space:]]$"};
  // The lines as the splitter cuts them, tested as the grep view tests one.
  auto expected = [](const std::string& text, const re2::RE2& re) {
    int64_t n = 0;
    for (size_t at = 0; at < text.size();) {
      size_t lf = text.find('\n', at);
      size_t end = lf == std::string::npos ? text.size() : lf + 1;
      std::string_view l = std::string_view(text).substr(at, std::min(end - at, kLineLimit));
      if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      n += re2::RE2::PartialMatch(re2::StringPiece(l.data(), l.size()), re) ? 1 : 0;
      at = end;
    }
    return n;
  };
  Limits all;
  all.Max = 1 << 30;
  all.MaxBytes = 1 << 30;
  // Short lines in pages of a few bytes; the long ones in larger pages.
  const std::pair<std::string, int64_t> logs[] = {
      {lines, 7}, {lines, 37}, {lines, 1 << 20}, {cut, 4096}, {cut, 1 << 20}};
  for (const auto& [before, pageBytes] : logs) {
    fake_.ServeLog("test", {{before}, {"", 100, "expired"}, {after}}, pageBytes);
    for (const std::string& p : patterns) {
      re2::RE2 re(p);
      ASSERT_TRUE(re.ok()) << p;
      auto got = Grep(ctx_, *client_, re, job(), all);
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(got->Summary.Shown, expected(before, re) + expected(after, re)) << p << " in pages of " << pageBytes;
    }
  }
}

TEST_F(ViewTest, ErrorsFallBackToTheTailWhenThePlaneNamesNone) {
  fake_.ServeLog("test", {{numbered(40)}});
  fake_.Fail("GetJobLogAnnotations", "test#1", grpc::StatusCode::UNIMPLEMENTED, "no annotations");
  auto got = Errors(ctx_, *client_, job(), {});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Summary.View, "errors");
  EXPECT_EQ(got->Summary.Fallback, "tail");
  EXPECT_EQ(got->Summary.Unit, "lines");
  EXPECT_EQ(got->Summary.Shown, 30);
  EXPECT_EQ(got->Summary.Notes.front(), "this control plane names no error lines in logs; showing the log's last lines instead");

  auto noAttempt = Errors(ctx_, *client_, job(0), {});
  ASSERT_TRUE(noAttempt.ok());
  EXPECT_EQ(noAttempt->Summary.Notes.front(),
            "the check has no attempt record, so the control plane names no error lines in its log; showing the log's "
            "last lines instead");
}

TEST_F(ViewTest, ErrorsShareAnExcerptWhenTheirContextsTouchAndSaturateAHugeContext) {
  const std::string log = numbered(40);
  fake_.ServeLog("test", {{log}}, 1000);
  auto lineAt = [&](int n) { return static_cast<int64_t>(numbered(n - 1).size()); };
  nlohmann::json anns = nlohmann::json::array();
  for (int n : {10, 12, 30})
    anns.push_back({{"offset", lineAt(n)}, {"end_offset", lineAt(n + 1)}, {"kind", "error"}, {"level", "error"}});
  anns.push_back({{"offset", lineAt(5)}, {"end_offset", lineAt(6)}, {"level", "Error"}});  // not "error": ignored
  fake_.Answer("GetJobLogAnnotations", "test#1",
               nlohmann::json({{"annotations", anns}, {"ended", true}, {"scanned_offset", log.size()}}).dump());
  Limits limits;
  limits.Context = 1;
  auto got = Errors(ctx_, *client_, job(), limits);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->Excerpts.size(), 2u);
  EXPECT_EQ(got->Excerpts[0].Annotations.size(), 2u);
  EXPECT_EQ(got->Excerpts[0].Text, "line 9\nline 10\nline 11\nline 12\nline 13\n");
  EXPECT_EQ(got->Summary.Shown, 3);
  EXPECT_EQ(got->Summary.Total, 3);

  // The largest context: the look-back and look-ahead are far past their
  // ceiling at once, so one read ends the widening.
  limits.Context = INT_MAX;
  auto huge = Errors(ctx_, *client_, job(), limits);
  ASSERT_TRUE(huge.ok()) << huge.error().Message();
  EXPECT_EQ(huge->Excerpts.size(), 1u);
  EXPECT_EQ(huge->Excerpts[0].Text, log);
}

class QuoteTest : public ViewTest {
 protected:
  static wr::FailureItem item(std::vector<std::pair<int64_t, int64_t>> segments, int64_t earlier = 0) {
    wr::FailureItem out;
    for (auto [from, to] : segments) {
      wr::LogRange* r = out.add_segments();
      r->set_offset(from);
      r->set_end(to);
    }
    out.set_earlier_bytes(earlier);
    return out;
  }
};

TEST_F(QuoteTest, ReadsNearbySegmentsTogetherAndOnlyAsFarBackAsTheBudgetNeeds) {
  const std::string filler(70000, '.');
  std::string log = "first\n" + filler + "\n" + "second\n";
  fake_.ServeLog("test", {{log}}, 1 << 20);
  const int64_t second = static_cast<int64_t>(log.size()) - 7;
  // 65,537 bytes apart: two reads, the later first; the later fills a small
  // budget so the earlier is never read.
  auto q = Quote(ctx_, *client_, item({{0, 6}, {second, second + 7}}), 4, job());
  ASSERT_TRUE(q.ok()) << q.error().Message();
  EXPECT_EQ(q->Text, "ond\n");
  ASSERT_EQ(sent("GetJobLog").size(), 1u);
  EXPECT_NE(sent("GetJobLog")[0].find(std::to_string(second)), std::string::npos);
  // Cut inside its only line, the quote shows no whole line: More covers all.
  EXPECT_EQ(q->More, (std::pair<int64_t, int64_t>(0, second + 7)));
}

TEST_F(QuoteTest, OffersTheOutputBeforeItAndSaturatesItsCounts) {
  fake_.ServeLog("test", {{std::string(50000, 'x')}}, 1 << 20);
  struct Case {
    int64_t from;
    std::pair<int64_t, int64_t> more;
  };
  for (const Case& c : {Case{10000, {0, 10000}}, Case{40000, {23616, 16384}}}) {
    auto q = Quote(ctx_, *client_, item({{c.from, c.from + 10}}, 20000), 100, job());
    ASSERT_TRUE(q.ok()) << q.error().Message();
    EXPECT_EQ(q->More, c.more) << c.from;
    EXPECT_EQ(q->OmittedBytes, 20000) << c.from;
  }
  // earlier_bytes at the top of the range plus the segments' bytes: the
  // count saturates instead of wrapping negative.
  auto big = Quote(ctx_, *client_, item({{0, 10}}, INT64_MAX), 0, job());
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->OmittedBytes, INT64_MAX);
}

TEST_F(QuoteTest, DecodesTheGoTestEventItQuotes) {
  const std::string event = R"({"Action":"fail","Package":"acme/app","Test":"TestX"})" "\n";
  const std::string out = R"({"Action":"output","Output":"--- FAIL: TestX\n"})" "\n";
  fake_.ServeLog("test", {{out + event}});
  wr::FailureItem it = item({{0, static_cast<int64_t>(out.size())}});
  it.mutable_go_test_event()->set_offset(static_cast<int64_t>(out.size()));
  it.mutable_go_test_event()->set_end(static_cast<int64_t>(out.size() + event.size()));
  auto q = Quote(ctx_, *client_, it, 1000, job());
  ASSERT_TRUE(q.ok()) << q.error().Message();
  ASSERT_TRUE(q->Test);
  EXPECT_EQ(q->Test->Package, "acme/app");
  EXPECT_EQ(q->Test->Test, "TestX");
  EXPECT_EQ(q->Text, "--- FAIL: TestX\n");

  it.mutable_go_test_event()->set_offset(0);
  it.mutable_go_test_event()->set_end(5);
  auto bad = Quote(ctx_, *client_, it, 1000, job());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "log bytes 0-5 are not the go test event the record names");
}

}  // namespace
}  // namespace zolva::logview

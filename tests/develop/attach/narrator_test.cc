/*
 * Checks the path of a notice: a Narrator writes to its base writer or, once routed, to a
 * RowWriter that logs lines on an active display and otherwise falls back to the base. BannerBlock
 * is tested apart, through a callback that collects its lines.
 */
#include "develop/attach/narrator.h"

#include <gtest/gtest.h>

#include <thread>

#include "capture.h"
#include "develop/display/display.h"

namespace zolva::develop::attach {
namespace {

using testing::Capture;

// Discards the display's drawing; the test reads the log and the captures instead.
class Sink final : public display::Writer {
 public:
  Status Write(std::string_view) override { return OkStatus(); }
};

TEST(Narrator, RawLinesEndInCRLFInOneWrite) {
  Capture base;
  Narrator n(&base);
  n.setRaw(true);
  ASSERT_TRUE(n.Write("a\nb\n").ok());
  // One break comes before the text, and each "\n" becomes "\r\n".
  EXPECT_EQ(base.get(), "\r\na\r\nb\r\n");
  EXPECT_EQ(base.writes(), 1);
}

TEST(Narrator, CleansNoticesWithoutARow) {
  Capture base;
  Narrator n(&base);
  auto gate = n.As(KindGate);
  ASSERT_TRUE(gate->Write("allow https://evil\x1b]0;owned\x07/x?\n").ok());
  EXPECT_EQ(base.get(), "allow https://evil/x?\n");
  // Routed to a row writer without an active display, it is cleaned too.
  Capture copy;
  RowWriter row(nullptr, KindInfo, &base, &copy);
  n.route(&row);
  base.clear();
  ASSERT_TRUE(n.As(KindForwarding)->Write("upstream said \x1b[2Jhi\n").ok());
  EXPECT_EQ(base.get(), "upstream said hi\n");
}

TEST(Narrator, ActiveRowTakesTrimmedLines) {
  Sink sink;
  display::Options o;
  o.Out = &sink;
  o.Rows = 24;
  o.Cols = 80;
  o.Row = true;
  auto d = display::Display::New(std::move(o));
  d->Start();
  d->Tick();
  std::this_thread::sleep_for(std::chrono::milliseconds(550));
  d->Tick();
  if (!d->Active()) GTEST_SKIP() << "the display did not start its row";
  Capture base, copy;
  RowWriter row(d.get(), KindInfo, &base, &copy);
  Narrator n(&base);
  n.route(&row);
  // The blank line makes no entry, so "first" and "second" end up adjacent in the log, while the
  // copy keeps the untrimmed text.
  ASSERT_TRUE(n.Write("first\n\n  second  \n").ok());
  EXPECT_EQ(base.get(), "");
  auto entries = d->Log().Entries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[entries.size() - 2].Text, "first");
  EXPECT_EQ(entries.back().Text, "second");
  EXPECT_EQ(copy.get(), "first\n\n  second  \n");
  ASSERT_TRUE(n.As(KindGate)->Write("a gate question\n").ok());
  // The row was built with KindInfo, so the warning mark comes from the kind given to As.
  EXPECT_TRUE(d->Log().Entries().back().Warn);
  d->Stop();
}

TEST(BannerBlock, CloseWaitsAtMost300ms) {
  std::vector<std::string> lines;
  BannerBlock b([&](const std::string& l) { lines.push_back(l); }, "  ", false);
  auto first = b.expect();
  auto second = b.expect();
  first();
  // A repeated call must not count for `second`; if it did, close would return at once and miss
  // the 250 ms lower bound.
  first();
  auto start = std::chrono::steady_clock::now();
  b.close();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(2));
  // Once closed, herald refuses its line, but say still delivers, without the indent.
  EXPECT_FALSE(b.herald("late"));
  b.say("bare");
  EXPECT_EQ(lines, (std::vector<std::string>{"bare"}));
  auto nothing = b.expect();
  nothing();
  second();
}

TEST(BannerBlock, OpenBlockIndents) {
  std::vector<std::string> lines;
  BannerBlock b([&](const std::string& l) { lines.push_back(l); }, "  │ ", false);
  EXPECT_TRUE(b.herald("claude: ok"));
  b.say("gcp: ok");
  EXPECT_EQ(lines, (std::vector<std::string>{"  │ claude: ok", "  │ gcp: ok"}));
}

}  // namespace
}  // namespace zolva::develop::attach

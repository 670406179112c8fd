// The attach's texts: wrapping, hold answers and spans, the detach line, the
// header, the return command and the reset text.
#include <gtest/gtest.h>
#include <google/protobuf/util/time_util.h>

#include <cstdlib>

#include "capture.h"
#include "develop/attach/attach.h"
#include "develop/attach/guard.h"
#include "develop/attach/wrap.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {
namespace {

using namespace std::chrono;
namespace pbu = google::protobuf::util;
using testing::Capture;

// Width 0 turns wrapping off, and a line that already fits keeps its double blanks and its
// trailing one.
TEST(Wrap, Lines) {
  EXPECT_EQ(WrapText("a b c", 0), "a b c");
  EXPECT_EQ(WrapText("short  line ", 20), "short  line ");
  // A wrapped line goes on under its own lead plus two blanks. "  aaaa" takes 6 columns and "
  // bbbb" would make 11, over 10, so bbbb moves down behind four blanks.
  EXPECT_EQ(wrapLine("  aaaa bbbb cccc", 10), (std::vector<std::string>{"  aaaa", "    bbbb", "    cccc"}));
  // A lead with a bar is repeated as it stands, without the two extra blanks. Widths count
  // columns, not bytes: "  │ aaaa" is 8 columns but 10 bytes, and still fits in 9.
  EXPECT_EQ(wrapLine("  │ aaaa bbbb", 9), (std::vector<std::string>{"  │ aaaa", "  │ bbbb"}));
  EXPECT_EQ(wrapLine("x · y z · w", 8), (std::vector<std::string>{"x · y z", "  · w"}));
  // Once a line has to wrap, runs of blanks between words shrink to one, but trailing blanks stay,
  // even where they pass the width: "  cc  " is 6 columns in 5.
  EXPECT_EQ(wrapLine("aa   bb   cc  ", 5), (std::vector<std::string>{"aa bb", "  cc  "}));
  // A word longer than the width is never cut here; wrapCells below does cut one.
  EXPECT_EQ(wrapLine(std::string(30, 'x') + " y", 10), (std::vector<std::string>{std::string(30, 'x'), "  y"}));
  // A lead wider than half the width is dropped.
  EXPECT_EQ(wrapLine("        aaa bbb", 12), (std::vector<std::string>{"aaa bbb"}));
  EXPECT_EQ(WrapText("aaaa bbbb\ncc", 6), "aaaa\n  bbbb\ncc");
}

TEST(Wrap, Cells) {
  // The first line takes 10 cells and later ones 8 after the indent, so 30 cells become 10 + 8 + 8
  // + 4, four lines.
  auto lines = wrapCells(std::string(30, 'x'), 10, "  ");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], std::string(10, 'x'));
  EXPECT_EQ(lines[1], "  " + std::string(8, 'x'));
  // The character is two cells wide and can't fit in one, so the result is empty. A width of zero
  // gives the same.
  EXPECT_EQ(wrapCells("界", 1, ""), (std::vector<std::string>{}));
  EXPECT_EQ(wrapCells("one two three", 8, "  "), (std::vector<std::string>{"one two", "  three"}));
  EXPECT_TRUE(wrapCells("x", 0, "").empty());
}

TEST(Wrap, WriterKeepsMidlineAndStops) {
  Capture out;
  WrapWriter w(&out, [] { return 6; });
  ASSERT_TRUE(w.Write("aaaa bbbb").ok());
  // This text continues a line that is already begun, so it goes out as it is, although the line
  // then runs past 6 columns.
  ASSERT_TRUE(w.Write(" cccc dddd\n").ok());
  EXPECT_EQ(out.get(), "aaaa\n  bbbb cccc dddd\n");
  out.clear();
  // Text that ends in a carriage return is about to be overwritten in place; a line break inside
  // it would leave a piece behind on the screen.
  ASSERT_TRUE(w.Write("progress 10%\r").ok());
  EXPECT_EQ(out.get(), "progress 10%\r");
  out.clear();
  // The newline ends the progress line first, so the next write starts a fresh line and stays
  // unwrapped because of stop, not because it is mid-line.
  ASSERT_TRUE(w.Write("\n").ok());
  w.stop();
  ASSERT_TRUE(w.Write("aaaa bbbb\n").ok());
  EXPECT_EQ(out.get(), "\naaaa bbbb\n");
}

// Spans round up to whole minutes, so 59s reads 1m and 1h0m30s reads 1h1m. A zero part is left
// out, hours don't turn into days, and no span gives an empty label.
TEST(Hold, SpanLabels) {
  EXPECT_EQ(spanLabel(Duration{}), "");
  EXPECT_EQ(spanLabel(seconds(59)), "1m");
  EXPECT_EQ(spanLabel(hours(1) + seconds(30)), "1h1m");
  EXPECT_EQ(spanLabel(hours(4)), "4h");
  EXPECT_EQ(spanLabel(minutes(90)), "1h30m");
  EXPECT_EQ(spanLabel(minutes(10)), "10m");
  EXPECT_EQ(spanLabel(hours(24)), "24h");
}

// Builds a local time on a fixed day, since the hold answers and the detach line speak in local
// clock times. tm_mon counts from 0, so 2 is March, and tm_isdst of -1 leaves daylight saving for
// mktime to work out.
Time at(int hour, int minute) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return system_clock::from_time_t(std::mktime(&t));
}

TEST(Hold, Answers) {
  Time six = at(18, 0);
  auto a = parseHoldAnswer("until 17:30", six);
  ASSERT_TRUE(a.ok());
  // At 18:00, 17:30 has already passed, so it means the next day: 24h less 30m.
  EXPECT_EQ(a->hold, hours(23) + minutes(30));
  EXPECT_EQ(*typedHoldAnswer("17:30", six), "until 17:30");
  auto nine = parseHoldAnswer("until 9:05", at(8, 0));
  ASSERT_TRUE(nine.ok());
  EXPECT_EQ(nine->hold, hours(1) + minutes(5));
  // Minutes need two digits: 9:05 is taken above, 9:5 is not.
  EXPECT_FALSE(typedHoldAnswer("9:5", six).has_value());
  auto capped = parseHoldAnswer("30h", six);
  ASSERT_TRUE(capped.ok());
  EXPECT_EQ(capped->hold, hours(24));
  EXPECT_TRUE(capped->clamped);
  // All of these parse without an error and mean no hold, a negative span and an empty answer
  // included. Text that can't be read, such as "soon", is an error instead.
  for (const char* none : {"0", "n", "No", "-1h", ""}) {
    auto r = parseHoldAnswer(none, six);
    ASSERT_TRUE(r.ok()) << none;
    EXPECT_EQ(r->hold, Duration{}) << none;
  }
  // Empty input differs between the two functions: the parser reads it as no hold, while the typed
  // form yields no answer at all.
  EXPECT_FALSE(typedHoldAnswer("", six).has_value());
  EXPECT_FALSE(parseHoldAnswer("soon", six).ok());
  EXPECT_EQ(parseHoldAnswer("1.5h", six)->hold, minutes(90));
}

// The id has eleven characters, so the tests can see it cut to eight, and no short id or parking
// time is set until a test adds one.
sv1::Session session() {
  sv1::Session s;
  s.set_name("instances/g1/sessions/abcdefghijk");
  s.set_display_name("app");
  s.set_phase(sv1::IDLE);
  return s;
}

google::protobuf::Timestamp ts(Time t) {
  return pbu::TimeUtil::NanosecondsToTimestamp(duration_cast<nanoseconds>(t.time_since_epoch()).count());
}

// Each case starts as a copy of the first and changes a field or two, so a difference in the text
// comes from those fields.
TEST(DetachLine, States) {
  Time now = at(12, 0);
  Detach parks;
  parks.Session = session();
  EXPECT_EQ(DetachLine(parks, now), "Detached from app; it parks.\nReturn with: zolva develop abcdefgh");

  Detach soon = parks;
  *soon.Session->mutable_park_after() = ts(now + minutes(9));
  EXPECT_EQ(DetachLine(soon, now), "Detached from app; it parks in 9m.\nReturn with: zolva develop abcdefgh");

  Detach keep = parks;
  keep.KeepRunning = true;
  EXPECT_EQ(DetachLine(keep, now),
            "Detached from app; it keeps running until you attach.\nReturn with: zolva develop abcdefgh");

  Detach held = parks;
  held.Until = now + hours(2);
  // The notice about the cap depends on this flag and not on the length of the hold, which is two
  // hours here.
  held.Clamped = true;
  EXPECT_EQ(DetachLine(held, now),
            "keep running is capped at 24h; keeping it running that long\nDetached from app; it keeps running "
            "until 14:00.\nReturn with: zolva develop abcdefgh");

  Detach other = parks;
  other.Displaced = true;
  EXPECT_EQ(DetachLine(other, now), "Detached from app: another client attached.\nReturn with: zolva develop abcdefgh");

  Detach named = parks;
  // A short id replaces the cut session id in the return command. The display name comes from
  // outside, so its escape sequence is removed before it reaches the terminal.
  named.Session->set_short_id("k7");
  named.Session->set_display_name("evil\x1b]0;x\x07 name");
  EXPECT_EQ(DetachLine(named, now), "Detached from evil name; it parks.\nReturn with: zolva develop k7");
}

TEST(Texts, ReturnCommandAndErrors) {
  EXPECT_EQ(ReturnCommand("instances/g/sessions/abcdefghijk"), "zolva develop abcdefgh");
  EXPECT_EQ(ReturnCommand("abcd"), "zolva develop abcd");
  // A joined error must still give up each of its parts by type, so a caller can find both the
  // detach and the exit code.
  Error joined = Join({Error(std::make_shared<Detach>()), NewExitError(3)});
  ASSERT_NE(joined.As<ExitError>(), nullptr);
  EXPECT_EQ(joined.As<ExitError>()->Code, 3);
  EXPECT_NE(joined.As<Detach>(), nullptr);
  EXPECT_EQ(NewExitError(3).Message(), "session shell exited with code 3");
  // This WrapText takes an error and a message; it is not the line wrapper tested above.
  EXPECT_TRUE(Is(WrapText(ErrUserDetached(), "x: user detached"), ErrUserDetached()));
}

TEST(Texts, Header) {
  Look off;
  sv1::Session s = session();
  std::string plain = attachHeader(s, at(12, 0), 0, false, off);
  // rfind with position 0 tests a prefix. The rest of the header is left unchecked here, apart
  // from its closing newline.
  EXPECT_EQ(plain.rfind("Attached to app [", 0), 0u) << plain;
  EXPECT_EQ(plain.back(), '\n');
  std::string hints = attachHeader(s, at(12, 0), '~', false, off);
  EXPECT_NE(hints.find(" · Ctrl+] detach  ~? help\n"), std::string::npos) << hints;
  Look on{true, false};
  EXPECT_EQ(attachHeader(s, at(12, 0), 0, false, on).rfind("✓ Attached to app", 0), 0u);
}

TEST(Texts, ResetTextIs149Bytes) {
  EXPECT_EQ(resetText().size(), 149u);
  // Both ends are checked besides the length, so moving the first sequence or the line end fails
  // even when the size stays 149.
  EXPECT_EQ(resetText().substr(0, 8), "\x1b[?2026l");
  EXPECT_EQ(resetText().substr(resetText().size() - 2), "\r\n");
}

// The result is not a plain multiple of the second argument: 100ms gives four times as much, 1s
// gives twice, and zero still leaves 200ms.
TEST(Texts, FenceTimeout) {
  EXPECT_EQ(fenceTimeout(Duration{}, milliseconds(100)), milliseconds(400));
  EXPECT_EQ(fenceTimeout(Duration{}, seconds(1)), seconds(2));
  EXPECT_EQ(fenceTimeout(Duration{}, Duration{}), milliseconds(200));
}

}  // namespace
}  // namespace zolva::develop::attach

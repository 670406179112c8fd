/*
 * Drives the escape sequence parser with handwritten, oversized and random input and compares the
 * callbacks it makes. A recording sink turns each callback into one string, so a whole run is
 * compared as an ordered list. Feeding byte by byte is the reference that the bulk path has to
 * match. A few checks run a full emulator instead, to see that extreme parameters leave the cursor
 * and the text where they belong.
 */
#include "develop/vt/parser.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "emu_fixture.h"
#include "fuzz_entry.h"

namespace zolva::vt {
namespace {

struct Recorder : ParserSink {
  std::vector<std::string> ev;
  void Print(char32_t ch) override { ev.push_back("print " + std::to_string(ch)); }
  void Execute(uint8_t b) override { ev.push_back("exec " + std::to_string(b)); }
  void Csi(int cmd, const Params& p) override {
    std::string s = "csi " + std::to_string(cmd);
    for (int i = 0; i < p.size(); i++) {
      // A dash marks a missing parameter and a trailing colon says that the next value is a
      // sub-parameter of this one, so ESC [ 4:3 m is recorded as "csi 109 4: 3".
      s += " " + (p.IsMissing(i) ? std::string("-") : std::to_string(p.Param(i, 0))) + (p.HasMore(i) ? ":" : "");
    }
    ev.push_back(s);
  }
  void Esc(int cmd) override { ev.push_back("esc " + std::to_string(cmd)); }
  // The parameters are not recorded, so DCS rows check only the command and the data.
  void Dcs(int cmd, const Params&, std::string_view d) override {
    ev.push_back("dcs " + std::to_string(cmd) + " " + std::string(d));
  }
  void Osc(int cmd, std::string_view d) override { ev.push_back("osc " + std::to_string(cmd) + " " + std::string(d)); }
  void Apc(std::string_view d) override { ev.push_back("apc " + std::string(d)); }
  void Sos(std::string_view d) override { ev.push_back("sos " + std::string(d)); }
  void Pm(std::string_view d) override { ev.push_back("pm " + std::string(d)); }
};

std::vector<std::string> parse(std::string_view s) {
  Recorder r;
  Parser p(&r);
  // The cast keeps bytes above 0x7F in the range 128 to 255 on platforms where char is signed.
  for (char c : s) p.Advance(uint8_t(c));
  return r.ev;
}

TEST(ParserTest, SequencesAndParameters) {
  struct Case {
    const char* in;
    std::vector<std::string> want;
  };
  // A plain final byte is its own command number, 109 for 'm'; Command packs a prefix or
  // intermediate byte in with it. A newline inside a sequence is executed at once and the
  // parameter goes on, so 1, newline, 2 gives 12, while 0x18 abandons the sequence. A cut-off
  // UTF-8 character becomes one 65533 and the byte that broke it is still handled. Some literals
  // are split so that a hex escape does not swallow the digits after it.
  const Case cases[] = {
      {"\x1b[m", {"csi 109"}},
      {"\x1b[;m", {"csi 109 - -"}},
      {"\x1b[4:3m", {"csi 109 4: 3"}},
      {"\x1b[?25h", {"csi " + std::to_string(Command('?', 0, 'h')) + " 25"}},
      {"\x1b[2 q", {"csi " + std::to_string(Command(0, ' ', 'q')) + " 2"}},
      {"\x1b(0", {"esc " + std::to_string(Command(0, '(', '0'))}},
      {"\x1b]2;title\a", {"osc 2 2;title"}},
      {"\x1b]8;;u\x1b\\", {"osc 8 8;;u"}},
      {"\x1bPq#0\x1b\\", {"dcs " + std::to_string(Command(0, 0, 'q')) + " #0"}},
      {"\x1b_G1\x1b\\", {"apc G1"}},
      {"\x1b[1\n2m", {"exec 10", "csi 109 12"}},
      {"\x1b[1\x18x", {"exec 24", "print 120"}},
      {"\xE6\xBC\xA2", {"print " + std::to_string(0x6F22)}},
      {"\xE6\x41", {"print 65533", "print 65"}},
      {"\xc2\x9b" "5A", {"csi 65 5"}},
      // Raw bytes 0x80-0x9F are not UTF-8 and never C1 controls.
      {"\x9b" "5A", {"print 65533", "print 53", "print 65"}},
      {"\xf0\x9f\x98\r\x9d" "0;t\a", {"print 65533", "exec 13", "print 65533", "print 48", "print 59", "print 116", "exec 7"}},
      {"\xc2\x9d" "0;t\a", {"osc 0 0;t"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.in), c.want) << c.in;
}

TEST(ParserTest, HugeParametersAndStringsStayBounded) {
  std::string many = "\x1b[";
  for (int i = 0; i < 1000; i++) many += "1;";
  many += "m";
  auto ev = parse(many);
  ASSERT_EQ(ev.size(), 1u);
  // The recorded string has one space before the command and one before each parameter, hence the
  // + 1.
  EXPECT_LE(std::count(ev[0].begin(), ev[0].end(), ' '), Parser::kMaxParams + 1);
  auto big = parse("\x1b[" + std::string(100000, '9') + "A");
  // The value is held one below kMissing, so a huge number can never be read as an absent one.
  EXPECT_EQ(big, std::vector<std::string>{"csi 65 " + std::to_string(kMissing - 1)});
  // An OSC number past every command is held at a ceiling above them all.
  EXPECT_EQ(parse("\x1b]99999999999999999999;t\a"), std::vector<std::string>{"osc 1000000 99999999999999999999;t"});
  // A number with a stray letter gives command -1, yet the data still arrives whole.
  EXPECT_EQ(parse("\x1b]2x;t\a"), std::vector<std::string>{"osc -1 2x;t"});

  Emu e(10, 3);
  // The title is 3 MiB long and is kept to at most 1 MiB; printing "ok" afterwards shows that the
  // string really ended.
  e << "\x1b]2;" + std::string(3 << 20, 't') + "\a" + "ok";
  EXPECT_LE(e.e.Title().size(), size_t(1) << 20);
  EXPECT_EQ(e.row(0), "ok");
  e << "\x1b[" + std::string(100000, '9') + "A\x1b[99999999999C\x1b[99999999999@";
  // Up stops at row 0, right stops at the last column, 9, and inserting characters does not move
  // the cursor.
  EXPECT_EQ(e.cur(), (Point{9, 0}));
}

// More parameters than there is room for: the rest, sub-parameters
// included, are dropped and the sequence still ends at its final byte.
TEST(ParserTest, ParametersBeyondTheRoomAreDropped) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
  };
  auto csi = [](char final, const std::string& params) {
    return "csi " + std::to_string(Command(0, 0, final)) + params;
  };
  struct Case {
    std::string in;
    std::vector<std::string> want;
  };
  // There is room for 32 parameters. In the third row 38 takes the last place, so 5 and 1 are
  // dropped and 38 is recorded without a colon. The 'z' after the fourth sequence must be printed,
  // which shows that the overflow did not swallow the text behind it.
  const Case cases[] = {
      {"\x1b[" + repeat(";", 32) + ":H", {csi('H', repeat(" -", 32))}},
      {"\x1b[" + repeat(";", 31) + "7:8:9;1H", {csi('H', repeat(" -", 31) + " 7")}},
      {"\x1b[" + repeat("1;", 31) + "38:5:1m", {csi('m', repeat(" 1", 31) + " 38")}},
      {"\x1b[" + repeat("1:", 40) + "mz", {csi('m', repeat(" 1:", 31) + " 1"), "print 122"}},
      {"\x1bP" + repeat(";", 32) + ":1q" "data\x1b\\", {"dcs " + std::to_string(Command(0, 0, 'q')) + " data"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.in), c.want) << c.in;
    Recorder r;
    Parser p(&r);
    p.Feed(c.in);  // the bulk path reads parameters too
    EXPECT_EQ(r.ev, c.want) << c.in;
    EXPECT_TRUE(p.Ground());
  }

  Emu e(10, 3);
  e << "abc\x1b[2;3H" "\x1b[" + repeat(";", 32) + ":H";
  // All 32 parameters are missing, so H falls back to its defaults and homes the cursor.
  EXPECT_EQ(e.cur(), (Point{0, 0}));
  e << "\x1b[" + repeat("1;", 31) + "38:5:1m" "d";
  // The cursor was still at home, so 'd' replaces 'a'.
  EXPECT_EQ(e.row(0), "dbc");
  EXPECT_EQ(e.e.CellAt(0, 0)->Style.Attrs & kBold, kBold);
  EXPECT_FALSE(e.e.CellAt(0, 0)->Style.Fg);  // 38 lost its sub-parameters
}

// Feed takes shortcuts (ASCII runs, whole CSI sequences); it must give the
// same callbacks as feeding byte by byte, wherever the input is cut.
TEST(ParserTest, FeedMatchesByteWiseAdvance) {
  // The fixed seed makes a failing input come back on every run.
  std::mt19937 rng(7);
  // Whole sequences are mixed with fragments, so that joined pieces form valid, broken and
  // interrupted sequences.
  const char* pieces[] = {"\x1b[", "\x1b", "1", ";", ":", "?", ">", " ", "$", "m", "H", "\x1b]0;t\a",
                          "ab", "\n", "\x18", "\xE6\xBC\xA2", "\x1b[?2026h", "\x1b[1;31m", "\x7f", "\x9b"};
  for (int iter = 0; iter < 500; iter++) {
    std::string in;
    for (int k = 0; k < 40; k++) in += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    Recorder a, b;
    Parser pa(&a), pb(&b);
    for (char c : in) pa.Advance(uint8_t(c));
    // The cut may fall at 0 or at the very end, so either half can be empty.
    size_t cut = rng() % (in.size() + 1);
    pb.Feed(std::string_view(in).substr(0, cut));
    pb.Feed(std::string_view(in).substr(cut));
    // Bulk ASCII arrives as several prints either way.
    ASSERT_EQ(a.ev, b.ev) << in;
    // Equal events are not enough: input that ends inside a sequence must also leave both parsers
    // in the same unfinished state.
    ASSERT_EQ(pa.Ground(), pb.Ground());
    ASSERT_EQ(pa.Partial(), pb.Partial());
  }
}

TEST(ParserTest, StripAnsiRemovesSequences) {
  // The link's address sits inside the OSC 8 sequence and goes away; its visible text, x, stays.
  EXPECT_EQ(StripAnsi("\x1b[1mbold\x1b[m \x1b]8;;http://x\ax\x1b]8;;\a"), "bold x");
}

// Random output biased towards escape sequences: a bounded stand-in for
// the libFuzzer target when clang is not used.
TEST(ParserFuzz, SeededRandomInputs) {
  std::mt19937 rng(20240101);
  const char* pieces[] = {"\x1b[", "\x1b]", "\x1bP", "\x1b_", "\x1b", "\a", ";", ":", "?", ">", "<", "=", "$",
                          " ",    "!",    "1",    "9",    "999999", "m", "H", "r", "h", "l", "J", "K", "@",
                          "L",    "M",    "P",    "b",    "s", "u", "q", "p", "\r\n", "\t", "\b", "\x0e",
                          "\x0f", "\x8e", "漢",   "e\xCC\x81", "🎉", "\xF0\x9F", "\xFF", "\xFE", "\xFD",
                          "1049", "2004", "8;;", "52;c;", "a", "Z"};
  for (int iter = 0; iter < 1500; iter++) {
    // One random byte comes first, so the input is never empty even when n is 0.
    std::string in(1, char(rng() & 0xFF));
    int n = int(rng() % 200);
    for (int k = 0; k < n; k++) {
      // About a quarter of the steps add a raw byte, which breaks up sequences and UTF-8
      // characters in places the pieces would not.
      if (rng() % 4 == 0) {
        in.push_back(char(rng() & 0xFF));
      } else {
        in += pieces[rng() % (sizeof pieces / sizeof *pieces)];
      }
    }
    FuzzEmulatorOnce(reinterpret_cast<const uint8_t*>(in.data()), in.size());
  }
}

}  // namespace
}  // namespace zolva::vt

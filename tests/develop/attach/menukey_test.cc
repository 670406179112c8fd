#include "develop/attach/menukey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zolva::develop::attach {
namespace {

using K = KeyKind;

TEST(KeyReader, Table) {
  struct Ev {
    K k;
    char r;
    size_t end;
  };
  struct Case {
    const char* name;
    std::vector<std::string> reads;  // fed in order; the last read's events are checked
    std::vector<Ev> keys;
    bool pasted = false;
    std::string text = "";  // the pasted text kept for a page that takes text
  };
  const std::vector<Case> cases = {
      {"char, Enter and Down with their ends", {"q\r\x1b[B"}, {{K::Char, 'q', 1}, {K::Enter, 0, 2}, {K::Down, 0, 5}}},
      {"ESC ending a read is Esc at once", {"\x1b"}, {{K::Esc, 0, 1}}},
      {"ESC x is Esc, then x", {"\x1bx"}, {{K::Esc, 0, 1}, {K::Char, 'x', 2}}},
      {"SS3 arrows", {"\x1bOA\x1bOB\x1bOP"}, {{K::Up, 0, 3}, {K::Down, 0, 6}, {K::Other, 0, 9}}},
      {"Ctrl+Up is another key", {"\x1b[1;5A"}, {{K::Other, 0, 6}}},
      {"a kitty release is nothing", {"\x1b[97;5:3u"}, {}},
      {"terminal replies are nothing", {"\x1b[?1;2c\x1b[12;40R"}, {}},
      {"page keys", {"\x1b[5~\x1b[6~"}, {{K::PageUp, 0, 4}, {K::PageDown, 0, 8}}},
      {"Backspace, Ctrl+C, Ctrl+D, LF", {"\x7f\x08\x03\x04\n"},
       {{K::Backspace, 0, 1}, {K::Backspace, 0, 2}, {K::Interrupt, 0, 3}, {K::Interrupt, 0, 4}, {K::Enter, 0, 5}}},
      {"CSI cut by the read is carried and completed", {"\x1b[", "B"}, {{K::Down, 0, 3}}},
      {"OSC title ended by BEL is nothing", {"\x1b]0;title\x07q"}, {{K::Char, 'q', 11}}},
      {"OSC cut in the middle is skipped to its end", {"\x1b]0;ti", "tle\x1b\\q"}, {{K::Char, 'q', 6}}},
      {"X10 mouse report is nothing", {"\x1b[M abc"}, {{K::Char, 'c', 7}}},
      {"X10 mouse report cut after one byte is carried", {"\x1b[M ", "ab"}, {}},
      {"raw C1 CSI", {"\x9b" "B"}, {{K::Down, 0, 3}}},
      {"UTF-8 encoded C1 CSI", {"\xc2\x9b" "B"}, {{K::Down, 0, 3}}},
      {"UTF-8 ST disappears", {"\xc2\x9cq"}, {{K::Char, 'q', 1}}},
      {"a cut UTF-8 character is carried, then two other keys", {"\xc3", "\xa9"}, {{K::Other, 0, 1}, {K::Other, 0, 2}}},
      {"paste markers report pasted text, no events", {"\x1b[200~abc\x1b[201~"}, {}, true, "abc"},
      {"a read inside a paste reports it", {"\x1b[200~ab", "cd"}, {}, true, "cd"},
      {"pasted text is printable ASCII only", {"\x1b[200~a\r\n\tb\x1b[31mc\xc3\xa9\x1d" "d\x1b[201~"}, {}, true, "abcd"},
      {"menu key forms", {"\x1b[93;5u\x1d"}, {{K::Menu, 0, 7}, {K::Menu, 0, 8}}},
      {"another C0 byte is another key", {"\x01"}, {{K::Other, 0, 1}}},
  };
  for (const Case& c : cases) {
    KeyReader kr;
    KeyReader::Read got;
    for (const std::string& r : c.reads) got = kr.read(r);
    std::vector<KeyEvent> want;
    for (const Ev& e : c.keys) want.push_back({e.k, e.r, e.end});
    EXPECT_EQ(got.keys, want) << c.name;
    EXPECT_EQ(got.pasted, c.pasted) << c.name;
    EXPECT_EQ(got.text, c.text) << c.name;
  }
}

// The keys a page reads, in each encoding the terminal may send them in
// while the session's keyboard modes are on: every form is the key it is
// in the legacy encoding, a release is nothing.
TEST(KeyReader, KeysInEveryKeyboardMode) {
  struct Case {
    const char* mode;
    const char* key;
    std::string bytes;
    KeyKind k;
    char r = 0;
  };
  const std::vector<Case> cases = {
      {"legacy", "Esc", "\x1b", K::Esc},
      {"legacy", "Enter", "\r", K::Enter},
      {"legacy", "d", "d", K::Char, 'd'},
      {"kitty 1", "Esc", "\x1b[27u", K::Esc},
      {"kitty 1", "Ctrl+C", "\x1b[99;5u", K::Interrupt},
      {"kitty 1", "Ctrl+D", "\x1b[100;5u", K::Interrupt},
      {"kitty 1", "Ctrl+[", "\x1b[91;5u", K::Esc},
      {"kitty 1", "Alt+d", "\x1b[100;3u", K::Other},
      {"kitty 1", "Shift+Enter", "\x1b[13;2u", K::Enter},
      {"kitty 8", "Enter", "\x1b[13u", K::Enter},
      {"kitty 8", "Backspace", "\x1b[127u", K::Backspace},
      {"kitty 8", "Tab", "\x1b[9u", K::Other},
      {"kitty 8", "d", "\x1b[100u", K::Char, 'd'},
      {"kitty 8", "Shift+d", "\x1b[100;2u", K::Char, 'D'},
      {"kitty 8", "Shift+/", "\x1b[47;2u", K::Other},
      {"kitty 8", "Caps Lock d", "\x1b[100;65u", K::Char, 'D'},
      {"kitty 8", "Num Lock d", "\x1b[100;129u", K::Char, 'd'},
      {"kitty 8", "keypad Enter", "\x1b[57414u", K::Enter},
      {"kitty 8", "keypad Down", "\x1b[57420u", K::Down},
      {"kitty 8", "Left Ctrl alone", "\x1b[57442;5u", K::Other},
      {"kitty 12", "Shift+/ with its shifted key", "\x1b[47:63;2u", K::Char, '?'},
      {"kitty 31", "Esc", "\x1b[27;1:1u", K::Esc},
      {"kitty 31", "d with its text", "\x1b[100;;100u", K::Char, 'd'},
      {"kitty 31", "Shift+d with its text", "\x1b[100:68;2;68u", K::Char, 'D'},
      {"kitty 31", "a repeated d", "\x1b[100;1:2u", K::Char, 'd'},
      {"kitty 31", "a repeated Down", "\x1b[1;1:2B", K::Down},
      {"kitty 31", "a repeated Page Down", "\x1b[6;1:2~", K::PageDown},
      {"kitty 31", "the menu key", "\x1b[93;5:1u", K::Menu},
      {"kitty 31", "a repeated menu key", "\x1b[93;5:2u", K::Other},
      {"modifyOtherKeys 2", "the menu key", "\x1b[27;5;93~", K::Menu},
      {"modifyOtherKeys 2", "Ctrl+C", "\x1b[27;5;99~", K::Interrupt},
      {"modifyOtherKeys 2", "Shift+d", "\x1b[27;2;68~", K::Char, 'D'},
      {"modifyOtherKeys 2", "Ctrl+Enter", "\x1b[27;5;13~", K::Enter},
      {"modifyOtherKeys 2", "Alt+d", "\x1b[27;3;100~", K::Other},
      {"any", "a code past Unicode", "\x1b[9999999999u", K::Other},
  };
  for (const Case& c : cases) {
    KeyReader kr;
    KeyReader::Read got = kr.read(c.bytes);
    std::vector<KeyEvent> want = {{c.k, c.r, c.bytes.size()}};
    EXPECT_EQ(got.keys, want) << c.mode << ": " << c.key;
  }
  // Releases, in every form a key has, give nothing.
  for (const char* release : {"\x1b[27;1:3u", "\x1b[100;1:3u", "\x1b[13;1:3u", "\x1b[1;1:3B", "\x1b[93;5:3u"}) {
    KeyReader kr;
    EXPECT_TRUE(kr.read(release).keys.empty()) << release;
  }
}

TEST(KeyReader, CarriesAtMost64BytesOfAnUnfinishedSequence) {
  KeyReader kr;
  std::string seq64 = "\x1b[" + std::string(62, '1');
  kr.read(seq64);
  EXPECT_EQ(kr.partial(), seq64);
  KeyReader::Read r = kr.read("A");
  ASSERT_EQ(r.keys.size(), 1u);  // ESC[111…A: a key press of no use to a page
  EXPECT_EQ(r.keys[0].k, K::Other);
  EXPECT_TRUE(kr.partial().empty());

  KeyReader kr2;
  kr2.read("\x1b[" + std::string(63, '1'));
  EXPECT_TRUE(kr2.partial().empty());
  r = kr2.read("q");
  ASSERT_EQ(r.keys.size(), 1u);
  EXPECT_EQ(r.keys[0].k, K::Char);
}

TEST(KeyReader, ScannedHoldsCarriedBytesFirstAndTheTailLast) {
  KeyReader kr;
  kr.read("\x1b[");
  KeyReader::Read r = kr.read("Bx\xe2\x82");
  EXPECT_EQ(kr.scanned(), "\x1b[Bx\xe2\x82");
  ASSERT_EQ(r.keys.size(), 2u);
  EXPECT_EQ(r.keys[1].end, 4u);
  EXPECT_EQ(kr.partial(), "\xe2\x82");
}

TEST(KeyPressCSI, Table) {
  struct {
    const char* params;
    char final;
    bool press;
  } cases[] = {
      {"1;5", 'A', true}, {"97;5:3", 'u', false}, {"97;5:1", 'u', true}, {"?1;2", 'c', false},
      {"12;40", 'R', false}, {">1", 'u', false}, {"3", '~', true}, {"", 'Z', true},
  };
  for (const auto& c : cases) EXPECT_EQ(keyPressCSI(c.params, c.final), c.press) << c.params << c.final;
}

// How typed input's ESC sequences count: a key press or not, and where
// they end, cut by the read or not.
TEST(EscSequence, Table) {
  struct {
    const char* name;
    std::string s;
    size_t len;
    bool key, cut;
  } cases[] = {
      {"an arrow", "\x1b[Ax", 3, true, false},
      {"the kitty menu key", "\x1b[93;5u", 7, true, false},
      {"its release", "\x1b[93;5:3u", 9, false, false},
      {"SGR mouse motion", "\x1b[<35;10;5M", 11, false, false},
      {"X10 mouse report", "\x1b[M #!x", 6, false, false},
      {"X10 mouse report cut", "\x1b[M #", 5, false, true},
      {"focus in", "\x1b[I", 3, false, false},
      {"device attributes reply", "\x1b[?62;22c", 9, false, false},
      {"cursor position reply", "\x1b[24;1R", 7, false, false},
      {"OSC reply ended by ST", "\x1b]11;rgb:0/0/0\x1b\\x", 16, false, false},
      {"DCS reply ended by BEL", "\x1bP>|xterm\x07", 10, false, false},
      {"a reply cut", "\x1b[?62;2", 7, false, true},
      {"SS3", "\x1bOPx", 3, true, false},
      {"SS3 cut", "\x1bO", 2, true, true},
      {"Alt and a key", "\x1bxy", 2, true, false},
      {"Esc before a sequence", "\x1b\x1b[A", 1, true, false},
      {"a lone ESC", "\x1b", 1, true, true},
  };
  for (const auto& c : cases) {
    EscSequence q = escSequenceAt(c.s, 0);
    EXPECT_EQ(q.len, c.len) << c.name;
    EXPECT_EQ(q.key, c.key) << c.name;
    EXPECT_EQ(q.cut, c.cut) << c.name;
  }
}

}  // namespace
}  // namespace zolva::develop::attach

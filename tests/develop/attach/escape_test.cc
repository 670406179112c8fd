/*
 * Feeds an EscapeScanner bytes as a terminal would deliver them, read by read, and checks which go
 * on to the session, which are held and when the menu is asked for. The central question is
 * whether bytes were typed or pasted: the same "~." or Ctrl+] is a command in a short read and
 * plain text in a long one. State carries over between reads, such as the line start, an
 * unfinished sequence or an open paste, so the order and the cutting of the reads are part of each
 * case. The last tests check the helpers that recognise menu key sequences and parse the escape
 * option.
 */
#include "develop/attach/escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "develop/attach/pump.h"

namespace zolva::develop::attach {
namespace {

using testing::Capture;

// One read; `paste` when the pump counts it a paste's (its rest after a
// long read, StdinRead::paste).
struct Read {
  // A literal in a braced list needs this overload: through std::string it would take two
  // user-defined conversions, and the language applies only one implicitly.
  Read(const char* b, bool paste = false) : b(b), paste(paste) {}  // NOLINT: the table's shorthand
  Read(std::string b, bool paste = false) : b(std::move(b)), paste(paste) {}  // NOLINT
  std::string b;
  bool paste;
};

// The expected output is everything passed on over all reads joined together, so a byte that is
// held in one read and released in the next counts once.
struct Case {
  const char* name;
  std::vector<Read> reads;  // fed in order; stops after the read that asks for the menu
  std::string out;          // what passes on
  bool menu;
  std::string typed = "";   // what the menu gets as its first key
};

// Stands for a long read. The reads after it are marked as paste by their own flag in the table:
// with the flag, Ctrl+] and a key pass as text, and without it they open the menu.
const std::string kLine(300, 'x');

TEST(EscapeScanner, Table) {
  // Ctrl+] is the byte 0x1d, or in kitty's form ESC [ 93 ; 5 u, where 93 is the code of ']' and 5
  // is 1 plus 4 for Ctrl; ":2" marks a repeat and ":3" a release. Literals such as "\x1d" "a" are
  // split because a hex escape takes in every hex digit that follows, so "\x1da" would be read as
  // one escape.
  const std::vector<Case> cases = {
      {"dot at line start asks for the menu", {"~."}, "", true},
      {"mid-line passes unchanged", {"x~."}, "x~.", false},
      {"after Enter, in a read of its own, it works", {"ls\r", "~."}, "ls\r", true},
      {"typed one key per read it works", {"ls\r", "~", "."}, "ls\r", true},
      {"after Enter in the same read it passes", {"ls\r~."}, "ls\r~.", false},
      {"double sends one", {"~~"}, "~", false},
      {"other byte passes both", {"~x"}, "~x", false},
      {"tilde then Ctrl+] sends the tilde and asks", {"~\x1d"}, "~", true},
      {"a read that carries more text is no escape", {"~.abc"}, "~.abc", false},
      {"a pasted escape line is no escape", {"cat > f\r", "x\r~.\ry\r", "~.\rz\r"}, "cat > f\rx\r~.\ry\r~.\rz\r", false},
      {"a dot with more text after a lone tilde is a paste", {"~", ".abc"}, "~.abc", false},
      {"a dot and one key after a lone tilde: the key is the menu's", {"~", ".d"}, "", true, "d"},
      {"Ctrl+] alone in its read asks for the menu", {"ls\r", "\x1d"}, "ls\r", true},
      {"Ctrl+] inside a longer read (a paste) passes", {"a\x1d" "bc\r"}, "a\x1d" "bc\r", false},
      {"Ctrl+] first in a longer read passes", {"\x1d" "a\x1d" "b"}, "\x1d" "a\x1d" "b", false},
      {"a CSI menu key in a longer read passes", {"\x1b[93;5uab"}, "\x1b[93;5uab", false},
      {"a CSI menu key after text passes", {"\x1d" "a\x1b[93;5ub"}, "\x1d" "a\x1b[93;5ub", false},
      {"Ctrl+], a key and a cut sequence: both the menu's", {"\x1d" "a\x1b[93;5", "x"}, "", true, "a\x1b[93;5"},
      {"a pasted double press passes whole", {"\x1d\x1dz"}, "\x1d\x1dz", false},
      {"two Ctrl+] send one", {"\x1d\x1d"}, "\x1d", false},
      {"kitty press, release, press send one", {"\x1b[93;5u\x1b[93;5:3u\x1b[93;5u"}, "\x1d", false},
      {"kitty press and its release ask for the menu", {"\x1b[93;5u\x1b[93;5:3u"}, "", true, "\x1b[93;5:3u"},
      {"Ctrl+] and one more key in a read: the key is the menu's", {"\x1d" "d"}, "", true, "d"},
      {"Ctrl+] and an arrow in a read: the arrow is the menu's", {"\x1d\x1b[B"}, "", true, "\x1b[B"},
      {"Ctrl+] and one UTF-8 character: the menu's", {"\x1d\xc3\xa9"}, "", true, "\xc3\xa9"},
      {"Ctrl+] and Esc: the menu's", {"\x1d\x1b"}, "", true, "\x1b"},
      {"Ctrl+] and two keys is a paste", {"\x1d" "dd"}, "\x1d" "dd", false},
      {"a CSI menu key and one more key: the key is the menu's", {"\x1b[93;5ud"}, "", true, "d"},
      {"the key's release and one key: the menu's", {"\x1b[93;5u\x1b[93;5:3ud"}, "", true, "\x1b[93;5:3ud"},
      // The rest of a paste after a long read, wherever its boundary falls.
      {"Ctrl+] and a key after a long read pass", {kLine, {"\x1d" "x", true}}, kLine + "\x1d" "x", false},
      {"a lone Ctrl+] after a long read passes", {kLine, {"\x1d", true}}, kLine + "\x1d", false},
      {"a tilde-dot line after a long read passes", {kLine + "\r", {"~.", true}}, kLine + "\r~.", false},
      {"a tilde after a long read, then a dot, pass", {kLine + "\r", {"~", true}, {".", true}}, kLine + "\r~.", false},
      {"a CSI menu key cut by a paste's reads passes",
       {kLine + "\x1b[93;", {"5u", true}},
       kLine + "\x1b[93;5u",
       false},
      {"a held CSI menu key that began mid-read counts", {"ab\x1b[93;", "5u"}, "ab", true},
      {"a held CSI menu key that began in a paste's read passes", {{kLine + "\x1b[93;", true}, "5u"}, kLine + "\x1b[93;5u", false},
      // Whatever came before the menu key in its read passes on first.
      {"a mouse report before Ctrl+]", {"\x1b[<35;10;5M\x1d"}, "\x1b[<35;10;5M", true},
      {"a focus report before Ctrl+]", {"\x1b[I\x1d"}, "\x1b[I", true},
      {"an arrow before Ctrl+]", {"\x1b[A\x1d"}, "\x1b[A", true},
      {"a key before Ctrl+]", {"a\x1d"}, "a", true},
      {"several keys before Ctrl+]", {"ls -l\x1d"}, "ls -l", true},
      {"replies before Ctrl+] d", {"\x1b[?62;22c\x1b[?62;22c\x1b[?62;22c\x1d" "d"}, "\x1b[?62;22c\x1b[?62;22c\x1b[?62;22c", true, "d"},
      {"a kitty menu key after a key", {"a\x1b[93;5u"}, "a", true},
      {"a key before a double press", {"a\x1d\x1d"}, "a\x1d", false},
      {"a key before Ctrl+] and two keys: a paste", {"ab\x1d" "cd"}, "ab\x1d" "cd", false},
      // What follows the menu key is the menu's: reports and replies are no keys.
      {"reports around the key after Ctrl+]", {"\x1d\x1b[<35;10;5M" "d\x1b[<35;11;5M"}, "", true, "\x1b[<35;10;5M" "d\x1b[<35;11;5M"},
      {"a reply cut after Ctrl+]", {"\x1d\x1b[?62;2"}, "", true, "\x1b[?62;2"},
      {"a paste starting after Ctrl+]", {"\x1d\x1b[200~abc\x1b[201~"}, "", true, "\x1b[200~abc\x1b[201~"},
      // A bracketed paste's start says where a paste begins, however long
      // the read that holds it: what comes before it is typed.
      {"Ctrl+] before a bracketed paste in a paste's read",
       {{"\x1d\x1b[200~" + kLine + "\x1b[201~", true}}, "", true, "\x1b[200~" + kLine + "\x1b[201~"},
      {"a kitty menu key before a bracketed paste in a paste's read",
       {{"\x1b[93;5u\x1b[200~" + kLine, true}}, "", true, "\x1b[200~" + kLine},
      {"~. before a bracketed paste in a paste's read", {{"~.\x1b[200~" + kLine, true}}, "", true, "\x1b[200~" + kLine},
      {"keys, Ctrl+] and a bracketed paste: the keys pass", {{"ls\x1d\x1b[200~" + kLine, true}}, "ls", true, "\x1b[200~" + kLine},
      {"Ctrl+] after a bracketed paste's end in its read", {{"\x1b[200~" + kLine + "\x1b[201~\x1d", true}},
       "\x1b[200~" + kLine + "\x1b[201~", true},
      {"Ctrl+] and text before a bracketed paste pass", {{"\x1d" "ab\x1b[200~" + kLine, true}},
       "\x1d" "ab\x1b[200~" + kLine, false},
      {"Ctrl+] inside a bracketed paste passes", {{"\x1b[200~" + kLine + "\x1d\x1b[201~", true}},
       "\x1b[200~" + kLine + "\x1d\x1b[201~", false},
      {"after a pause the reads are keys again", {kLine + "\r", "\x1d" "d"}, kLine + "\r", true, "d"},
      {"tilde in its read, then Ctrl+] with text: both pass", {"~", "\x1dxy"}, "~\x1dxy", false},
      {"held prefix completes into the key", {"\x1b[93;5", "u"}, "", true},
      {"held prefix that is not the key passes", {"\x1b[93;5", "x"}, "\x1b[93;5x", false},
      {"modifyOtherKeys form", {"\x1b[27;5;93~"}, "", true},
      {"Ctrl+Shift is not the key", {"\x1b[93;6u"}, "\x1b[93;6u", false},
      {"a repeat is not the key", {"\x1b[93;5:2u"}, "\x1b[93;5:2u", false},
      {"kitty with alternates and Num Lock", {"\x1b[93:93;133u"}, "", true},
      {"inside a paste nothing is recognised",
       {"\x1b[200~\x1d~.\x1b[93;5u\x1b[201~"},
       "\x1b[200~\x1d~.\x1b[93;5u\x1b[201~",
       false},
      {"after a paste the line start is clear", {"\x1b[200~a\x1b[201~~."}, "\x1b[200~a\x1b[201~~.", false},
      {"a lone ESC at the end of a read is sent", {"\x1b"}, "\x1b", false},
      {"ESC then [ in the next read continues unheld", {"\x1b", "[A"}, "\x1b[A", false},
      {"ESC and Ctrl+] in one read pass both", {"\x1b\x1d"}, "\x1b\x1d", false},
      {"ESC ending a read, then Ctrl+]: the menu key", {"\x1b", "\x1d"}, "\x1b", true},
      {"Ctrl+Up clears the line start", {"\x1b[1;5A~."}, "\x1b[1;5A~.", false},
      {"terminal replies keep the line start", {"\x1b[?1;2c\x1b[12;40R", "~."}, "\x1b[?1;2c\x1b[12;40R", true},
      {"a reply before ~. in its read", {"ls\r", "\x1b[?62;22c~."}, "ls\r\x1b[?62;22c", true},
      {"a focus report before ~. in its read", {"\x1b[I~."}, "\x1b[I", true},
      {"a reply between ~ and .", {"ls\r", "~", "\x1b[?62;22c", "."}, "ls\r\x1b[?62;22c", true},
      {"escape then ESC sends the escape and the key", {"~", "\x1b[A"}, "~\x1b[A", false},
  };
  for (const Case& c : cases) {
    // Each row gets a new scanner, which counts as being at the start of a line; that is why the
    // first row's "~." works with nothing before it.
    EscapeScanner s('~', nullptr, false);
    std::string out;
    bool menu = false;
    for (const Read& r : c.reads) {
      auto fed = s.feed(r.b, r.paste);
      // The output is added before the menu is looked at, because a read can hold both: "a"
      // followed by Ctrl+] passes the "a" and then asks for the menu.
      out += fed.out;
      if (fed.menu) {
        menu = true;
        break;
      }
    }
    EXPECT_EQ(out, c.out) << c.name;
    EXPECT_EQ(menu, c.menu) << c.name;
    // What followed the menu key in its read is not lost: it is handed over here as the menu's
    // first input, and is empty when there was none.
    EXPECT_EQ(s.takeTyped(), c.typed) << c.name;
  }
}

// An unbracketed paste read in 4096-byte pieces, Ctrl+] and "~." inside
// it and at the start of pieces: every byte goes on and no menu opens.
TEST(EscapeScanner, AnUnbracketedPasteArrivesWhole) {
  std::string paste;
  // Builds just over 1 MiB. Lines whose number divides by 7 are followed by Ctrl+] and those that
  // divide by 11 by "~.", so both fall at changing places within the pieces, some right after a
  // carriage return.
  for (int i = 0; paste.size() < (1u << 20); ++i) {
    paste += "line " + std::to_string(i) + "\r";
    if (i % 7 == 0) paste += "\x1d";
    if (i % 11 == 0) paste += "~.";
  }
  EscapeScanner s('~', nullptr, true);
  std::string out;
  for (size_t at = 0; at < paste.size(); at += 4096) {
    // No paste flag is given here, so the scanner has to tell from the reads themselves that this
    // is no typing. The last piece is shorter, as substr stops at the end.
    auto fed = s.feed(std::string_view(paste).substr(at, 4096));
    ASSERT_FALSE(fed.menu) << "at " << at;
    out += fed.out;
  }
  EXPECT_EQ(out, paste);
}

// A paste of 4,095·k + 1, 2 or 3 bytes read in 4,095-byte pieces (as tmux
// hands it over) ends in a short read; ending in Ctrl+] and a key, or in a
// "~." line, it arrives whole and opens no menu, its reads being a paste's
// as the pump counts them.
TEST(EscapeScanner, APasteEndingAtAReadBoundaryArrivesWhole) {
  for (const std::string tail : {"\x1d" "x", "\r~."}) {
    for (size_t k : {1, 2}) {
      // With k = 1, extra = 1 and the tail Ctrl+] x, the first read ends in Ctrl+] and the second
      // is just "x". With extra = 2 the second read is exactly Ctrl+] and a key, the same bytes as
      // a typed menu command.
      for (size_t extra : {1, 2, 3}) {
        SCOPED_TRACE(::testing::Message() << k << " " << extra << " " << tail.size());
        size_t size = 4095 * k + extra;
        std::string paste(size - tail.size(), 'a');
        paste += tail;
        EscapeScanner s('~', nullptr, true);
        std::string out;
        for (size_t at = 0; at < size; at += 4095) {
          std::string_view piece = std::string_view(paste).substr(at, 4095);
          // A long piece is recognised by pasteSegment, and everything after the first piece
          // counts as paste too. Without the second condition the final one to three bytes would
          // look like keys.
          auto fed = s.feed(piece, pasteSegment(piece) || at > 0);
          ASSERT_FALSE(fed.menu) << "at " << at;
          out += fed.out;
        }
        EXPECT_EQ(out, paste);
      }
    }
  }
}

// A page took the keys' presses; their kitty releases, which the terminal
// reports once the session's flags are back, are dropped until a key
// typed to the session passes, whose release is its own.
TEST(EscapeScanner, ReleasesOfAPagesKeysNeverReachTheSession) {
  EscapeScanner s('~', nullptr, true);
  EXPECT_EQ(s.feed("\x1b[27;1:3u").out, "\x1b[27;1:3u") << "no page was up";
  // From here on releases are dropped, whereas the same bytes passed on the line before the menu.
  s.afterMenu();
  EXPECT_EQ(s.feed("\x1b[27;1:3u").out, "");
  // A release cut across two reads is held until it is complete. The next read's "3u" finishes it
  // and it is dropped, while the focus report and the cursor reply behind it go on.
  EXPECT_EQ(s.feed("\x1b[100;1:").out, "");
  EXPECT_EQ(s.feed("3u\x1b[I\x1b[12;40R").out, "\x1b[I\x1b[12;40R") << "reports and replies pass";
  EXPECT_EQ(s.feed("\x1b[93;5:3u").out, "");
  // The press of x, code 120, is typed to the session and ends the dropping, so its own release
  // passes, and so does the later release of Esc.
  EXPECT_EQ(s.feed("\x1b[120u\x1b[120;1:3u").out, "\x1b[120u\x1b[120;1:3u");
  EXPECT_EQ(s.feed("\x1b[27;1:3u").out, "\x1b[27;1:3u");
  s.afterMenu();
  // A key that arrives as a plain byte ends the dropping just as a kitty press does.
  EXPECT_EQ(s.feed("x\x1b[120;1:3u").out, "x\x1b[120;1:3u");
}

TEST(EscapeScanner, PromptMarkStartsALine) {
  // The flag is shared and atomic, so another task can report a prompt while the scanner reads.
  auto prompt = std::make_shared<std::atomic<bool>>(false);
  EscapeScanner s('~', nullptr, false, prompt);
  EXPECT_EQ(s.feed("abc").out, "abc");
  prompt->store(true);
  // After "abc" the scanner is in the middle of a line and "~." would pass as text; the mark alone
  // makes it count as a line start.
  EXPECT_TRUE(s.feed("~.").menu);
}

TEST(EscapeScanner, HelpPrintsThreeLinesAndSendsNothing) {
  Capture help;
  EscapeScanner s('~', &help, false);
  auto fed = s.feed("~?");
  EXPECT_EQ(fed.out, "");
  EXPECT_FALSE(fed.menu);
  // The lines end in "\r\n" because a raw terminal does not return to the first column on a
  // newline alone.
  EXPECT_EQ(help.get(),
            "\r\nEscape sequences:\r\n  ~. or Ctrl+]  detach\r\n  ~~  send ~\r\n  ~?  this help\r\n");
  // Help leaves the line start set.
  EXPECT_TRUE(s.feed("~.").menu);
}

TEST(EscapeScanner, EndOfInputGivesBackWhatIsHeld) {
  EscapeScanner partial('~', nullptr, false);
  // Two kinds of input can be held: a sequence that may still become the menu key, and an escape
  // character waiting for its second byte. Both would be lost at the end of input if drainAtEOF
  // did not return them.
  EXPECT_EQ(partial.feed("\x1b[93;").out, "");
  EXPECT_EQ(partial.drainAtEOF(), "\x1b[93;");
  EscapeScanner pending('~', nullptr, false);
  EXPECT_EQ(pending.feed("~").out, "");
  EXPECT_EQ(pending.drainAtEOF(), "~");
}

TEST(EscapeScanner, PartialSecondPressAsksForTheMenuAndHolds) {
  EscapeScanner s('~', nullptr, false);
  // The first press is complete, and the cut sequence could become a second one, which would mean
  // sending a single Ctrl+]. The menu is asked for without waiting, and nothing goes to the
  // session.
  auto fed = s.feed("\x1d\x1b[93;5");
  EXPECT_TRUE(fed.menu);
  EXPECT_TRUE(s.viaMenuKey());
  EXPECT_EQ(fed.out, "");
}

TEST(MenuKey, Fields) {
  // The field is 1 plus the modifier bits: 5 is Ctrl (4), 69 adds Caps Lock (64), 133 adds Num
  // Lock (128) and 197 has both. The locks are ignored, but 6 adds Shift and is refused.
  for (const char* m : {"5", "69", "133", "197"}) EXPECT_TRUE(ctrlOnly(m)) << m;
  for (const char* m : {"", "1", "6", "4", "x5", "0"}) EXPECT_FALSE(ctrlOnly(m)) << m;
  // The argument is the text after ESC [, and the answer is whether it can still grow into the
  // menu key. An empty text can, "94" can't, and "93;5:3" is already a release, which the other
  // function accepts. The forty nines show that digits do not keep a sequence held without end.
  EXPECT_TRUE(menuKeyCSIPrefix(""));
  EXPECT_TRUE(menuKeyCSIPrefix("9"));
  EXPECT_TRUE(menuKeyCSIPrefix("93;5:"));
  EXPECT_TRUE(menuKeyCSIPrefix("27;5;9"));
  EXPECT_FALSE(menuKeyCSIPrefix("94"));
  EXPECT_FALSE(menuKeyCSIPrefix("93;5:3"));
  EXPECT_TRUE(menuKeyReleasePrefix("93;5:3"));
  EXPECT_FALSE(menuKeyCSIPrefix(std::string(40, '9')));
}

TEST(ParseEscape, Values) {
  // An empty option gives the default, while "none" gives 0, which stands for no escape character.
  EXPECT_EQ(*ParseEscape(""), '~');
  EXPECT_EQ(*ParseEscape("none"), 0);
  EXPECT_EQ(*ParseEscape("!"), '!');
  auto bad = ParseEscape("ab");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "--escape must be a single character or \"none\", got \"ab\"");
  // This is one character but two bytes in UTF-8, and the escape is a single byte.
  EXPECT_FALSE(ParseEscape("é").ok());
}

}  // namespace
}  // namespace zolva::develop::attach

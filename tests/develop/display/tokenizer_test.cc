/*
 * Feeds byte streams to the tokenizer and checks the tokens it hands to its callback: their kind,
 * their raw bytes and their parsed parts. Most tests go through tokens(), which keeps one
 * Tokenizer over a list of writes and copies each token out, so a sequence cut between two writes
 * is handled as on a live stream. Where different write sizes are compared, pieces() makes the
 * writes and merged() joins neighbouring text first, because the place where text is cut is not
 * part of the contract. Tests that need feed, pause or drop at a chosen moment drive a Tokenizer
 * directly.
 */
#include "develop/display/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zolva::display {
namespace {

// An owning copy of a token: the text members become strings, so checks made after feed returns do
// not depend on how long a Token's own text stays valid.
struct Seen {
  Kind kind;
  std::string raw, param, data, inter;
  char final = 0, pre = 0;
  bool nested = false, c1 = false;
  // Stays default-constructed for a token that has no clip.
  ClipSeq clip;
};

// One Tokenizer takes all the writes, so state carries from one to the next. Nothing flushes it at
// the end: bytes it still holds, such as an unfinished sequence, produce no entry in the result.
std::vector<Seen> tokens(std::vector<std::string> writes, const Runs* runs = nullptr) {
  Tokenizer tok;
  std::vector<Seen> out;
  auto cb = [&](Token& t) {
    Seen s{t.kind, std::string(t.raw), std::string(t.param), std::string(t.data), std::string(t.inter),
           t.final, t.pre, t.nested, t.c1, t.clip ? *t.clip : ClipSeq{}};
    out.push_back(s);
  };
  for (auto& w : writes) tok.feed(w, cb, runs);
  return out;
}

// Adjacent text tokens as one: where text is cut differs between paths.
std::vector<Seen> merged(const std::vector<Seen>& ts) {
  // Text "a" followed by text "b" becomes one entry "ab"; the other fields stay those of the
  // first. Tokens of other kinds are kept apart even when two equal ones follow each other.
  std::vector<Seen> out;
  for (auto& t : ts) {
    if (!out.empty() && t.kind == kindText && out.back().kind == kindText) out.back().raw += t.raw;
    else out.push_back(t);
  }
  return out;
}

std::vector<std::string> pieces(const std::string& s, size_t n) {
  // A size of 0 means one whole write; it also has to return here, since the loop below would not
  // advance with a step of 0. "abcde" with n = 3 gives "abc" and "de".
  if (n == 0) return {s};
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size(); i += n) out.push_back(s.substr(i, n));
  return out;
}

TEST(Tokenizer, SequencesSplitAcrossWrites) {
  // The cut falls inside the parameter: "3" waits for the next write and is joined with "1" to
  // give param "31".
  auto ts = tokens({"ab\x1b[3", "1mcd"});
  ASSERT_EQ(ts.size(), 3u);
  EXPECT_EQ(ts[0].kind, kindText);
  EXPECT_EQ(ts[0].raw, "ab");
  EXPECT_EQ(ts[1].kind, kindCSI);
  EXPECT_EQ(ts[1].param, "31");
  EXPECT_EQ(ts[1].final, 'm');
  EXPECT_EQ(ts[2].raw, "cd");

  // The lead byte is held until the other two arrive, so the three-byte character leaves as one
  // text token instead of two.
  ts = tokens({"\xe2", "\x82\xac"});
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0].raw, "\xe2\x82\xac");
  // "A" cannot continue the character that 0xE2 began, so the lead byte is released and both bytes
  // leave together as text.
  ts = tokens({"\xe2" "A"});
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0].raw, "\xe2" "A");
}

// Whole writes take the quick paths (text runs, ESC [, CSI finals); single
// bytes take the unit-by-unit one. Both must cut the same tokens.
TEST(Tokenizer, WholeWritesCutLikeSingleBytes) {
  // The streams mix text, controls and sequences with broken input: invalid UTF-8, a CSI
  // interrupted by ESC or by 0x18, nested passthrough, and a parameter string of 300 digits. Some
  // literals are split because a hex escape would otherwise swallow the hex digit after it.
  const std::vector<std::string> streams = {
      "ab\x1b[1;31mcd\x1b[m\r\n",
      "\xe2\x82\xac\xf0\x9f\x98\x80" "e\xcc\x81\x1b[2J",
      "\xe2" "A\xed\xa0\x80\xf4\x90\x80\x80\xc0\xff\xc2",  // bad and cut characters
      "x\xc2\x9b" "5mz\xc2\x85y\x9b" "7m",                          // C1 controls inside text
      "\x1b[?1049h\x1b[>4;2m\x1b[ q\x1b[1$p\x1b[\x1b[3m\x1b[\x18q",
      "\x1b]0;t\x07\x1bPtmux;\x1b\x1b[1m\x1b\\\x1b[" + std::string(300, '1') + "m!",
  };
  for (const auto& s : streams) {
    std::vector<std::string> bytes;
    for (char c : s) bytes.push_back(std::string(1, c));
    // Merging comes first on both sides: byte-by-byte feeding may give "a" and "b" where the whole
    // write gives "ab", and that difference is allowed.
    auto whole = merged(tokens({s})), single = merged(tokens(bytes));
    ASSERT_EQ(whole.size(), single.size()) << s;
    for (size_t i = 0; i < whole.size(); i++) {
      EXPECT_EQ(whole[i].kind, single[i].kind) << s << " #" << i;
      EXPECT_EQ(whole[i].raw, single[i].raw) << s << " #" << i;
      EXPECT_EQ(whole[i].final, single[i].final) << s << " #" << i;
      EXPECT_EQ(whole[i].nested, single[i].nested) << s << " #" << i;
    }
  }
}

// With Runs the receiver gets what it passes unchanged in runs. Each run,
// cut again without Runs, holds only such tokens, whole; around the runs the
// stream is cut exactly as without them, in any write sizes.
TEST(Tokenizer, RunsHoldOnlyWhatPasses) {
  // The table marks the control bytes that may travel inside a run. 0x0E and 0x0F are left out, so
  // they must arrive as tokens of their own and end any run around them.
  Runs r;
  for (int c = 0; c < 0x20; c++) r.controls[c] = c != 0x0E && c != 0x0F;
  r.controls[0x1B] = true;  // never honoured: ESC starts sequences
  // Decides by parameter and final byte which CSIs may stay in a run. With this rule ESC [5H
  // passes, as its parameter is one byte long, while ESC [10H does not, and ESC [2J fails on its
  // final byte.
  r.csi = [](const void*, std::string_view param, char final) {
    return final == 'm' || final == 'K' || (final == 'H' && param.size() <= 1);
  };
  // States the run rule again for single tokens, as the yardstick for what a run may hold. C1
  // forms, private markers and intermediates disqualify a sequence even when the csi callback
  // would accept its final byte, and ESC is refused although the table sets it.
  auto passes = [&](const Seen& t) {
    switch (t.kind) {
      case kindText: return true;
      case kindControl: return !t.c1 && t.raw.size() == 1 && t.raw[0] != 0x1B && r.controls[(unsigned char)t.raw[0]];
      case kindCSI: return !t.c1 && !t.pre && t.inter.empty() && r.csi(nullptr, t.param, t.final);
      default: return false;
    }
  };
  // Each stream puts sequences that pass next to ones that do not: long parameters, controls
  // inside a CSI, cancelled and unfinished sequences, C1 forms, broken characters and strings.
  // Runs must therefore stop and start again in many places.
  const std::vector<std::string> streams = {
      "ab\x1b[1;31mcd\x1b[m\r\n\x1b[5Hx\x1b[10Hy\x1b[K\x1b[2J\tz\a",
      "\x1b[" + std::string(254, '1') + "m<\x1b[" + std::string(255, '1') + "m>\x1b[" + std::string(300, '2') + "Kz",
      "\x1b[1\x08m\x1b[3 m\x1b[?1m\x1b[>1m\x1b[1?m\x1b[1;2\x18m\x1b[",
      "q\x0e\x0fq\x1b\x1b[mq\x9b" "1m\xc2\x9b" "2m\xc2\x85q\x7f",
      "\xe2\x82\xac\xe2" "A\xf0\x9f\x98\x80\xc0\xff" "e\xcc\x81\x1b[m\xe4\xb8",
      "\x1bPtmux;\x1b\x1b[1m\x1b\\x\x1b]0;t\x07y\x1b(0q\x1b(B\x1b" "7\x1b[m\x18\x1a\x1b[4m",
  };
  for (const auto& s : streams) {
    // 0 is the whole stream in one write; 1, 3 and 17 place the write boundaries at different
    // points inside sequences and characters.
    for (size_t n : {0, 1, 3, 17}) {
      auto writes = pieces(s, n);
      std::vector<Seen> expanded;
      int runs = 0;
      for (auto& t : tokens(writes, &r)) {
        if (t.kind != kindRun) {
          expanded.push_back(t);
          continue;
        }
        runs++;
        // A new Tokenizer cuts the run again, so this works out only if the run begins and ends on
        // token boundaries. A run ending in half a sequence would lose those bytes here, and the
        // comparison with the plain tokens would then fail.
        for (auto& in : tokens({t.raw})) {
          EXPECT_TRUE(passes(in)) << ::testing::PrintToString(s) << " in " << n << "s: " << ::testing::PrintToString(in.raw);
          expanded.push_back(in);
        }
      }
      // Without this check a tokenizer that made no runs would pass. It is asked of whole writes
      // alone, since smaller writes may leave nothing to gather.
      if (n == 0) { EXPECT_GT(runs, 0) << ::testing::PrintToString(s); }
      auto want = merged(tokens(writes)), got = merged(expanded);
      ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(s) << " in " << n << "s";
      for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].kind, want[i].kind) << ::testing::PrintToString(s) << " #" << i;
        EXPECT_EQ(got[i].raw, want[i].raw) << ::testing::PrintToString(s) << " #" << i;
        EXPECT_EQ(got[i].nested, want[i].nested) << ::testing::PrintToString(s) << " #" << i;
        EXPECT_EQ(got[i].c1, want[i].c1) << ::testing::PrintToString(s) << " #" << i;
      }
    }
  }
}

// C1 controls come in their UTF-8 form; the raw bytes 0x80-0x9F are not
// valid UTF-8 and pass as text, as a terminal in UTF-8 mode reads them.
TEST(Tokenizer, C1Forms) {
  // Each case gives the input, the kind of its first token and the form normalized() must return:
  // a C1 introducer becomes its ESC form, and an OSC ended by BEL comes back ended by ESC \.
  struct Case {
    std::string in;
    Kind kind;
    std::string normalized;
  } cases[] = {
      {"\xc2\x9b" "1m", kindCSI, "\x1b[1m"},
      {"\xc2\x85", kindControl, "\x1b" "E"},
      {"\xc2\x9d" "0;t\x07", kindOSC, "\x1b]0;t\x1b\\"},
      {"\x9b" "1m", kindText, "\x9b" "1m"},
      {"\x85", kindText, "\x85"},
      {"\x9d" "0;t\x07", kindText, "\x9d" "0;t"},
  };
  for (const Case& c : cases) {
    for (auto& writes : {std::vector<std::string>{c.in}, pieces(c.in, 1)}) {
      // The first token alone is checked. In the last case BEL is a control that follows the text,
      // which is why the expected form stops at "0;t".
      auto ts = merged(tokens(writes));
      ASSERT_FALSE(ts.empty()) << ::testing::PrintToString(c.in);
      EXPECT_EQ(ts[0].kind, c.kind) << ::testing::PrintToString(c.in);
      EXPECT_EQ(ts[0].c1, c.kind != kindText) << ::testing::PrintToString(c.in);
      // A Seen cannot be normalized, so a Token is rebuilt from it: csiToken parses a CSI again
      // from its raw bytes, while other kinds get just the four fields copied below.
      Token t = ts[0].kind == kindCSI ? csiToken(ts[0].raw, ts[0].c1) : Token{};
      if (ts[0].kind != kindCSI) {
        t.kind = ts[0].kind;
        t.raw = ts[0].raw;
        t.c1 = ts[0].c1;
        t.data = ts[0].data;
      }
      EXPECT_EQ(t.normalized(), c.normalized) << ::testing::PrintToString(c.in);
    }
  }
}

// Bytes that are not valid UTF-8 (a character cut by `cut -c` or `head -c`,
// a stray continuation byte, a lead byte that can start nothing) never hold
// back what follows: by the end of each write every byte has left, but for
// the start of a character the next write may still complete.
TEST(Tokenizer, InvalidCharactersNeverHoldBackLaterOutput) {
  // By the rules of UTF-8 the list holds characters cut short, stray continuation bytes, overlong
  // forms (C0 80, E0 80 80), a surrogate (ED A0 80), a value past U+10FFFF (F4 90 80 80) and bytes
  // that begin nothing (F5, FF). The last entry is a complete character followed by a stray byte.
  const std::vector<std::string> bad = {
      "\xf0\x9f\x98", "\xf0\x9f", "\xf0", "\xe2\x82", "\xc3", "\x98", "\x9d", "\x90", "\x9b", "\x9f",
      "\x9c",         "\x80",     "\xbf", "\xc0\x80", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
      "\xf5",         "\xff",     "\xf0\x9f\x98\x9f\x9d",
  };
  for (const std::string& b : bad) {
    // A control, plain text and a sequence: none begins with a continuation byte, so none can
    // complete the cut character before it.
    for (const std::string& after : {std::string("\r\n"), std::string("x"), std::string("\x1b[1m")}) {
      std::string lines;
      for (int i = 0; i < 50; i++) lines += "line " + std::to_string(i) + "\r\n";
      std::vector<std::string> writes = {"before\r\n", b, after + lines};
      std::string got;
      Tokenizer tok;
      auto cb = [&](Token& t) { got.append(t.raw); };
      size_t fed = 0;
      for (size_t w = 0; w < writes.size(); w++) {
        tok.feed(writes[w], cb);
        fed += writes[w].size();
        // The middle write is exempt because its bytes may be the start of a character. With F0, 9
        // bytes have been fed but perhaps only the 8 of "before\r\n" have left; after the third
        // write the counts must agree again.
        if (w != 1) {
          EXPECT_EQ(got.size(), fed) << ::testing::PrintToString(b) << " then " << ::testing::PrintToString(after);
        }
      }
      // Equal counts would not show a changed or reordered byte, so the text is compared too:
      // invalid bytes leave as they came.
      EXPECT_EQ(got, writes[0] + writes[1] + writes[2]) << ::testing::PrintToString(b);
      // The same bytes in one write, and byte by byte.
      auto whole = merged(tokens({writes[0] + writes[1] + writes[2]}));
      // The cut character now meets every write boundary as well, and still the kinds and raw
      // bytes must match those of the single write.
      auto single = merged(tokens(pieces(writes[0] + writes[1] + writes[2], 1)));
      ASSERT_EQ(whole.size(), single.size()) << ::testing::PrintToString(b);
      for (size_t i = 0; i < whole.size(); i++) {
        EXPECT_EQ(whole[i].kind, single[i].kind) << ::testing::PrintToString(b) << " #" << i;
        EXPECT_EQ(whole[i].raw, single[i].raw) << ::testing::PrintToString(b) << " #" << i;
      }
    }
  }
}

TEST(Tokenizer, AbortsAndCaps) {
  // A second ESC starts over: the first one is dropped and does not show up in the raw bytes of
  // the token that follows.
  auto ts = tokens({"\x1b\x1b[A"});
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0].raw, "\x1b[A");

  // 0x18 cancels the CSI. Its collected bytes are gone, and the cancelling byte itself is
  // delivered as a control.
  ts = tokens({"\x1b[1\x18"});
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0].kind, kindControl);
  EXPECT_EQ(ts[0].raw, "\x18");

  // The overlong CSI disappears together with its final "m", which must not leak out as text, and
  // the next sequence is read normally.
  ts = tokens({"\x1b[" + std::string(300, '1') + "m\x1b[2m"});
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0].param, "2");

  // An escape with more intermediates than its bound is dropped whole.
  ts = tokens({"\x1b" + std::string(40, ' ') + "Fx"});
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0].raw, "x");
  ts = tokens({"\x1b(0"});
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0].kind, kindEscape);
  EXPECT_EQ(ts[0].inter, "(");
}

TEST(Tokenizer, OSCStrings) {
  auto ts = tokens({"\x1b]0;t\a"});
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0].kind, kindOSC);
  EXPECT_EQ(ts[0].data, "0;t");
  ts = tokens({"\x1b]0\a"});
  EXPECT_EQ(ts[0].data, "0");
  ts = tokens({"\x1b]0\x1b\\"});
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0].kind, kindEscape);
  EXPECT_EQ(ts[0].final, '\\');
  ts = tokens({"\x1bP1$qm\x1b\\"});
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0].kind, kindDCS);
  EXPECT_EQ(ts[0].data, "1$qm");
  // With 70 parameter digits the DCS is dropped through its terminator, so the following text is
  // all that arrives.
  ts = tokens({"\x1bP" + std::string(70, '1') + "q\x1b\\after"});
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0].raw, "after");
}

TEST(Tokenizer, Clipboard) {
  // The body starts after "52;", and semi is the position in it of the semicolon before the data:
  // 1 in "c;aGk=". It is -1 when there is none, as in the bare "52" further down.
  auto ts = tokens({"\x1b]52;c;aGk=\a"});
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0].kind, kindClip);
  EXPECT_EQ(ts[0].clip.body, "c;aGk=");
  EXPECT_EQ(ts[0].clip.semi, 1);
  EXPECT_FALSE(ts[0].clip.query);
  // The string ends with the two-byte C1 terminator here. c1End records that, and raw stops before
  // those bytes.
  ts = tokens({"\x1b]52;c;?\xc2\x9c"});
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_TRUE(ts[0].clip.query);
  EXPECT_TRUE(ts[0].clip.c1End);
  EXPECT_EQ(ts[0].raw, "\x1b]52;c;?");
  ts = tokens({"\x1b]52\a"});
  EXPECT_EQ(ts[0].clip.semi, -1);
  // An oversized clipboard string still yields one token, marked over and carrying the reason, so
  // the receiver can tell that something was refused.
  ts = tokens({"\x1b]52;c;" + std::string(2'000'000, 'A') + "\a"});
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_TRUE(ts[0].clip.over);
  EXPECT_EQ(ts[0].clip.why, ClipTooLarge);
  // Twenty digits in place of a command number are reported through the same clip fields, with
  // malformed as the reason.
  ts = tokens({"\x1b]" + std::string(20, '0') + "\a"});
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_TRUE(ts[0].clip.over);
  EXPECT_EQ(ts[0].clip.why, ClipMalformed);
}

TEST(Tokenizer, LongStringInChunks) {
  Tokenizer tok;
  std::vector<size_t> opaque;
  bool firstIntro = false;
  auto cb = [&](Token& t) {
    ASSERT_EQ(t.kind, kindOpaque);
    // The first piece has to carry the introducer, so that the pieces joined in order give the
    // original string.
    if (opaque.empty()) firstIntro = t.raw.substr(0, 2) == "\x1b_";
    opaque.push_back(t.raw.size());
  };
  tok.feed("\x1b_", cb);
  std::string chunk(4096, 'x');
  for (int i = 0; i < 512; i++) tok.feed(chunk, cb);
  tok.feed("\x1b\\", cb);
  // 2 + 512 * 4096 + 2 = 2097156 bytes go in. Two pieces of 1048577 leave 2 bytes for the third,
  // so the string is handed on in bounded pieces while it is still arriving.
  ASSERT_EQ(opaque.size(), 3u);
  EXPECT_TRUE(firstIntro);
  EXPECT_EQ(opaque[0], 1048577u);
  EXPECT_EQ(opaque[1], 1048577u);
  EXPECT_EQ(opaque[0] + opaque[1] + opaque[2], 2u + (2u << 20) + 2u);
}

TEST(Tokenizer, TmuxPassthrough) {
  // Inside the passthrough each ESC is written twice; the nested token comes out with a single one
  // and can be read like a sequence from outside.
  auto ts = tokens({"\x1bPtmux;\x1b\x1b[1m\x1b\\"});
  ASSERT_EQ(ts.size(), 3u);
  EXPECT_EQ(ts[0].kind, kindPassOpen);
  EXPECT_EQ(ts[0].raw, "\x1bPtmux;");
  EXPECT_EQ(ts[1].kind, kindCSI);
  EXPECT_TRUE(ts[1].nested);
  EXPECT_EQ(ts[1].raw, "\x1b[1m");
  EXPECT_EQ(ts[2].kind, kindPassClose);
  EXPECT_EQ(ts[2].raw, "\x1b\\");

  Tokenizer tok;
  std::vector<Kind> kinds;
  auto cb = [&](Token& t) { kinds.push_back(t.kind); };
  tok.feed("\x1bPtmux;ab", cb);
  // pause inserts its own token without closing the passthrough, so "cd" continues as text with no
  // second opening. drop then produces the closing token although no terminator was fed.
  tok.pause(cb);
  tok.feed("cd", cb);
  tok.drop(cb);
  EXPECT_EQ(kinds, (std::vector<Kind>{kindPassOpen, kindText, kindPassPause, kindText, kindPassClose}));
}

TEST(Tokenizer, Accessors) {
  Token t = csiToken("\x1b[?1;;x:2m", false);
  EXPECT_EQ(t.pre, '?');
  // An empty parameter and one that is not a plain number ("x:2") both read as -1, while the "?"
  // has been split off into pre and does not spoil the first number.
  EXPECT_EQ(t.ints(), (std::vector<int>{1, -1, -1}));
  Token sgr = csiToken("\x1b[38:5:1;4m", false);
  auto ps = sgr.params();
  ASSERT_EQ(ps.size(), 4u);
  // The top bit marks a value that a colon ties to the next one. 38 carries it, while 1 ends its
  // colon group and does not, so the 4 after the semicolon stays a parameter of its own.
  EXPECT_TRUE(ps[0] & 0x80000000u);
  EXPECT_FALSE(ps[2] & 0x80000000u);
}

}  // namespace
}  // namespace zolva::display

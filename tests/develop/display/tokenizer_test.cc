#include "develop/display/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zolva::display {
namespace {

struct Seen {
  Kind kind;
  std::string raw, param, data, inter;
  char final = 0, pre = 0;
  bool nested = false, c1 = false;
  ClipSeq clip;
};

std::vector<Seen> tokens(std::vector<std::string> writes) {
  Tokenizer tok;
  std::vector<Seen> out;
  auto cb = [&](Token& t) {
    Seen s{t.kind, std::string(t.raw), std::string(t.param), std::string(t.data), std::string(t.inter),
           t.final, t.pre, t.nested, t.c1, t.clip ? *t.clip : ClipSeq{}};
    out.push_back(s);
  };
  for (auto& w : writes) tok.feed(w, cb);
  return out;
}

TEST(Tokenizer, SequencesSplitAcrossWrites) {
  auto ts = tokens({"ab\x1b[3", "1mcd"});
  ASSERT_EQ(ts.size(), 3u);
  EXPECT_EQ(ts[0].kind, kindText);
  EXPECT_EQ(ts[0].raw, "ab");
  EXPECT_EQ(ts[1].kind, kindCSI);
  EXPECT_EQ(ts[1].param, "31");
  EXPECT_EQ(ts[1].final, 'm');
  EXPECT_EQ(ts[2].raw, "cd");

  ts = tokens({"\xe2", "\x82\xac"});
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0].raw, "\xe2\x82\xac");
  ts = tokens({"\xe2" "A"});
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0].raw, "\xe2" "A");
}

// Whole writes take the quick paths (text runs, ESC [, CSI finals); single
// bytes take the unit-by-unit one. Both must cut the same tokens.
TEST(Tokenizer, WholeWritesCutLikeSingleBytes) {
  auto merged = [](std::vector<Seen> ts) {
    std::vector<Seen> out;
    for (auto& t : ts) {
      if (!out.empty() && t.kind == kindText && out.back().kind == kindText) out.back().raw += t.raw;
      else out.push_back(t);
    }
    return out;
  };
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

TEST(Tokenizer, C1Forms) {
  Tokenizer tok;
  std::vector<std::string> norm;
  auto cb = [&](Token& t) {
    EXPECT_TRUE(t.c1);
    norm.push_back(t.normalized());
  };
  tok.feed("\x9b" "1m", cb);
  tok.feed("\xc2\x9b" "1m", cb);
  tok.feed("\x85", cb);
  EXPECT_EQ(norm, (std::vector<std::string>{"\x1b[1m", "\x1b[1m", "\x1b" "E"}));
}

TEST(Tokenizer, AbortsAndCaps) {
  auto ts = tokens({"\x1b\x1b[A"});
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0].raw, "\x1b[A");

  ts = tokens({"\x1b[1\x18"});
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0].kind, kindControl);
  EXPECT_EQ(ts[0].raw, "\x18");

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
  ts = tokens({"\x1bP" + std::string(70, '1') + "q\x1b\\after"});
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0].raw, "after");
}

TEST(Tokenizer, Clipboard) {
  auto ts = tokens({"\x1b]52;c;aGk=\a"});
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0].kind, kindClip);
  EXPECT_EQ(ts[0].clip.body, "c;aGk=");
  EXPECT_EQ(ts[0].clip.semi, 1);
  EXPECT_FALSE(ts[0].clip.query);
  ts = tokens({"\x1b]52;c;?\x9c"});
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_TRUE(ts[0].clip.query);
  EXPECT_TRUE(ts[0].clip.c1End);
  EXPECT_EQ(ts[0].raw, "\x1b]52;c;?");
  ts = tokens({"\x1b]52\a"});
  EXPECT_EQ(ts[0].clip.semi, -1);
  ts = tokens({"\x1b]52;c;" + std::string(2'000'000, 'A') + "\a"});
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_TRUE(ts[0].clip.over);
  EXPECT_EQ(ts[0].clip.why, ClipTooLarge);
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
    if (opaque.empty()) firstIntro = t.raw.substr(0, 2) == "\x1b_";
    opaque.push_back(t.raw.size());
  };
  tok.feed("\x1b_", cb);
  std::string chunk(4096, 'x');
  for (int i = 0; i < 512; i++) tok.feed(chunk, cb);
  tok.feed("\x1b\\", cb);
  ASSERT_EQ(opaque.size(), 3u);
  EXPECT_TRUE(firstIntro);
  EXPECT_EQ(opaque[0], 1048577u);
  EXPECT_EQ(opaque[1], 1048577u);
  EXPECT_EQ(opaque[0] + opaque[1] + opaque[2], 2u + (2u << 20) + 2u);
}

TEST(Tokenizer, TmuxPassthrough) {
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
  tok.pause(cb);
  tok.feed("cd", cb);
  tok.drop(cb);
  EXPECT_EQ(kinds, (std::vector<Kind>{kindPassOpen, kindText, kindPassPause, kindText, kindPassClose}));
}

TEST(Tokenizer, Accessors) {
  Token t = csiToken("\x1b[?1;;x:2m", false);
  EXPECT_EQ(t.pre, '?');
  EXPECT_EQ(t.ints(), (std::vector<int>{1, -1, -1}));
  Token sgr = csiToken("\x1b[38:5:1;4m", false);
  auto ps = sgr.params();
  ASSERT_EQ(ps.size(), 4u);
  EXPECT_TRUE(ps[0] & 0x80000000u);
  EXPECT_FALSE(ps[2] & 0x80000000u);
}

}  // namespace
}  // namespace zolva::display

#include "ui/keys.h"

#include <gtest/gtest.h>

namespace zolva::ui {
namespace {

std::vector<std::string> names(std::string_view bytes) {
  KeyDecoder d;
  std::vector<std::string> out;
  for (const Key& k : d.Feed(bytes)) out.push_back(k.name);
  return out;
}

TEST(KeysTest, DecodesNamedKeys) {
  struct Case {
    std::string bytes;
    std::vector<std::string> want;
  } cases[] = {
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
      {"\x1bOA\x1bOB", {"up", "down"}},
      {"\x1b[5~\x1b[6~\x1b[H\x1b[F\x1b[1~\x1b[4~", {"pgup", "pgdown", "home", "end", "home", "end"}},
      {"\r\n\t\x1b[Z", {"enter", "ctrl+j", "tab", "shift+tab"}},
      {"\x03\x0b\x7f", {"ctrl+c", "ctrl+k", "backspace"}},
      {"\x1b", {"esc"}},
      {"q é", {"q", " ", "é"}},
      {"\x1bx", {"alt+x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(names(c.bytes), c.want) << c.bytes;
}

TEST(KeysTest, BracketedPasteSpansReadsAndIsCleaned) {
  KeyDecoder d;
  EXPECT_TRUE(d.Feed("\x1b[200~hello \x1b").empty());
  std::vector<Key> keys = d.Feed("[2Jworld\x1b[201~j");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_TRUE(keys[0].paste);
  EXPECT_EQ(keys[0].runes, "hello world") << "the sequence split between two reads goes whole";
  EXPECT_EQ(keys[1].name, "j");
}

TEST(KeysTest, MouseWheel) {
  KeyDecoder d;
  std::vector<Key> keys = d.Feed("\x1b[<65;10;5M\x1b[<64;10;5M\x1b[<0;1;1M");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].wheel, 1);
  EXPECT_EQ(keys[1].wheel, -1);
}

// A mouse report's button code is a decimal number of at most eight bits;
// a report with any other first field (a long number, a byte that is no
// digit) is dropped whole, and the keys after it still decode.
TEST(KeysTest, MouseReportsOutsideTheirFormAreDropped) {
  struct Case {
    std::string bytes;
    std::vector<std::string> want;
  } cases[] = {
      {"\x1b[<255;1;1Mq", {"wheel down", "q"}},
      {"\x1b[<99999999999999999999;1;1Mq", {"q"}},
      {"\x1b[<321;2;2Mq", {"q"}},
      {"\x1b[<6:;1;1Mq", {"q"}},
      {"\x1b[<5>;1;1Mq", {"q"}},
      {"\x1b[<;1;1Mq", {"q"}},
      {"\x1b[<65;10;5mq", {"q"}},
  };
  for (const Case& c : cases) EXPECT_EQ(names(c.bytes), c.want) << c.bytes.substr(1);
}

// Reads may cut a paste anywhere, its end marker included.
TEST(KeysTest, PasteEndsWhereverTheReadsAreCut) {
  const std::string rest = "hello\x1b[201~j";
  for (size_t cut = 0; cut <= rest.size(); ++cut) {
    KeyDecoder d;
    std::vector<Key> keys = d.Feed("\x1b[200~" + rest.substr(0, cut));
    for (const Key& k : d.Feed(rest.substr(cut))) keys.push_back(k);
    ASSERT_EQ(keys.size(), 2u) << "cut at " << cut;
    EXPECT_TRUE(keys[0].paste);
    EXPECT_EQ(keys[0].runes, "hello") << "cut at " << cut;
    EXPECT_EQ(keys[1].name, "j");
  }
}

}  // namespace
}  // namespace zolva::ui

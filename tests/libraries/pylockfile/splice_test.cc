#include "libraries/pylockfile/splice.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

namespace zolva::pylockfile {
namespace {

TEST(SpliceSet, AppliesInOnePassAndDropsCollidingEdits) {
  SpliceSet s;
  s.Add(0, 0, 3, "ABC");
  s.Add(1, 4, 0, "+");
  s.Add(1, 4, 0, "-");
  s.Add(2, 1, 1, "x");  // collides with edit 0: edit 2 goes whole
  s.Add(2, 8, 1, "y");
  s.Add(3, 20, 1, "z");  // out of range
  std::vector<bool> dropped;
  EXPECT_EQ(s.Apply("abc defgh", &dropped), "ABC +-defgh");
  EXPECT_EQ(dropped, (std::vector<bool>{false, false, true, true}));
}

// The lines a replacement adds end as the line it stands in ends: in a
// file of CR LF lines, in one of LF lines, in each line of a file of both,
// past the last line end, and where the replacement ends its lines itself.
TEST(SpliceSet, AddedLinesEndAsTheLineTheyStandIn) {
  struct {
    const char* name;
    std::string text;
    size_t at;
    std::string added, want;
  } cases[] = {
      {"CR LF", "a\r\nb\r\n", 3, "x\ny\n", "a\r\nx\r\ny\r\nb\r\n"},
      {"LF", "a\nb\n", 2, "x\ny\n", "a\nx\ny\nb\n"},
      {"a CR LF line of a file of both", "a\nb\r\nc\n", 2, "x\n", "a\nx\r\nb\r\nc\n"},
      {"an LF line of a file of both", "a\r\nb\nc\r\n", 3, "x\n", "a\r\nx\nb\nc\r\n"},
      {"past the last line end", "a\r\nb", 4, "\nx\n", "a\r\nb\r\nx\r\n"},
      {"ended by the replacement", "a\r\nb\r\n", 3, "x\r\n", "a\r\nx\r\nb\r\n"},
  };
  for (const auto& c : cases) {
    SpliceSet s;
    s.Add(0, c.at, 0, c.added);
    EXPECT_EQ(s.Apply(c.text, nullptr), c.want) << c.name;
  }
}

struct Piece {
  size_t edit, at, len;
  std::string text;
};

// The rule as first written: scan the splices in order and, at the first
// that leaves the text or starts before the last kept one ends, drop its
// edit and scan again from the start.
std::string rescanningApply(const std::vector<Piece>& pieces, std::string_view text, std::vector<bool>* dropped) {
  size_t edits = 0;
  for (const Piece& p : pieces) edits = std::max(edits, p.edit + 1);
  std::vector<bool> bad(edits, false);
  std::vector<size_t> order(pieces.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (pieces[a].at != pieces[b].at) return pieces[a].at < pieces[b].at;
    if ((pieces[a].len == 0) != (pieces[b].len == 0)) return pieces[a].len == 0;
    return a < b;
  });
  for (bool changed = true; changed;) {
    changed = false;
    size_t end = 0;
    for (size_t i : order) {
      const Piece& p = pieces[i];
      if (bad[p.edit]) continue;
      if (p.at > text.size() || p.len > text.size() - p.at || p.at < end) {
        bad[p.edit] = true;
        changed = true;
        break;
      }
      end = p.at + p.len;
    }
  }
  std::string out;
  size_t pos = 0;
  for (size_t i : order) {
    const Piece& p = pieces[i];
    if (bad[p.edit]) continue;
    out.append(text.substr(pos, p.at - pos));
    out.append(p.text);
    pos = p.at + p.len;
  }
  out.append(text.substr(pos));
  *dropped = std::move(bad);
  return out;
}

// One pass drops the edits, and writes the text, that scanning again from
// the start after each drop does: sets of many edits overlapping in chains,
// insertions among replacements, splices past the end.
TEST(SpliceSet, OnePassDropsWhatRescanningDrops) {
  std::mt19937 rng(193);
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int round = 0; round < 5000; ++round) {
    const size_t size = rng() % (text.size() + 1), edits = 1 + rng() % 12, count = rng() % 40;
    std::vector<Piece> pieces;
    SpliceSet splices;
    for (size_t i = 0; i < count; ++i) {
      Piece p{rng() % edits, rng() % (size + 3), rng() % 3 == 0 ? 0 : rng() % 6, "<" + std::to_string(i) + ">"};
      splices.Add(p.edit, p.at, p.len, p.text);
      pieces.push_back(std::move(p));
    }
    std::vector<bool> dropped, rescanned;
    const std::string want = rescanningApply(pieces, std::string_view(text).substr(0, size), &rescanned);
    ASSERT_EQ(splices.Apply(std::string_view(text).substr(0, size), &dropped), want) << "round " << round;
    ASSERT_EQ(dropped, rescanned) << "round " << round;
  }
}

}  // namespace
}  // namespace zolva::pylockfile

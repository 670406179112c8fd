/*
 * Builds the text an attach shows when it goes live: two words in three-row block letters,
 * coloured along a ramp, and on a first attach the wrapped guide lines. banner() picks a layout by
 * terminal size, motd() colours its rows, and opening() joins them with guideLines() if the
 * terminal is tall enough. All of it is computed from arguments and constant tables, with no state
 * between calls.
 */
#include "develop/attach/banner.h"

#include <fmt/format.h>

#include <array>
#include <map>

#include "develop/attach/wrap.h"

namespace zolva::develop::attach {

namespace {

const std::array<const char*, 2> kWords = {"ZOLVANE", "ZUZEREVUZA"};
const std::array<int, 6> kRamp = {93, 99, 105, 111, 117, 123};

struct Glyph {
  std::array<const char*, 3> rows;
};

// The three rows of a glyph must be equally wide, since letters() joins glyphs row by row and
// banner() measures just the first row of the one-line layout.
const std::map<char, Glyph>& glyphs() {
  static const std::map<char, Glyph> g = {
      {'A', {{"▄▀▄", "█▀█", "▀ ▀"}}},     {'C', {{"█▀▀", "█  ", "▀▀▀"}}},
      {'E', {{"█▀▀", "█▀▀", "▀▀▀"}}},     {'K', {{"█ █", "█▀▄", "▀ ▀"}}},
      {'L', {{"█  ", "█  ", "▀▀▀"}}},     {'N', {{"█▄ █", "█ ▀█", "▀  ▀"}}},
      {'O', {{"█▀█", "█ █", "▀▀▀"}}},     {'P', {{"█▀█", "█▀▀", "▀  "}}},
      {'R', {{"█▀▄", "█▀▄", "▀ ▀"}}},     {'S', {{"█▀▀", "▀▀█", "▀▀▀"}}},
      {'V', {{"█ █", "█ █", " ▀ "}}},     {'W', {{"█   █", "█ █ █", " ▀ ▀ "}}},
      {'Z', {{"▀▀█", "▄▀ ", "▀▀▀"}}},     {' ', {{"  ", "  ", "  "}}},
  };
  return g;
}

// Characters of a row (every glyph character is one cell).
int chars(std::string_view s) {
  int n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::array<std::string, 3> letters(std::string_view text) {
  std::array<std::string, 3> rows;
  bool first = true;
  for (char c : text) {
    auto it = glyphs().find(c);
    // A character without a glyph is left out, and adds no gap either.
    if (it == glyphs().end()) continue;
    for (size_t r = 0; r < 3; ++r) {
      if (!first) rows[r] += ' ';
      rows[r] += it->second.rows[r];
    }
    first = false;
  }
  return rows;
}

}  // namespace

std::vector<std::string> banner(int cols, int rows) {
  std::string line = std::string(kWords[0]) + " " + kWords[1];
  auto one = letters(line);
  // One line needs four spare columns and at least three rows; otherwise the words are stacked
  // with an empty row between them, 3 + 1 + 3 = 7 rows.
  if (cols >= chars(one[0]) + 4 && rows > 2) return {one.begin(), one.end()};
  std::vector<std::string> stacked;
  int widest = 0;
  for (size_t w = 0; w < kWords.size(); ++w) {
    if (w > 0) stacked.push_back("");
    for (auto& r : letters(kWords[w])) {
      widest = std::max(widest, chars(r));
      stacked.push_back(r);
    }
  }
  if (cols >= widest + 4 && rows >= int(stacked.size())) return stacked;
  return {};
}

std::string colorBanner(std::string_view row, int width) {
  std::string out;
  int inForce = -1, b = 0;
  for (size_t i = 0; i < row.size();) {
    size_t len = 1;
    auto c = static_cast<unsigned char>(row[i]);
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    std::string_view ch = row.substr(i, len);
    // Maps the cell to one of six colours: with width 30, cells 0 to 4 take index 0, cell 5 takes
    // 1 and cell 29 takes 6 * 29 / 30 = 5. The bounds cover a zero width and cells past the width.
    int colour = kRamp[size_t(std::min(6 * b / std::max(width, 1), 5))];
    if (ch != " " && colour != inForce) {
      out += fmt::format("\x1b[1;38;5;{}m", colour);
      inForce = colour;
    }
    out += ch;
    i += len;
    ++b;
  }
  out += "\x1b[m";
  return out;
}

std::string motd(int cols) {
  // Passes eight rows, enough for the stacked seven, so the width alone decides here.
  std::vector<std::string> rows = banner(cols, 4 * int(kWords.size()));
  if (rows.empty()) return "";
  int w = 0;
  for (const auto& r : rows) w = std::max(w, chars(r));
  std::string out = "\n";
  for (const auto& r : rows) out += colorBanner(r, w) + "\n";
  return out + "\n";
}

std::vector<std::string> guideLines(int cols, char escape, bool multi) {
  std::vector<std::string> keys;
  if (escape) {
    std::vector<std::string> texts;
    if (multi) {
      texts.push_back("Bottom row: terminals (● new output · 🔔 bell · ✕n exited) · N new: see Logs");
      texts.push_back(
          "Ctrl+] menu: 1-9 switch terminal · c new · x close · r rename · R restart · l Logs · h help · d detach · n "
          "rename session · credentials · status");
    } else {
      texts.push_back("Ctrl+] menu: l Logs · h help · d detach · n rename session · credentials · status");
    }
    texts.push_back(fmt::format("Ctrl+] twice sends Ctrl+] · {}. at a prompt opens the menu too", escape));
    for (const auto& t : texts)
      for (auto& l : cols < 1 ? std::vector<std::string>{} : wrapCells(t, cols, "  ")) keys.push_back(l);
  }
  std::vector<std::string> agent;
  if (cols >= 1) agent = wrapCells("For any agent here, ~/ZUZEREVUZA-FOR-AGENTS.md is your guide.", cols, "  ");
  // Past six lines in all, the key hints are dropped and the agent text stays.
  if (keys.size() + agent.size() > 6) return agent;
  keys.insert(keys.end(), agent.begin(), agent.end());
  return keys;
}

std::string opening(int rows, int cols, char escape, bool multi, bool first) {
  if (!first) return motd(cols);
  std::vector<std::string> guide = guideLines(cols, escape, multi);
  std::string m = motd(cols);
  int breaks = int(std::count(m.begin(), m.end(), '\n'));
  // The banner needs nine rows to spare: four guide lines and a one-line banner with its 5 breaks
  // take a terminal of 4 + 5 + 9 = 18 rows.
  std::string out = !m.empty() && rows >= int(guide.size()) + breaks + 9 ? m : "\n";
  for (const auto& l : guide) out += l + "\n";
  return out;
}

}  // namespace zolva::develop::attach

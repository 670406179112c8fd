/*
 * Draws ASCII text as rows of a FIGlet font. Render maps the font file, parseFont cuts it into
 * glyph rows and a layout mask, and Renderer appends one glyph at a time, sliding it left by the
 * overlap that smushAmount finds while smush settles each shared cell. Glyph rows are views into
 * the mapped bytes, so the mapping must live until the last glyph is added.
 */
#include "frame/figlet.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/files.h"

namespace zolva::figlet {

namespace {

// Layout bits of the font header.
constexpr int kEqual = 1, kLowline = 2, kHierarchy = 4, kPair = 8, kBigX = 16, kHardblankRule = 32;
// With neither bit set, glyphs keep their full width. kKern closes up blanks until glyphs touch;
// kSmush also lets touching characters merge in one column.
constexpr int kKern = 64, kSmush = 128;

// The glyphs are views into the font file's text, which outlives them.
struct Font {
  char hardblank = '$';
  int height = 0;
  int layout = 0;
  std::vector<std::vector<std::string_view>> glyphs;  // code 32..126
};

// Hands out the lines of a text, without their "\n", as std::getline would.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  bool next(std::string_view& line) {
    if (done_) return false;
    size_t nl = rest_.find('\n');
    if (nl == std::string_view::npos) {
      done_ = true;
      if (rest_.empty()) return false;
      line = rest_;
      return true;
    }
    line = rest_.substr(0, nl);
    rest_.remove_prefix(nl + 1);
    return true;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

// Reads whitespace-separated integers as `istream >> int` does: the first
// that does not parse stops the rest.
class Numbers {
 public:
  explicit Numbers(std::string_view text) : rest_(text) {}
  bool next(int& out) {
    if (failed_) return false;
    while (!rest_.empty() && std::isspace(static_cast<unsigned char>(rest_.front()))) rest_.remove_prefix(1);
    const char* begin = rest_.data();
    if (!rest_.empty() && rest_.front() == '+') ++begin;
    auto [end, ec] = std::from_chars(begin, rest_.data() + rest_.size(), out);
    if (ec != std::errc()) {
      failed_ = true;
      out = 0;
      return false;
    }
    rest_.remove_prefix(static_cast<size_t>(end - rest_.data()));
    return true;
  }

 private:
  std::string_view rest_;
  bool failed_ = false;
};

// Trims the line end, then the whole run of end marks, whatever character the font uses: "|_|@@"
// gives "|_|". Blanks before the marks stay, as they belong to the glyph's width.
std::string_view glyphRow(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
  if (!line.empty()) {
    char end = line.back();
    while (!line.empty() && line.back() == end) line.remove_suffix(1);
  }
  return line;
}

Result<Font> parseFont(std::string_view text) {
  Lines in(text);
  std::string_view header;
  in.next(header);
  if (header.rfind("flf2a", 0) != 0 || header.size() < 6) return NewError("figlet: not a FIGlet font");
  Font f;
  f.hardblank = header[5];
  Numbers h(header.substr(6));
  int baseline = 0, maxLength = 0, oldLayout = 0, comments = 0, direction = 0, fullLayout = -1;
  h.next(f.height) && h.next(baseline) && h.next(maxLength) && h.next(oldLayout) && h.next(comments);
  if (!h.next(direction)) direction = 0;
  // A failed read has stored 0, which is a valid layout, so -1 is put back to mean that the header
  // gives none.
  if (!h.next(fullLayout)) fullLayout = -1;
  if (f.height <= 0) return NewError("figlet: bad font header");
  // The low eight bits hold the horizontal layout: 24463 & 0xff is 143, or 128 + 8 + 4 + 2 + 1,
  // smushing with four rules. Without this field the old one decides: 0 kerns, a negative value
  // keeps full width, and 15 becomes 15 | 128 = 143.
  if (fullLayout >= 0) f.layout = fullLayout & 0xff;
  else if (oldLayout == 0) f.layout = kKern;
  else if (oldLayout < 0) f.layout = 0;
  else f.layout = (oldLayout & 31) | kSmush;
  std::string_view line;
  for (int i = 0; i < comments; ++i) in.next(line);
  f.glyphs.reserve(95);
  for (int code = 32; code <= 126; ++code) {
    std::vector<std::string_view> rows;
    rows.reserve(static_cast<size_t>(f.height));
    for (int r = 0; r < f.height; ++r) {
      // Refusing a short font guarantees 95 glyphs of f.height rows each, which the unchecked
      // indexing in Render and add relies on.
      if (!in.next(line)) return NewError("figlet: font ends early");
      rows.push_back(glyphRow(line));
    }
    f.glyphs.push_back(std::move(rows));
  }
  return f;
}

class Renderer {
 public:
  explicit Renderer(const Font& f) : f_(f), rows_(static_cast<size_t>(f.height)) {}

  void add(const std::vector<std::string_view>& glyph) {
    int width = static_cast<int>(glyph[0].size());
    int amount = smushAmount(glyph, width);
    for (size_t r = 0; r < rows_.size(); ++r) {
      std::string& row = rows_[r];
      std::string_view g = glyph[r];
      for (int k = 0; k < amount; ++k) {
        int col = static_cast<int>(row.size()) - amount + k;
        // The first glyph meets empty rows, so col is negative: the leading blanks its rows share
        // are dropped, not merged.
        if (col < 0 || k >= static_cast<int>(g.size())) continue;
        row[static_cast<size_t>(col)] = smush(row[static_cast<size_t>(col)], g[static_cast<size_t>(k)], width);
      }
      if (amount < static_cast<int>(g.size())) row += g.substr(static_cast<size_t>(amount));
    }
    previousWidth_ = width;
  }

  std::string text() const {
    std::string out;
    for (const auto& row : rows_) {
      std::string r = row;
      // Hardblanks become spaces only here; while glyphs are being added they must still hold them
      // apart.
      for (char& c : r)
        if (c == f_.hardblank) c = ' ';
      out += r + "\n";
    }
    return out;
  }

 private:
  // FIGlet's rule: the largest overlap that every row allows.
  int smushAmount(const std::vector<std::string_view>& glyph, int width) const {
    if ((f_.layout & (kSmush | kKern)) == 0) return 0;
    int amount = width;
    for (size_t r = 0; r < rows_.size(); ++r) {
      const std::string& line = rows_[r];
      std::string_view g = glyph[r];
      int lineEnd = static_cast<int>(line.size());
      int lb = lineEnd - 1;
      while (lb >= 0 && line[static_cast<size_t>(lb)] == ' ') --lb;
      char ch1 = lb >= 0 ? line[static_cast<size_t>(lb)] : '\0';
      if (lb < 0) lb = 0;
      int cb = 0;
      while (cb < static_cast<int>(g.size()) && g[static_cast<size_t>(cb)] == ' ') ++cb;
      char ch2 = cb < static_cast<int>(g.size()) ? g[static_cast<size_t>(cb)] : '\0';
      // Counts the blanks between the nearest visible characters: "ab  " has lineEnd 4 and lb 1, "
      // c" has cb 1, so a = 1 + 4 - 1 - 1 = 3.
      int a = cb + lineEnd - 1 - lb;
      // A blank row gains one because lb was raised to 0 and that column is free too; otherwise
      // one more column is gained if the two characters can merge.
      if (ch1 == '\0' || ch1 == ' ') ++a;
      else if (ch2 != '\0' && smush(ch1, ch2, width) != '\0') ++a;
      if (a < amount) amount = a;
    }
    return amount;
  }

  char smush(char l, char r, int width) const {
    // Blanks give way before the layout is looked at, so kerning can overlap them too.
    if (l == ' ') return r;
    if (r == ' ') return l;
    if (previousWidth_ < 2 || width < 2) return '\0';
    if ((f_.layout & kSmush) == 0) return '\0';
    int rules = f_.layout & 63;
    // With no rule bits the later character wins, except that a hardblank yields to the other one.
    if (rules == 0) {
      if (l == f_.hardblank) return r;
      if (r == f_.hardblank) return l;
      return r;
    }
    if (l == f_.hardblank || r == f_.hardblank) return (rules & kHardblankRule) && l == r ? l : '\0';
    if ((rules & kEqual) && l == r) return l;
    if (rules & kLowline) {
      if (l == '_' && std::strchr("|/\\[]{}()<>", r)) return r;
      if (r == '_' && std::strchr("|/\\[]{}()<>", l)) return l;
    }
    if (rules & kHierarchy) {
      static const char* classes[] = {"|", "/\\", "[]", "{}", "()", "<>"};
      int cl = -1, cr = -1;
      for (int i = 0; i < 6; ++i) {
        if (std::strchr(classes[i], l)) cl = i;
        if (std::strchr(classes[i], r)) cr = i;
      }
      // The later class wins: '|' with '/' gives '/'. Equal classes fall through, which lets "[]"
      // reach the pair rule.
      if (cl >= 0 && cr >= 0 && cl != cr) return cl > cr ? l : r;
    }
    if (rules & kPair) {
      std::string pair{l, r};
      if (pair == "[]" || pair == "][" || pair == "{}" || pair == "}{" || pair == "()" || pair == ")(") return '|';
    }
    if (rules & kBigX) {
      std::string pair{l, r};
      if (pair == "/\\") return '|';
      if (pair == "\\/") return 'Y';
      if (pair == "><") return 'X';
    }
    return '\0';
  }

  const Font& f_;
  std::vector<std::string> rows_;
  int previousWidth_ = 0;
};

}  // namespace

Result<std::string> Render(std::string_view text, const std::string& fontPath) {
  // Mapped, not read: `version` draws its banner on every run, and copying
  // the font into fresh heap pages costs more than parsing it.
  ZOLVA_ASSIGN_OR_RETURN(files::FileView data, files::FileView::Open(fontPath, files::Confinement::UserOwn()));
  ZOLVA_ASSIGN_OR_RETURN(Font font, parseFont(data.bytes()));
  Renderer r(font);
  for (char c : text) {
    // Keeps the index below within 0 to 94; bytes above 126 are skipped whether char is signed or
    // not.
    if (c < 32 || c > 126) continue;
    r.add(font.glyphs[static_cast<size_t>(c - 32)]);
  }
  return r.text();
}

}  // namespace zolva::figlet

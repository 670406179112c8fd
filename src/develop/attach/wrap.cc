/*
 * Wraps terminal text to a width in cells without breaking escape sequences. The helpers at the
 * top step through a string by whole escapes, code points and spaces, and the cutting and wrapping
 * functions build on them. wrapLine keeps a line's lead and prefers to break before a "·", while
 * wrapCells fills lines word by word and splits words that are too wide. WrapWriter applies
 * wrapLine to a stream, remembering between writes whether the last line was left unfinished.
 */
#include "develop/attach/wrap.h"

#include "develop/display/display.h"

namespace zolva::develop::attach {

namespace {

// The length of the escape sequence at s[i] (ESC included), 0 when none.
size_t escapeAt(std::string_view s, size_t i) {
  // An ESC that is the last byte counts as a sequence of one.
  if (s[i] != 0x1b || i + 1 >= s.size()) return s[i] == 0x1b ? 1 : 0;
  char k = s[i + 1];
  size_t j = i + 2;
  if (k == '[') {
    while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
    // A CSI sequence runs through its final byte, from 0x40 to 0x7e: ESC [ 3 1 m is 5 bytes. If
    // cut short it takes the rest of the string.
    return std::min(j + 1, s.size()) - i;
  }
  // These string sequences end at BEL or at ESC and a backslash; without either, the rest of the
  // string belongs to them.
  if (k == ']' || k == 'P' || k == '_') {
    while (j < s.size()) {
      if (s[j] == 0x07) return j + 1 - i;
      if (s[j] == 0x1b && j + 1 < s.size() && s[j + 1] == '\\') return j + 2 - i;
      ++j;
    }
    return s.size() - i;
  }
  return 2;
}

// A byte that cannot start a code point counts as one, so callers always advance. They clamp the
// result to the bytes left, as the text may end inside a code point.
size_t runeLen(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c >> 5) == 6) return 2;
  if ((c >> 4) == 14) return 3;
  if ((c >> 3) == 30) return 4;
  return 1;
}

bool isSpaceAt(std::string_view s, size_t i, size_t& len) {
  unsigned char c = s[i];
  len = 1;
  if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
  static const char* const kSpaces[] = {"\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
                                        "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85",
                                        "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89",
                                        "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf",
                                        "\xe2\x81\x9f", "\xe3\x80\x80"};
  for (const char* sp : kSpaces) {
    std::string_view v(sp);
    if (s.substr(i, v.size()) == v) {
      len = v.size();
      return true;
    }
  }
  return false;
}

// Escapes stay attached to the word around them, and a space inside one, as in a window title,
// does not split it.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < s.size();) {
    size_t len;
    if (isSpaceAt(s, i, len)) {
      if (!cur.empty()) out.push_back(std::move(cur)), cur.clear();
      i += len;
      continue;
    }
    size_t e = escapeAt(s, i);
    size_t n = e ? e : std::min(runeLen(s[i]), s.size() - i);
    cur.append(s.substr(i, n));
    i += n;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string join(const std::vector<std::string>& ws) {
  std::string out;
  for (size_t i = 0; i < ws.size(); ++i) {
    if (i) out += ' ';
    out += ws[i];
  }
  return out;
}

}  // namespace

int textWidth(std::string_view s) { return display::cellWidth(s); }

std::string stripEscapes(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (size_t e = escapeAt(s, i)) {
      i += e;
      continue;
    }
    out += s[i++];
  }
  return out;
}

// Keeps the clusters that fit in n cells, and every escape even past the cut, so a closing colour
// reset survives.
std::string cutTo(std::string_view s, int n) {
  std::string out;
  int used = 0;
  bool full = false;
  for (size_t i = 0; i < s.size();) {
    if (size_t e = escapeAt(s, i)) {
      out.append(s.substr(i, e));
      i += e;
      continue;
    }
    // One cluster: a code point and the zero-width ones after it.
    size_t j = i + std::min(runeLen(s[i]), s.size() - i);
    while (j < s.size() && !escapeAt(s, j)) {
      size_t k = j + std::min(runeLen(s[j]), s.size() - j);
      if (display::cellWidth(s.substr(j, k - j)) != 0) break;
      j = k;
    }
    int w = display::cellWidth(s.substr(i, j - i));
    if (!full && used + w <= n) {
      out.append(s.substr(i, j - i));
      used += w;
    } else {
      // Once a cluster does not fit, the later ones are dropped too. With n = 2, "a世b" gives "a":
      // the wide character would need 3 cells, and b must not slip into its place.
      full = true;
    }
    i = j;
  }
  return out;
}

// Wraps each line by itself, keeping the newlines and empty lines of the text. A width below 1
// returns it unchanged.
std::string WrapText(std::string_view text, int width) {
  if (width < 1) return std::string(text);
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    std::string_view piece = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    auto lines = wrapLine(piece, width);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) out += '\n';
      out += lines[i];
    }
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

// Splits off the leading spaces and "│" bars. They are measured on the text without escapes, then
// cut from the original by width, so escapes among them stay in the lead.
std::pair<std::string, std::string> splitLead(std::string_view line) {
  std::string stripped = stripEscapes(line);
  std::string_view rest = stripped;
  size_t removed = 0;
  for (;;) {
    if (rest.substr(removed, 1) == " ") {
      removed += 1;
    } else if (rest.substr(removed, 3) == "│") {
      removed += 3;
    } else {
      break;
    }
  }
  if (removed == 0) return {"", std::string(line)};
  std::string cut = cutTo(line, textWidth(stripped.substr(0, removed)));
  // cutTo also keeps escapes from beyond the cut, so its result need not be a prefix of the line.
  // In that case the line is returned whole with an empty lead.
  if (line.substr(0, cut.size()) != cut) return {"", std::string(line)};
  return {cut, std::string(line.substr(cut.size()))};
}

// With width 20, "one two · three four five" becomes "one two" and "  · three four five": the
// group from "·" on needs 17 cells and moves down as a whole.
std::vector<std::string> wrapLine(std::string_view line, int width) {
  if (width <= 0 || textWidth(line) <= width) return {std::string(line)};
  auto [lead, rest] = splitLead(line);
  // A lead with a bar is repeated as it is, so the bar runs down the wrapped lines; otherwise they
  // are indented by two more spaces.
  std::string indent = stripEscapes(lead).find("│") != std::string::npos ? lead : lead + "  ";
  std::string cur;
  std::string text;
  // A lead that would take more than half the width is given up for a plain two-space indent.
  if (textWidth(indent) > width / 2) {
    indent = "  ";
    text = std::string(line);
  } else {
    cur = lead;
    text = rest;
  }
  std::vector<std::vector<std::string>> groups;
  for (auto& w : words(text)) {
    if (groups.empty() || stripEscapes(w) == "·") groups.emplace_back();
    groups.back().push_back(w);
  }
  std::vector<std::string> out;
  bool fresh = true;
  auto place = [&](const std::string& piece) {
    // On a fresh line the piece is placed even if too wide, since a new line would offer no more
    // room.
    if (!fresh && textWidth(cur) + textWidth(piece) + 1 > width) {
      out.push_back(cur);
      cur = indent;
      fresh = true;
    }
    if (!fresh) cur += ' ';
    cur += piece;
    fresh = false;
  };
  for (auto& g : groups) {
    std::string whole = join(g);
    // A group too wide for a line of its own is placed word by word.
    if (textWidth(indent) + textWidth(whole) > width) {
      for (auto& w : g) place(w);
    } else {
      place(whole);
    }
  }
  // words drops the spaces at the end, so they are put back on the last line, without counting
  // towards the width.
  size_t trail = text.size();
  while (trail > 0 && text[trail - 1] == ' ') --trail;
  cur += text.substr(trail);
  out.push_back(cur);
  return out;
}

// With width 5 and a two-space indent, "abcdefgh" gives "abcde" and "  fgh". The first line gets
// no indent, and a width below 1 or blank text gives no lines.
std::vector<std::string> wrapCells(std::string_view text, int width, std::string_view indentIn) {
  std::vector<std::string> lines;
  if (width < 1) return lines;
  std::string indent(indentIn);
  // An indent that fills the width would leave no room for text.
  if (textWidth(indent) >= width) indent.clear();
  std::string cur;
  for (std::string word : words(text)) {
    std::string sep = !cur.empty() ? " " : (lines.empty() ? "" : indent);
    if (textWidth(cur) + textWidth(sep) + textWidth(word) <= width) {
      cur += sep + word;
      continue;
    }
    if (!cur.empty()) {
      lines.push_back(cur);
      cur.clear();
      sep = indent;
    }
    while (!word.empty() && textWidth(sep) + textWidth(word) > width) {
      std::string both = sep + word;
      std::string prefix = cutTo(both, width);
      // cutTo keeps escapes past the cut; take only the leading bytes that match.
      size_t n = 0;
      while (n < prefix.size() && n < both.size() && prefix[n] == both[n]) ++n;
      prefix = both.substr(0, n);
      // Nothing of the word fitted behind the indent, so the indent is dropped and the cut tried
      // again. If there was none, one code point is removed, which keeps the loop from running
      // forever, as with a two-cell character at width 1.
      if (prefix.size() <= sep.size()) {
        if (sep.empty()) word.erase(0, std::min(runeLen(word[0]), word.size()));
        sep.clear();
        continue;
      }
      lines.push_back(prefix);
      word = both.substr(prefix.size());
      sep = indent;
    }
    if (!word.empty()) cur = sep + word;
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

Status WrapWriter::Write(std::string_view bytes) {
  std::lock_guard<std::mutex> l(mu_);
  // Width 0 passes text through unwrapped, which is the case after stop or without a width
  // function.
  int width = stopped_ || !cols_ ? 0 : cols_();
  std::string out;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t nl = bytes.find('\n', start);
    bool hasBreak = nl != std::string_view::npos;
    std::string_view line = bytes.substr(start, hasBreak ? nl - start : std::string_view::npos);
    // The rest of an unfinished line is not wrapped, as its starting column is not tracked. Lines
    // with a carriage return redraw in place and also pass as they are.
    if (midline_ || width < 1 || line.find('\r') != std::string_view::npos) {
      out.append(line);
    } else {
      auto ls = wrapLine(line, width);
      for (size_t i = 0; i < ls.size(); ++i) {
        if (i) out += '\n';
        out += ls[i];
      }
    }
    if (hasBreak) out += '\n';
    // Carries over to the next write: after "ab", the "cd" of "cd\nef" passes unwrapped, and "ef"
    // is wrapped as a new line.
    midline_ = !hasBreak;
    start = hasBreak ? nl + 1 : bytes.size();
  }
  if (!w_) return OkStatus();
  return w_->Write(out);
}

void WrapWriter::stop() {
  std::lock_guard<std::mutex> l(mu_);
  stopped_ = true;
}

}  // namespace zolva::develop::attach

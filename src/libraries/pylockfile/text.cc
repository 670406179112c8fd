/*
 * Finds byte ranges in TOML text by scanning it directly, and quotes values to be written into it.
 * The functions share no state: they pass each other offsets into the same text. ScanTomlString is
 * the base, since FindClosing and LastSignificant step over strings with it so that brackets and
 * '#' inside quotes do not count. The two range functions then widen a position to what must be
 * deleted with it.
 */
#include "libraries/pylockfile/text.h"

#include <fmt/format.h>

namespace zolva::pylockfile {

namespace {

// A literal string has no escapes, so a single quote or a control byte rules it out. Tab is
// refused as well, and RequoteLike then writes it as \t in a basic string.
bool literalSafe(std::string_view value) {
  for (unsigned char c : value) {
    if (c == '\'' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

size_t TokenHolding(std::string_view text, size_t at, std::string_view value) {
  if (at == kNoPos) return kNoPos;
  // The two extra bytes are the quotes: abc needs a token of 5. An escape or triple quotes make
  // the token longer, so such a token does not match even if it decodes to the same value.
  size_t end = ScanTomlString(text, at);
  if (end == kNoPos || end - at != value.size() + 2 || text.substr(at + 1, value.size()) != value) return kNoPos;
  return end - at;
}

// The byte range of an inline table entry of an array, with what must go so
// that the array stays well formed: the whole line when the entry stands
// alone on it, else the entry and the separator after it.
bool InlineEntryRange(std::string_view text, size_t open, size_t* from, size_t* to) {
  if (open == kNoPos) return false;
  size_t close = FindClosing(text, open);
  if (close == kNoPos) return false;
  size_t line_start = LineStart(text, open);
  bool alone_before = true;
  for (size_t i = line_start; i < open; ++i) alone_before = alone_before && isBlank(text[i]);
  size_t after = close + 1;
  while (after < text.size() && isBlank(text[after])) ++after;
  // In "[{a}, {b}]", removing {a} also takes the comma and the blank after it and leaves "[{b}]".
  // Removing {b} finds no comma after it and leaves "[{a}, ]", which TOML accepts.
  bool comma = after < text.size() && text[after] == ',';
  if (comma) ++after;
  while (after < text.size() && isBlank(text[after])) ++after;
  bool alone_after = after >= text.size() || text[after] == '\n' || text[after] == '\r' || text[after] == '#';
  if (alone_before && alone_after) {
    *from = line_start;
    *to = NextLineStart(text, close);
    return true;
  }
  *from = open;
  *to = comma ? after : close + 1;
  return true;
}

// ", size = N" before and including the integer at size_at, for an inline
// table; the whole line for a "size = N" line of its own.
bool SizeMemberRange(std::string_view text, size_t size_at, size_t* from, size_t* to) {
  size_t end = ScanTomlInteger(text, size_at);
  // Walks backwards from the integer over blanks, '=' and the key, checking each, so an integer of
  // another member gives false.
  size_t i = size_at;
  while (i > 0 && isBlank(text[i - 1])) --i;
  if (i == 0 || text[i - 1] != '=') return false;
  --i;
  while (i > 0 && isBlank(text[i - 1])) --i;
  if (i < 4 || text.substr(i - 4, 4) != "size") return false;
  i -= 4;
  size_t key = i;
  while (i > 0 && isBlank(text[i - 1])) --i;
  // The comma before the member goes and the one after it stays, so "{a = 1, size = 2, b = 3}"
  // becomes "{a = 1, b = 3}". With '{' before the key neither form fits, and the result is false.
  if (i > 0 && text[i - 1] == ',') {
    *from = i - 1;
    *to = end;
    return true;
  }
  if (i == LineStart(text, key)) {
    *from = i;
    *to = NextLineStart(text, end);
    return true;
  }
  return false;
}

std::string TomlQuote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  for (unsigned char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string RequoteLike(std::string_view old_token, std::string_view value) {
  if (!old_token.empty() && old_token.front() == '\'' && literalSafe(value)) {
    std::string out = "'";
    out += value;
    out += '\'';
    return out;
  }
  return TomlQuote(value);
}

size_t ScanTomlString(std::string_view text, size_t at) {
  if (at >= text.size()) return kNoPos;
  char q = text[at];
  if (q != '"' && q != '\'') return kNoPos;
  bool basic = q == '"';
  // An empty string "" does not get here unless a third quote follows, so it is closed by the
  // single-line loop below.
  if (text.substr(at, 3) == std::string(3, q)) {
    std::string_view close(text.data() + at, 3);
    for (size_t i = at + 3; i + 3 <= text.size(); ++i) {
      if (basic && text[i] == '\\') {
        ++i;
        continue;
      }
      if (text.substr(i, 3) == close) {
        // The first three quotes found may begin a longer run: in """a""""" the value is a"" and
        // the token ends after the fifth quote.
        size_t end = i + 3;
        while (end < text.size() && text[end] == q && end < i + 5) ++end;  // up to two extra quotes belong to the value
        return end;
      }
    }
    return kNoPos;
  }
  for (size_t i = at + 1; i < text.size(); ++i) {
    char c = text[i];
    // A single-line string cannot span lines, so an unclosed quote does not run on into later
    // text.
    if (c == '\n') return kNoPos;
    if (basic && c == '\\') {
      ++i;
      continue;
    }
    if (c == q) return i + 1;
  }
  return kNoPos;
}

size_t ScanTomlInteger(std::string_view text, size_t at) {
  size_t i = at;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '_')) ++i;
  return i;
}

// Both bracket kinds share one depth counter, so for "[{x}]" opened at 0 the depth goes 1, 2, 1, 0
// and the result is 4.
size_t FindClosing(std::string_view text, size_t open_at) {
  if (open_at >= text.size()) return kNoPos;
  int depth = 0;
  for (size_t i = open_at; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"' || c == '\'') {
      size_t end = ScanTomlString(text, i);
      if (end == kNoPos) return kNoPos;
      // The loop's own increment then moves to the byte after the closing quote.
      i = end - 1;
    } else if (c == '#') {
      size_t nl = text.find('\n', i);
      if (nl == kNoPos) return kNoPos;
      i = nl;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) return i;
    }
  }
  return kNoPos;
}

size_t LastSignificant(std::string_view text, size_t open, size_t close) {
  size_t last = kNoPos;
  for (size_t i = open + 1; i < close && i < text.size(); ++i) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '#') {
      size_t nl = text.find('\n', i);
      // A comment that runs up to close hides nothing more, so what was found before it stands.
      if (nl == kNoPos || nl >= close) break;
      i = nl;
      continue;
    }
    if (c == '"' || c == '\'') {
      size_t end = ScanTomlString(text, i);
      if (end == kNoPos || end > close) return kNoPos;
      i = end - 1;
      last = i;
      continue;
    }
    last = i;
  }
  return last;
}

size_t LineStart(std::string_view text, size_t pos) {
  if (pos == 0) return 0;
  // Searching from pos - 1 keeps a line feed in the line it ends: in "a\nb", position 1 gives 0
  // and position 2 gives 2.
  size_t nl = text.rfind('\n', pos - 1);
  return nl == kNoPos ? 0 : nl + 1;
}

size_t NextLineStart(std::string_view text, size_t pos) {
  size_t nl = text.find('\n', pos);
  return nl == kNoPos ? text.size() : nl + 1;
}

std::string UrlBasename(std::string_view url) {
  size_t cut = url.find_first_of("?#");
  if (cut != kNoPos) url = url.substr(0, cut);
  if (url.empty()) return ".";
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  if (url.empty()) return "/";
  size_t slash = url.rfind('/');
  return std::string(slash == kNoPos ? url : url.substr(slash + 1));
}

std::string_view StripHashAlgorithm(std::string_view hash) {
  if (hash.substr(0, 7) == "sha256:") hash.remove_prefix(7);
  return hash;
}

}  // namespace zolva::pylockfile

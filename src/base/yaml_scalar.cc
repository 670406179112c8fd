#include "base/yaml_scalar.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/gorune.h"

namespace zolva::yaml::scalar {
namespace {

bool isWhite(char c) { return c == ' ' || c == '\t'; }
bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

// Past the line break at `at` (LF, CR LF or a CR alone).
size_t pastBreak(std::string_view s, size_t at) { return at + (s.substr(at, 2) == "\r\n" ? 2 : 1); }

std::optional<uint32_t> hexAt(std::string_view s, size_t at, size_t digits) {
  if (at + digits > s.size()) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = at; i < at + digits; ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

// The lines that follow a line break in a flow scalar, from `at` just past
// it: each line of blanks alone is one line feed; blanks before the next
// text go. Returns where that text begins.
size_t foldedBreaks(std::string_view body, size_t at, size_t* emptyLines) {
  for (;;) {
    while (at < body.size() && isWhite(body[at])) ++at;
    if (at >= body.size() || !isLineBreak(body[at])) return at;
    ++*emptyLines;
    at = pastBreak(body, at);
  }
}

// A double-quoted scalar's escape at `at` (just past its '\'): appended,
// and where the text goes on; npos for one YAML does not have.
size_t escape(std::string_view body, size_t at, std::string* out) {
  if (at >= body.size()) return std::string_view::npos;
  char c = body[at];
  if (isLineBreak(c)) {
    // An escaped line break joins the lines; the empty lines after it stay.
    size_t empty = 0;
    size_t next = foldedBreaks(body, pastBreak(body, at), &empty);
    out->append(empty, '\n');
    return next;
  }
  static constexpr std::string_view kFrom = "0abt\tnvfre \"/\\";
  static constexpr std::string_view kTo = std::string_view("\0\a\b\t\t\n\v\f\r\x1b \"/\\", 14);
  if (size_t k = kFrom.find(c); k != std::string_view::npos) {
    *out += kTo[k];
    return at + 1;
  }
  switch (c) {
    case 'N': gorune::AppendRune(*out, 0x85); return at + 1;
    case '_': gorune::AppendRune(*out, 0xA0); return at + 1;
    case 'L': gorune::AppendRune(*out, 0x2028); return at + 1;
    case 'P': gorune::AppendRune(*out, 0x2029); return at + 1;
    default: break;
  }
  size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : c == 'U' ? 8 : 0;
  std::optional<uint32_t> cp = digits == 0 ? std::nullopt : hexAt(body, at + 1, digits);
  if (!cp) return std::string_view::npos;
  size_t next = at + 1 + digits;
  if (*cp >= 0xD800 && *cp < 0xDC00 && body.substr(next, 2) == "\\u") {
    // A surrogate pair, as JSON writes one.
    std::optional<uint32_t> low = hexAt(body, next + 2, 4);
    if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::string_view::npos;
    *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
    next += 6;
  }
  if ((*cp >= 0xD800 && *cp <= 0xDFFF) || *cp > 0x10FFFF) return std::string_view::npos;
  gorune::AppendRune(*out, *cp);
  return next;
}

// A block scalar's lines from `at` up to `end`, each with the spaces that
// indent it.
struct Line {
  size_t start = 0, text = 0, end = 0;  // its first byte, first non-space, line break
  bool hasBreak = false;
  int spaces() const { return static_cast<int>(text - start); }
  bool blank() const { return text == end; }  // spaces alone
};

}  // namespace

std::optional<std::string> Quoted(std::string_view source) {
  if (source.size() < 2) return std::nullopt;
  char quote = source.front();
  if ((quote != '\'' && quote != '"') || source.back() != quote) return std::nullopt;
  std::string_view body = source.substr(1, source.size() - 2);
  std::string out;
  out.reserve(body.size());
  for (size_t at = 0; at < body.size();) {
    char c = body[at];
    if (isWhite(c) || isLineBreak(c)) {
      size_t after = at;
      while (after < body.size() && isWhite(body[after])) ++after;
      if (after < body.size() && isLineBreak(body[after])) {
        // Blanks before a line break go; the break folds into a space, or
        // into a line feed for each empty line after it.
        size_t empty = 0;
        at = foldedBreaks(body, pastBreak(body, after), &empty);
        if (empty == 0) {
          out += ' ';
        } else {
          out.append(empty, '\n');
        }
        continue;
      }
      out.append(body.substr(at, after - at));
      at = after;
    } else if (quote == '\'' && c == '\'') {
      if (at + 1 >= body.size() || body[at + 1] != '\'') return std::nullopt;
      out += '\'';
      at += 2;
    } else if (quote == '"' && c == '\\') {
      at = escape(body, at + 1, &out);
      if (at == std::string_view::npos) return std::nullopt;
    } else if (quote == '"' && c == '"') {
      return std::nullopt;
    } else {
      out += c;
      ++at;
    }
  }
  return out;
}

BlockText Block(std::string_view text, size_t header, size_t end, int collection) {
  BlockText result;
  end = std::min(end, text.size());
  bool folded = text[header] == '>';
  char chomping = 0;
  int indicator = 0;
  size_t at = header + 1;
  for (int k = 0; k < 2 && at < text.size(); ++k, ++at) {
    char c = text[at];
    if (c >= '1' && c <= '9') {
      indicator = c - '0';
    } else if (c == '+' || c == '-') {
      chomping = c;
    } else {
      break;
    }
  }
  at = std::min(text.find_first_of("\r\n", at), text.size());
  if (at < text.size()) at = pastBreak(text, at);

  // The scalar's lines: its text up to the first line less indented that
  // is not empty, and the empty lines after it.
  std::vector<Line> lines;
  int indent = indicator > 0 ? std::max(collection, 0) + indicator : -1;
  while (at < text.size()) {
    Line line;
    line.start = line.text = at;
    while (line.text < text.size() && text[line.text] == ' ') ++line.text;
    line.end = std::min(text.find_first_of("\r\n", line.text), text.size());
    // A last line of blanks reads as if a line break ended it, as the
    // published YAML test suite reads it.
    line.hasBreak = line.end < text.size() || line.blank();
    if (line.text >= end && !line.blank()) break;
    if (indent < 0 && !line.blank()) {
      // The first line with more than spaces sets the indentation; an
      // empty line before it may hold no more spaces.
      if (line.spaces() <= collection) break;  // no text: the lines so far are empty
      indent = line.spaces();
    }
    bool marker = line.spaces() == 0 && (text.substr(line.text, 3) == "---" || text.substr(line.text, 3) == "...") &&
                  (line.text + 3 >= line.end || isWhite(text[line.text + 3]));
    if (marker) break;
    if (!line.blank() && line.spaces() < indent) {
      // A comment less indented ends the text; other text there is no
      // line of it.
      if (text[line.text] != '#' && line.text < end) result.strayLine = line.text;
      break;
    }
    lines.push_back(line);
    at = line.hasBreak ? pastBreak(text, line.end) : text.size();
  }

  // Lines holding more than `indent` spaces, or text, are content; the
  // others are empty. Content ends at its last such line; the empty lines
  // after it are the chomped tail.
  auto content = [&](const Line& l) { return indent >= 0 && (!l.blank() || l.spaces() > indent); };
  size_t last = lines.size();
  for (size_t i = lines.size(); i-- > 0;)
    if (content(lines[i])) {
      last = i;
      break;
    }
  std::string& out = result.value;
  bool previousText = false;  // the last content line was folded text (not more indented)
  size_t emptyRun = 0;
  bool seenContent = false;
  for (size_t i = 0; last != lines.size() && i <= last; ++i) {
    const Line& l = lines[i];
    if (!content(l)) {
      ++emptyRun;
      continue;
    }
    size_t from = l.start + static_cast<size_t>(indent);
    std::string_view own = text.substr(from, l.end - from);
    bool spaced = !own.empty() && isWhite(own[0]);
    if (seenContent) {
      if (folded && previousText && !spaced) {
        if (emptyRun == 0) out += ' ';
      } else {
        out += '\n';
      }
    }
    out.append(emptyRun, '\n');
    out.append(own);
    emptyRun = 0;
    seenContent = true;
    previousText = !spaced;
  }
  if (chomping == '-') return result;
  bool lastBreak = seenContent && lines[last].hasBreak;
  if (lastBreak) out += '\n';
  if (chomping != '+') return result;
  for (size_t i = seenContent ? last + 1 : 0; i < lines.size(); ++i)
    if (lines[i].hasBreak) out += '\n';
  return result;
}

}  // namespace zolva::yaml::scalar

/*
 * Turns YAML node positions into byte columns and line lists of the raw text. The constructor cuts
 * the content into line views once and copies nothing, so the content must outlive the object.
 * Lookups go through byteOffset, which on non-ASCII lines uses marks cached on first use, so even
 * const calls change state. If the text has breaks that the split at "\n" misses, scalar lookups
 * give 0 or no lines, since line numbers could disagree.
 */
#include "images/imageref/positions.h"

#include <algorithm>

#include "images/imageref/imageref.h"

namespace zolva::imageref {

namespace {

size_t leadingSpaces(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[n] == ' ') n++;
  return n;
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\f\v") == std::string_view::npos; }

}  // namespace

bool HasNonLFYAMLLineBreak(std::string_view c) {
  for (size_t i = 0; i < c.size(); i++) {
    // "a\r\nb" passes because the split at "\n" cuts it too; "a\rb" does not.
    if (c[i] == '\r' && (i + 1 >= c.size() || c[i + 1] != '\n')) return true;
  }
  return c.find("\xC2\x85") != std::string_view::npos || c.find("\xE2\x80\xA8") != std::string_view::npos ||
         c.find("\xE2\x80\xA9") != std::string_view::npos;
}

// Text ending in "\n" leaves an empty last line, and empty content gives one empty line, so lines_
// always has an element.
sourceText::sourceText(std::string_view content) : exactPositions_(!HasNonLFYAMLLineBreak(content)) {
  size_t start = 0;
  for (;;) {
    size_t nl = content.find('\n', start);
    if (nl == std::string_view::npos) {
      lines_.push_back(content.substr(start));
      break;
    }
    lines_.push_back(content.substr(start, nl - start));
    start = nl + 1;
  }
  kinds_.resize(lines_.size());
}

std::string_view sourceText::line(int n) const {
  std::string_view l = lines_[static_cast<size_t>(n - 1)];
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  return l;
}

namespace {

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

const std::vector<size_t>* sourceText::checkpoints(int n) const {
  size_t at = static_cast<size_t>(n - 1);
  std::string_view l = lines_[at];
  if (kinds_[at] == lineKind::kUnknown) {
    bool ascii = std::all_of(l.begin(), l.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    kinds_[at] = ascii ? lineKind::kASCII : lineKind::kOther;
    if (!ascii) {
      std::vector<size_t>& marks = checkpoints_[n];
      size_t characters = 0;
      // Entry k of the marks is the byte offset of character k * kColumnStride; continuation bytes
      // start no character.
      for (size_t i = 0; i < l.size(); i++)
        if (!continuationByte(l[i]) && characters++ % kColumnStride == 0) marks.push_back(i);
      // With exactly 64 characters the end position is character 64, which needs mark 1; without
      // this entry byteOffset would refuse the column just past the text.
      if (characters % kColumnStride == 0) marks.push_back(l.size());
    }
  }
  if (kinds_[at] == lineKind::kASCII) return nullptr;
  return &checkpoints_.at(n);
}

bool sourceText::byteOffset(int line, int column, size_t* offset) const {
  if (line <= 0 || static_cast<size_t>(line) > lines_.size() || column <= 0) return false;
  std::string_view l = lines_[static_cast<size_t>(line - 1)];
  size_t character = static_cast<size_t>(column - 1);
  const std::vector<size_t>* marks = checkpoints(line);
  if (marks == nullptr) {
    *offset = character;
    // The column just past the end is accepted, so callers check the offset before reading a byte
    // there.
    return character <= l.size();
  }
  if (character / kColumnStride >= marks->size()) return false;
  size_t at = (*marks)[character / kColumnStride];
  // Column 70 is character 69: start at mark 1, then step over 5 characters.
  for (size_t left = character % kColumnStride; left > 0; --left) {
    if (at >= l.size()) return false;
    do ++at;
    while (at < l.size() && continuationByte(l[at]));
  }
  *offset = at;
  return true;
}

int sourceText::scalarSourceColumn(const yaml::Node& node) const {
  int n = node.Start.Line;
  if (!exactPositions_ || n <= 0 || static_cast<size_t>(n) > lines_.size()) return 0;
  if (node.Value.find('\n') != std::string::npos) return 0;
  char quote = 0;
  if (node.Style == yaml::Style::kDoubleQuoted) {
    quote = '"';
  } else if (node.Style == yaml::Style::kSingleQuoted) {
    quote = '\'';
  } else if (node.Style != yaml::Style::kPlain) {
    return 0;
  }
  size_t off = 0;
  if (!byteOffset(n, node.Start.Column, &off)) return 0;
  std::string_view l = lines_[static_cast<size_t>(n - 1)];
  if (quote != 0) {
    if (off >= l.size() || l[off] != quote) return 0;
    off++;
  }
  // Escapes or folding make the value differ from the raw text, and the result is 0. For `image:
  // "nginx"` the node's column 8 gives offset 7, the quote moves it to 8, and the result is column
  // 9.
  if (l.compare(off, node.Value.size(), node.Value) != 0) return 0;
  size_t end = off + node.Value.size();
  if (quote != 0 && (end >= l.size() || l[end] != quote)) return 0;
  return static_cast<int>(off + 1);
}

std::vector<int> sourceText::multilineScalarSourceLines(const yaml::Node& node) const {
  if (!exactPositions_ || node.Kind != yaml::NodeKind::kScalar) return {};
  if (node.Style == yaml::Style::kLiteral || node.Style == yaml::Style::kFolded) return blockScalarContentLines(node);
  if (node.Style == yaml::Style::kDoubleQuoted) return doubleQuotedContinuationLines(node);
  return {};
}

std::vector<int> sourceText::doubleQuotedContinuationLines(const yaml::Node& node) const {
  int n = node.Start.Line;
  size_t off = 0;
  if (!byteOffset(n, node.Start.Column, &off)) return {};
  std::string_view first = lines_[static_cast<size_t>(n - 1)];
  if (off >= first.size() || first[off] != '"') return {};
  std::vector<int> out;
  size_t from = off + 1;
  for (int cur = n; static_cast<size_t>(cur) <= lines_.size(); cur++) {
    std::string_view l = lines_[static_cast<size_t>(cur - 1)];
    // The count restarts on each line, as a backslash at a line's end escapes the break and not
    // the next line's first character.
    int slashes = 0;
    for (size_t i = cur == n ? from : 0; i < l.size(); i++) {
      if (l[i] == '\\') {
        slashes++;
        continue;
      }
      // An even run of backslashes leaves the quote unescaped: \" goes on, \\" closes.
      if (l[i] == '"' && slashes % 2 == 0) return out;
      slashes = 0;
    }
    if (static_cast<size_t>(cur) < lines_.size()) out.push_back(cur + 1);
  }
  return {};  // never closed
}

std::vector<int> sourceText::blockScalarContentLines(const yaml::Node& node) const {
  int n = node.Start.Line;
  if (n <= 0 || static_cast<size_t>(n) > lines_.size()) return {};
  std::string_view l = line(n);
  size_t ind = 0;
  if (!byteOffset(n, node.Start.Column, &ind) || ind >= l.size()) return {};
  // Each "- " before the node moves the parent indentation right: in "  - image: |" it is 4, the
  // key's own column, so content needs at least 5 spaces.
  size_t parent = leadingSpaces(l);
  for (size_t i = parent; i + 1 < ind && l.compare(i, 2, "- ") == 0;) {
    i += 2;
    while (i < ind && l[i] == ' ') i++;
    parent = i;
  }
  size_t content = 0;
  bool fixed = false;
  // The indentation digit may stand before or after the chomping sign ("|2-" or "|-2"), hence two
  // characters are tried. With parent 4, a 2 fixes the content at 6.
  for (size_t i = ind + 1; i < l.size() && i <= ind + 2; i++) {
    if (l[i] >= '1' && l[i] <= '9') {
      content = parent + static_cast<size_t>(l[i] - '0');
      fixed = true;
      break;
    }
  }
  size_t last = lines_.size();
  if (last > 0 && lines_.back().empty()) last--;  // the empty line after a final "\n"
  std::vector<int> out;
  for (size_t k = static_cast<size_t>(n) + 1; k <= last; k++) {
    std::string_view cur = line(static_cast<int>(k));
    // Blank lines belong to the scalar whatever their indentation, and must not set the content
    // indentation.
    if (blank(cur)) {
      out.push_back(static_cast<int>(k));
      continue;
    }
    size_t lead = leadingSpaces(cur);
    if (lead <= parent || (fixed && lead < content)) break;
    out.push_back(static_cast<int>(k));
    // Without a digit the first non-blank line sets the indentation: after one at 6 spaces, a line
    // at 5 ends the scalar.
    if (!fixed) {
      content = lead;
      fixed = true;
    }
  }
  return out;
}

// Lines are appended unsorted and may repeat; normalizeLines puts them in order afterwards.
void appendNodeSourceLines(std::vector<int>& lines, const yaml::Node* node, const sourceText& text) {
  if (node == nullptr) return;
  if (node->Start.Line != 0) lines.push_back(node->Start.Line);
  for (int l : text.multilineScalarSourceLines(*node)) lines.push_back(l);
}

void normalizeLines(std::vector<int>& lines) {
  // std::unique drops only adjacent duplicates, so the sort must come first.
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
}

}  // namespace zolva::imageref

/*
 * Decodes the text once into code points and records where lines start, so that offsets, lines and
 * columns are all counted in code points and not bytes. Issues collects messages against those
 * offsets, and Report asks the Source for the position and text of each one, so both must concern
 * the same expression.
 */
#include "cel/source.h"

#include <algorithm>

#include "base/gorune.h"

namespace zolva::cel {

Source::Source(std::string text) : text_(std::move(text)) {
  line_starts_.push_back(0);
  std::string_view rest = text_;
  while (!rest.empty()) {
    auto d = gorune::DecodeRune(rest);
    code_points_.push_back(d.rune);
    rest.remove_prefix(d.width);
    if (d.rune == '\n') line_starts_.push_back(static_cast<int32_t>(code_points_.size()));
  }
}

std::pair<int32_t, int32_t> Source::Location(int32_t offset) const {
  auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  int32_t line = static_cast<int32_t>(it - line_starts_.begin());
  return {line, offset - line_starts_[line - 1] + 1};
}

std::string Source::Line(int32_t line) const {
  if (line < 1 || line > static_cast<int32_t>(line_starts_.size())) return "";
  int32_t begin = line_starts_[line - 1];
  int32_t end = line < static_cast<int32_t>(line_starts_.size()) ? line_starts_[line] - 1 : size();
  std::string out;
  for (int32_t i = begin; i < end; ++i) {
    // A carriage return is dropped just at the end of the line, as in CRLF text; elsewhere it is
    // kept.
    if (code_points_[i] == '\r' && i + 1 == end) break;
    AppendUtf8(out, code_points_[i]);
  }
  return out;
}

void Issues::Add(int32_t offset, std::string message) {
  items_.push_back(Issue{offset, std::move(message)});
}

std::string Issues::Report(const Source& source) const {
  std::vector<Issue> sorted = items_;
  // The sort is stable, so issues at the same offset stay in the order found.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Issue& a, const Issue& b) { return a.offset < b.offset; });
  std::string out;
  for (const Issue& issue : sorted) {
    auto [line, column] = source.Location(issue.offset);
    if (!out.empty()) out += '\n';
    out += "ERROR: <input>:" + std::to_string(line) + ":" + std::to_string(column) + ": " +
           issue.message;
    out += "\n | " + source.Line(line);
    out += "\n | " + std::string(static_cast<size_t>(column - 1), '.') + "^";
  }
  return out;
}

Error IssuesError(const Issues& issues, const Source& source) {
  return NewError(issues.Report(source));
}

// The size of the code point picks one to four bytes: U+00E9 takes the second branch and becomes
// C3 A9.
void AppendUtf8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

}  // namespace zolva::cel

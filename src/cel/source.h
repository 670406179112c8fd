// The text of one expression, its positions, and the report of its issues
// in the agreed form:
//   ERROR: <input>:L:C: message
//    | the source line
//    | ....^
// (line and column 1-based, in code points), blocks joined by line breaks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zolva::cel {

class Source {
 public:
  explicit Source(std::string text);

  const std::string& text() const { return text_; }
  // Code points of the text (invalid bytes count one each).
  int32_t size() const { return static_cast<int32_t>(code_points_.size()); }
  const std::vector<uint32_t>& code_points() const { return code_points_; }

  // 1-based line and column of a code-point offset.
  std::pair<int32_t, int32_t> Location(int32_t offset) const;
  // The text of a 1-based line, without its line break.
  std::string Line(int32_t line) const;

 private:
  std::string text_;
  std::vector<uint32_t> code_points_;
  std::vector<int32_t> line_starts_;  // code-point offsets
};

struct Issue {
  int32_t offset = 0;
  std::string message;
};

// The issues of one parse or check, in the order found.
class Issues {
 public:
  void Add(int32_t offset, std::string message);
  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }
  const std::vector<Issue>& items() const { return items_; }

  // The report over `source`, ordered by position.
  std::string Report(const Source& source) const;

 private:
  std::vector<Issue> items_;
};

// The error a failed parse or check returns: its message is the report.
Error IssuesError(const Issues& issues, const Source& source);

// UTF-8 of one code point.
void AppendUtf8(std::string& out, uint32_t rune);

}  // namespace zolva::cel

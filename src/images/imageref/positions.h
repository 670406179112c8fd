// Positions of YAML nodes in the text they came from: byte columns of
// scalars and the lines a multi-line scalar continues on. Positions
// degrade to 0 or to no lines, never to an error.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/yaml.h"

namespace zolva::imageref {

class sourceText {
 public:
  explicit sourceText(std::string_view content);

  // The byte offset of a 1-based character column on a 1-based line.
  bool byteOffset(int line, int column, size_t* offset) const;
  // The 1-based byte column of a one-line scalar's first value byte; 0 when
  // it cannot be matched exactly.
  int scalarSourceColumn(const yaml::Node& node) const;
  // The lines after the node's own that a block or double-quoted scalar
  // continues on.
  std::vector<int> multilineScalarSourceLines(const yaml::Node& node) const;

 private:
  // A line that is not ASCII keeps the byte offset of every
  // kColumnStride-th character (counting its end as one more): a column's
  // offset is found from the one before it, so a long minified line costs
  // little more than its text.
  static constexpr size_t kColumnStride = 64;
  enum class lineKind : uint8_t { kUnknown, kASCII, kOther };
  std::string_view line(int n) const;  // without a trailing "\r"
  const std::vector<size_t>* checkpoints(int n) const;  // null for an ASCII line
  std::vector<int> doubleQuotedContinuationLines(const yaml::Node& node) const;
  std::vector<int> blockScalarContentLines(const yaml::Node& node) const;

  std::vector<std::string_view> lines_;
  mutable std::vector<lineKind> kinds_;
  mutable std::map<int, std::vector<size_t>> checkpoints_;
  bool exactPositions_ = true;
};

// The node's line (when set) and its continuation lines.
void appendNodeSourceLines(std::vector<int>& lines, const yaml::Node* node, const sourceText& text);
// Ascending without duplicates.
void normalizeLines(std::vector<int>& lines);

}  // namespace zolva::imageref

// Positions of YAML nodes in the text they came from: byte columns of
// scalars and the lines a multi-line scalar continues on. Positions
// degrade to 0 or to no lines, never to an error.
#pragma once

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
  struct lineColumns {
    bool initialized = false;
    bool ascii = true;
    std::vector<size_t> offsets;  // non-ASCII: each character's offset, then the length
  };
  std::string_view line(int n) const;  // without a trailing "\r"
  const lineColumns& columns(int n) const;
  std::vector<int> doubleQuotedContinuationLines(const yaml::Node& node) const;
  std::vector<int> blockScalarContentLines(const yaml::Node& node) const;

  std::vector<std::string_view> lines_;
  mutable std::vector<lineColumns> columns_;
  bool exactPositions_ = true;
};

// The node's line (when set) and its continuation lines.
void appendNodeSourceLines(std::vector<int>& lines, const yaml::Node* node, const sourceText& text);
// Ascending without duplicates.
void normalizeLines(std::vector<int>& lines);

}  // namespace zolva::imageref

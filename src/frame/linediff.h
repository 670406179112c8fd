// Line differences: a shortest edit script by Myers' O(ND) algorithm, and
// the plain and coloured listings the editor prints.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sanitize.h"

namespace zolva::linediff {

enum class Op { Equal, Insert, Delete };

struct Edit {
  Op op;
  std::string line;
};

// The texts split at every line feed (a trailing one gives an empty last line).
std::vector<std::string> SplitLines(std::string_view text);
std::vector<Edit> Myers(const std::vector<std::string>& a, const std::vector<std::string>& b);

// "(-deletion / +addition):\n\n<listing>\n", and whether the texts differ
// (equal texts give "" and false). The lines are cleaned (style::Sanitize).
std::pair<style::Trusted, bool> SimpleDiff(std::string_view oldText, std::string_view newText);
// The same with added lines on palette background 64, deleted on 197.
std::pair<style::Trusted, bool> ColorDiff(std::string_view oldText, std::string_view newText);

// The unified diff of two texts, as `diff -u` writes it: "--- <oldName>"
// and "+++ <newName>" headers without dates, hunks with `context` lines
// around each change, "\ No newline at end of file" after a last line
// without one. Equal texts give "". Runs of changed lines between equal
// ones are found in one pass; Myers' search only runs where that pass
// cannot find its way back to equal lines.
std::string Unified(std::string_view oldText, std::string_view newText, std::string_view oldName,
                    std::string_view newName, int context = 3);

}  // namespace zolva::linediff

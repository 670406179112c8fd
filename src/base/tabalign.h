// Column alignment of tab-separated lines, as Go's text/tabwriter does it
// with blanks for filler and no flags: a tab-terminated cell is padded to
// the widest cell of its column in the block of adjacent lines that have
// one, plus the gap; the last cell of a line is written unchanged.
#pragma once

#include <string>
#include <string_view>

#include "base/sanitize.h"

namespace zolva::tabalign {

// Aligns `text` (lines ending in "\n"); widths count UTF-8 characters.
std::string Align(std::string_view text, int minWidth, int gap);
// The same of the program's own text: its tabs become spaces, and nothing
// else changes.
style::Trusted Align(const style::Trusted& text, int minWidth, int gap);

}  // namespace zolva::tabalign

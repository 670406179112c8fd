// The one parser of TOML a user, a repository or a server can choose:
// toml++, under the read's memory budget (base/parse_budget.h), behind a
// scan of the text that bounds what toml++ would build. toml++ bounds the
// nesting of arrays and inline tables alone; a dotted key or a table
// header makes a table for each of its parts, and toml++ walks (and frees)
// its tree by recursion, so a key of a hundred thousand parts ends the
// program on its stack. The scan counts every part a key or a header may
// have (one more than its dots outside quotes), the levels each array and
// inline table adds, and every node, and refuses the text past the bounds
// before toml++ reads it. Errors are values; nothing is thrown.
//
// Units that include this header compile toml++ in (zolva_tomlpp_sources).
#pragma once

#include <cstdint>
#include <string_view>

#include <toml++/toml.h>

#include "base/result.h"

namespace zolva::boundedtoml {

// Levels a document may nest: a table header counts two a part (an array
// of tables and its last table), a key one a part, an array or an inline
// table one. Real files nest a handful.
inline constexpr int kMaxDepth = 128;
// Nodes a document may hold: every value, and a table for each part of a
// key and two for each of a header.
inline constexpr uint64_t kMaxNodes = 5'000'000;

// Whether toml++ may read `text` within the bounds: the refusal names the
// line and column of the key, header or value past them.
Status CheckShape(std::string_view text);

// One TOML document. A syntax error is "line L, column C: <toml++'s
// description>"; a text past the bounds or the budget is refused by name.
Result<toml::table> Parse(std::string_view text);

}  // namespace zolva::boundedtoml

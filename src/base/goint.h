// Whole numbers as Go's strconv reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zolva::gotext {

// Go's strconv.ParseInt(s, 10, 64): an optional "+" or "-" and decimal
// digits, within 64 bits; anything else (blanks included) is no number.
std::optional<int64_t> ParseInt(std::string_view s);

}  // namespace zolva::gotext

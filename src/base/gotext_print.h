// Go's unicode.IsPrint, for callers that decide themselves when a text
// needs the quoted form (gotext::Quote applies it rune by rune).
#pragma once

#include <cstdint>

namespace zolva::gotext {

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(int32_t r);

}  // namespace zolva::gotext

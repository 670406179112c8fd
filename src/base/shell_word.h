// Values in a command line printed for the user to paste into a POSIX
// shell: whatever a value holds, the pasted line passes it as one word and
// runs nothing else.
#pragma once

#include <string>
#include <string_view>

namespace zolva::shellword {

// `value` between single quotes, each single quote in it written as '\''.
// Inside single quotes a shell expands nothing ($(…), backticks, $VAR, !),
// so the word reaches the program byte for byte.
std::string Quote(std::string_view value);

// `value` as it stands where a shell reads each of its bytes as itself
// (letters, digits and `+,-./:@_`), as a user would type it; otherwise
// Quote's form.
std::string QuoteWhereNeeded(std::string_view value);

}  // namespace zolva::shellword

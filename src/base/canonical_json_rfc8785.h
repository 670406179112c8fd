// JSON re-encoded in the member order of RFC 8785 (names compared by their
// UTF-16 code units), compact, strings escaped as RFC 8785 escapes them and
// numbers kept exactly as written. Two texts that say the same thing in
// another layout or member order encode to the same bytes; the input is
// read strictly (one value, valid UTF-8, no repeated member name).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::canonicaljson {

Result<std::string> EncodeMemberOrdered(std::string_view json);

// Whether `a` sorts before `b` by UTF-16 code units (both valid UTF-8).
bool LessUTF16(std::string_view a, std::string_view b);

}  // namespace zolva::canonicaljson

// Canonical JSON as signed-metadata formats use it: object keys sorted by
// their bytes, no insignificant white space, integers only, and strings with
// only the double quote and the backslash escaped. Signatures are computed
// over these bytes, so both ends must produce exactly the same text.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"

namespace zolva::canonicaljson {

// Fails on floating-point numbers, which have no canonical form here.
Result<std::string> Encode(const nlohmann::json& value);

}  // namespace zolva::canonicaljson

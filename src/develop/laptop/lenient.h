// JSON of other tools, read the lenient way: member names without regard
// to case, other members ignored.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace zolva::laptop {

// The document as an object; "" names the document in the failure.
Result<nlohmann::json> parseObject(std::string_view text);
// A text member; absent or null reads as "", another kind is an error.
Result<std::string> textMember(const nlohmann::json& object, std::string_view name);

}  // namespace zolva::laptop

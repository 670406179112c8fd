// Reading answers the way a typed decoder would: an absent or null member
// leaves the field empty, a member of another type fails the whole answer.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace zolva::inventory {

Status readString(const nlohmann::json& object, const char* key, std::string& out);
Status readInteger(const nlohmann::json& object, const char* key);
// An object or null; anything else fails.
Status requireObject(const nlohmann::json& value, const char* what);

}  // namespace zolva::inventory

// A JSON member found the way Go's decoder finds it: the exact name
// first, else the first member equal under case folding.
#pragma once

#include <string_view>

#include "base/header_key.h"
#include "base/json.h"

namespace zolva::jsonfold {

inline const nlohmann::json* FoldMember(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto exact = object.find(std::string(name));
  if (exact != object.end()) return &*exact;
  for (auto it = object.begin(); it != object.end(); ++it)
    if (gotext::EqualFold(it.key(), name)) return &*it;
  return nullptr;
}

}  // namespace zolva::jsonfold

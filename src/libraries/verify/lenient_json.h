// The engine reads JSON from caches, stores and SBOMs leniently: member
// names match without regard to case, undeclared members are ignored and
// a member of the wrong type reads as absent.
#pragma once

#include <string>
#include <string_view>

#include "base/gotext.h"
#include "base/json.h"

namespace zolva::analyzer {

// The exact name first, else the first member equal to it ignoring case.
inline const nlohmann::json* lenientMember(const nlohmann::json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(std::string(name)); it != obj.end()) return &*it;
  const std::string want = gotext::ToLower(name);
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (gotext::ToLower(it.key()) == want) return &*it;
  }
  return nullptr;
}

inline std::string lenientString(const nlohmann::json* obj, std::string_view name) {
  const nlohmann::json* v = obj ? lenientMember(*obj, name) : nullptr;
  return v && v->is_string() ? v->get<std::string>() : "";
}

}  // namespace zolva::analyzer

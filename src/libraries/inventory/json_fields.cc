/*
 * Checks single members of decoded JSON objects by type. The readers share one lookup in which an
 * absent member, a null one and a non-object container look alike, so only requireObject can
 * report a container of the wrong type.
 */
#include "libraries/inventory/json_fields.h"

namespace zolva::inventory {

namespace {

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

Status readString(const nlohmann::json& object, const char* key, std::string& out) {
  const nlohmann::json* v = member(object, key);
  // `out` is left untouched here, so it must come in empty for an absent member to read as empty.
  if (v == nullptr) return OkStatus();
  if (!v->is_string()) return Errorf("json: cannot unmarshal {} into field {} of type string", v->type_name(), key);
  out = v->get_ref<const std::string&>();
  return OkStatus();
}

// The value is checked but not handed out: 3 passes, while 3.0 is held as a float and fails.
Status readInteger(const nlohmann::json& object, const char* key) {
  const nlohmann::json* v = member(object, key);
  if (v == nullptr || v->is_number_integer()) return OkStatus();
  return Errorf("json: cannot unmarshal {} into field {} of type integer", v->type_name(), key);
}

Status requireObject(const nlohmann::json& value, const char* what) {
  if (value.is_object() || value.is_null()) return OkStatus();
  return Errorf("json: cannot unmarshal {} into {}", value.type_name(), what);
}

}  // namespace zolva::inventory

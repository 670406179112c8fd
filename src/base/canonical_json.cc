/*
 * Walks a parsed JSON tree depth first, appending to one string that the whole recursion shares.
 * The first value with no canonical form ends the walk with an error, and the partial text is
 * dropped with it.
 */
#include "base/canonical_json.h"

#include "base/json.h"

namespace zolva::canonicaljson {

namespace {

void encodeString(const std::string& s, std::string& out) {
  out.push_back('"');
  for (char c : s) {
    // Every other byte is copied as it is, a newline included: a"b gains one backslash, while a
    // tab stays a single raw byte.
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

Status encode(const nlohmann::json& v, std::string& out) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: out += "null"; return OkStatus();
    case nlohmann::json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return OkStatus();
    case nlohmann::json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); return OkStatus();
    // Read apart from signed integers, since 18446744073709551615 taken through int64_t would come
    // out as -1.
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); return OkStatus();
    // The stored type decides, not the value: 1.0 is held as a float and fails too.
    case nlohmann::json::value_t::number_float: return NewError("canonical JSON has no floating-point numbers");
    case nlohmann::json::value_t::string: encodeString(v.get_ref<const std::string&>(), out); return OkStatus();
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        ZOLVA_RETURN_IF_ERROR(encode(e, out));
      }
      out.push_back(']');
      return OkStatus();
    }
    case nlohmann::json::value_t::object: {
      // nlohmann::json keeps objects in a std::map: iteration is in byte order.
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        encodeString(it.key(), out);
        out.push_back(':');
        ZOLVA_RETURN_IF_ERROR(encode(it.value(), out));
      }
      out.push_back('}');
      return OkStatus();
    }
    // Reached by nlohmann's binary and discarded values.
    default: return NewError("canonical JSON cannot encode this value");
  }
}

}  // namespace

Result<std::string> Encode(const nlohmann::json& value) {
  std::string out;
  ZOLVA_RETURN_IF_ERROR(encode(value, out));
  return out;
}

}  // namespace zolva::canonicaljson

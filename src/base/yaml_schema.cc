// The YAML 1.2 core schema's resolution of a plain scalar's tag.
#include <set>
#include <string>
#include <string_view>

#include "base/yaml_write.h"

namespace zolva::yaml {
namespace {

// Strips at most one sign, so "+" alone and "+-1" fail, while leading zeros pass: "-007" is an
// integer. isFloat also uses this for exponents.
bool isDecimalInt(std::string_view v) {
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) v.remove_prefix(1);
  if (v.empty()) return false;
  for (char c : v)
    if (c < '0' || c > '9') return false;
  return true;
}

// Takes no sign: "-0x1F" fails here and ends up a string. The size test also refuses a bare "0x".
bool isPrefixedInt(std::string_view v, std::string_view prefix, std::string_view digits) {
  if (v.size() <= prefix.size() || v.substr(0, prefix.size()) != prefix) return false;
  for (char c : v.substr(prefix.size()))
    if (digits.find(c) == std::string_view::npos) return false;
  return true;
}

bool isFloat(std::string_view v) {
  static const std::set<std::string_view> kSpecial = {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf",
                                                       "-.Inf", "-.INF", ".nan", ".NaN", ".NAN"};
  // Matched whole, before the sign is stripped, so "-.inf" is a float but "-.nan" is not.
  if (kSpecial.count(v)) return true;
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) v.remove_prefix(1);
  bool digits = false, dot = false;
  size_t i = 0;
  for (; i < v.size() && ((v[i] >= '0' && v[i] <= '9') || v[i] == '.'); ++i) {
    if (v[i] == '.') {
      if (dot) return false;
      dot = true;
    } else {
      digits = true;
    }
  }
  // Refuses "." and ".e5", which have no digit before the exponent.
  if (!digits) return false;
  // Digits alone are no float without a dot: "12." and ".5" pass, "12" does not.
  if (i == v.size()) return dot;
  if (v[i] != 'e' && v[i] != 'E') return false;
  // An exponent needs no dot: "1e3" leaves "3" and passes; "1e" leaves nothing and fails.
  std::string_view exp = v.substr(i + 1);
  return isDecimalInt(exp);
}

}  // namespace

// The YAML 1.2 core schema's tag of a plain scalar, plus the merge key.
std::string PlainScalarTag(std::string_view v) {
  if (v == "<<") return "!!merge";
  // Only these exact spellings count: "nULL" falls through to a string.
  if (v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL") return "!!null";
  if (v == "true" || v == "True" || v == "TRUE" || v == "false" || v == "False" || v == "FALSE") return "!!bool";
  if (isDecimalInt(v) || isPrefixedInt(v, "0x", "0123456789abcdefABCDEF") || isPrefixedInt(v, "0o", "01234567"))
    return "!!int";
  if (isFloat(v)) return "!!float";
  return "!!str";
}

}  // namespace zolva::yaml

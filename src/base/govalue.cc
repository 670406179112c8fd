/*
 * Renders JSON values and doubles as text in several number styles. GoValue walks a value
 * recursively and sends its numbers to GoFloat, while GoFixedFloat and FormatJSONFloat stand on
 * their own. The number functions start from std::to_chars without a precision, which yields the
 * shortest digits that read back as the same double, and they differ in when an exponent appears.
 */
#include "base/govalue.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace zolva {

std::string GoFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, sci.ptr);
  size_t e = s.find('e');
  int exponent = std::stoi(s.substr(e + 1));
  // The decimal exponent picks the form: 123456 has exponent 5 and stays fixed, 1000000 becomes
  // 1e+06 and 0.00001 becomes 1e-05.
  if (exponent < -4 || exponent >= 6) {
    std::string digits = std::to_string(exponent < 0 ? -exponent : exponent);
    if (digits.size() < 2) digits = "0" + digits;
    return s.substr(0, e) + "e" + (exponent < 0 ? "-" : "+") + digits;
  }
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

std::string GoFixedFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(sci.ptr - buf));  // "-d.ddde+XX"
  bool negative = s[0] == '-';
  size_t e = s.find('e');
  std::string digits;
  for (char c : s.substr(negative ? 1 : 0, e - (negative ? 1 : 0)))
    if (c != '.') digits += c;
  // The point is placed by hand because a large double can need over 300 characters in fixed form,
  // more than buf holds. For 1234.5, digits is 12345 and before is 4; for 0.05, before is -1,
  // which puts one zero after the point.
  int before = std::stoi(std::string(s.substr(e + 1))) + 1;  // digits before the point
  std::string out;
  if (before <= 0) {
    out = "0." + std::string(static_cast<size_t>(-before), '0') + digits;
  } else if (static_cast<size_t>(before) >= digits.size()) {
    out = digits + std::string(static_cast<size_t>(before) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<size_t>(before)) + "." + digits.substr(static_cast<size_t>(before));
  }
  return negative ? "-" + out : out;
}

std::string FormatJSONFloat(double v) {
  char buf[64];
  const double a = v < 0 ? -v : v;
  // Zero is tested by itself, since it lies below 1e-6 and would otherwise gain an exponent.
  if (a == 0 || (a >= 1e-6 && a < 1e21)) {
    auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, fixed.ptr);
  }
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, sci.ptr);
  // Go writes one exponent digit where it can: 1e-07 becomes 1e-7.
  size_t e = s.find('e');
  // The npos test covers NaN and infinity, whose text has no e. Exponents such as e+21 or e-10
  // have no leading zero and stay as they are.
  if (e != std::string::npos && s.size() - e == 4 && s[e + 2] == '0') s.erase(e + 2, 1);
  return s;
}

std::string GoValue(const nlohmann::json& v) {
  using t = nlohmann::json::value_t;
  switch (v.type()) {
    case t::string: return v.get<std::string>();
    case t::boolean: return v.get<bool>() ? "true" : "false";
    case t::null: return "<nil>";
    case t::number_integer:
    case t::number_unsigned:
    // Integers pass through double too, so 1000000 prints as 1e+06 whatever its JSON number type.
    case t::number_float: return GoFloat(v.get<double>());
    case t::array: {
      std::string out = "[";
      for (size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + GoValue(v[i]);
      return out + "]";
    }
    case t::object: {
      std::string out = "map[";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {  // nlohmann::json keeps keys sorted
        out += (first ? "" : " ") + it.key() + ":" + GoValue(it.value());
        first = false;
      }
      return out + "]";
    }
    default: return "";
  }
}

}  // namespace zolva

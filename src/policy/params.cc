/*
 * Parameter values pass through here in both directions. On the way in, parseParamFlags splits the
 * flag texts into raw pairs and coerceParams looks up each name in the policy's schemas, so that
 * coerceParamValue can convert the text by declared type. On the way out, the format functions
 * turn typed values back into text, either for reading or in the form the flag accepts. The two
 * halves meet in exampleParamValue, whose defaults must be readable by the input side.
 */
#include "policy/params.h"

#include <charconv>
#include <cmath>
#include <set>

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>

#include "base/gotext.h"
#include "base/govalue.h"
#include "zolvane/platform/policies/v1/policies.platform.pb.h"

namespace zolva::policy {

namespace {

// One leading sign is allowed, but a sign alone or empty text is not a number.
bool isDecimalInteger(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Bad syntax and overflow share one message: "9223372036854775808" passes the digit check but is
// one past the signed 64-bit maximum, so from_chars reports an error.
Result<Value> integerValue(const std::string& raw) {
  Error bad = NewError("expected integer, got " + gotext::Quote(raw));
  if (!isDecimalInteger(raw)) return bad;
  // from_chars takes no "+"; the sign check above already passed.
  std::string_view digits = raw;
  if (digits[0] == '+') digits.remove_prefix(1);
  long long n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return bad;
  Value v;
  // A protobuf Value carries numbers as doubles, so integers beyond 2^53 may be rounded:
  // 9007199254740993 is stored as 9007199254740992.
  v.set_number_value(static_cast<double>(n));
  return v;
}

// Splits at commas and trims each item, so "a, b" gives "a" and "b". "a,,b" fails with "list item
// 1 is empty", counting from zero.
Result<Value> listValue(const std::string& raw) {
  Value v;
  // Selects the list kind up front; otherwise empty text would return a Value with no kind set
  // instead of an empty list.
  v.mutable_list_value();
  if (raw.empty()) return v;
  std::vector<std::string> pieces = gotext::Split(raw, ",");
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string item = gotext::TrimSpace(pieces[i]);
    if (item.empty()) return NewError("list item " + std::to_string(i) + " is empty");
    v.mutable_list_value()->add_values()->set_string_value(item);
  }
  return v;
}

// Only these exact spellings count; the text is neither trimmed nor lower-cased, so "yes" and
// "tRUE" are refused.
Result<Value> boolValue(const std::string& raw) {
  static const std::set<std::string> yes{"1", "t", "T", "TRUE", "true", "True"};
  static const std::set<std::string> no{"0", "f", "F", "FALSE", "false", "False"};
  Value v;
  if (yes.count(raw)) v.set_bool_value(true);
  else if (no.count(raw)) v.set_bool_value(false);
  else return NewError("expected boolean (true/false), got " + gotext::Quote(raw));
  return v;
}

// Integral and inside the signed 64-bit range: printed exactly.
bool exactInteger(double d) {
  // The upper bound is strict because 2^63 doesn't fit a long long, while -2^63 does. NaN fails
  // the first comparison and the infinities fail the range, so the cast in formatNumber never sees
  // them.
  return std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0;
}

std::string formatNumber(double d) {
  if (exactInteger(d)) return std::to_string(static_cast<long long>(d));
  return GoFixedFloat(d);
}

// A protobuf Map has no defined iteration order, so the entries are sorted by name to keep the
// output stable. The sorted map only points into `params`.
template <class Map>
std::string formatMap(const Map& params) {
  if (params.empty()) return "(none)";
  std::map<std::string, const Value*> sorted;
  for (const auto& [name, value] : params) sorted[name] = &value;
  std::vector<std::string> parts;
  for (const auto& [name, value] : sorted) parts.push_back(name + "=" + formatParamValue(*value));
  return gotext::Join(parts, ", ");
}

}  // namespace

std::string parameterTypeName(pv1::ParameterType type) {
  const std::string& name = pv1::ParameterType_Name(type);
  return name.empty() ? std::to_string(static_cast<int>(type)) : name;
}

// Splits at the first "=", so "k=a=b" gives the value "a=b" and "k=" gives an empty value. A
// repeated name is refused rather than letting the last one win.
Result<std::optional<RawParams>> parseParamFlags(const std::vector<std::string>& flags) {
  if (flags.empty()) return std::optional<RawParams>();
  RawParams out;
  for (const std::string& flag : flags) {
    size_t eq = flag.find('=');
    if (eq == std::string::npos) return NewError("invalid --param " + gotext::Quote(flag) + ": expected key=value");
    std::string name = flag.substr(0, eq);
    if (name.empty()) return NewError("invalid --param " + gotext::Quote(flag) + ": parameter name is empty");
    if (out.count(name)) return NewError("--param " + gotext::Quote(name) + " specified more than once");
    out[name] = flag.substr(eq + 1);
  }
  return std::optional<RawParams>(std::move(out));
}

// `byName` points into `schemas` and copies nothing. Since the raw map is ordered, the error
// reported doesn't depend on the order of the flags. Required parameters, bounds and allowed
// values aren't checked here.
Result<std::optional<TypedParams>> coerceParams(const std::optional<RawParams>& raw, const Schemas& schemas) {
  if (!raw || raw->empty()) return std::optional<TypedParams>();
  std::map<std::string, const pv1::ParameterSchema*> byName;
  for (const pv1::ParameterSchema& s : schemas) byName[s.name()] = &s;
  TypedParams out;
  for (const auto& [name, text] : *raw) {
    auto it = byName.find(name);
    if (it == byName.end()) return NewError("unknown parameter " + gotext::Quote(name) + " for this policy");
    Result<Value> v = coerceParamValue(text, it->second->type());
    if (!v.ok()) return WrapText(v.error(), "parameter " + gotext::Quote(name) + ": " + v.error().Message());
    out[name] = std::move(*v);
  }
  return std::optional<TypedParams>(std::move(out));
}

Result<Value> coerceParamValue(const std::string& raw, pv1::ParameterType type) {
  switch (type) {
    case pv1::PARAMETER_TYPE_STRING: {
      Value v;
      v.set_string_value(raw);
      return v;
    }
    case pv1::PARAMETER_TYPE_INTEGER: return integerValue(raw);
    case pv1::PARAMETER_TYPE_STRING_LIST: return listValue(raw);
    case pv1::PARAMETER_TYPE_BOOLEAN: return boolValue(raw);
    // Covers the unspecified type as well as numbers the generated enum doesn't know.
    default: return NewError("unsupported parameter type " + parameterTypeName(type));
  }
}

std::string formatSchemaNames(const Schemas& schemas) {
  if (schemas.empty()) return "(none)";
  std::vector<std::string> names;
  for (const pv1::ParameterSchema& s : schemas) names.push_back(s.name());
  return gotext::Join(names, ", ");
}

std::string formatParamMap(const ParamMap& params) { return formatMap(params); }
std::string formatParamMap(const TypedParams& params) { return formatMap(params); }

std::string formatParamValue(const Value& v) {
  switch (v.kind_case()) {
    case Value::kBoolValue: return v.bool_value() ? "true" : "false";
    case Value::kListValue: {
      std::vector<std::string> items;
      for (const Value& item : v.list_value().values()) items.push_back(formatParamValue(item));
      return "[" + gotext::Join(items, ", ") + "]";
    }
    case Value::kNumberValue: return formatNumber(v.number_value());
    case Value::kNullValue: return "null";
    case Value::kStringValue: return v.string_value();
    // Reached by struct values and by a Value with no kind set. Single-line text format leaves a
    // trailing blank, which is trimmed.
    default: {
      google::protobuf::TextFormat::Printer printer;
      printer.SetSingleLineMode(true);
      std::string out;
      printer.PrintToString(v, &out);
      return gotext::TrimSpace(out);
    }
  }
}

// Mirrors listValue: a list shown as "[a, b]" elsewhere becomes "a,b" here. Nested lists are
// flattened, so [[a, b], c] gives "a,b,c".
std::string formatParamValueForInput(const Value& v) {
  if (v.kind_case() != Value::kListValue) return formatParamValue(v);
  std::vector<std::string> items;
  for (const Value& item : v.list_value().values()) items.push_back(formatParamValueForInput(item));
  return gotext::Join(items, ",");
}

std::string exampleParamValue(const pv1::ParameterSchema& schema) {
  if (schema.has_default_()) return formatParamValueForInput(schema.default_());
  switch (schema.type()) {
    case pv1::PARAMETER_TYPE_INTEGER: return "<int>";
    case pv1::PARAMETER_TYPE_STRING_LIST: return "<value1,value2>";
    case pv1::PARAMETER_TYPE_BOOLEAN: return "<true|false>";
    default: return "<value>";
  }
}

// With unique names, equal sizes and a match for each new schema prove the two sets equal, so no
// reverse pass is needed. Whole messages are compared, so a changed description counts as a
// difference too.
bool parameterSchemasDiffer(const Schemas& current, const Schemas& next) {
  if (current.size() != next.size()) return true;
  std::map<std::string, const pv1::ParameterSchema*> byName;
  for (const pv1::ParameterSchema& s : current) byName[s.name()] = &s;
  for (const pv1::ParameterSchema& s : next) {
    auto it = byName.find(s.name());
    if (it == byName.end() || !google::protobuf::util::MessageDifferencer::Equals(*it->second, s)) return true;
  }
  return false;
}

}  // namespace zolva::policy

/*
 * Converts parsed YAML nodes into C++ values and reports a failure with the line it came from. The
 * readers refuse aliases, take null as the empty value, and check the node's kind before
 * converting. Sequence and Mapping walk the children and hand them to a callback; TextList and
 * TextMap are such walks built on Text. The first failure ends a walk, and what was stored before
 * it stays in the output.
 */
#include "images/build/yaml_read.h"

#include <charconv>
#include <set>

#include <fmt/format.h>

#include "base/yaml_tree.h"

namespace zolva::build::yamlread {

namespace {

// Whatever is neither scalar nor mapping is reported as a sequence, so callers turn aliases away
// first.
Error typeError(const yaml::Node& node, std::string_view want) {
  std::string got = node.IsScalar() ? fmt::format("{} `{}`", node.Tag, node.Value)
                    : node.IsMapping() ? "!!map" : "!!seq";
  return Errorf("yaml: line {}: cannot unmarshal {} into {}", node.Start.Line, got, want);
}

Status checkNotAlias(const yaml::Node& node) {
  if (node.Kind == yaml::NodeKind::kAlias)
    return Errorf("yaml: line {}: aliases are not supported", node.Start.Line);
  return OkStatus();
}

template <class T>
bool parseInteger(std::string_view v, T* out) {
  int base = 10;
  bool negative = false;
  // The sign comes off first so that a base prefix behind it is seen: "-0x1F" is parsed as "-1F"
  // in base 16, giving -31.
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  // A leading zero alone keeps base 10, so "010" is 10. A bare "0x" is too short for a prefix and
  // fails as a decimal.
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'o')) {
    base = v[1] == 'x' ? 16 : 8;
    v.remove_prefix(2);
  }
  if (v.empty()) return false;
  // from_chars takes no plus sign, so only a minus is put back. For an unsigned target it takes no
  // minus either, so "-1" is refused as uint32.
  std::string text = (negative ? "-" : "") + std::string(v);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
  // A value out of range sets ec, and leftover text, as in "12ab", leaves end short of the tail.
  return ec == std::errc() && end == text.data() + text.size();
}

template <class T>
Status integer(const yaml::Node& node, T* out, std::string_view typeName) {
  ZOLVA_RETURN_IF_ERROR(checkNotAlias(node));
  if (IsNull(node)) {
    *out = 0;
    return OkStatus();
  }
  // Beyond null the tag is not consulted; only the scalar's text has to parse.
  if (!node.IsScalar() || !parseInteger(node.Value, out)) return typeError(node, typeName);
  return OkStatus();
}

}  // namespace

bool IsNull(const yaml::Node& node) { return node.IsScalar() && node.Tag == "!!null"; }

Status Text(const yaml::Node& node, std::string* out) {
  ZOLVA_RETURN_IF_ERROR(checkNotAlias(node));
  if (IsNull(node)) {
    out->clear();
    return OkStatus();
  }
  if (!node.IsScalar()) return typeError(node, "string");
  *out = node.Value;
  return OkStatus();
}

Status Bool(const yaml::Node& node, bool* out) {
  ZOLVA_RETURN_IF_ERROR(checkNotAlias(node));
  if (IsNull(node)) {
    *out = false;
    return OkStatus();
  }
  // Only these six spellings count: yes, on and 1 are type errors.
  static const std::set<std::string_view> kTrue = {"true", "True", "TRUE"}, kFalse = {"false", "False", "FALSE"};
  if (node.IsScalar() && kTrue.count(node.Value)) *out = true;
  else if (node.IsScalar() && kFalse.count(node.Value)) *out = false;
  else return typeError(node, "bool");
  return OkStatus();
}

Status Uint32(const yaml::Node& node, uint32_t* out) { return integer(node, out, "uint32"); }

// Keeps null apart from 0, which Uint32 alone would merge. A failed read leaves the output as it
// was.
Status OptionalUint32(const yaml::Node& node, std::optional<uint32_t>* out) {
  if (IsNull(node)) {
    out->reset();
    return OkStatus();
  }
  uint32_t v = 0;
  ZOLVA_RETURN_IF_ERROR(Uint32(node, &v));
  *out = v;
  return OkStatus();
}

Status Int64(const yaml::Node& node, int64_t* out) { return integer(node, out, "int64"); }

Status Sequence(const yaml::Node& node, const std::function<Status(const yaml::Node&)>& item) {
  ZOLVA_RETURN_IF_ERROR(checkNotAlias(node));
  if (IsNull(node)) return OkStatus();
  if (!node.IsSequence()) return typeError(node, "sequence");
  for (const yaml::Node& child : node.Content) ZOLVA_RETURN_IF_ERROR(item(child));
  return OkStatus();
}

Status TextList(const yaml::Node& node, std::vector<std::string>* out) {
  // Cleared first because Sequence does nothing for null, and old items would otherwise remain.
  out->clear();
  return Sequence(node, [&](const yaml::Node& child) -> Status {
    std::string s;
    ZOLVA_RETURN_IF_ERROR(Text(child, &s));
    out->push_back(std::move(s));
    return OkStatus();
  });
}

Status TextMap(const yaml::Node& node, std::map<std::string, std::string>* out) {
  out->clear();
  // Mapping refuses repeated keys, so the assignment replaces nothing. A free map has no unknown
  // keys, hence the constant true.
  return Mapping(node, "map", false, [&](std::string_view key, const yaml::Node& value) -> Result<bool> {
    std::string s;
    ZOLVA_RETURN_IF_ERROR(Text(value, &s));
    (*out)[std::string(key)] = std::move(s);
    return true;
  });
}

Status Mapping(const yaml::Node& node, std::string_view typeName, bool strict, const FieldReader& field) {
  ZOLVA_RETURN_IF_ERROR(checkNotAlias(node));
  if (IsNull(node)) return OkStatus();
  if (!node.IsMapping()) return typeError(node, typeName);
  // Views into the key nodes, valid while the tree stays unchanged.
  std::set<std::string_view> seen;
  // Content alternates between keys and values, so key i has its value at i + 1.
  for (size_t i = 0; i + 1 < node.Content.size(); i += 2) {
    const yaml::Node& key = node.Content[i];
    ZOLVA_RETURN_IF_ERROR(checkNotAlias(key));
    if (!key.IsScalar()) return typeError(key, "string");
    // Only the merge key itself (a plain "<<" or the merge tag) merges: a
    // quoted "<<" is a key like any other.
    if (yaml::IsMergeKey(key)) return Errorf("yaml: line {}: merge keys are not supported", key.Start.Line);
    // Keys are compared by text alone, so 1 and "1" count as the same key.
    if (!seen.insert(key.Value).second)
      return Errorf("yaml: line {}: mapping key {} already defined", key.Start.Line, key.Value);
    // The callback sees the key before strictness is applied; in lenient reading its false answer
    // just skips the member.
    ZOLVA_ASSIGN_OR_RETURN(bool known, field(key.Value, node.Content[i + 1]));
    if (!known && strict)
      return Errorf("yaml: line {}: field {} not found in type {}", key.Start.Line, key.Value, typeName);
  }
  return OkStatus();
}

// The result points into the document, which must outlive it. Callers check for an error and then
// for null.
Result<const yaml::Node*> Root(const yaml::Node& document) {
  if (document.Content.empty()) return static_cast<const yaml::Node*>(nullptr);
  const yaml::Node* root = &document.Content[0];
  if (IsNull(*root)) return static_cast<const yaml::Node*>(nullptr);
  return root;
}

}  // namespace zolva::build::yamlread

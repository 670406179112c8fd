/*
 * Turns a parsed node tree into record fields and JSON values. DecodeMapping resolves aliases,
 * matches each member to a Field by key and runs that field's closure, which writes through the
 * pointer it captured, so the target must outlive the Field. Shape mismatches gather in the shared
 * Problems and come back together at the end, while an error returned by a closure ends the
 * decoding at once. ToJSON walks a value recursively, with one node budget shared by the whole
 * walk.
 */
#include "base/yaml_decode.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/yaml_tree.h"

namespace zolva::yaml {

namespace {

// Nodes one ToJSON may produce, aliases expanded.
constexpr int kMaxExpandedNodes = 100000;

// A parent is recorded before its children and a later definition overwrites an earlier one, so an
// alias gets the document's last node of that name, even one defined after the alias. Nodes deeper
// than kMaxDepth are not recorded, and an alias to one stays unresolved.
void collectAnchors(const Node& node, std::map<std::string, const Node*>& named, int depth) {
  if (depth > kMaxDepth) return;
  if (!node.Anchor.empty() && node.Kind != NodeKind::kAlias) named[node.Anchor] = &node;
  for (const Node& child : node.Content) collectAnchors(child, named, depth + 1);
}

// The limit counts bytes: 40 bytes pass whole, 41 become the first 40 plus "...".
std::string shortValue(std::string_view v) {
  constexpr size_t kMax = 40;
  if (v.size() <= kMax) return std::string(v);
  return std::string(v.substr(0, kMax)) + "...";
}

// An integer as the core schema reads it: decimal with an optional sign
// (leading zeros change nothing: "010" is 10), "0o" octal, "0x" hex. One
// beyond 64 bits stays a number when decimal, else its text.
nlohmann::json intJSON(const std::string& text) {
  std::string_view digits = text;
  bool negative = false;
  // The sign comes off before the prefix is looked for, so "-0x10" leaves "0x10", reads as 16 and
  // ends as -16.
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  // At least one character must follow the prefix. A bare "0x" stays decimal, parsing stops at the
  // 'x', and the text itself is returned.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'o' || digits[1] == 'x')) {
    base = digits[1] == 'o' ? 8 : 16;
    digits.remove_prefix(2);
  }
  uint64_t magnitude = 0;
  // On overflow from_chars still moves `end` past all the digits and reports the range error only
  // in `ec`. So `whole` can be true for a number that did not fit, which the decimal fallback
  // below relies on.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  bool whole = !digits.empty() && end == digits.data() + digits.size();
  if (whole && ec == std::errc()) {
    if (!negative) {
      // 9223372036854775807 is the last value stored signed; 9223372036854775808 and up to the
      // 64-bit limit are stored unsigned.
      if (magnitude <= static_cast<uint64_t>(INT64_MAX)) return nlohmann::json(static_cast<int64_t>(magnitude));
      return nlohmann::json(magnitude);
    }
    if (magnitude <= static_cast<uint64_t>(INT64_MAX)) return nlohmann::json(-static_cast<int64_t>(magnitude));
    // The magnitude of INT64_MIN has no positive int64_t, so it cannot be cast and negated like
    // the others.
    if (magnitude == static_cast<uint64_t>(INT64_MAX) + 1) return nlohmann::json(INT64_MIN);
  }
  // Reached by decimals outside both ranges, such as 18446744073709551616 or -9223372036854775809.
  // They become doubles and may lose digits; the original text is parsed again so that the sign
  // counts.
  if (base == 10 && whole) return nlohmann::json(std::strtod(text.c_str(), nullptr));
  return nlohmann::json(text);
}

Result<nlohmann::json> scalarJSON(const Node& n) {
  if (n.Tag == "!!null") return nlohmann::json(nullptr);
  if (n.Tag == "!!bool") return nlohmann::json(gotext::ToLower(n.Value) == "true");
  if (n.Tag == "!!int") return intJSON(n.Value);
  if (n.Tag == "!!float") {
    char* end = nullptr;
    double v = std::strtod(n.Value.c_str(), &end);
    // The number must take up the whole text. strtod reads nothing of ".inf", so `end` stays on
    // the '.' and the value is kept as a string.
    if (end && *end == '\0') return nlohmann::json(v);
    return nlohmann::json(n.Value);
  }
  return nlohmann::json(n.Value);
}

// `budget` is passed by reference, so siblings draw on the same count, and a node reached through
// two aliases is charged twice. The depth limit also ends cycles: "&a [*a]" goes one level deeper
// with each expansion until it is refused.
Result<nlohmann::json> toJSON(const Node& raw, const Anchors& anchors, int& budget, int depth) {
  if (--budget < 0) return NewError("yaml: document is too large after expanding aliases");
  if (depth > kMaxDepth) return Errorf("yaml: nesting exceeds {} levels", kMaxDepth);
  const Node* n = anchors.Resolve(raw);
  if (!n) return Errorf("yaml: line {}: unknown anchor {} referenced", raw.Start.Line, gotext::Quote(raw.Value));
  switch (n->Kind) {
    case NodeKind::kScalar: return scalarJSON(*n);
    case NodeKind::kSequence: {
      nlohmann::json out = nlohmann::json::array();
      for (const Node& item : n->Content) {
        ZOLVA_ASSIGN_OR_RETURN(nlohmann::json v, toJSON(item, anchors, budget, depth + 1));
        out.push_back(std::move(v));
      }
      return out;
    }
    case NodeKind::kMapping: {
      nlohmann::json out = nlohmann::json::object();
      ZOLVA_ASSIGN_OR_RETURN(std::vector<Entry> entries, Entries(*n));
      for (const Entry& e : entries) {
        std::string name = e.Key->IsScalar() ? e.Key->Value : "";
        ZOLVA_ASSIGN_OR_RETURN(nlohmann::json v, toJSON(*e.Value, anchors, budget, depth + 1));
        // Assignment, not insertion: of two entries with the same name the later value stays.
        out[name] = std::move(v);
      }
      return out;
    }
    case NodeKind::kDocument:
      if (n->Content.empty()) return nlohmann::json(nullptr);
      return toJSON(n->Content[0], anchors, budget, depth + 1);
    // Resolve returns either null or a node that is no alias, so this case only completes the
    // switch.
    case NodeKind::kAlias: break;
  }
  return nlohmann::json(nullptr);
}

}  // namespace

std::string UnmarshalErrors::Message() const {
  return "yaml: unmarshal errors:\n  " + gotext::Join(entries_, "\n  ");
}

// The map holds pointers into the tree, so the tree must outlive this object and its nodes must
// not move.
Anchors::Anchors(const Node& root) { collectAnchors(root, named_, 0); }

const Node* Anchors::Resolve(const Node& node) const {
  const Node* n = &node;
  for (int hops = 0; n && n->Kind == NodeKind::kAlias; ++hops) {
    // collectAnchors records no alias nodes, so one lookup already ends at a real node or null;
    // the bound keeps the loop finite regardless.
    if (hops > kMaxDepth) return nullptr;
    auto it = named_.find(n->Value);
    n = it == named_.end() ? nullptr : it->second;
  }
  return n;
}

void Problems::Add(const Node& node, std::string_view text) {
  entries_.push_back(fmt::format("line {}: {}", node.Start.Line, text));
}

void Problems::CannotUnmarshal(const Node& node, std::string_view target) {
  std::string tag = node.Tag;
  // A node without a tag is named by its shape, so the message still has a type in it.
  if (tag.empty()) tag = node.IsMapping() ? "!!map" : node.IsSequence() ? "!!seq" : "!!str";
  if (node.IsScalar()) {
    Add(node, fmt::format("cannot unmarshal {} `{}` into {}", tag, shortValue(node.Value), target));
  } else {
    Add(node, fmt::format("cannot unmarshal {} into {}", tag, target));
  }
}

// No entries gives the empty Error, which DecodeMapping returns as success. The entries are
// copied, so this object keeps its own.
Error Problems::ToError() const {
  if (entries_.empty()) return Error();
  return Error(std::make_shared<UnmarshalErrors>(entries_));
}

Status DecodeMapping(const Node* node, const Node& root, const std::vector<Field>& fields,
                     const DecodeOptions& opts) {
  if (!node) return OkStatus();
  // Built from the root rather than from `node`, since an alias inside the mapping may name an
  // anchor elsewhere in the document.
  Anchors anchors(root);
  Problems problems;
  DecodeContext dc{anchors, problems};
  const Node* mapping = anchors.Resolve(*node);
  if (!mapping || !mapping->IsMapping()) {
    // A null in place of the mapping counts as no members: the fields keep the values they had.
    if (mapping && mapping->IsScalar() && mapping->Tag == "!!null") return OkStatus();
    // An alias that resolves to nothing is reported at its own position, there being no target to
    // point to.
    problems.CannotUnmarshal(mapping ? *mapping : *node, opts.type_name.empty() ? "mapping" : opts.type_name);
    return problems.ToError();
  }
  std::map<std::string, int> seen;  // key -> line
  ZOLVA_ASSIGN_OR_RETURN(std::vector<Entry> entries, Entries(*mapping));
  for (const Entry& e : entries) {
    const Node* key = e.Key;
    if (!key->IsScalar()) {
      // Strict-mode refusals return directly, so problems collected from earlier members are not
      // reported with them.
      if (opts.strict) return Errorf("yaml: line {}: mapping key must be a scalar", key->Start.Line);
      continue;
    }
    int line = key->Start.Line;
    if (opts.strict) {
      auto [it, inserted] = seen.emplace(key->Value, line);
      if (!inserted) {
        return Errorf("yaml: line {}: mapping key {} already defined at line {}", line, gotext::Quote(key->Value),
                      it->second);
      }
    }
    const Field* field = nullptr;
    for (const Field& f : fields) {
      // The scan does not stop at a match, so if two fields share a key the last one decodes it.
      if (f.key == key->Value) field = &f;
    }
    if (!field) {
      if (opts.strict) {
        std::string in = opts.type_name.empty() ? "" : " in type " + opts.type_name;
        return Errorf("yaml: line {}: field {} not found{}", line, key->Value, in);
      }
      continue;
    }
    // Decoders receive the resolved node and need no alias handling for the value itself; those
    // that read its children must resolve them.
    const Node* value = anchors.Resolve(*e.Value);
    if (!value) {
      problems.Add(*e.Value, fmt::format("unknown anchor {} referenced", gotext::Quote(e.Value->Value)));
      continue;
    }
    ZOLVA_RETURN_IF_ERROR(field->decode(*value, dc));
  }
  return problems.ToError();
}

// An untagged null gives an empty text, while one with an explicit tag keeps its text as written.
// Other scalars are taken as they stand, so 12 becomes "12".
Field StringField(std::string key, std::string* out) {
  return Field{std::move(key), [out](const Node& value, DecodeContext& dc) -> Status {
                 if (!value.IsScalar()) {
                   // The mismatch is recorded and OK returned, so the remaining fields are still
                   // tried; `out` keeps its value.
                   dc.problems.CannotUnmarshal(value, "string");
                   return OkStatus();
                 }
                 *out = value.Tag == "!!null" && !value.ExplicitTag ? "" : value.Value;
                 return OkStatus();
               }};
}

// The target is not cleared: members are added to what it holds, replacing those of the same name,
// and a null changes nothing.
Field JSONMapField(std::string key, std::map<std::string, nlohmann::json>* out) {
  return Field{std::move(key), [out](const Node& value, DecodeContext& dc) -> Status {
                 if (value.IsScalar() && value.Tag == "!!null") return OkStatus();
                 if (!value.IsMapping()) {
                   dc.problems.CannotUnmarshal(value, "map[string]any");
                   return OkStatus();
                 }
                 // Unlike a shape mismatch, a failure here, such as an exhausted node budget,
                 // stops the whole decoding.
                 ZOLVA_ASSIGN_OR_RETURN(nlohmann::json doc, ToJSON(value, dc.anchors));
                 for (auto& [k, v] : doc.items()) (*out)[k] = v;
                 return OkStatus();
               }};
}

Field OptionalStringField(std::string key, std::optional<std::string>* out) {
  return Field{std::move(key), [out](const Node& value, DecodeContext& dc) -> Status {
                 if (!value.IsScalar()) {
                   dc.problems.CannotUnmarshal(value, "string");
                   return OkStatus();
                 }
                 // "key:" empties the optional, whereas a quoted empty text sets it, so callers
                 // can tell the two apart.
                 if (value.Tag == "!!null" && !value.ExplicitTag) out->reset();
                 else *out = value.Value;
                 return OkStatus();
               }};
}

Field IntField(std::string key, int64_t* out) {
  return Field{std::move(key), [out](const Node& value, DecodeContext& dc) -> Status {
                 if (value.IsScalar() && value.Tag == "!!null") {
                   *out = 0;
                   return OkStatus();
                 }
                 std::string_view text = value.Value;
                 // from_chars accepts '-' but not '+'.
                 if (!text.empty() && text[0] == '+') text.remove_prefix(1);
                 int64_t n = 0;
                 auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
                 // The text is parsed as decimal and must be used up: "010" gives 10, but "0x10"
                 // stops at the 'x' and is a problem even with an !!int tag. `out` is written only
                 // after this check.
                 if (!value.IsScalar() || value.Tag != "!!int" || text.empty() || ec != std::errc() ||
                     end != text.data() + text.size()) {
                   dc.problems.CannotUnmarshal(value, "int");
                   return OkStatus();
                 }
                 *out = n;
                 return OkStatus();
               }};
}

// A null sets false instead of keeping the previous value; a mismatch leaves `out` untouched.
Field BoolField(std::string key, bool* out) {
  return Field{std::move(key), [out](const Node& value, DecodeContext& dc) -> Status {
                 if (value.IsScalar() && value.Tag == "!!null") {
                   *out = false;
                   return OkStatus();
                 }
                 if (!value.IsScalar() || value.Tag != "!!bool") {
                   dc.problems.CannotUnmarshal(value, "bool");
                   return OkStatus();
                 }
                 *out = value.Value == "true" || value.Value == "True" || value.Value == "TRUE";
                 return OkStatus();
               }};
}

Field StringListField(std::string key, std::vector<std::string>* out) {
  return Field{std::move(key), [out](const Node& value, DecodeContext& dc) -> Status {
                 // Cleared before the checks, so a null or a mismatch leaves an empty list and a
                 // repeated key replaces the earlier items.
                 out->clear();
                 if (value.IsScalar() && value.Tag == "!!null") return OkStatus();
                 if (!value.IsSequence()) {
                   dc.problems.CannotUnmarshal(value, "[]string");
                   return OkStatus();
                 }
                 for (const Node& item : value.Content) {
                   const Node* v = dc.anchors.Resolve(item);
                   if (v == nullptr || !v->IsScalar()) {
                     dc.problems.CannotUnmarshal(v ? *v : item, "string");
                     // Only this item is dropped: [a, [b], c] stores a and c and records one
                     // problem, which makes the decoding fail at the end.
                     continue;
                   }
                   out->push_back(v->Tag == "!!null" && !v->ExplicitTag ? "" : v->Value);
                 }
                 return OkStatus();
               }};
}

Field StringMapField(std::string key, std::map<std::string, std::string>* out) {
  return Field{std::move(key), [out](const Node& value, DecodeContext& dc) -> Status {
                 // Emptied first, as in StringListField, so nothing from before survives a null or
                 // a mismatch.
                 out->clear();
                 if (value.IsScalar() && value.Tag == "!!null") return OkStatus();
                 if (!value.IsMapping()) {
                   dc.problems.CannotUnmarshal(value, "map[string]string");
                   return OkStatus();
                 }
                 ZOLVA_ASSIGN_OR_RETURN(std::vector<Entry> entries, Entries(value));
                 for (const Entry& e : entries) {
                   const Node* v = dc.anchors.Resolve(*e.Value);
                   // A bad key or value skips just its own entry, and the key is checked first, so
                   // an entry yields at most one problem.
                   if (!e.Key->IsScalar()) {
                     dc.problems.CannotUnmarshal(*e.Key, "string");
                     continue;
                   }
                   if (v == nullptr || !v->IsScalar()) {
                     dc.problems.CannotUnmarshal(v ? *v : *e.Value, "string");
                     continue;
                   }
                   (*out)[e.Key->Value] = v->Tag == "!!null" && !v->ExplicitTag ? "" : v->Value;
                 }
                 return OkStatus();
               }};
}

Result<nlohmann::json> ToJSON(const Node& node, const Anchors& anchors) {
  // Each call starts a full budget, so two JSONMapField members do not use up each other's.
  int budget = kMaxExpandedNodes;
  return toJSON(node, anchors, budget, 0);
}

}  // namespace zolva::yaml

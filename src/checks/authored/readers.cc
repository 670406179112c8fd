// The YAML readers every authored-document reader shares, and the alias
// budget they spend from.
#include <set>

#include "base/gotext.h"
#include "checks/authored/parser.h"

namespace zolva::authored {

// Turns YAML nodes into strings, lists, maps and booleans, reporting a wrong shape and handing
// back an empty value so that reading can go on. Aliases are resolved in follow, which charges the
// size of the target against one budget for the document. When that runs out, stopped_ is set:
// aliases then resolve to null and add records nothing more, so the budget message is not followed
// by a trail of errors it caused.
void fileParser::add(place at, std::string msg) {
  if (stopped_) return;
  Diagnostic d;
  d.File = filePath;
  d.Line = at.line;
  d.Column = at.column;
  d.Msg = std::move(msg);
  diags->push_back(std::move(d));
}

// Counts the node and all below it, so `[a, b]` weighs 3. An alias inside is not expanded here; it
// is charged when followed. Results are kept by node address, so the tree must stay in place.
int64_t fileParser::weight(const Node* node) {
  auto it = weights_.find(node);
  if (it != weights_.end()) return it->second;
  int64_t w = 1;
  for (const Node& child : node->Content) w += weight(&child);
  weights_.emplace(node, w);
  return w;
}

// Each call on an alias is charged again, even for the same node, so following twice costs twice.
// Other nodes are free.
const Node* fileParser::follow(const Node* node) {
  if (node == nullptr || node->Kind != yaml::NodeKind::kAlias) return node;
  if (stopped_ || node->Target == nullptr) return nullptr;
  budget_ -= weight(node->Target);
  if (budget_ < 0) {
    add(node, fmt::format("aliases in this document expand past {} nodes: write the shared part out, or nest "
                          "fewer aliases; the document is read no further",
                          kAliasBudget));
    // Set after the message is added, since add drops whatever comes once this is true.
    stopped_ = true;
    return nullptr;
  }
  return node->Target;
}

std::pair<std::vector<pair>, bool> fileParser::mapping(const Node* node, std::string_view label) {
  const Node* m = follow(node);
  if (m == nullptr || !m->IsMapping()) {
    errf(node, "{} must be a mapping", label);
    return {{}, false};
  }
  std::vector<pair> out;
  std::set<std::string> seen;
  for (size_t i = 0; i + 1 < m->Content.size(); i += 2) {
    const Node* key = follow(&m->Content[i]);
    if (key == nullptr || !key->IsScalar()) {
      errf(&m->Content[i], "{} has a non-scalar key", label);
      continue;
    }
    // The first entry wins. Keys are compared by text alone, so `1` and `"1"` count as the same
    // key.
    if (!seen.insert(key->Value).second) {
      errf(key, "{} repeats the key `{}:`", label, key->Value);
      continue;
    }
    // The value is handed on unfollowed, so an alias there is charged when its own reader follows
    // it.
    out.push_back(pair{key->Value, key, &m->Content[i + 1]});
  }
  return {std::move(out), true};
}

std::pair<std::string, bool> fileParser::scalar(const Node* node, std::string_view label) {
  const Node* s = follow(node);
  if (s == nullptr || !s->IsScalar()) {
    errf(node, "{} must be a scalar", label);
    return {"", false};
  }
  return {s->Value, true};
}

std::pair<std::string, bool> fileParser::stringScalar(const Node* node, std::string_view label) {
  const Node* s = follow(node);
  // Unlike scalar, this looks at the tag, so a number or boolean is refused instead of read as
  // text.
  if (s == nullptr || !s->IsScalar() || s->Tag != "!!str") {
    errf(node, "{} must be a string", label);
    return {"", false};
  }
  return {s->Value, true};
}

std::vector<std::string> fileParser::stringList(const Node* node, std::string_view label) {
  const Node* v = follow(node);
  if (v != nullptr && v->IsScalar()) return {v->Value};
  if (v == nullptr || !v->IsSequence()) {
    errf(node, "{} must be a string or a list of strings", label);
    return {};
  }
  std::vector<std::string> out;
  std::string entryLabel = std::string(label) + " entry";
  for (const Node& entry : v->Content) {
    auto [text, ok] = scalar(&entry, entryLabel);
    if (ok) out.push_back(std::move(text));
  }
  return out;
}

std::optional<std::map<std::string, std::string>> fileParser::stringMap(const Node* node, std::string_view label) {
  auto [pairs, ok] = mapping(node, label);
  if (!ok) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const pair& p : pairs) {
    // Tested before scalar, which would refuse the mapping with a less helpful message. An alias
    // value is followed here and again in scalar, so it is charged twice.
    if (auto [ctx, isBinding] = bindingMapping(follow(p.val)); isBinding) {
      errf(p.val,
           "context binding {} is allowed only as the whole value of a check's or instance's `vars:` — never in "
           "`cmd:`, `script:`, `workdir:`, `when:`, `inputs:`, or an environment's `vars:`",
           gotext::Quote("{context: " + ctx + "}"));
      continue;
    }
    auto [text, good] = scalar(p.val, std::string(label) + "." + p.key);
    if (good) out[p.key] = std::move(text);
  }
  return out;
}

bool fileParser::boolean(const Node* node, std::string_view label) {
  auto [text, ok] = scalar(node, label);
  // Failure reads as false, so callers cannot tell it from a written false except by the
  // diagnostic.
  if (!ok) return false;
  std::optional<bool> b = gotext::ParseBool(text);
  if (!b) {
    errf(node, "{} must be true or false", label);
    return false;
  }
  return *b;
}

std::string rawValue(const Node* node) {
  if (node != nullptr && node->IsScalar()) return gotext::Quote(node->Value);
  return "(non-scalar)";
}

// Does not follow aliases, so the caller does that first. A `context` key with a non-scalar value
// still counts as a binding, with empty text.
std::pair<std::string, bool> bindingMapping(const Node* node) {
  if (node == nullptr || !node->IsMapping()) return {"", false};
  for (size_t i = 0; i + 1 < node->Content.size(); i += 2) {
    if (node->Content[i].IsScalar() && node->Content[i].Value == "context") {
      const Node& v = node->Content[i + 1];
      return {v.IsScalar() ? v.Value : "", true};
    }
  }
  return {"", false};
}

// Encodes the code point as UTF-8 before quoting: U+00E9 takes the two-byte branch and becomes C3
// A9.
std::string quoteRune(char32_t c) {
  std::string utf8;
  if (c < 0x80) {
    utf8 = std::string(1, static_cast<char>(c));
  } else if (c < 0x800) {
    utf8 = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
  } else if (c < 0x10000) {
    utf8 = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
  } else {
    utf8 = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
  }
  if (c == '\'') return "'\\''";
  std::string q = gotext::Quote(utf8);  // "..." with escapes
  std::string inner = q.substr(1, q.size() - 2);
  // Quote escapes the double quote, which needs no escape between single quotes.
  if (inner == "\\\"") inner = "\"";
  return "'" + inner + "'";
}

}  // namespace zolva::authored

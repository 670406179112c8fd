// Reading and writing the configuration file's YAML. yaml-cpp parses; we
// emit ourselves so the layout is fixed: four spaces per level, strings
// quoted only when a plain scalar would read back as something else.
#include <algorithm>
#include <cstdio>

#include <re2/re2.h>
#include <yaml-cpp/yaml.h>

#include "base/gotext.h"
#include "base/yamlcpp_bounded.h"
#include "frame/config_store.h"

namespace zolva::config::internal {

YNode* YNode::Find(std::string_view key) {
  for (auto& [k, v] : map)
    if (k == key) return &v;
  return nullptr;
}

namespace {

bool isNullWord(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }
bool isBoolWord(std::string_view s, bool* value) {
  if (s == "true" || s == "True" || s == "TRUE") return *value = true, true;
  if (s == "false" || s == "False" || s == "FALSE") return *value = false, true;
  return false;
}
// YAML 1.1 booleans: a reader of the older rules takes them for booleans,
// so they are written quoted.
bool isOldBool(std::string_view s) {
  static const char* words[] = {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO",
                                "on", "On", "ON", "off", "Off", "OFF"};
  for (const char* w : words)
    if (s == w) return true;
  return false;
}
bool isInt(std::string_view s) {
  static const RE2 re("[-+]?(?:[0-9][0-9_]*|0x[0-9a-fA-F_]+|0o[0-7_]+|0b[01_]+)");
  return RE2::FullMatch(s, re);
}
bool isFloat(std::string_view s) {
  static const RE2 re(
      "[-+]?(?:\\.[0-9]+|[0-9][0-9_]*(?:\\.[0-9_]*)?)(?:[eE][-+]?[0-9]+)?|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)");
  return RE2::FullMatch(s, re);
}
bool isBase60(std::string_view s) {
  static const RE2 re("[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\\.[0-9_]*)?");
  return RE2::FullMatch(s, re);
}

YNode resolvePlain(const std::string& s) {
  YNode n;
  bool b;
  if (isNullWord(s)) n.kind = YNode::Null;
  else if (isBoolWord(s, &b)) n.kind = YNode::Bool, n.boolean = b;
  else if (isInt(s)) n.kind = YNode::Int, n.scalar = s;
  else if (isFloat(s)) n.kind = YNode::Float, n.scalar = s;
  else n.kind = YNode::String, n.scalar = s;
  return n;
}

YNode convert(const YAML::Node& node) {
  YNode out;
  switch (node.Type()) {
    case YAML::NodeType::Map:
      out.kind = YNode::Map;
      for (const auto& kv : node) out.map.emplace_back(kv.first.Scalar(), convert(kv.second));
      break;
    case YAML::NodeType::Sequence:
      out.kind = YNode::Seq;
      for (const auto& item : node) out.seq.push_back(convert(item));
      break;
    case YAML::NodeType::Scalar:
      if (node.Tag() == "?") return resolvePlain(node.Scalar());
      out.kind = YNode::String;  // quoted, block or explicitly tagged text
      out.scalar = node.Scalar();
      break;
    default:
      break;
  }
  return out;
}

// Whether a plain scalar of `s` reads back as the same text (libyaml's rules
// for block context).
bool plainAllowed(std::string_view s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  if (gotext::HasPrefix(s, "---") || gotext::HasPrefix(s, "...")) return false;
  auto blankAt = [&](size_t i) { return i >= s.size() || s[i] == ' ' || s[i] == '\t'; };
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (i == 0) {
      if (std::string_view("#,[]{}&*!|>'\"%@`").find(static_cast<char>(c)) != std::string_view::npos) return false;
      if ((c == '?' || c == ':' || c == '-') && blankAt(1)) return false;
    } else {
      if (c == ':' && blankAt(i + 1)) return false;
      if (c == '#' && (s[i - 1] == ' ' || s[i - 1] == '\t')) return false;
    }
  }
  return true;
}

bool resolvesToOtherType(std::string_view s) {
  bool b;
  return isNullWord(s) || isBoolWord(s, &b) || isOldBool(s) || isInt(s) || isFloat(s) || isBase60(s) || s == "<<";
}

std::string doubleQuoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string emitString(std::string_view s) {
  if (resolvesToOtherType(s)) return doubleQuoted(s);
  if (plainAllowed(s)) return std::string(s);
  bool control = std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
  if (control) return doubleQuoted(s);
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string emitScalar(const YNode& n) {
  switch (n.kind) {
    case YNode::Null: return "null";
    case YNode::Bool: return n.boolean ? "true" : "false";
    case YNode::Int:
    case YNode::Float: return n.scalar;
    case YNode::String: return emitString(n.scalar);
    case YNode::Map: return "{}";
    case YNode::Seq: return "[]";
  }
  return "null";
}

bool isBlock(const YNode& n) {
  return (n.kind == YNode::Map && !n.map.empty()) || (n.kind == YNode::Seq && !n.seq.empty());
}

void emit(const YNode& n, int depth, bool sortKeys, std::string& out);

void emitEntries(const YNode& n, int depth, bool sortKeys, std::string& out) {
  std::string pad(static_cast<size_t>(depth) * 4, ' ');
  std::vector<const YEntry*> entries;
  for (const auto& e : n.map) entries.push_back(&e);
  if (sortKeys)
    std::stable_sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  for (const auto* e : entries) {
    out += pad + emitString(e->first) + ":";
    if (isBlock(e->second)) {
      out += "\n";
      emit(e->second, depth + 1, sortKeys, out);
    } else {
      out += " " + emitScalar(e->second) + "\n";
    }
  }
}

void emit(const YNode& n, int depth, bool sortKeys, std::string& out) {
  if (n.kind == YNode::Map) return emitEntries(n, depth, sortKeys, out);
  std::string pad(static_cast<size_t>(depth) * 4, ' ');
  for (const auto& item : n.seq) {
    if (isBlock(item)) {
      // The first entry shares the dash's line; the rest line up under it.
      std::string nested;
      emit(item, depth + 1, sortKeys, nested);
      out += pad + "-  " + nested.substr(pad.size() + 3);
    } else {
      out += pad + "- " + emitScalar(item) + "\n";
    }
  }
}

}  // namespace

Result<YNode> ParseYaml(std::string_view text, std::string_view source) {
  // A configuration holds a few dozen keys: the copy below expands every
  // alias, so the load refuses a document that would expand past this.
  yamlcpp::Limits limits;
  limits.maxNodes = 100000;
  ZOLVA_ASSIGN_OR_RETURN(YAML::Node doc, yamlcpp::Load(text, source, limits));
  try {
    if (!doc || doc.IsNull()) {
      YNode empty;
      empty.kind = YNode::Map;
      return empty;
    }
    if (!doc.IsMap()) return NewError("yaml: the document is not a mapping");
    return convert(doc);
  } catch (const YAML::Exception& e) {
    return NewError(std::string("yaml: ") + e.what());
  }
}

std::string EmitYaml(const YNode& root, bool sortKeys) {
  std::string out;
  if (root.kind == YNode::Map && root.map.empty()) return "{}\n";
  emit(root, 0, sortKeys, out);
  return out;
}

}  // namespace zolva::config::internal

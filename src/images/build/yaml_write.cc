#include "images/build/yaml_write.h"

#include <cstdint>
#include <string_view>

#include "base/gorune.h"
#include "base/yaml_write.h"

namespace zolva::build::yamlwrite {

namespace {

// A character a plain scalar may hold: printable, and no line break,
// byte order mark or line or paragraph separator to any reader.
bool plainCharacter(uint32_t r) {
  if (r < 0x20 || r == 0x7F || (r >= 0x80 && r < 0xA0)) return false;
  return r != 0xFEFF && r != 0x2028 && r != 0x2029;
}

// A literal block keeps a text of several lines readable (certificates,
// keys) and reads back the same when it ends with exactly one line break,
// holds no trailing blank on a line and, besides its line feeds, only
// characters a plain scalar may hold (no carriage return or tab).
bool literalSafe(const std::string& s) {
  if (s.find('\n') == std::string::npos || s.back() != '\n') return false;
  if (s.size() >= 2 && s[s.size() - 2] == '\n') return false;
  if (s.front() == ' ' || s.front() == '\n') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ' ' && i + 1 < s.size() && s[i + 1] == '\n') return false;
  }
  for (std::string_view rest = s; !rest.empty();) {
    gorune::Decoded d = gorune::DecodeRune(rest);
    if (d.rune != '\n' && (!d.valid || !plainCharacter(d.rune))) return false;
    rest.remove_prefix(d.width);
  }
  return true;
}

// A character YAML takes as an indicator where a plain scalar would start.
bool leadingIndicator(char c) { return std::string_view("-?:,[]{}#&*!|>'\"%@`~").find(c) != std::string_view::npos; }

// Whether the text, written plain, reads back as the same string: only
// characters a plain scalar may hold (no control character, carriage
// return, line break or tab), no blank at either end, no indicator where
// it starts, no ": " or " #" (nor a ':' at the end) that would end it, no
// document marker, and no text that reads back as null or a merge key.
// The emitter quotes many of these by itself, but not all (a carriage
// return, a control character).
bool readsBackPlain(std::string_view s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ' || s.back() == ':' || leadingIndicator(s.front()))
    return false;
  for (std::string_view rest = s; !rest.empty();) {
    gorune::Decoded d = gorune::DecodeRune(rest);
    if (!d.valid || !plainCharacter(d.rune)) return false;
    rest.remove_prefix(d.width);
  }
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  if (s.substr(0, 3) == "---" || s.substr(0, 3) == "...") return false;
  std::string tag = yaml::PlainScalarTag(s);
  return tag != "!!null" && tag != "!!merge";
}

// A scalar (or key) on one line, double-quoted unless it reads back plain.
void Scalar(YAML::Emitter& out, const std::string& value) {
  if (readsBackPlain(value)) out << value;
  else out << YAML::DoubleQuoted << value;
}

// The emitter leaves a DEL (0x7F) unescaped in a double-quoted scalar,
// where YAML wants it escaped; only such scalars hold one, since no other
// form is chosen for a text that has it.
std::string escapeDelete(std::string text) {
  for (size_t at = 0; (at = text.find('\x7f', at)) != std::string::npos; at += 4) text.replace(at, 1, "\\x7F");
  return text;
}

}  // namespace

void Text(YAML::Emitter& out, const std::string& value) {
  // The emitter ends a literal block with one line break of its own.
  if (literalSafe(value)) out << YAML::Literal << value.substr(0, value.size() - 1);
  else Scalar(out, value);
}

void Always(YAML::Emitter& out, std::string_view key, const std::string& value) {
  out << YAML::Key << std::string(key) << YAML::Value;
  Text(out, value);
}

void Always(YAML::Emitter& out, std::string_view key, const std::vector<std::string>& value) {
  out << YAML::Key << std::string(key) << YAML::Value;
  if (value.empty()) {
    out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
    return;
  }
  out << YAML::BeginSeq;
  for (const std::string& v : value) Text(out, v);
  out << YAML::EndSeq;
}

void Always(YAML::Emitter& out, std::string_view key, const std::map<std::string, std::string>& value) {
  out << YAML::Key << std::string(key) << YAML::Value;
  if (value.empty()) {
    out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
    return;
  }
  out << YAML::BeginMap;
  for (const auto& [k, v] : value) {
    out << YAML::Key;
    Scalar(out, k);
    out << YAML::Value;
    Text(out, v);
  }
  out << YAML::EndMap;
}

void OmitEmpty(YAML::Emitter& out, std::string_view key, const std::string& value) {
  if (!value.empty()) Always(out, key, value);
}
void OmitEmpty(YAML::Emitter& out, std::string_view key, const std::vector<std::string>& value) {
  if (!value.empty()) Always(out, key, value);
}
void OmitEmpty(YAML::Emitter& out, std::string_view key, const std::map<std::string, std::string>& value) {
  if (!value.empty()) Always(out, key, value);
}

Result<std::string> Document(const std::function<Status(YAML::Emitter&)>& body) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  ZOLVA_RETURN_IF_ERROR(body(out));
  out << YAML::EndMap;
  if (!out.good()) return Errorf("writing YAML: {}", out.GetLastError());
  std::string text = out.c_str();
  if (text.empty() || text == "{}" ) return std::string("{}\n");
  return escapeDelete(text) + "\n";
}

}  // namespace zolva::build::yamlwrite

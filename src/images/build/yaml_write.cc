#include "images/build/yaml_write.h"

#include <cstdint>
#include <ostream>
#include <string_view>

#include "base/gorune.h"
#include "base/yaml_write.h"

namespace zolva::build::yamlwrite {

namespace {

// A character outside YAML's printable set: a control character (but tab
// and line breaks), DEL, a C1 control (but NEL), a surrogate, U+FFFE or
// U+FFFF.
bool unprintable(uint32_t r) {
  if (r == '\t' || r == '\n' || r == '\r' || r == 0x85) return false;
  return r < 0x20 || r == 0x7F || (r >= 0x80 && r < 0xA0) || (r >= 0xD800 && r <= 0xDFFF) || r == 0xFFFE ||
         r == 0xFFFF;
}

// A noncharacter (U+FDD0 to U+FDEF, and the last two code points of every
// plane): the emitter writes U+FFFD for one in a quoted or literal scalar.
bool noncharacter(uint32_t r) { return (r >= 0xFDD0 && r <= 0xFDEF) || (r & 0xFFFE) == 0xFFFE; }

// A character a plain scalar may hold: printable, and no line break,
// byte order mark or line or paragraph separator to any reader.
bool plainCharacter(uint32_t r) {
  if (r < 0x20 || unprintable(r) || r == 0x85) return false;
  return r != 0xFEFF && r != 0x2028 && r != 0x2029;
}

// A literal block keeps a text of several lines readable (certificates,
// keys) and reads back the same when it ends with exactly one line break,
// holds no trailing blank on a line and, besides its line feeds, only
// characters a plain scalar may hold (no carriage return or tab) and no
// noncharacter.
bool literalSafe(const std::string& s) {
  if (s.find('\n') == std::string::npos || s.back() != '\n') return false;
  if (s.size() >= 2 && s[s.size() - 2] == '\n') return false;
  if (s.front() == ' ' || s.front() == '\n') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ' ' && i + 1 < s.size() && s[i + 1] == '\n') return false;
  }
  for (std::string_view rest = s; !rest.empty();) {
    gorune::Decoded d = gorune::DecodeRune(rest);
    if (d.rune != '\n' && (!d.valid || !plainCharacter(d.rune) || noncharacter(d.rune))) return false;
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

// A text written in double quotes, every character outside YAML's
// printable set and every noncharacter escaped: the emitter's own quoting
// leaves DEL, U+FFFE and U+FFFF as they are and writes U+FFFD for a
// noncharacter. The other escapes are the emitter's.
struct DoubleQuoted {
  std::string_view text;
};

void escape(std::ostream& out, uint32_t r) {
  static constexpr char kHex[] = "0123456789abcdef";
  int digits = r <= 0xFF ? 2 : r <= 0xFFFF ? 4 : 8;
  out << '\\' << (digits == 2 ? 'x' : digits == 4 ? 'u' : 'U');
  for (int d = digits - 1; d >= 0; --d) out << kHex[(r >> (4 * d)) & 0xF];
}

std::ostream& operator<<(std::ostream& out, const DoubleQuoted& q) {
  out << '"';
  for (std::string_view rest = q.text; !rest.empty();) {
    gorune::Decoded d = gorune::DecodeRune(rest);
    uint32_t r = d.valid ? d.rune : 0xFFFD;
    switch (r) {
      case '"': out << "\\\""; break;
      case '\\': out << "\\\\"; break;
      case '\n': out << "\\n"; break;
      case '\t': out << "\\t"; break;
      case '\r': out << "\\r"; break;
      case '\b': out << "\\b"; break;
      case '\f': out << "\\f"; break;
      default:
        if (r < 0x20 || (r >= 0x7F && r <= 0xA0) || r == 0xFEFF || unprintable(r) || noncharacter(r)) escape(out, r);
        else out << (d.valid ? rest.substr(0, d.width) : "\xEF\xBF\xBD");
    }
    rest.remove_prefix(d.width);
  }
  return out << '"';
}

// A scalar (or key) on one line, double-quoted unless it reads back plain.
// The quoted text goes in as it stands: the emitter writes the text an
// integral value streams to, placed and indented as any scalar.
void Scalar(YAML::Emitter& out, const std::string& value) {
  if (readsBackPlain(value)) out << value;
  else out.WriteIntegralType(DoubleQuoted{value});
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
  return text + "\n";
}

}  // namespace zolva::build::yamlwrite

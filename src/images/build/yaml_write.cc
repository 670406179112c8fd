#include "images/build/yaml_write.h"

#include <cstdint>
#include <ostream>
#include <string_view>

#include "base/gotext.h"
#include "base/yaml_write.h"

namespace zolva::build::yamlwrite {

namespace {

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
  for (std::string_view line : gotext::Split(std::string_view(s).substr(0, s.size() - 1), "\n"))
    if (!yaml::SingleQuotable(line)) return false;
  return true;
}

// A text written in double quotes (yaml::DoubleQuotedText): the emitter's
// own quoting leaves DEL, U+FFFE and U+FFFF as they are and writes U+FFFD
// for a noncharacter.
struct DoubleQuoted {
  std::string_view text;
};

std::ostream& operator<<(std::ostream& out, const DoubleQuoted& q) { return out << yaml::DoubleQuotedText(q.text); }

// A scalar (or key) on one line, double-quoted unless it reads back plain.
// The quoted text goes in as it stands: the emitter writes the text an
// integral value streams to, placed and indented as any scalar.
void Scalar(YAML::Emitter& out, const std::string& value) {
  if (yaml::ReadsBackPlain(value)) out << value;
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

Error ReadsBackOtherwise(std::string_view what) {
  return Errorf("writing the {}: the text would not read back as the document written", what);
}

}  // namespace zolva::build::yamlwrite

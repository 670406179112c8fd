#include "images/build/yaml_write.h"

namespace zolva::build::yamlwrite {

namespace {

// A literal block keeps a text of several lines readable (certificates,
// keys) and reads back the same when it ends with exactly one line break
// and holds no carriage return, tab or trailing blank on a line.
bool literalSafe(const std::string& s) {
  if (s.find('\n') == std::string::npos || s.back() != '\n') return false;
  if (s.size() >= 2 && s[s.size() - 2] == '\n') return false;
  if (s.front() == ' ' || s.front() == '\n') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\r' || c == '\t' || (static_cast<unsigned char>(c) < 0x20 && c != '\n')) return false;
    if (c == ' ' && i + 1 < s.size() && s[i + 1] == '\n') return false;
  }
  return true;
}

}  // namespace

void Text(YAML::Emitter& out, const std::string& value) {
  // The emitter ends a literal block with one line break of its own.
  if (literalSafe(value)) out << YAML::Literal << value.substr(0, value.size() - 1);
  else if (value.find('\n') != std::string::npos) out << YAML::DoubleQuoted << value;
  else out << value;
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
    out << YAML::Key << k << YAML::Value;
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

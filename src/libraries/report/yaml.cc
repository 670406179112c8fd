// The YAML report: block style, two-space indentation, sequences indented
// under their key, empty lists as [] and strings quoted only where a plain
// scalar would read back as something else. A string holding what a
// terminal acts on (a control, an invisible or bidirectional mark) is
// double-quoted with every character outside ASCII escaped: the same data,
// and nothing in it reaches the terminal raw.
#include <charconv>

#include <yaml-cpp/yaml.h>

#include "base/govalue.h"
#include "base/sanitize.h"
#include "libraries/report/document.h"
#include "libraries/report/formatters.h"

namespace zolva::formatter {

namespace {

bool oneOf(std::string_view s, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (s == w) return true;
  }
  return false;
}

// Whether a plain scalar of `s` would be read as a null, a boolean or a
// number by a YAML 1.1 or 1.2 reader.
bool readsAsOtherThanText(std::string_view s) {
  if (s.empty()) return true;
  if (oneOf(s, {"~", "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE", "y", "Y", "yes",
                "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON", "off", "Off", "OFF", ".inf", ".Inf",
                ".INF", "-.inf", "-.Inf", "-.INF", "+.inf", ".nan", ".NaN", ".NAN"})) {
    return true;
  }
  std::string_view body = s;
  if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
  if (body.empty()) return false;
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) return true;
  double v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec == std::errc() && end == body.data() + body.size()) return true;
  // Numbers with digit separators or a leading dot.
  bool digits = false;
  for (char c : body) {
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c != '_' && c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') {
      return false;
    }
  }
  return digits && (body.front() == '.' || (body.front() >= '0' && body.front() <= '9'));
}

void emitText(YAML::Emitter& out, const std::string& text) {
  if (style::Sanitize(text) != text) {
    out << YAML::DoubleQuoted << YAML::EscapeNonAscii << text;
    return;
  }
  if (readsAsOtherThanText(text)) out << YAML::DoubleQuoted;
  out << text;
}

void emit(YAML::Emitter& out, const Node& n) {
  switch (n.kind) {
    case Node::Kind::String: emitText(out, n.text); return;
    case Node::Kind::Number: out << GoFloat(n.number); return;
    case Node::Kind::Bool: out << (n.boolean ? "true" : "false"); return;
    case Node::Kind::Array:
      if (n.values.empty()) {
        out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
        return;
      }
      out << YAML::BeginSeq;
      for (const Node& v : n.values) emit(out, v);
      out << YAML::EndSeq;
      return;
    case Node::Kind::Object:
      if (n.values.empty()) {
        out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
        return;
      }
      out << YAML::BeginMap;
      for (size_t i = 0; i < n.values.size(); ++i) {
        out << YAML::Key;
        emitText(out, n.keys[i]);
        out << YAML::Value;
        emit(out, n.values[i]);
      }
      out << YAML::EndMap;
      return;
  }
}

}  // namespace

std::string EncodeYAML(const Node& doc) {
  YAML::Emitter out;
  out.SetIndent(2);
  out.SetSeqFormat(YAML::Block);
  out.SetMapFormat(YAML::Block);
  emit(out, doc);
  std::string text = out.c_str();
  text += '\n';
  return text;
}

Status YAMLFormatter::Format(printable::Writer out, const std::string& name, const analyzer::Result& result) {
  return writeData(out, EncodeYAML(SingleDocument(name, result, detailed, Dialect::YAML)));
}

Status YAMLFormatter::FormatMultiple(printable::Writer out, const analyzer::NamedResults& results) {
  return writeData(out, EncodeYAML(MultipleDocument(results, verbose, detailed, Dialect::YAML)));
}

}  // namespace zolva::formatter

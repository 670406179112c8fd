// The YAML report: block style, two-space indentation, sequences indented
// under their key, empty lists as [] and strings quoted only where a plain
// scalar would read back as something else. A string holding what a
// terminal acts on (a control, an invisible or bidirectional mark) is
// double-quoted with every character outside ASCII escaped: the same data,
// and nothing in it reaches the terminal raw.
#include <yaml-cpp/yaml.h>

#include "base/govalue.h"
#include "base/sanitize.h"
#include "base/yaml_write.h"
#include "libraries/report/document.h"
#include "libraries/report/formatters.h"

namespace zolva::formatter {

namespace {

// Whether a plain scalar of `s` may be read as anything but that text (a
// null, a boolean, a number, a timestamp, a merge or value key) by one of
// the YAML readers a user may have: the one rule base/yaml_write keeps.
bool readsAsOtherThanText(std::string_view s) { return s.empty() || yaml::AnotherTypeToSomeReader(s); }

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

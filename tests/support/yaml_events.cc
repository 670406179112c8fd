/*
 * Walks a YAML node tree depth first and appends its event lines to the caller's string: a
 * collection writes an opening line, recurses into its children and writes a closing line, while a
 * scalar or an alias takes one line.
 */
#include "support/yaml_events.h"

namespace zolva::testing {
namespace {

// Keeps a value with line breaks on one event line: a, newline, b comes out as a\nb, four
// characters.
std::string escapedValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\b': out += "\\b"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

void AppendSuiteEvents(const yaml::Node& n, std::string& out) {
  using yaml::NodeKind;
  using yaml::Style;
  std::string props;
  if (!n.Anchor.empty()) props += " &" + n.Anchor.str();
  // A tag in shorthand is written in full, so !!str becomes tag:yaml.org,2002:str; other tags are
  // copied as they stand.
  if (n.ExplicitTag) props += " <" + (n.Tag.rfind("!!", 0) == 0 ? "tag:yaml.org,2002:" + n.Tag.substr(2) : n.Tag) + ">";
  auto collection = [&](const char* open, const char* close, const char* flow) {
    // The flow mark goes before the anchor and tag, as in "+MAP {} &a".
    out += std::string(open) + (n.Style == Style::kFlow ? flow : "") + props + "\n";
    for (const yaml::Node& child : n.Content) AppendSuiteEvents(child, out);
    out += std::string(close) + "\n";
  };
  switch (n.Kind) {
    case NodeKind::kDocument: return collection("+DOC", "-DOC", "");
    case NodeKind::kMapping: return collection("+MAP", "-MAP", " {}");
    case NodeKind::kSequence: return collection("+SEQ", "-SEQ", " []");
    case NodeKind::kAlias: out += "=ALI *" + n.Value + "\n"; return;
    case NodeKind::kScalar: {
      char indicator = n.Style == Style::kSingleQuoted   ? '\''
                       : n.Style == Style::kDoubleQuoted ? '"'
                       : n.Style == Style::kLiteral      ? '|'
                       : n.Style == Style::kFolded       ? '>'
                                                         : ':';
      out += "=VAL" + props + " " + indicator + escapedValue(n.Value) + "\n";
      return;
    }
  }
}

}  // namespace zolva::testing

// yaml_events [--lenient]: the YAML reader's trees as the published test
// suite writes them, for comparing the reader with other YAML readers over
// many texts (bench/base/yaml_grid.py). Reads texts from standard input,
// each as its length in bytes on a line and then its bytes, and prints for
// each one JSON string on a line: the event lines of its documents (the
// suite's, without stream and document marks), or "refused: " and the
// error. The read is the strict one the checks configuration uses, unless
// --lenient.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "base/json.h"
#include "base/yaml.h"

namespace {

namespace yaml = zolva::yaml;

std::string escaped(const std::string& value) {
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

void events(const yaml::Node& n, std::string& out) {
  std::string props;
  if (!n.Anchor.empty()) props += " &" + n.Anchor;
  if (n.ExplicitTag)
    props += " <" + (n.Tag.rfind("!!", 0) == 0 ? "tag:yaml.org,2002:" + n.Tag.substr(2) : n.Tag) + ">";
  auto collection = [&](const char* open, const char* close, const char* flow) {
    out += std::string(open) + (n.Style == yaml::Style::kFlow ? flow : "") + props + "\n";
    for (const yaml::Node& child : n.Content) events(child, out);
    out += std::string(close) + "\n";
  };
  switch (n.Kind) {
    case yaml::NodeKind::kDocument: return collection("+DOC", "-DOC", "");
    case yaml::NodeKind::kMapping: return collection("+MAP", "-MAP", " {}");
    case yaml::NodeKind::kSequence: return collection("+SEQ", "-SEQ", " []");
    case yaml::NodeKind::kAlias: out += "=ALI *" + n.Value + "\n"; return;
    case yaml::NodeKind::kScalar: {
      char indicator = n.Style == yaml::Style::kSingleQuoted   ? '\''
                       : n.Style == yaml::Style::kDoubleQuoted ? '"'
                       : n.Style == yaml::Style::kLiteral      ? '|'
                       : n.Style == yaml::Style::kFolded       ? '>'
                                                               : ':';
      out += "=VAL" + props + " " + indicator + escaped(n.Value) + "\n";
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool lenient = argc > 1 && std::strcmp(argv[1], "--lenient") == 0;
  std::ios::sync_with_stdio(false);
  for (std::string count; std::getline(std::cin, count);) {
    std::string text(std::stoul(count), '\0');
    std::cin.read(text.data(), static_cast<std::streamsize>(text.size()));
    yaml::StreamRead read =
        yaml::ReadDocuments(text, lenient ? yaml::Conformance::kLenient : yaml::Conformance::kStrict);
    std::string out;
    if (read.Err) {
      out = "refused: " + read.Err.Message();
    } else {
      for (const yaml::Node& doc : read.Documents) events(doc, out);
    }
    std::cout << nlohmann::json(out).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }
  return 0;
}

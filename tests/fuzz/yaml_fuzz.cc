// The positioned YAML reader: any bytes parse or fail cleanly, the strict
// read refuses at least what the lenient one refuses, and every node of an
// accepted stream has marks inside the text and inside its parent, with the
// offset pointing at the node's first byte, block scalars indented as
// YAML 1.2 wants and single-quoted scalars read as written. The streaming
// read, told to build, descend into or skip nodes as their marks fall,
// hands over what the tree read holds, document by document, and ends with
// the same error. The tree writer writes each document so that it reads
// back as the same kinds, tags and texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/yaml.h"
#include "base/yaml_tree.h"
#include "base/yaml_write.h"
#include "fuzz_check.h"

namespace {

using zolva::fuzz::Require;
namespace yaml = zolva::yaml;

char expectedFirstByte(const yaml::Node& node) {
  if (!node.Anchor.empty() || node.ExplicitTag) return 0;  // '&' or '!', in either order
  switch (node.Style) {
    case yaml::Style::kSingleQuoted: return '\'';
    case yaml::Style::kDoubleQuoted: return '"';
    case yaml::Style::kLiteral: return '|';
    case yaml::Style::kFolded: return '>';
    case yaml::Style::kPlain: return node.Value.empty() ? 0 : node.Value[0];
    default: return 0;
  }
}

// YAML 1.2 indents a block scalar's text past the keys of its mapping, so
// no line at a key's indentation (a key) is ever read into the text.
void checkBlockScalarsOf(std::string_view text, const yaml::Node& mapping) {
  if (mapping.Kind != yaml::NodeKind::kMapping || mapping.Style != yaml::Style::kBlock || !mapping.Anchor.empty() ||
      mapping.ExplicitTag)
    return;
  size_t keys = static_cast<size_t>(mapping.Start.Column);  // its first key's (or '?'): past their indentation
  for (size_t i = 1; i < mapping.Content.size(); i += 2) {
    const yaml::Node& value = mapping.Content[i];
    if (value.Style != yaml::Style::kLiteral && value.Style != yaml::Style::kFolded) continue;
    size_t at = text.find_first_of("\r\n", value.Start.Offset);
    while (at < value.End.Offset) {
      at = text.find_first_not_of("\r\n", at);
      if (at >= value.End.Offset) break;
      size_t first = text.find_first_not_of(' ', at);
      size_t end = text.find_first_of("\r\n", at);
      if (first < end && first < value.End.Offset)
        Require(first - at >= keys, "a block scalar's lines are indented past its mapping's keys");
      at = end;
    }
  }
}

// A single-quoted scalar on one line is its bytes between the quotes, each
// '' one quote; no scalar's text keeps a CR of a line break.
void checkScalarText(std::string_view text, const yaml::Node& node) {
  if (node.Kind != yaml::NodeKind::kScalar) return;
  if (node.Style != yaml::Style::kPlain && node.Style != yaml::Style::kDoubleQuoted)
    Require(node.Value.find('\r') == std::string::npos, "a scalar's line breaks read as line feeds");
  if (node.Style != yaml::Style::kSingleQuoted || !node.Anchor.empty() || node.ExplicitTag) return;
  std::string_view written = text.substr(node.Start.Offset, node.End.Offset - node.Start.Offset);
  if (written.size() < 2 || written.find_first_of("\r\n") != std::string_view::npos) return;
  std::string want;
  for (size_t i = 1; i + 1 < written.size(); ++i) {
    want += written[i];
    if (written[i] == '\'') ++i;
  }
  Require(node.Value == want, "a single-quoted scalar reads as written, each '' one quote");
}

void checkNode(std::string_view text, const yaml::Node& node, const yaml::Node* parent) {
  Require(node.Start.Line >= 1 && node.Start.Column >= 1, "marks count from 1");
  Require(node.End.Line >= node.Start.Line, "a node ends on or after its first line");
  Require(node.Start.Offset <= node.End.Offset && node.End.Offset <= text.size(), "a node lies within the text");
  if (parent != nullptr && parent->Kind != yaml::NodeKind::kDocument)
    Require(parent->Start.Offset <= node.Start.Offset && node.End.Offset <= parent->End.Offset,
            "a node lies within its parent");
  if (node.Kind == yaml::NodeKind::kScalar || node.Kind == yaml::NodeKind::kAlias) {
    Require(node.Content.empty(), "scalars and aliases have no children");
    if (node.Start.Offset < node.End.Offset) {
      if (node.Kind == yaml::NodeKind::kAlias) Require(text[node.Start.Offset] == '*', "an alias starts with '*'");
      char first = text[node.Start.Offset];
      if (!node.Anchor.empty() || node.ExplicitTag) {
        Require(first == '&' || first == '!', "a node with properties starts with them");
      } else if (char want = expectedFirstByte(node)) {
        Require(first == want, "a scalar's offset points at its first byte");
      }
    }
  }
  if (node.Kind == yaml::NodeKind::kMapping) Require(node.Content.size() % 2 == 0, "a mapping holds key-value pairs");
  checkBlockScalarsOf(text, node);
  checkScalarText(text, node);
  if (node.Kind == yaml::NodeKind::kDocument) Require(node.Content.size() <= 1, "a document holds one root");
  for (const yaml::Node& child : node.Content) checkNode(text, child, &node);
}

// A node as text: everything the reads promise alike (aliases' targets
// aside, which a streaming read leaves unlinked).
void describe(const yaml::Node& n, std::string* out) {
  *out += std::to_string(static_cast<int>(n.Kind)) + " " + n.Tag + (n.ExplicitTag ? "!" : "") + " &" + n.Anchor.str() + " " +
          std::to_string(static_cast<int>(n.Style)) + " " + std::to_string(n.Start.Line) + ":" +
          std::to_string(n.Start.Column) + "@" + std::to_string(n.Start.Offset) + "-" + std::to_string(n.End.Line) +
          ":" + std::to_string(n.End.Column) + "@" + std::to_string(n.End.Offset) + " [" + n.Value + "] {";
  for (const yaml::Node& child : n.Content) describe(child, out);
  *out += "}";
}

// What a read tells a visitor, the documents that did not stand left out;
// it builds, descends into or skips each node as its offset and depth say.
class Recorder final : public yaml::StreamVisitor {
 public:
  std::string Kept() const { return kept_; }

  void Restart() override {
    kept_.clear();
    open_.clear();
  }
  void BeginDocument() override { open_ = "doc{"; }
  void EndDocument() override {
    kept_ += open_ + "}";
    open_.clear();
  }
  yaml::Take Enter(const yaml::Place& at, const yaml::Node& head) override {
    open_ += "enter " + std::to_string(at.Depth) + " ";
    if (at.Key != nullptr) describe(*at.Key, &open_);
    open_ += " = ";
    describe(head, &open_);
    switch ((head.Start.Offset + static_cast<size_t>(at.Depth)) % 3) {
      case 0: return yaml::Take::kBuild;
      case 1: return yaml::Take::kDescend;
      default: return yaml::Take::kSkip;
    }
  }
  void Built(const yaml::Place& at, yaml::Node node) override {
    open_ += "built " + std::to_string(at.Depth) + " ";
    describe(node, &open_);
  }
  void Leave() override { open_ += "leave "; }

 private:
  std::string kept_, open_;
};

void checkStreaming(std::string_view text, yaml::Conformance conformance, const yaml::StreamRead& tree) {
  Recorder streamed, replayed;
  zolva::Error streamErr = yaml::VisitDocuments(text, streamed, conformance);
  zolva::Error treeErr = yaml::VisitDocuments(tree, replayed);
  Require(streamErr.Message() == treeErr.Message(), "the streaming read ends with the tree read's error");
  Require(streamed.Kept() == replayed.Kept(), "the streaming read hands over what the tree read holds");
}

// What a written tree must keep of a node: its kind, tag and text (a null
// has no text: "~", "null" and "" are one value), and its children's, in
// order; an alias stands as what it names.
void content(const yaml::Node& n, std::string* out) {
  const yaml::Node* at = n.Kind == yaml::NodeKind::kAlias && n.Target != nullptr ? n.Target : &n;
  const std::string text = at->Tag == "!!null" ? "" : at->Value;
  *out += std::to_string(static_cast<int>(at->Kind)) + " " + at->Tag + " [" + text + "] {";
  for (const yaml::Node& child : at->Content) content(child, out);
  *out += "}";
}

// A document's root as content; an empty document is a null.
std::string rootContent(const yaml::Node& doc) {
  if (doc.Content.empty()) return "3 !!null [] {}";
  std::string out;
  content(doc.Content[0], &out);
  return out;
}

// The writer's refusals of a tree the reader built: the text's bound, the
// depth an alias expands to, an alias naming no anchor (the reader leaves
// it to its callers) and a tag no text can hold as written (a NUL, a
// character that ends a tag). Any other refusal of a read tree is a fault
// of the writer.
bool boundedRefusal(const zolva::Error& err) {
  const std::string message = err.Message();
  return err.As<yaml::WriteTooLarge>() != nullptr || message.starts_with("yaml: nesting deeper than") ||
         message.starts_with("yaml: unknown anchor ") ||
         (message.starts_with("yaml: the tag ") &&
          message.find(" cannot be written: it holds a") != std::string::npos);
}

void checkWritten(const yaml::Node& doc) {
  auto written = yaml::Write(doc, {true, 1 << 16});
  if (!written.ok()) {
    Require(boundedRefusal(written.error()), "the tree writer writes every tree read, within its bounds");
    return;
  }
  auto back = yaml::ParseDocument(*written);
  Require(back.ok(), "what the tree writer wrote reads back");
  Require(rootContent(doc) == rootContent(*back), "and reads back as the tree written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  yaml::StreamRead lenient = yaml::ReadDocuments(text);
  yaml::StreamRead strict = yaml::ReadDocuments(text, yaml::Conformance::kStrict);
  checkStreaming(text, yaml::Conformance::kLenient, lenient);
  checkStreaming(text, yaml::Conformance::kStrict, strict);
  Require(!lenient.Err || strict.Err, "what the lenient read refuses the strict read refuses too");
  Require(strict.Documents.size() <= lenient.Documents.size(), "the strict read keeps a prefix of the documents");
  Require(!strict.Err || strict.Err.Message().rfind("yaml: ", 0) == 0, "a strict refusal reads as a YAML error");
  auto stream = yaml::ParseStream(text);
  auto single = yaml::ParseDocument(text);
  if (!stream.ok()) {
    Require(!single.ok(), "a stream that fails fails as a document too");
    return 0;
  }
  Require(single.ok() == (stream->size() <= 1), "a single-document read accepts at most one document");
  for (const yaml::Node& doc : *stream) {
    Require(doc.Kind == yaml::NodeKind::kDocument, "a stream holds documents");
    checkNode(text, doc, nullptr);
    checkWritten(doc);
    bool unambiguous = yaml::ValidateUnambiguous(&doc).ok();
    if (doc.Content.empty() || !doc.Content[0].IsMapping()) continue;
    const yaml::Node& root = doc.Content[0];
    auto entries = yaml::Entries(root);
    for (size_t i = 0; i + 1 < root.Content.size(); i += 2) {
      const yaml::Node& key = root.Content[i];
      if (!key.IsScalar() || yaml::IsMergeKey(key)) continue;
      const yaml::Node* found = yaml::FindMapValue(&doc, key.Value);
      Require(!entries.ok() || found != nullptr, "every scalar key of a mapping read as data is found");
      if (found == nullptr) continue;
      if (unambiguous) Require(found == &root.Content[i + 1], "an unambiguous mapping finds the key's own value");
      std::string value;
      bool present = false;
      auto st = yaml::ReadScalar(root, key.Value, &value, &present);
      const yaml::Node* named = yaml::Followed(found);
      Require(st.ok() == (named != nullptr && named->IsScalar()) && (!st.ok() || present),
              "a strict read agrees with the node kind");
    }
    if (entries.ok()) {
      for (const yaml::Entry& e : *entries) {
        if (!e.Key->IsScalar()) continue;
        auto looked = yaml::Lookup(root, e.Key->Value);
        Require(looked.ok() && looked->has_value(), "every entry read as data is looked up");
        Require(e.Via != nullptr || (*looked)->Via == nullptr, "a key of the mapping's own is found as its own");
      }
    }
  }
  return 0;
}

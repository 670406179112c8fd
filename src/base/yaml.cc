#include "base/yaml.h"
#include "base/yaml_write.h"

#include <yaml.h>

#include <map>
#include <set>
#include <utility>

#include "base/gotext.h"

namespace zolva::yaml {
namespace {

constexpr std::string_view kUTF8ByteOrderMark = "\xEF\xBB\xBF";

// libyaml counts a mark's index in characters; the tree reports bytes. The
// cursor converts by walking the UTF-8 text from its last position, which
// is near the next mark because events come in text order. libyaml drops a
// leading byte order mark before it counts, so character 0 follows it.
class OffsetCursor {
 public:
  explicit OffsetCursor(std::string_view text)
      : text_(text), start_(text.substr(0, kUTF8ByteOrderMark.size()) == kUTF8ByteOrderMark ? 3 : 0),
        bytes_(start_) {}

  size_t ByteOffset(size_t charIndex) {
    while (chars_ < charIndex && bytes_ < text_.size()) {
      bytes_ += sequenceLength(static_cast<unsigned char>(text_[bytes_]));
      ++chars_;
    }
    while (chars_ > charIndex && bytes_ > start_) {
      do {
        --bytes_;
      } while (bytes_ > start_ && (static_cast<unsigned char>(text_[bytes_]) & 0xC0) == 0x80);
      --chars_;
    }
    return bytes_ < text_.size() ? bytes_ : text_.size();
  }

 private:
  static size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    return 4;
  }

  std::string_view text_;
  size_t start_;
  size_t chars_ = 0;
  size_t bytes_;
};

std::string shortTag(const char* tag) {
  static constexpr std::string_view kCorePrefix = "tag:yaml.org,2002:";
  std::string_view t(tag);
  if (t.substr(0, kCorePrefix.size()) == kCorePrefix) return "!!" + std::string(t.substr(kCorePrefix.size()));
  return std::string(t);
}

bool isDecimalInt(std::string_view v) {
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) v.remove_prefix(1);
  if (v.empty()) return false;
  for (char c : v)
    if (c < '0' || c > '9') return false;
  return true;
}

bool isPrefixedInt(std::string_view v, std::string_view prefix, std::string_view digits) {
  if (v.size() <= prefix.size() || v.substr(0, prefix.size()) != prefix) return false;
  for (char c : v.substr(prefix.size()))
    if (digits.find(c) == std::string_view::npos) return false;
  return true;
}

bool isFloat(std::string_view v) {
  static const std::set<std::string_view> kSpecial = {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf",
                                                       "-.Inf", "-.INF", ".nan", ".NaN", ".NAN"};
  if (kSpecial.count(v)) return true;
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) v.remove_prefix(1);
  bool digits = false, dot = false;
  size_t i = 0;
  for (; i < v.size() && ((v[i] >= '0' && v[i] <= '9') || v[i] == '.'); ++i) {
    if (v[i] == '.') {
      if (dot) return false;
      dot = true;
    } else {
      digits = true;
    }
  }
  if (!digits) return false;
  if (i == v.size()) return dot;
  if (v[i] != 'e' && v[i] != 'E') return false;
  std::string_view exp = v.substr(i + 1);
  return isDecimalInt(exp);
}

// The YAML 1.2 core schema's tag of a plain scalar, plus the merge key.
std::string implicitPlainTag(std::string_view v) {
  if (v == "<<") return "!!merge";
  if (v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL") return "!!null";
  if (v == "true" || v == "True" || v == "TRUE" || v == "false" || v == "False" || v == "FALSE") return "!!bool";
  if (isDecimalInt(v) || isPrefixedInt(v, "0x", "0123456789abcdefABCDEF") || isPrefixedInt(v, "0o", "01234567"))
    return "!!int";
  if (isFloat(v)) return "!!float";
  return "!!str";
}

Style scalarStyle(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_PLAIN_SCALAR_STYLE: return Style::kPlain;
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return Style::kSingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return Style::kDoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE: return Style::kLiteral;
    case YAML_FOLDED_SCALAR_STYLE: return Style::kFolded;
    default: return Style::kAny;
  }
}

class EventParser {
 public:
  explicit EventParser(std::string_view text) : text_(text), cursor_(text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~EventParser() { yaml_parser_delete(&parser_); }
  EventParser(const EventParser&) = delete;
  EventParser& operator=(const EventParser&) = delete;

  // Reads documents into `documents` until the stream ends or fails.
  Status Run(std::vector<Node>* documents) {
    for (;;) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser_, &event)) return parseError();
      Status st = handle(event, documents);
      bool done = event.type == YAML_STREAM_END_EVENT;
      yaml_event_delete(&event);
      if (!st.ok()) return st.error();
      if (done) break;
    }
    return OkStatus();
  }

 private:
  Mark mark(const yaml_mark_t& m) {
    return Mark{static_cast<int>(m.line) + 1, static_cast<int>(m.column) + 1, cursor_.ByteOffset(m.index)};
  }

  Error parseError() const {
    std::string problem = parser_.problem ? parser_.problem : "unknown error";
    std::string text = fmt::format("yaml: line {}: ", parser_.problem_mark.line + 1);
    if (parser_.context) text += std::string(parser_.context) + ": ";
    return NewError(text + problem);
  }

  Node open(NodeKind kind, const yaml_event_t& event) {
    Node node;
    node.Kind = kind;
    node.Start = mark(event.start_mark);
    node.End = mark(event.end_mark);
    return node;
  }

  void setCommon(Node* node, const yaml_char_t* anchor, const yaml_char_t* tag, bool implicit,
                 std::string implicitTag) {
    if (anchor) node->Anchor = reinterpret_cast<const char*>(anchor);
    if (tag && !implicit) {
      node->Tag = shortTag(reinterpret_cast<const char*>(tag));
      node->ExplicitTag = true;
    } else {
      node->Tag = std::move(implicitTag);
    }
  }

  Status push(Node node) {
    if (static_cast<int>(stack_.size()) >= kMaxDepth)
      return Errorf("yaml: nesting exceeds {} levels", kMaxDepth);
    stack_.push_back(std::move(node));
    return OkStatus();
  }

  // Attaches a finished node to its parent (a document or a collection).
  void attach(Node node) { stack_.back().Content.push_back(std::move(node)); }

  Status handle(const yaml_event_t& event, std::vector<Node>* documents) {
    switch (event.type) {
      // Offsets are byte offsets into the text as given, which only UTF-8
      // text keeps (libyaml would decode UTF-16 behind our back).
      case YAML_STREAM_START_EVENT:
        if (event.data.stream_start.encoding != YAML_UTF8_ENCODING)
          return NewError("yaml: only UTF-8 text is supported");
        return OkStatus();
      case YAML_DOCUMENT_START_EVENT: {
        Node doc = open(NodeKind::kDocument, event);
        return push(std::move(doc));
      }
      case YAML_DOCUMENT_END_EVENT: {
        Node doc = std::move(stack_.back());
        stack_.pop_back();
        doc.End = mark(event.end_mark);
        documents->push_back(std::move(doc));
        // Moving a node keeps its children where they are, so targets set
        // now survive later moves of the document.
        std::map<std::string_view, const Node*> anchors;
        linkAliases(documents->back(), &anchors);
        return OkStatus();
      }
      case YAML_SEQUENCE_START_EVENT: {
        const auto& s = event.data.sequence_start;
        Node node = open(NodeKind::kSequence, event);
        node.Style = s.style == YAML_FLOW_SEQUENCE_STYLE ? Style::kFlow : Style::kBlock;
        setCommon(&node, s.anchor, s.tag, s.implicit, "!!seq");
        return push(std::move(node));
      }
      case YAML_MAPPING_START_EVENT: {
        const auto& m = event.data.mapping_start;
        Node node = open(NodeKind::kMapping, event);
        node.Style = m.style == YAML_FLOW_MAPPING_STYLE ? Style::kFlow : Style::kBlock;
        setCommon(&node, m.anchor, m.tag, m.implicit, "!!map");
        return push(std::move(node));
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Node node = std::move(stack_.back());
        stack_.pop_back();
        node.End = mark(event.end_mark);
        attach(std::move(node));
        return OkStatus();
      }
      case YAML_SCALAR_EVENT: {
        const auto& s = event.data.scalar;
        Node node = open(NodeKind::kScalar, event);
        node.Value.assign(reinterpret_cast<const char*>(s.value), s.length);
        node.Style = scalarStyle(s.style);
        // libyaml marks a plain scalar with the non-specific tag "!" as
        // implicit, yet "!" makes it a string: keep the tag as written.
        bool nonSpecific = s.tag != nullptr && std::string_view(reinterpret_cast<const char*>(s.tag)) == "!";
        bool implicit = !nonSpecific && (node.Style == Style::kPlain ? s.plain_implicit : s.quoted_implicit);
        setCommon(&node, s.anchor, s.tag, implicit,
                  node.Style == Style::kPlain ? implicitPlainTag(node.Value) : "!!str");
        attach(std::move(node));
        return OkStatus();
      }
      case YAML_ALIAS_EVENT: {
        Node node = open(NodeKind::kAlias, event);
        node.Value = reinterpret_cast<const char*>(event.data.alias.anchor);
        attach(std::move(node));
        return OkStatus();
      }
      default:
        return OkStatus();
    }
  }

  // Anchors are visited in document order, a node before its children, so an
  // alias names the latest definition before it.
  static void linkAliases(Node& node, std::map<std::string_view, const Node*>* anchors) {
    if (node.Kind == NodeKind::kAlias) {
      auto it = anchors->find(node.Value);
      node.Target = it == anchors->end() ? nullptr : it->second;
      return;
    }
    if (!node.Anchor.empty()) (*anchors)[node.Anchor] = &node;
    for (Node& child : node.Content) linkAliases(child, anchors);
  }

  std::string_view text_;
  OffsetCursor cursor_;
  yaml_parser_t parser_;
  std::vector<Node> stack_;
};

Status validateNode(const Node& node) {
  if (node.Kind == NodeKind::kAlias) return NewError("YAML aliases are not supported in lockfiles");
  if (node.Kind == NodeKind::kMapping) {
    std::set<std::string_view> seen;
    for (size_t i = 0; i < node.Content.size(); i += 2) {
      const Node& key = node.Content[i];
      if (key.Kind != NodeKind::kScalar || key.Tag == "!!merge" || key.Value == "<<")
        return NewError("YAML lockfile contains a non-scalar or merged key");
      if (!seen.insert(key.Value).second)
        return Errorf("YAML lockfile contains duplicate key {}", gotext::Quote(key.Value));
    }
  }
  for (const Node& child : node.Content) ZOLVA_RETURN_IF_ERROR(validateNode(child));
  return OkStatus();
}

}  // namespace

Result<std::vector<Node>> ParseStream(std::string_view text) {
  EventParser parser(text);
  std::vector<Node> documents;
  ZOLVA_RETURN_IF_ERROR(parser.Run(&documents));
  return documents;
}

StreamRead ReadDocuments(std::string_view text) {
  EventParser parser(text);
  StreamRead read;
  Status st = parser.Run(&read.Documents);
  if (!st.ok()) read.Err = st.error();
  return read;
}

Result<Node> ParseDocument(std::string_view text) {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<Node> documents, ParseStream(text));
  if (documents.empty()) {
    Node empty;
    empty.Kind = NodeKind::kDocument;
    return empty;
  }
  if (documents.size() > 1) return NewError("yaml: expected a single document in the stream");
  return std::move(documents.front());
}

Status ValidateUnambiguous(const Node* node) {
  if (node == nullptr) return OkStatus();
  return validateNode(*node);
}

const Node* FindMapValue(const Node* node, std::string_view key) {
  if (node == nullptr) return nullptr;
  if (node->Kind == NodeKind::kDocument) {
    if (node->Content.empty()) return nullptr;
    node = &node->Content.front();
  }
  if (node->Kind != NodeKind::kMapping) return nullptr;
  for (size_t i = 0; i + 1 < node->Content.size(); i += 2)
    if (node->Content[i].Value == key) return &node->Content[i + 1];
  return nullptr;
}

Status ReadScalar(const Node& mapping, std::string_view key, std::string* out, bool* present) {
  if (present) *present = false;
  const Node* value = FindMapValue(&mapping, key);
  if (value == nullptr) return OkStatus();
  if (value->Kind != NodeKind::kScalar)
    return Errorf("{} must be a scalar, not a {}", gotext::Quote(key), KindName(value->Kind));
  *out = value->Value;
  if (present) *present = true;
  return OkStatus();
}

std::string_view KindName(NodeKind kind) {
  switch (kind) {
    case NodeKind::kDocument: return "document";
    case NodeKind::kSequence: return "sequence";
    case NodeKind::kMapping: return "mapping";
    case NodeKind::kScalar: return "scalar";
    case NodeKind::kAlias: return "alias";
  }
  return "node";
}

std::string PlainScalarTag(std::string_view text) { return implicitPlainTag(text); }

}  // namespace zolva::yaml

#include "base/yaml.h"
#include "base/yaml_write.h"

#include <yaml.h>

#include <algorithm>
#include <map>
#include <optional>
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
      if (!yaml_parser_parse(&parser_, &event)) {
        errorOffset_ = cursor_.ByteOffset(parser_.problem_mark.index);
        return parseError();
      }
      Status st = handle(event, documents);
      bool done = event.type == YAML_STREAM_END_EVENT;
      if (!st.ok()) errorOffset_ = cursor_.ByteOffset(event.start_mark.index);
      yaml_event_delete(&event);
      if (!st.ok()) return st.error();
      if (done) break;
    }
    return OkStatus();
  }

  // Where the error that ended Run stands, as a byte offset.
  size_t ErrorOffset() const { return errorOffset_; }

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
  size_t errorOffset_ = 0;
};

// The 1-based line and column (in code points, after a byte order mark)
// of a byte offset, lines broken at LF, CR LF or a lone CR.
std::pair<int, int> lineColumn(std::string_view text, size_t offset) {
  int line = 1, column = 1;
  size_t from = text.substr(0, kUTF8ByteOrderMark.size()) == kUTF8ByteOrderMark ? kUTF8ByteOrderMark.size() : 0;
  for (size_t i = from; i < offset && i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++line;
      column = 1;
    } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return {line, column};
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isBreak(char c) { return c == '\n' || c == '\r'; }

// What YAML 1.2 refuses and libyaml reads, found over libyaml's tokens in
// a second scan of the text. Block collections push their column;
// a node in a block needs its continuation lines indented past the
// innermost one (past the "-" of a sequence entry), which inside a flow
// collection holds for every line that begins with a token.
class ConformanceScan {
 public:
  explicit ConformanceScan(std::string_view text) : text_(text), cursor_(text), origin_(cursor_.ByteOffset(0)) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~ConformanceScan() { yaml_parser_delete(&parser_); }
  ConformanceScan(const ConformanceScan&) = delete;
  ConformanceScan& operator=(const ConformanceScan&) = delete;

  // The first violation before byte `limit`, as its offset and error.
  std::optional<std::pair<size_t, Error>> Run(size_t limit) {
    size_t prevEnd = origin_;
    size_t prevEndLine = 0;
    for (;;) {
      yaml_token_t token;
      if (!yaml_parser_scan(&parser_, &token)) return std::nullopt;  // the event parse reports it
      std::optional<std::pair<size_t, Error>> found;
      bool done = token.type == YAML_STREAM_END_TOKEN;
      size_t start = cursor_.ByteOffset(token.start_mark.index);
      size_t end = std::max(start, cursor_.ByteOffset(token.end_mark.index));
      if (start >= limit) {
        // The gap before the token libyaml stopped at may still hold a glued comment.
        found = gluedComment(prevEnd, limit);
        done = true;
      } else {
        found = examine(token, prevEnd, start, end, token.start_mark.line > prevEndLine);
      }
      prevEnd = std::max(prevEnd, end);
      prevEndLine = std::max(prevEndLine, token.end_mark.line);
      yaml_token_delete(&token);
      if (found) return found;
      if (done) return std::nullopt;
    }
  }

 private:
  std::optional<std::pair<size_t, Error>> examine(const yaml_token_t& token, size_t prevEnd, size_t start,
                                                  size_t end, bool firstOnLine) {
    if (auto c = gluedComment(prevEnd, start)) return c;
    bool inFlow = flowLevel_ > 0;
    if (inFlow && firstOnLine)
      if (auto v = shallowLine(start, flowNeeds_, "flow collection")) return v;
    switch (token.type) {
      case YAML_VERSION_DIRECTIVE_TOKEN:
      case YAML_TAG_DIRECTIVE_TOKEN:
        if (!directivesAllowed_) return violation(start, "a directive must follow a document closed with \"...\"");
        return std::nullopt;
      case YAML_STREAM_START_TOKEN:
      case YAML_BLOCK_END_TOKEN:
        if (token.type == YAML_BLOCK_END_TOKEN && !indents_.empty()) indents_.pop_back();
        return std::nullopt;
      case YAML_DOCUMENT_END_TOKEN:
        directivesAllowed_ = true;
        blockNeeds_ = 0;
        return std::nullopt;
      default:
        break;
    }
    directivesAllowed_ = false;
    int column = static_cast<int>(token.start_mark.column);
    switch (token.type) {
      case YAML_DOCUMENT_START_TOKEN: blockNeeds_ = 0; break;
      case YAML_BLOCK_SEQUENCE_START_TOKEN:
      case YAML_BLOCK_MAPPING_START_TOKEN: indents_.push_back(column); break;
      case YAML_BLOCK_ENTRY_TOKEN:
        if (!inFlow) blockNeeds_ = column + 1;
        break;
      case YAML_KEY_TOKEN:
      case YAML_VALUE_TOKEN:
        if (!inFlow) blockNeeds_ = indents_.empty() ? 0 : indents_.back() + 1;
        break;
      case YAML_FLOW_SEQUENCE_START_TOKEN:
      case YAML_FLOW_MAPPING_START_TOKEN:
        if (flowLevel_++ == 0) flowNeeds_ = blockNeeds_;
        break;
      case YAML_FLOW_SEQUENCE_END_TOKEN:
      case YAML_FLOW_MAPPING_END_TOKEN:
        if (flowLevel_ > 0) --flowLevel_;
        break;
      case YAML_SCALAR_TOKEN: return scalar(token.data.scalar.style, start, end, inFlow);
      default: break;
    }
    return std::nullopt;
  }

  // Comments between two tokens must follow white space or begin a line.
  std::optional<std::pair<size_t, Error>> gluedComment(size_t from, size_t to) {
    for (size_t i = from; i < to && i < text_.size(); ++i) {
      if (text_[i] != '#') continue;
      if (i != origin_ && !isBlank(text_[i - 1]) && !isBreak(text_[i - 1]))
        return violation(i, "a comment must be separated from what precedes it by white space");
      while (i < to && !isBreak(text_[i])) ++i;
    }
    return std::nullopt;
  }

  std::optional<std::pair<size_t, Error>> scalar(yaml_scalar_style_t style, size_t start, size_t end, bool inFlow) {
    if (style == YAML_LITERAL_SCALAR_STYLE || style == YAML_FOLDED_SCALAR_STYLE) {
      size_t i = start + 1;
      while (i < end && std::string_view("+-0123456789").find(text_[i]) != std::string_view::npos) ++i;
      if (i < end && text_[i] == '#')
        return violation(i, "a comment must be separated from what precedes it by white space");
      return std::nullopt;
    }
    bool quoted = style == YAML_SINGLE_QUOTED_SCALAR_STYLE || style == YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    // libyaml holds a plain scalar in a block to its indentation itself.
    if (!quoted && !inFlow) return std::nullopt;
    int needs = inFlow ? flowNeeds_ : blockNeeds_;
    const char* what = inFlow ? "flow collection" : "quoted scalar";
    for (size_t i = start; i < end; ++i) {
      if (!isBreak(text_[i])) continue;
      if (text_[i] == '\r' && i + 1 < end && text_[i + 1] == '\n') ++i;
      size_t j = i + 1;
      while (j < end && isBlank(text_[j])) ++j;
      if (j >= end || isBreak(text_[j])) continue;  // an empty line may stand anywhere
      if (auto v = shallowLine(j, needs, what)) return v;
    }
    return std::nullopt;
  }

  // The line holding `at`, whose content begins there, must begin with at
  // least `needs` spaces.
  std::optional<std::pair<size_t, Error>> shallowLine(size_t at, int needs, const char* what) {
    if (needs <= 0) return std::nullopt;
    size_t lineStart = at;
    while (lineStart > origin_ && isBlank(text_[lineStart - 1])) --lineStart;
    if (lineStart > origin_ && !isBreak(text_[lineStart - 1])) return std::nullopt;
    int spaces = 0;
    while (lineStart + spaces < at && text_[lineStart + spaces] == ' ') ++spaces;
    if (spaces >= needs) return std::nullopt;
    return violation(at, fmt::format("a continuation line of a {} must be indented at least {} space(s), past the "
                                     "block it stands in",
                                     what, needs));
  }

  std::pair<size_t, Error> violation(size_t at, std::string_view problem) {
    auto [line, column] = lineColumn(text_, at);
    return {at, Errorf("yaml: line {}, column {}: {}", line, column, problem)};
  }

  std::string_view text_;
  OffsetCursor cursor_;
  size_t origin_;  // just past a byte order mark
  yaml_parser_t parser_;
  std::vector<int> indents_;
  int blockNeeds_ = 0, flowNeeds_ = 0, flowLevel_ = 0;
  bool directivesAllowed_ = true;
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

StreamRead ReadDocuments(std::string_view text, Conformance conformance) {
  EventParser parser(text);
  StreamRead read;
  Status st = parser.Run(&read.Documents);
  if (!st.ok()) read.Err = st.error();
  if (conformance != Conformance::kStrict) return read;
  // Only what stands before libyaml's own error can be refused first; the
  // documents that end before the violation stay.
  ConformanceScan scan(text);
  auto found = scan.Run(st.ok() ? text.size() + 1 : parser.ErrorOffset());
  if (!found) return read;
  auto& docs = read.Documents;
  docs.erase(std::find_if(docs.begin(), docs.end(), [&](const Node& d) { return d.End.Offset > found->first; }),
             docs.end());
  read.Err = found->second;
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

#include "base/yaml.h"
#include "base/yaml_write.h"

#include <libfyaml.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "base/gotext.h"

namespace zolva::yaml {
namespace {

constexpr std::string_view kUTF8ByteOrderMark = "\xEF\xBB\xBF";

// Nodes a document may stand for once its aliases are expanded, unless ten
// times its own nodes is more: readers that follow aliases walk this many.
constexpr uint64_t kMaxExpandedNodes = 1'000'000;
constexpr uint64_t kExpansionFactor = 10;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isBreak(char c) { return c == '\n' || c == '\r'; }

// The 1-based line and column (in code points, after a byte order mark) of
// byte offsets, lines broken at LF, CR LF or a lone CR. Offsets arrive
// mostly in text order, so the cursor walks on from the last one and only
// starts over when asked for one before its line.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text)
      : text_(text), origin_(text.substr(0, kUTF8ByteOrderMark.size()) == kUTF8ByteOrderMark ? 3 : 0),
        offset_(origin_), lineStart_(origin_) {}

  Mark At(size_t offset) {
    offset = std::clamp(offset, origin_, text_.size());
    if (offset < lineStart_) {
      offset_ = lineStart_ = origin_;
      line_ = column_ = 1;
    } else if (offset < offset_) {
      offset_ = lineStart_;
      column_ = 1;
    }
    for (; offset_ < offset; ++offset_) {
      char c = text_[offset_];
      if (c == '\n' || (c == '\r' && (offset_ + 1 >= text_.size() || text_[offset_ + 1] != '\n'))) {
        ++line_;
        column_ = 1;
        lineStart_ = offset_ + 1;
      } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
        ++column_;
      }
    }
    return Mark{line_, column_, offset};
  }

 private:
  std::string_view text_;
  size_t origin_;  // just past a byte order mark
  size_t offset_;
  size_t lineStart_;
  int line_ = 1, column_ = 1;
};

// The first byte YAML refuses to read: invalid UTF-8, or a character outside
// YAML's printable set (control characters, a lone surrogate, U+FFFE/FFFF).
// The parser underneath drops such bytes silently, so they are refused first.
std::optional<std::pair<size_t, std::string_view>> unreadableByte(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      bool control = (lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r') || lead == 0x7F;
      if (control) return std::pair{i, "control characters are not allowed"};
      ++i;
      continue;
    }
    size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return std::pair{i, "invalid UTF-8 text"};
    uint32_t cp = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::pair{i, "invalid UTF-8 text"};
      cp = (cp << 6) | (next & 0x3F);
    }
    static constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kShortest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return std::pair{i, "invalid UTF-8 text"};
    if ((cp >= 0x80 && cp < 0xA0 && cp != 0x85) || cp == 0xFFFE || cp == 0xFFFF)
      return std::pair{i, "control characters are not allowed"};
    i += length;
  }
  return std::nullopt;
}

std::string shortTag(std::string_view t) {
  static constexpr std::string_view kCorePrefix = "tag:yaml.org,2002:";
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

// A stream that opens with a flow collection on a line longer than YAML's
// 1024-character bound on implicit keys, as minified JSON does.
bool opensWithLongFlowLine(std::string_view text) {
  constexpr size_t kImplicitKeyBound = 1024;
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || (text[first] != '[' && text[first] != '{')) return false;
  size_t lineEnd = text.find('\n', first);
  return (lineEnd == std::string_view::npos ? text.size() : lineEnd) - first > kImplicitKeyBound;
}

Style scalarStyle(enum fy_scalar_style style) {
  switch (style) {
    case FYSS_SINGLE_QUOTED: return Style::kSingleQuoted;
    case FYSS_DOUBLE_QUOTED: return Style::kDoubleQuoted;
    case FYSS_LITERAL: return Style::kLiteral;
    case FYSS_FOLDED: return Style::kFolded;
    default: return Style::kPlain;
  }
}

struct ParserFree {
  void operator()(fy_parser* p) const { fy_parser_destroy(p); }
};
struct DiagFree {
  void operator()(fy_diag* d) const { fy_diag_destroy(d); }
};
struct EventFree {
  fy_parser* parser;
  void operator()(fy_event* e) const { fy_parser_event_free(parser, e); }
};

// A token's extent as byte offsets into the text.
struct Span {
  size_t from = 0, to = 0;
};

std::optional<Span> tokenSpan(fy_token* token) {
  if (token == nullptr) return std::nullopt;
  const fy_mark* from = fy_token_start_mark(token);
  const fy_mark* to = fy_token_end_mark(token);
  if (from == nullptr || to == nullptr) return std::nullopt;
  return Span{from->input_pos, std::max(from->input_pos, to->input_pos)};
}

std::optional<Span> eventSpan(fy_event* event) {
  const fy_mark* from = fy_event_start_mark(event);
  const fy_mark* to = fy_event_end_mark(event);
  if (from == nullptr || to == nullptr) return std::nullopt;
  return Span{from->input_pos, std::max(from->input_pos, to->input_pos)};
}

std::string tokenText(fy_token* token) {
  size_t length = 0;
  const char* text = token == nullptr ? nullptr : fy_token_get_text(token, &length);
  return text == nullptr ? std::string() : std::string(text, length);
}

struct TokenIterFree {
  void operator()(fy_token_iter* it) const { fy_token_iter_destroy(it); }
};

// A scalar's value, escapes and folding applied, read in chunks: libfyaml
// 0.7.12's fy_token_get_text loses the buffer it grows for a long escaped
// value (a quoted scalar of many ''), which the iterator never builds.
std::string scalarValue(fy_token* token) {
  if (token == nullptr) return std::string();
  std::unique_ptr<fy_token_iter, TokenIterFree> it(fy_token_iter_create(token));
  if (!it) return tokenText(token);
  std::string text;
  int err = 0;
  for (const fy_iter_chunk* c = nullptr; (c = fy_token_iter_chunk_next(it.get(), c, &err)) != nullptr;)
    text.append(c->str, c->len);
  return err == 0 ? text : tokenText(token);
}

// Reads libfyaml's events, a YAML 1.2 parser, into the positioned tree.
// libfyaml's marks differ from what the tree promises in places, so each is
// taken back to the node's first byte: the '&' of an anchor and the '*' of an
// alias, the quotes around a quoted scalar, the "|" or ">" header of a block
// scalar; an empty scalar, which has no mark, stands where a YAML reader puts
// it (just after its ':' or '-', else at the next token).
class EventParser {
 public:
  // `behindDocumentStart`: read the text as if "--- " stood before it (see
  // readStream).
  EventParser(std::string_view text, Conformance conformance, bool behindDocumentStart)
      : text_(text), lines_(text) {
    if (behindDocumentStart) {
      prefixed_ = "--- " + std::string(text);
      shift_ = 4;
    }
    fy_diag_cfg diagCfg;
    fy_diag_cfg_default(&diagCfg);
    diagCfg.fp = nullptr;
    diagCfg.output_fn = [](fy_diag*, void*, const char*, size_t) {};
    diag_.reset(fy_diag_create(&diagCfg));
    if (diag_) fy_diag_set_collect_errors(diag_.get(), true);
    fy_parse_cfg cfg{};
    unsigned flags = FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE | FYPCF_DISABLE_MMAP_OPT;
    if (conformance == Conformance::kLenient) flags |= FYPCF_SLOPPY_FLOW_INDENTATION;
    cfg.flags = static_cast<fy_parse_cfg_flags>(flags);
    cfg.diag = diag_.get();
    parser_.reset(fy_parser_create(&cfg));
  }

  // Reads documents into `documents` until the stream ends or fails.
  Status Run(std::vector<Node>* documents) {
    if (!parser_ || !diag_) return NewError("yaml: cannot create a parser");
    std::string_view head = text_.substr(0, 2);
    if (head == "\xFE\xFF" || head == "\xFF\xFE") return NewError("yaml: only UTF-8 text is supported");
    if (auto bad = unreadableByte(text_)) return errorAt(bad->first, bad->second);
    if (shift_ > 0) text_ = prefixed_;
    if (fy_parser_set_string(parser_.get(), text_.data(), text_.size()) != 0)
      return NewError("yaml: cannot read the text");
    for (;;) {
      fy_event* event = fy_parser_parse(parser_.get());
      if (event == nullptr) {
        if (fy_parser_get_stream_error(parser_.get())) return parseError();
        return OkStatus();
      }
      std::unique_ptr<fy_event, EventFree> owned(event, EventFree{parser_.get()});
      bool done = event->type == FYET_STREAM_END;
      ZOLVA_RETURN_IF_ERROR(handle(event, documents));
      if (done) return OkStatus();
    }
  }

  // Whether Run failed on libfyaml's refusal of the text (not a bound).
  bool SyntaxError() const { return syntaxError_; }

 private:
  Error errorAt(size_t offset, std::string_view problem) {
    Mark m = mark(offset);
    return Errorf("yaml: line {}, column {}: {}", m.Line, m.Column, problem);
  }

  Error parseError() {
    void* iter = nullptr;
    for (fy_diag_error* e; (e = fy_diag_errors_iterate(diag_.get(), &iter)) != nullptr;) {
      if (e->type != FYET_ERROR || e->msg == nullptr) continue;
      syntaxError_ = true;
      int column = e->line == 1 ? e->column - static_cast<int>(shift_) : e->column;
      return Errorf("yaml: line {}, column {}: {}", std::max(e->line, 1), std::max(column, 1), e->msg);
    }
    return errorAt(lastEnd_, "not valid YAML");
  }

  // Offsets are into the text libfyaml reads; marks into the caller's.
  Mark mark(size_t offset) { return lines_.At(offset >= shift_ ? offset - shift_ : 0); }

  void saw(size_t offset) { lastEnd_ = std::max(lastEnd_, offset); }

  bool inFlow() const {
    return !stack_.empty() && stack_.back().Kind != NodeKind::kDocument && stack_.back().Style == Style::kFlow;
  }

  // Blanks, line breaks and comments from `at` on.
  size_t skipSpace(size_t at) const {
    while (at < text_.size()) {
      char c = text_[at];
      if (isBlank(c) || isBreak(c)) {
        ++at;
      } else if (c == '#' && (at == 0 || isBlank(text_[at - 1]) || isBreak(text_[at - 1]))) {
        while (at < text_.size() && !isBreak(text_[at])) ++at;
      } else {
        break;
      }
    }
    return at;
  }

  // An indicator character standing alone, as block indicators must (in a
  // flow collection any ':' is one).
  bool isIndicator(size_t at, char c) const {
    if (at >= text_.size() || text_[at] != c) return false;
    if (c == ':' && inFlow()) return true;
    return at + 1 >= text_.size() || isBlank(text_[at + 1]) || isBreak(text_[at + 1]);
  }

  // Where an empty scalar stands, as YAML readers put it: just after the
  // indicator that introduces it in a block ("key:", "-", "?"; an empty key
  // before its ':' at the ':'), at the token after that indicator in a flow
  // collection, else at the next token.
  size_t emptyScalarAt() {
    const Node& parent = stack_.back();
    bool mapping = parent.Kind == NodeKind::kMapping;
    bool key = mapping && parent.Content.size() % 2 == 0;
    char introducer = !mapping ? (parent.Kind == NodeKind::kSequence ? '-' : 0) : key ? '?' : ':';
    size_t at = skipSpace(lastEnd_);
    if (inFlow()) {
      if (!mapping || key) {
        if (at < text_.size() && text_[at] == ',') at = skipSpace(at + 1);
        if (!mapping) return at;
      }
      return isIndicator(at, introducer) ? skipSpace(at + 1) : at;
    }
    if (isIndicator(at, introducer)) return at + 1;
    return at;
  }

  // The first byte of the node's properties (anchor, tag), and their end.
  std::optional<Span> properties(fy_token* anchor, fy_token* tag) {
    std::optional<Span> props;
    for (fy_token* token : {anchor, tag}) {
      std::optional<Span> s = tokenSpan(token);
      if (!s) continue;
      if (token == anchor && s->from > 0 && text_[s->from - 1] == '&') --s->from;
      props = props ? Span{std::min(props->from, s->from), std::max(props->to, s->to)} : *s;
    }
    return props;
  }

  void setProperties(Node* node, fy_token* anchor, fy_token* tag, std::string implicitTag) {
    if (anchor != nullptr) node->Anchor = tokenText(anchor);
    if (tag != nullptr) {
      node->Tag = shortTag(tokenText(tag));
      node->ExplicitTag = true;
    } else {
      node->Tag = std::move(implicitTag);
    }
  }

  Status push(Node node) {
    if (static_cast<int>(stack_.size()) >= kMaxDepth)
      return WrapText(DocumentTooLarge(), fmt::format("yaml: line {}, column {}: nesting exceeds {} levels",
                                                      node.Start.Line, node.Start.Column, kMaxDepth));
    stack_.push_back(std::move(node));
    return OkStatus();
  }

  // Attaches a finished node to its parent (a document or a collection). An
  // implicit document starts where its root does.
  void attach(Node node) {
    Node& parent = stack_.back();
    if (parent.Kind == NodeKind::kDocument && pendingDocumentStart_) {
      parent.Start = node.Start;
      pendingDocumentStart_ = false;
    }
    ++ownNodes_;
    parent.Content.push_back(std::move(node));
  }

  // A new node's start: its properties, else its own first byte.
  Node open(NodeKind kind, size_t from, const std::optional<Span>& props) {
    Node node;
    node.Kind = kind;
    if (props) from = std::min(from, props->from);
    node.Start = mark(from);
    node.End = node.Start;
    return node;
  }

  Node scalar(fy_event* event) {
    fy_token* value = event->scalar.value;
    fy_token* anchor = fy_event_get_anchor_token(event);
    fy_token* tag = fy_event_get_tag_token(event);
    std::optional<Span> props = properties(anchor, tag);
    std::optional<Span> span = tokenSpan(value);
    Style style = value == nullptr ? Style::kPlain : scalarStyle(fy_token_scalar_style(value));
    if (props) saw(props->to);
    Span at;
    if (span) {
      at = *span;
      if (style == Style::kSingleQuoted || style == Style::kDoubleQuoted) {
        char quote = style == Style::kSingleQuoted ? '\'' : '"';
        if (at.from > 0 && text_[at.from - 1] == quote) --at.from;
        if (at.to < text_.size() && text_[at.to] == quote) ++at.to;
      } else if (style == Style::kLiteral || style == Style::kFolded) {
        at.from = blockHeader(std::max(lastEnd_, props ? props->to : 0), at.from);
        // It ends with its last line break, not at the next line's token.
        size_t to = at.to;
        while (to > at.from && isBlank(text_[to - 1])) --to;
        if (to > at.from && isBreak(text_[to - 1])) at.to = to;
      }
    } else if (props) {
      at = *props;
    } else {
      at.from = at.to = emptyScalarAt();
    }
    Node node = open(NodeKind::kScalar, at.from, props);
    node.End = mark(at.to);
    saw(at.to);
    node.Value = scalarValue(value);
    node.Style = style;
    setProperties(&node, anchor, tag, style == Style::kPlain ? implicitPlainTag(node.Value) : "!!str");
    return node;
  }

  // The "|" or ">" that opens a block scalar whose content libfyaml marks:
  // the first one after `from` outside a comment.
  size_t blockHeader(size_t from, size_t content) const {
    for (size_t at = skipSpace(from); at < content; at = skipSpace(at + 1))
      if (text_[at] == '|' || text_[at] == '>') return at;
    return content;
  }

  Status handle(fy_event* event, std::vector<Node>* documents) {
    std::optional<Span> span = eventSpan(event);
    if (span && pendingDocumentEnd_) {
      // An implicit document end stands where the next token starts.
      documents->back().End = mark(std::max(documents->back().End.Offset, span->from));
      pendingDocumentEnd_ = false;
    }
    switch (event->type) {
      case FYET_DOCUMENT_START: {
        Node doc;
        doc.Kind = NodeKind::kDocument;
        pendingDocumentStart_ = event->document_start.implicit || !span || span->to <= shift_;
        // An explicit document starts at its first directive, else its "---".
        size_t from = span ? std::min(span->from, skipSpace(lastEnd_)) : lastEnd_;
        doc.Start = doc.End = mark(from);
        if (span) saw(span->to);
        ownNodes_ = 0;
        return push(std::move(doc));
      }
      case FYET_DOCUMENT_END: {
        Node doc = std::move(stack_.back());
        stack_.pop_back();
        // libfyaml marks no "..."; an explicit end stands just after it.
        size_t at = skipSpace(lastEnd_);
        bool implicit = !(text_.substr(at, 3) == "..." &&
                          (at + 3 == text_.size() || isBlank(text_[at + 3]) || isBreak(text_[at + 3])));
        doc.End = mark(implicit ? lastEnd_ : at + 3);
        saw(doc.End.Offset);
        if (pendingDocumentStart_) doc.Start = doc.End;
        pendingDocumentStart_ = false;
        documents->push_back(std::move(doc));
        pendingDocumentEnd_ = implicit;
        // Moving a node keeps its children where they are, so targets set
        // now survive later moves of the document.
        Status linked = linkAliases(documents->back());
        if (!linked.ok()) documents->pop_back();
        return linked;
      }
      case FYET_SEQUENCE_START:
      case FYET_MAPPING_START: {
        bool sequence = event->type == FYET_SEQUENCE_START;
        fy_token* anchor = fy_event_get_anchor_token(event);
        fy_token* tag = fy_event_get_tag_token(event);
        std::optional<Span> props = properties(anchor, tag);
        size_t from = span ? span->from : props ? props->from : skipSpace(lastEnd_);
        bool flow = fy_event_get_node_style(event) == FYNS_FLOW;
        bool bracketless = !sequence && flow && inFlow() && text_[from] != '{';
        if (bracketless) {
          // A mapping of one pair inside a flow sequence ("[a: b]") has no
          // bracket: it starts at its key's first token.
          from = skipSpace(lastEnd_);
          if (from < text_.size() && text_[from] == ',') from = skipSpace(from + 1);
        }
        Node node = open(sequence ? NodeKind::kSequence : NodeKind::kMapping, from, props);
        node.Style = flow ? Style::kFlow : Style::kBlock;
        setProperties(&node, anchor, tag, sequence ? "!!seq" : "!!map");
        if (props) saw(props->to);
        if (span && !bracketless) saw(flow ? span->to : span->from);
        return push(std::move(node));
      }
      case FYET_SEQUENCE_END:
      case FYET_MAPPING_END: {
        Node node = std::move(stack_.back());
        stack_.pop_back();
        // A flow collection ends after its bracket; a block one where the
        // next token starts.
        size_t to = node.Style == Style::kFlow && span ? span->to : skipSpace(lastEnd_);
        node.End = mark(std::max(to, node.Start.Offset));
        saw(node.End.Offset);
        attach(std::move(node));
        return OkStatus();
      }
      case FYET_SCALAR:
        attach(scalar(event));
        return OkStatus();
      case FYET_ALIAS: {
        size_t from = span ? span->from : skipSpace(lastEnd_);
        if (from > 0 && text_[from - 1] == '*') --from;
        Node node = open(NodeKind::kAlias, from, std::nullopt);
        node.End = mark(span ? span->to : from);
        saw(node.End.Offset);
        node.Value = tokenText(event->alias.anchor);
        attach(std::move(node));
        return OkStatus();
      }
      default:
        if (span) saw(span->to);
        return OkStatus();
    }
  }

  // Per node: how many nodes it stands for with its aliases expanded, and how
  // deep it then nests (both saturate).
  struct Expansion {
    uint64_t nodes = 0;
    int depth = 0;
  };

  // Sets each alias's target, the latest node before it carrying its anchor
  // (anchors are visited in document order, a node before its children), and
  // refuses a document whose aliases would expand it past the bounds:
  // readers that follow aliases walk the expansion.
  Status linkAliases(Node& doc) {
    std::map<std::string_view, const Node*> anchors;
    std::map<const Node*, Expansion> expanded;
    std::set<const Node*> open;
    uint64_t limit = std::max(kMaxExpandedNodes, kExpansionFactor * ownNodes_);
    Expansion total;
    return expand(doc, &anchors, &expanded, &open, limit, &total);
  }

  Status expand(Node& node, std::map<std::string_view, const Node*>* anchors,
                std::map<const Node*, Expansion>* expanded, std::set<const Node*>* open, uint64_t limit,
                Expansion* out) {
    if (node.Kind == NodeKind::kAlias) {
      auto it = anchors->find(node.Value);
      node.Target = it == anchors->end() ? nullptr : it->second;
      *out = Expansion{1, 1};
      if (node.Target == nullptr) return OkStatus();
      if (open->count(node.Target))
        return Errorf("yaml: line {}, column {}: alias *{} refers to a node that contains it", node.Start.Line,
                      node.Start.Column, node.Value);
      *out = expanded->at(node.Target);
      return OkStatus();
    }
    if (!node.Anchor.empty()) {
      (*anchors)[node.Anchor] = &node;
      open->insert(&node);
    }
    Expansion mine{1, 1};
    for (Node& child : node.Content) {
      Expansion sub;
      ZOLVA_RETURN_IF_ERROR(expand(child, anchors, expanded, open, limit, &sub));
      mine.nodes = std::min(mine.nodes + sub.nodes, limit + 1);
      mine.depth = std::max(mine.depth, sub.depth + 1);
      if (mine.nodes > limit)
        return WrapText(DocumentTooLarge(),
                        fmt::format("yaml: line {}, column {}: the document is too large: its aliases expand past {} "
                                    "nodes",
                                    child.Start.Line, child.Start.Column, limit));
      if (mine.depth > kMaxDepth)
        return WrapText(DocumentTooLarge(),
                        fmt::format("yaml: line {}, column {}: the document is too large: its aliases nest it "
                                    "deeper than {} levels",
                                    child.Start.Line, child.Start.Column, kMaxDepth));
    }
    if (!node.Anchor.empty()) {
      open->erase(&node);
      (*expanded)[&node] = mine;
    }
    *out = mine;
    return OkStatus();
  }

  std::string_view text_;  // what libfyaml reads
  std::string prefixed_;
  size_t shift_ = 0;  // bytes text_ holds before the caller's text
  bool syntaxError_ = false;
  LineCursor lines_;
  std::unique_ptr<fy_diag, DiagFree> diag_;
  std::unique_ptr<fy_parser, ParserFree> parser_;
  std::vector<Node> stack_;
  size_t lastEnd_ = 0;  // the end of the last token seen
  uint64_t ownNodes_ = 0;  // nodes of the open document, aliases unexpanded
  bool pendingDocumentStart_ = false;
  bool pendingDocumentEnd_ = false;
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

// libfyaml holds every token of a flow collection that opens a line until
// the line ends, in case the collection is an implicit key ("[a]: b"): a
// minified JSON file of some megabytes would take hundreds of bytes a token.
// Read behind "--- ", where no key can follow, such a stream streams; one
// that then fails (it holds such a key, or is no YAML) is read as written.
Status readStream(std::string_view text, Conformance conformance, std::vector<Node>* documents) {
  bool behind = opensWithLongFlowLine(text);
  EventParser parser(text, conformance, behind);
  Status st = parser.Run(documents);
  if (st.ok() || !behind || !parser.SyntaxError()) return st;
  documents->clear();
  EventParser asWritten(text, conformance, false);
  return asWritten.Run(documents);
}

}  // namespace

const Error& DocumentTooLarge() {
  static const Error e = NewError("yaml: the document is too large");
  return e;
}

Result<std::vector<Node>> ParseStream(std::string_view text) {
  std::vector<Node> documents;
  ZOLVA_RETURN_IF_ERROR(readStream(text, Conformance::kLenient, &documents));
  return documents;
}

StreamRead ReadDocuments(std::string_view text, Conformance conformance) {
  StreamRead read;
  Status st = readStream(text, conformance, &read.Documents);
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

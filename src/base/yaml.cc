#include "base/gorune.h"
#include "base/yaml.h"
#include "base/yaml_write.h"

#include <libfyaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <utility>

#include "base/gotext.h"
#include "base/parse_budget.h"
#include "base/yaml_arena.h"
#include "base/yaml_mend.h"
#include "base/yaml_scalar.h"

namespace zolva::yaml {
namespace {


// Nodes a document may stand for once its aliases are expanded, unless ten
// times its own nodes is more: readers that follow aliases walk this many.
constexpr uint64_t kMaxExpandedNodes = 1'000'000;
constexpr uint64_t kExpansionFactor = 10;

// What the tree of a stream may hold, its nodes and their bytes (a node's
// own and its texts'): a tag handle can stand for a long prefix, so a few
// input bytes may make a long tag.
constexpr uint64_t kMaxTreeNodes = 5'000'000;
constexpr uint64_t kMaxTreeBytes = uint64_t{1} << 30;
constexpr std::string_view kOutOfMemory = "yaml: out of memory reading the document";

// The refusal of a read past its budget (base/parse_budget.h), which holds
// libfyaml's arena and the tree alike: libfyaml streams, under 128 KiB for
// lockfiles of 20 MB, but holds a line's tokens until the line ends, in
// case they are a key, some 400 bytes a byte on a line of unclosed '['.
Error memoryRefusal(const ParseBudget& budget) {
  return budget.Refusal("yaml: the document", DocumentTooLarge());
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isBreak(char c) { return c == '\n' || c == '\r'; }

// The 1-based line and column (in code points, after a byte order mark) of
// byte offsets, lines broken at LF, CR LF or a lone CR. Offsets arrive
// mostly in text order, so the cursor walks on from the last one and only
// starts over when asked for one before its line.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text)
      : text_(text), origin_(gorune::ByteOrderMarkLength(text)),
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
    return Mark{line_, column_, static_cast<uint32_t>(offset)};
  }

 private:
  std::string_view text_;
  size_t origin_;  // just past a byte order mark
  size_t offset_;
  size_t lineStart_;
  int line_ = 1, column_ = 1;
};

// The byte offset of a 1-based line and column (in code points, after a
// byte order mark) as LineCursor counts them.
size_t offsetOf(std::string_view text, int line, int column) {
  size_t at = gorune::ByteOrderMarkLength(text);
  for (int l = 1; l < line && at < text.size(); ++at) {
    char c = text[at];
    if (c == '\n' || (c == '\r' && (at + 1 >= text.size() || text[at + 1] != '\n'))) ++l;
  }
  for (int c = 1; c < column && at < text.size() && !isBreak(text[at]); ++c) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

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

// libfyaml reads a directive's line a character at a time, each step
// walking the line from its start again, and keeps a document's %TAG
// handles in a list it searches for every new one: its time grows with the
// square of a line's length and of a document's directives. So every line
// that may be a directive is counted and measured before the library sees
// the text: one whose first character (past a byte order mark) is '%',
// after a line break, but within a quoted scalar's text, which libfyaml
// reads as the string's. Real streams hold a few short ones before a
// document. In YAML 1.2 a line breaks at LF and CR alone; U+0085, U+2028
// and U+2029 break one only in text a `%YAML 1.1` directive declares, as
// libfyaml reads it (a quoted U+2028 in 1.2 text is a character of the
// string).
constexpr size_t kMaxDirectiveLine = 1024;
constexpr int kMaxDirectivesPerDocument = 64;
constexpr size_t kMaxDirectiveBytes = size_t{64} << 10;

// The breaks YAML 1.1 adds to LF and CR: U+0085, U+2028 and U+2029.
constexpr std::string_view kYAML11Breaks[] = {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};

// The length of the YAML 1.1 break that ends at `at` (just before it), or 0.
size_t yaml11BreakBefore(std::string_view text, size_t at) {
  for (std::string_view lb : kYAML11Breaks)
    if (at >= lb.size() && text.substr(at - lb.size(), lb.size()) == lb) return lb.size();
  return 0;
}

// Whether `at` starts a line (past a byte order mark), or the text; in
// YAML 1.1 text after its breaks too.
bool lineStartAt(std::string_view text, size_t at, bool yaml11) {
  if (at >= 3 && text.substr(at - 3, 3) == gorune::kByteOrderMark) at -= 3;
  if (at == 0 || isBreak(text[at - 1])) return true;
  return yaml11 && yaml11BreakBefore(text, at) > 0;
}

// The length of the line starting at `from`, at most `cap` + 1.
size_t lineLength(std::string_view text, size_t from, size_t cap, bool yaml11) {
  std::string_view line = text.substr(from, cap + 1);
  size_t length = std::min(line.find_first_of("\r\n"), line.size());
  if (!yaml11) return length;
  for (std::string_view lb : kYAML11Breaks) length = std::min(length, std::min(line.find(lb), line.size()));
  return length;
}

// Whether the directive line `line` is `%YAML 1.1` (or 1.0): what follows
// it is read by YAML 1.1's rules.
bool declaresYAML11(std::string_view line) {
  if (line.substr(0, 5) != "%YAML") return false;
  size_t at = 5;
  if (at >= line.size() || !isBlank(line[at])) return false;
  while (at < line.size() && isBlank(line[at])) ++at;
  std::string_view version = line.substr(at);
  size_t end = 0;
  while (end < version.size() && !isBlank(version[end])) ++end;
  version = version.substr(0, end);
  return version == "1.1" || version == "1.0";
}

// Whether a line of [from, to) holds a document marker ("---" or "..."
// standing alone) at its start, as libfyaml's are.
bool documentMarkerWithin(std::string_view text, size_t from, size_t to, bool yaml11) {
  std::string_view within = text.substr(0, to);
  for (std::string_view marker : {"---", "..."}) {
    for (size_t at = within.find(marker, from); at != std::string_view::npos; at = within.find(marker, at + 1)) {
      bool alone = at + 3 >= text.size() || isBlank(text[at + 3]) || isBreak(text[at + 3]);
      if (alone && lineStartAt(text, at, yaml11)) return true;
    }
  }
  return false;
}

// Every '%' of the text is looked at, those that start a line counted:
// texts without a directive pay one search for '%'. One within a quoted
// scalar's text (a line of a quoted string that begins with '%', after a
// line break or a quoted U+2028 of YAML 1.1) is a character of the string,
// which no reader takes for a directive, however long its line: the
// search of quoted text that the mends make says which (once, and only
// for a text with such lines).
std::optional<Error> directiveRefusal(std::string_view text) {
  std::vector<uint32_t> starts;  // the '%' that start a line
  size_t yaml11From = SIZE_MAX;  // the first of them read by YAML 1.1's rules: those after a `%YAML 1.1`
  for (size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 1)) {
    const bool yaml11 = starts.size() >= yaml11From;
    if (!lineStartAt(text, at, yaml11)) continue;
    starts.push_back(static_cast<uint32_t>(at));
    if (!yaml11 && declaresYAML11(text.substr(at, lineLength(text, at, kMaxDirectiveLine, false))))
      yaml11From = starts.size();
  }
  if (starts.empty()) return std::nullopt;
  const std::vector<bool> quoted = mend::WithinQuotedScalars(text, starts, kMaxDepth);
  int inDocument = 0;
  size_t bytes = 0;
  size_t last = 0;  // just past the last directive line
  auto refuse = [&](size_t at, std::string problem) {
    Mark m = LineCursor(text).At(at);
    return WrapText(DocumentTooLarge(), fmt::format("yaml: line {}, column {}: {}", m.Line, m.Column, problem));
  };
  for (size_t i = 0; i < starts.size(); ++i) {
    if (quoted[i]) continue;
    const size_t at = starts[i];
    const bool yaml11 = i >= yaml11From;
    if (inDocument > 0 && documentMarkerWithin(text, last, at, yaml11)) inDocument = 0;
    size_t length = lineLength(text, at, kMaxDirectiveLine, yaml11);
    if (length > kMaxDirectiveLine)
      return refuse(at, fmt::format("the directive is longer than {} bytes", kMaxDirectiveLine));
    if (++inDocument > kMaxDirectivesPerDocument)
      return refuse(at, fmt::format("more than {} directives before one document", kMaxDirectivesPerDocument));
    bytes += length;
    if (bytes > kMaxDirectiveBytes)
      return refuse(at, fmt::format("the stream's directives pass {} bytes", kMaxDirectiveBytes));
    last = at + 1;
  }
  return std::nullopt;
}

std::string shortTag(std::string_view t) {
  static constexpr std::string_view kCorePrefix = "tag:yaml.org,2002:";
  if (t.substr(0, kCorePrefix.size()) == kCorePrefix) return "!!" + std::string(t.substr(kCorePrefix.size()));
  return std::string(t);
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

// The marks of a node read from an amended text and of its subtree, taken
// back to the caller's text (`lines` runs over it).
void relocate(const mend::AmendedText& amended, Node& node, LineCursor& lines) {
  node.Start = lines.At(amended.ToOriginal(node.Start.Offset));
  for (Node& child : node.Content) relocate(amended, child, lines);
  node.End = lines.At(amended.ToOriginal(node.End.Offset));
}

void relocate(const mend::AmendedText& amended, std::vector<Node>* documents) {
  LineCursor lines(amended.Original());
  for (Node& doc : *documents) relocate(amended, doc, lines);
}

// An error naming a line and column of the amended text, taken back
// likewise.
Error relocate(const mend::AmendedText& amended, const Error& err) {
  static constexpr std::string_view kPrefix = "yaml: line ";
  std::string message = err.Message();
  int line = 0, column = 0, read = 0;
  if (message.rfind(kPrefix, 0) != 0 ||
      std::sscanf(message.c_str() + kPrefix.size(), "%d, column %d: %n", &line, &column, &read) != 2 || read == 0)
    return err;
  Mark m = LineCursor(amended.Original()).At(amended.ToOriginal(offsetOf(amended.Text(), line, column)));
  return WrapText(err, fmt::format("yaml: line {}, column {}: {}", m.Line, m.Column,
                                   message.substr(kPrefix.size() + static_cast<size_t>(read))));
}

// The children of a collection (or the documents of a stream) as they are
// read. One array that doubles would, past some millions of entries, hold
// its old and its new copy at once; past a first chunk they go into chunks
// of their own (each large enough to be a mapping of its own, handed back
// when freed), moved into one array of the exact size at the end.
class NodeChunks {
 public:
  void Add(Node node) {
    if (chunks_.empty() || chunks_.back().size() >= kChunk) {
      chunks_.emplace_back();
      if (chunks_.size() > 1) chunks_.back().reserve(kChunk);
    }
    chunks_.back().push_back(std::move(node));
  }
  bool Empty() const { return chunks_.empty(); }
  Node& Back() { return chunks_.back().back(); }
  void PopBack() {
    chunks_.back().pop_back();
    if (chunks_.back().empty()) chunks_.pop_back();
  }
  std::vector<Node> Take() {
    std::vector<Node> all;
    if (chunks_.size() == 1) all = std::move(chunks_.front());
    if (chunks_.size() > 1) {
      size_t count = 0;
      for (const std::vector<Node>& chunk : chunks_) count += chunk.size();
      // The array is written a chunk at a time as the chunks are freed:
      // the read holds the nodes once, and its budget counts them once.
      ParseBudget::Replacement replacing(count * sizeof(Node));
      all.reserve(count);
      for (std::vector<Node>& chunk : chunks_) {
        std::move(chunk.begin(), chunk.end(), std::back_inserter(all));
        const size_t moved = chunk.size() * sizeof(Node);
        std::vector<Node>().swap(chunk);
        replacing.Moved(moved);
      }
    }
    chunks_.clear();
    return all;
  }

 private:
  static constexpr size_t kChunk = 8192;  // 1.5 MB of nodes
  std::vector<std::vector<Node>> chunks_;
};

// Where a read's documents go: whole into a tree, or to a visitor that
// chooses what to build.
struct Output {
  std::vector<Node>* documents = nullptr;
  StreamVisitor* visitor = nullptr;
  size_t keep = SIZE_MAX;  // documents a tree read keeps, the first ones

  // What an earlier read gave does not stand.
  void Clear() const {
    if (documents != nullptr) {
      documents->clear();
      documents->shrink_to_fit();
    } else {
      visitor->Restart();
    }
  }
};

// A visitor that builds nothing.
class SkipAll final : public StreamVisitor {
 public:
  Take Enter(const Place&, const Node&) override { return Take::kSkip; }
  void Built(const Place&, Node) override {}
};

// The levels a document may span with its aliases expanded, its own
// included: as many as its written nesting can (kMaxDepth levels open, the
// document's among them, and the scalars of the innermost), so that only
// aliases pass them.
constexpr int kMaxExpandedDepth = kMaxDepth + 1;

// Refuses a node (standing at `at`) whose aliases make it stand for more
// than `limit` nodes or span more than kMaxExpandedDepth levels.
Status withinExpansion(uint64_t nodes, int depth, uint64_t limit, const Mark& at) {
  if (nodes > limit)
    return WrapText(DocumentTooLarge(),
                    fmt::format("yaml: line {}, column {}: the document is too large: its aliases expand past {} nodes",
                                at.Line, at.Column, limit));
  if (depth > kMaxExpandedDepth)
    return WrapText(DocumentTooLarge(),
                    fmt::format("yaml: line {}, column {}: the document is too large: its aliases nest it deeper "
                                "than {} levels",
                                at.Line, at.Column, kMaxDepth));
  return OkStatus();
}

Error nestingRefusal(const Mark& at) {
  return WrapText(DocumentTooLarge(),
                  fmt::format("yaml: line {}, column {}: nesting exceeds {} levels", at.Line, at.Column, kMaxDepth));
}

// Reads libfyaml's events, a YAML 1.2 parser, into the positioned tree.
// libfyaml's marks differ from what the tree promises in places, so each is
// taken back to the node's first byte: the '&' of an anchor and the '*' of an
// alias, the quotes around a quoted scalar, the "|" or ">" header of a block
// scalar; an empty scalar, which has no mark, stands where a YAML reader puts
// it (just after its ':' or '-', else at the next token).
class EventParser {
 public:
  // Reads `text`, the caller's text with its mends. `flowLine`: read the
  // long flow line found there as if "--- " stood just before it (see
  // readStream).
  EventParser(const mend::AmendedText& text, Conformance conformance, const std::optional<mend::LongFlowLine>& flowLine)
      : amended_(text), conformance_(conformance), flowLine_(flowLine),
        text_(text.Text()), lines_(text_) {
    if (flowLine) placeBehindDocumentStart(*flowLine);
    if (text.AddedFinalBreak()) finalBreak_ = text.Text().size() - 1;
    fy_diag_cfg diagCfg;
    fy_diag_cfg_default(&diagCfg);
    diagCfg.fp = nullptr;
    diagCfg.output_fn = [](fy_diag*, void*, const char*, size_t) {};
    diag_ = fy_diag_create(&diagCfg);
    if (diag_ != nullptr) fy_diag_set_collect_errors(diag_, true);
    fy_parse_cfg cfg{};
    unsigned flags = FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE | FYPCF_DISABLE_MMAP_OPT;
    if (conformance == Conformance::kLenient) flags |= FYPCF_SLOPPY_FLOW_INDENTATION;
    cfg.flags = static_cast<fy_parse_cfg_flags>(flags);
    cfg.diag = diag_;
    parser_ = fy_parser_create(&cfg);
  }

  // Reads documents into `documents` until the stream ends or fails,
  // keeping the first `keep`; their marks are those of the amended text.
  Status Run(std::vector<Node>* documents, size_t keep) {
    documents_ = documents;
    keep_ = keep;
    Status st = run();
    *documents = documentsBuilt_.Take();
    return st;
  }

  // Reads the documents for `visitor`, the marks of what it is handed taken
  // back to the caller's text.
  Status Run(StreamVisitor* visitor) {
    visitor_ = visitor;
    if (amended_.Amended()) original_.emplace(amended_.Original());
    return run();
  }

  // Checks that each mend of the text lands where it was meant to: in an
  // empty entry of a block sequence, or in the header of a block scalar in
  // a collection of the indentation it was counted from.
  void CheckMends() { checkMends_ = true; }
  // The first checked mend, by index, that the read passed without its
  // landing before it ended: from there on the text's mends do not hold
  // and its read does not stand.
  std::optional<size_t> MendsMisplaced() const { return misplaced_; }

  // Whether Run failed on libfyaml's refusal of the text (not a bound).
  bool SyntaxError() const { return syntaxError_; }

  // Where Run met a shape libfyaml reads otherwise than YAML 1.2 (see
  // readAsYaml12): the bytes that make it read right, to read the text
  // again with. A Run that stopped for it returns no useful result.
  const std::optional<mend::Mend>& ReadAgainWith() const { return readAgain_; }
  // Reads as libfyaml does, noting no such shape.
  void ReadAsIs() { asIs_ = true; }

 private:
  // Per node: how many nodes it stands for with its aliases expanded, and how
  // deep it then nests (both saturate).
  struct Expansion {
    uint64_t nodes = 0;
    int depth = 0;
  };

  // An open document or collection. In a streaming read only what the
  // visitor builds keeps its content; the rest is counted.
  struct Frame {
    Node node;
    NodeChunks content;  // its children until it closes
    Take take = Take::kBuild;
    size_t children = 0;  // keys included
    // Of a streaming read: the key of the pair being read in a mapping
    // descended into, and the expansion so far (see expandInto).
    std::optional<Node> key;
    Expansion expansion{1, 1};
    uint64_t anchorSerial = 0;  // the anchor this node defined, see AnchorState
  };

  Status run() {
    Status st = readEvents();
    if (checkMends_) {
      // Past the place the read ended no mend has had its event yet.
      size_t stop = st.ok() ? amended_.Text().size() + 1 : unprefixed(std::max(lastEnd_, errorAt_));
      size_t checked = amended_.CheckedBefore(stop);
      for (size_t i = 0; i < checked && !misplaced_; ++i)
        if (confirmed_.count(amended_.OffsetOf(i)) == 0) misplaced_ = i;
    }
    return st;
  }

  Status readEvents() {
    if (parser_ == nullptr || diag_ == nullptr) return NewError("yaml: cannot create a parser");
    std::string_view head = text_.substr(0, 2);
    if (head == "\xFE\xFF" || head == "\xFF\xFE") return NewError("yaml: only UTF-8 text is supported");
    if (auto bad = unreadableByte(text_)) {
      Mark m = lines_.At(bad->first);  // an offset into the amended text
      return Errorf("yaml: line {}, column {}: {}", m.Line, m.Column, bad->second);
    }
    if (!prefixed_.empty()) text_ = prefixed_;
    if (fy_parser_set_string(parser_, text_.data(), text_.size()) != 0)
      return NewError("yaml: cannot read the text");
    for (;;) {
      errno = 0;
      fy_event* event = fy_parser_parse(parser_);
      if (event == nullptr) {
        if (fy_parser_get_stream_error(parser_)) {
          noteEmptySequenceEntry();
          return parseError();
        }
        return OkStatus();
      }
      std::unique_ptr<fy_event, EventFree> owned(event, EventFree{parser_});
      // libfyaml may read on past a block it could not have.
      if (arena_.Exhausted()) return outOfMemory();
      bool done = event->type == FYET_STREAM_END;
      if (misreadBlockScalar(event) || misreadSequenceEntry(event)) return NewError("yaml: the text is read again");
      ZOLVA_RETURN_IF_ERROR(handle(event));
      noteBlockIndentation(event);
      if (done) return OkStatus();
    }
  }

  Error errorAt(size_t offset, std::string_view problem) {
    Mark m = mark(offset);
    return Errorf("yaml: line {}, column {}: {}", m.Line, m.Column, problem);
  }

  Error parseError() {
    // Whatever libfyaml says then stems from the block it could not have.
    if (arena_.Exhausted()) return outOfMemory();
    void* iter = nullptr;
    for (fy_diag_error* e; (e = fy_diag_errors_iterate(diag_, &iter)) != nullptr;) {
      if (e->type != FYET_ERROR || e->msg == nullptr) continue;
      syntaxError_ = true;
      errorAt_ = offsetOf(text_, e->line, e->column);
      if (!prefixed_.empty()) return errorAt(errorAt_, e->msg);
      return Errorf("yaml: line {}, column {}: {}", std::max(e->line, 1), std::max(e->column, 1), e->msg);
    }
    // libfyaml says nothing when it cannot allocate.
    if (errno == ENOMEM) return outOfMemory();
    return errorAt(lastEnd_, "not valid YAML");
  }

  // The read's budget refused a block, or the heap had none.
  static Error outOfMemory() {
    const ParseBudget* budget = ParseBudget::Current();
    if (budget != nullptr && budget->Exhausted()) return memoryRefusal(*budget);
    return NewError(std::string(kOutOfMemory));
  }

  // The text libfyaml reads is the caller's with "--- " before the long
  // flow line: inserted there, or, behind a "---" line, put in place of
  // the line break and the blank and comment lines between, so no offset
  // moves.
  void placeBehindDocumentStart(const mend::LongFlowLine& line) {
    prefixed_.reserve(text_.size() + 4);
    if (line.marker) {
      prefixed_ = text_;
      std::fill(prefixed_.begin() + static_cast<std::ptrdiff_t>(*line.marker),
                prefixed_.begin() + static_cast<std::ptrdiff_t>(line.collection), ' ');
      return;
    }
    prefixed_.append(text_.substr(0, line.lineStart)).append("--- ").append(text_.substr(line.lineStart));
    insertAt_ = line.lineStart;
    shift_ = 4;
  }

  bool insertedDocumentStart(const Span& span) const {
    return shift_ > 0 && span.from >= insertAt_ && span.to <= insertAt_ + shift_;
  }

  // Offsets are into the text libfyaml reads; marks into the amended
  // text it was made from.
  Mark mark(size_t offset) { return lines_.At(unprefixed(offset)); }
  size_t unprefixed(size_t offset) const {
    if (offset > insertAt_) offset = offset >= insertAt_ + shift_ ? offset - shift_ : insertAt_;
    return offset;
  }

  void saw(size_t offset) { lastEnd_ = std::max(lastEnd_, offset); }

  bool inFlow() const {
    return !stack_.empty() && stack_.back().node.Kind != NodeKind::kDocument &&
           stack_.back().node.Style == Style::kFlow;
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

  // The end of the directive lines ("%" at a line's start, or just past
  // the stream's byte order mark) that follow `from`, with blanks, breaks
  // and comments between them; `from` when none follows.
  size_t pastDirectives(size_t from) const {
    size_t first = gorune::ByteOrderMarkLength(text_);
    size_t past = from;
    for (size_t at = skipSpace(std::max(from, first));
         at < text_.size() && text_[at] == '%' && (at == first || isBreak(text_[at - 1])); at = skipSpace(past))
      past = std::min(text_.find_first_of("\r\n", at), text_.size());
    return past;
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
    const Frame& parent = stack_.back();
    bool mapping = parent.node.Kind == NodeKind::kMapping;
    bool key = mapping && parent.children % 2 == 0;
    char introducer = !mapping ? (parent.node.Kind == NodeKind::kSequence ? '-' : 0) : key ? '?' : ':';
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

  // Opens a document or collection; a streaming read asks its visitor
  // what to do with it first.
  Status push(Node node) {
    if (static_cast<int>(stack_.size()) >= kMaxDepth) return nestingRefusal(node.Start);
    Frame frame;
    if (visitor_ != nullptr) {
      frame.take = stack_.empty() ? Take::kDescend : takeOf(node);
      if (!node.Anchor.empty()) frame.anchorSerial = defineAnchor(node.Anchor, true);
    }
    frame.node = std::move(node);
    stack_.push_back(std::move(frame));
    return OkStatus();
  }

  // Attaches a finished node to its parent (a document or a collection);
  // `closed` is its frame, for a collection. An implicit document starts
  // where its root does.
  Status attach(Node node, const Frame* closed = nullptr) {
    ZOLVA_RETURN_IF_ERROR(count(node));
    Frame& parent = stack_.back();
    if (parent.node.Kind == NodeKind::kDocument && pendingDocumentStart_) {
      parent.node.Start = node.Start;
      pendingDocumentStart_ = false;
    }
    ++ownNodes_;
    if (visitor_ == nullptr) {
      ++parent.children;
      parent.content.Add(std::move(node));
      return OkStatus();
    }
    ZOLVA_RETURN_IF_ERROR(expandInto(parent, node, closed));
    bool key = parent.node.Kind == NodeKind::kMapping && parent.children % 2 == 0;
    ++parent.children;
    switch (parent.take) {
      case Take::kBuild: parent.content.Add(std::move(node)); break;
      case Take::kSkip: break;
      case Take::kDescend:
        if (key) {
          relocate(node);
          parent.key = std::move(node);
          break;
        }
        deliver(parent, std::move(node), closed);
        parent.key.reset();
        break;
    }
    return OkStatus();
  }

  // The place of the next child of the frame on top.
  Place placeIn(const Frame& parent) const {
    return Place{parent.key ? &*parent.key : nullptr, static_cast<int>(stack_.size())};
  }

  // What the visitor does with a collection about to be read: within one it
  // builds or skips, the same; a key is skipped (keys are not visited).
  Take takeOf(const Node& head) {
    const Frame& parent = stack_.back();
    if (parent.take != Take::kDescend) return parent.take;
    if (parent.node.Kind == NodeKind::kMapping && parent.children % 2 == 0) return Take::kSkip;
    Node shown = head;
    relocate(shown);
    return visitor_->Enter(placeIn(parent), shown);
  }

  // A finished entry or value of a collection descended into, to the
  // visitor: a collection it asked for, or a scalar or alias it now sees.
  void deliver(const Frame& parent, Node node, const Frame* closed) {
    Place at = placeIn(parent);
    if (closed != nullptr) {
      if (closed->take == Take::kDescend) visitor_->Leave();
      if (closed->take != Take::kBuild) return;
      relocate(node);
      visitor_->Built(at, std::move(node));
      return;
    }
    relocate(node);
    if (visitor_->Enter(at, node) == Take::kBuild) visitor_->Built(at, std::move(node));
  }

  // Marks of the text libfyaml reads taken back to the caller's.
  void relocate(Node& node) {
    if (original_) yaml::relocate(amended_, node, *original_);
  }

  // What a streaming read knows of an anchor: the latest node defining it
  // (by serial), and that node's expansion once it is closed.
  struct AnchorState {
    uint64_t serial = 0;
    bool open = false;
    Expansion expansion{1, 1};
  };

  uint64_t defineAnchor(const std::string& anchor, bool open) {
    AnchorState& a = anchors_[anchor];
    a = AnchorState{++anchorSerials_, open, Expansion{1, 1}};
    return a.serial;
  }

  // A streaming read's linkAliases, as the document is read: each finished
  // node's expansion is added to its parent's. Where the tree read refuses
  // a document, at its end, the first check that fails there does, and the
  // bound on nodes is known only at the document's end: the read notes the
  // refusal and, at the end, reads the stream again up to the same place
  // with the bound known to name it (see aliasRefusal). That second read
  // checks as it goes (exactLimit_).
  Status expandInto(Frame& parent, const Node& node, const Frame* closed) {
    Expansion sub{1, 1};
    if (node.Kind == NodeKind::kAlias) {
      auto it = anchors_.find(node.Value);
      if (it != anchors_.end() && it->second.open) {
        if (exactLimit_)
          return Errorf("yaml: line {}, column {}: alias *{} refers to a node that contains it", node.Start.Line,
                        node.Start.Column, node.Value);
        aliasesRefused_ = true;
      } else if (it != anchors_.end()) {
        sub = it->second.expansion;
      }
    } else if (closed != nullptr) {
      sub = closed->expansion;
      if (!node.Anchor.empty()) {
        AnchorState& a = anchors_[node.Anchor];
        if (a.serial == closed->anchorSerial) a = AnchorState{a.serial, false, sub};
      }
    } else if (!node.Anchor.empty()) {
      defineAnchor(node.Anchor, false);
    }
    uint64_t limit = exactLimit_ ? *exactLimit_ : kSaturatedNodes;
    Expansion& mine = parent.expansion;
    mine.nodes = std::min(mine.nodes + sub.nodes, limit + 1);
    mine.depth = std::max(mine.depth, sub.depth + 1);
    if (!exactLimit_) return OkStatus();
    return withinExpansion(mine.nodes, mine.depth, limit, node.Start);
  }

  // Whether the document just read passes the tree read's bounds on its
  // aliases, else the refusal the tree read gives: named by reading the
  // stream again, up to it, with the bound on nodes known.
  Status aliasRefusal(const Expansion& document) {
    uint64_t limit = std::max(kMaxExpandedNodes, kExpansionFactor * ownNodes_);
    if (!aliasesRefused_ && document.nodes <= limit && document.depth <= kMaxExpandedDepth) return OkStatus();
    if (!namingLimit_) {
      EventParser again(amended_, conformance_, flowLine_);
      again.asIs_ = asIs_;
      again.exactDocument_ = documentsRead_;
      again.namingLimit_ = limit;
      SkipAll none;
      Status named = again.Run(&none);
      if (!named.ok()) return named;
    }
    return WrapText(DocumentTooLarge(), "yaml: the document is too large: its aliases expand past the bounds");
  }

  // Counts a node into the stream's tree, refused past its bounds.
  Status count(const Node& node) {
    ++treeNodes_;
    treeBytes_ += sizeof(Node) + node.Value.size() + node.Tag.size() + node.Anchor.size();
    if (treeNodes_ > kMaxTreeNodes)
      return Errorf("yaml: line {}, column {}: the document is too large to read: {} nodes", node.Start.Line,
                    node.Start.Column, kMaxTreeNodes);
    if (treeBytes_ > kMaxTreeBytes)
      return Errorf("yaml: line {}, column {}: the document is too large to read: {} bytes", node.Start.Line,
                    node.Start.Column, kMaxTreeBytes);
    return OkStatus();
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

  // A scalar's node, its text as YAML 1.2 decodes it (see base/yaml_scalar.h).
  Status scalar(fy_event* event, Node* out) {
    fy_token* value = event->scalar.value;
    fy_token* anchor = fy_event_get_anchor_token(event);
    fy_token* tag = fy_event_get_tag_token(event);
    std::optional<Span> props = properties(anchor, tag);
    std::optional<Span> span = tokenSpan(value);
    Style style = value == nullptr ? Style::kPlain : scalarStyle(fy_token_scalar_style(value));
    if (props) saw(props->to);
    Span at;
    bool block = style == Style::kLiteral || style == Style::kFolded;
    std::optional<std::string> text;
    if (span) {
      at = *span;
      if (style == Style::kSingleQuoted || style == Style::kDoubleQuoted) {
        char quote = style == Style::kSingleQuoted ? '\'' : '"';
        if (at.from > 0 && text_[at.from - 1] == quote) --at.from;
        if (at.to < text_.size() && text_[at.to] == quote) ++at.to;
        text = scalar::Quoted(text_.substr(at.from, at.to - at.from));
      } else if (block) {
        at.from = blockHeader(std::max(lastEnd_, props ? props->to : 0), at.from);
        ZOLVA_RETURN_IF_ERROR(blockText(at.from, span->to, &text));
        // It ends with its last line break, not at the next line's token
        // (nor at the break put after the input's last line).
        if (finalBreak_ != kNoOffset) at.to = std::min(at.to, text_.size() - 1);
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
    node.Value = text ? std::move(*text) : scalarValue(value);
    if (block) {
      confirmIndicator(at.from);
    } else if (span && span->to == span->from + 1 && text_[span->from] == '~' && explicitNullAt(span->from)) {
      node.Value.clear();  // an empty entry, as written
      if (checkMends_ && inBlockSequence()) confirmed_.insert(unprefixed(span->from - 1));
    }
    node.Style = style;
    setProperties(&node, anchor, tag, style == Style::kPlain ? PlainScalarTag(node.Value) : "!!str");
    *out = std::move(node);
    return OkStatus();
  }

  // The text of the block scalar whose header stands at `header` and which
  // libfyaml read up to `end`, decoded from the caller's text (a mend may
  // stand in its header); none where its collection's indentation is not
  // known. A line libfyaml took into it that YAML 1.2 does not (a mended
  // indicator says less than the text's indentation, past nine columns)
  // is refused there.
  Status blockText(size_t header, size_t end, std::optional<std::string>* text) {
    if (header >= text_.size() || (text_[header] != '|' && text_[header] != '>')) return OkStatus();
    int collection = -1;
    if (stack_.back().node.Kind != NodeKind::kDocument) {
      if (indents_.size() < stack_.size() || indents_[stack_.size() - 1] == kUnknownIndent) return OkStatus();
      collection = indents_[stack_.size() - 1];
    }
    std::string_view original = amended_.Original();
    scalar::BlockText decoded = scalar::Block(original, amended_.ToOriginal(unprefixed(header)),
                                              amended_.ToOriginal(unprefixed(end)), collection);
    if (decoded.strayLine) {
      syntaxError_ = true;
      size_t stray = amended_.ToAmended(*decoded.strayLine);
      errorAt_ = stray >= insertAt_ ? stray + shift_ : stray;
      Mark m = lines_.At(stray);
      return Errorf("yaml: line {}, column {}: block scalar text less indented than its first line", m.Line,
                    m.Column);
    }
    *text = std::move(decoded.value);
    return OkStatus();
  }

  // A mend's landing in the header of the block scalar at `header`.
  void confirmIndicator(size_t header) {
    const mend::Mend* m = checkMends_ ? amended_.MendAt(unprefixed(header + 1)) : nullptr;
    if (m == nullptr || m->What != mend::Mend::Kind::kIndicator) return;
    bool root = stack_.back().node.Kind == NodeKind::kDocument;
    if ((root && m->Indent < 0) ||
        (inBlockCollection() && indents_.size() >= stack_.size() && indents_[stack_.size() - 1] == m->Indent))
      confirmed_.insert(unprefixed(header + 1));
  }

  // Whether the "~" at `tilde` is the explicit null of a mend.
  bool explicitNullAt(size_t tilde) const {
    const mend::Mend* m = tilde > 0 ? amended_.MendAt(unprefixed(tilde - 1)) : nullptr;
    return m != nullptr && m->What == mend::Mend::Kind::kExplicitNull;
  }

  bool inBlockCollection() const {
    return !stack_.empty() && stack_.back().node.Kind != NodeKind::kDocument &&
           stack_.back().node.Style == Style::kBlock;
  }

  // The "|" or ">" that opens a block scalar whose content libfyaml marks:
  // the first one after `from` outside a comment.
  size_t blockHeader(size_t from, size_t content) const {
    for (size_t at = skipSpace(from); at < content; at = skipSpace(at + 1))
      if (text_[at] == '|' || text_[at] == '>') return at;
    return content;
  }

  Status handle(fy_event* event) {
    std::optional<Span> span = eventSpan(event);
    if (span && pendingDocumentEnd_) {
      // An implicit document end stands where the next token starts.
      if (documents_ != nullptr && lastKept_)
        documentsBuilt_.Back().End = mark(std::max<size_t>(documentsBuilt_.Back().End.Offset, span->from));
      pendingDocumentEnd_ = false;
    }
    switch (event->type) {
      case FYET_DOCUMENT_START: {
        Node doc;
        doc.Kind = NodeKind::kDocument;
        pendingDocumentStart_ = event->document_start.implicit || !span || insertedDocumentStart(*span);
        // An explicit document starts at its first directive, else its "---".
        size_t from = span ? std::min(span->from, skipSpace(lastEnd_)) : lastEnd_;
        doc.Start = doc.End = mark(from);
        // Directives are no node's bytes: the root's first byte (a block
        // scalar's header, where an empty node stands) is looked for past them.
        saw(pastDirectives(lastEnd_));
        if (span) saw(span->to);
        ownNodes_ = 0;
        if (visitor_ != nullptr) beginDocument();
        return push(std::move(doc));
      }
      case FYET_DOCUMENT_END: {
        Frame closed = std::move(stack_.back());
        Node doc = std::move(closed.node);
        doc.Content = closed.content.Take();
        stack_.pop_back();
        // libfyaml marks no "..."; an explicit end stands just after it.
        size_t at = skipSpace(lastEnd_);
        bool implicit = !(text_.substr(at, 3) == "..." &&
                          (at + 3 == text_.size() || isBlank(text_[at + 3]) || isBreak(text_[at + 3])));
        doc.End = mark(implicit ? lastEnd_ : at + 3);
        saw(doc.End.Offset);
        if (pendingDocumentStart_) doc.Start = doc.End;
        pendingDocumentStart_ = false;
        pendingDocumentEnd_ = implicit;
        if (visitor_ != nullptr) {
          ZOLVA_RETURN_IF_ERROR(aliasRefusal(closed.expansion));
          visitor_->EndDocument();
          return OkStatus();
        }
        documentsBuilt_.Add(std::move(doc));
        // Moving a node keeps its children where they are, so targets set
        // now survive later moves of the document.
        Status linked = linkAliases(documentsBuilt_.Back());
        lastKept_ = linked.ok() && kept_ < keep_;
        if (lastKept_) ++kept_;
        else documentsBuilt_.PopBack();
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
        Frame closed = std::move(stack_.back());
        Node node = std::move(closed.node);
        node.Content = closed.content.Take();
        stack_.pop_back();
        // A flow collection ends after its bracket; a block one where the
        // next token starts.
        size_t to = node.Style == Style::kFlow && span ? span->to : skipSpace(lastEnd_);
        node.End = mark(std::max<size_t>(to, node.Start.Offset));
        saw(node.End.Offset);
        return attach(std::move(node), &closed);
      }
      case FYET_SCALAR: {
        Node node;
        ZOLVA_RETURN_IF_ERROR(scalar(event, &node));
        return attach(std::move(node));
      }
      case FYET_ALIAS: {
        size_t from = span ? span->from : skipSpace(lastEnd_);
        if (from > 0 && text_[from - 1] == '*') --from;
        Node node = open(NodeKind::kAlias, from, std::nullopt);
        node.End = mark(span ? span->to : from);
        saw(node.End.Offset);
        node.Value = tokenText(event->alias.anchor);
        return attach(std::move(node));
      }
      default:
        if (span) saw(span->to);
        return OkStatus();
    }
  }

  // A streaming read's new document: its anchors are its own, and the read
  // that names a refusal checks within the document it names.
  void beginDocument() {
    ++documentsRead_;
    anchors_.clear();
    aliasesRefused_ = false;
    if (namingLimit_ && documentsRead_ == exactDocument_) exactLimit_ = namingLimit_;
    visitor_->BeginDocument();
  }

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
      (*anchors)[node.Anchor.str()] = &node;
      open->insert(&node);
    }
    Expansion mine{1, 1};
    for (Node& child : node.Content) {
      Expansion sub;
      ZOLVA_RETURN_IF_ERROR(expand(child, anchors, expanded, open, limit, &sub));
      mine.nodes = std::min(mine.nodes + sub.nodes, limit + 1);
      mine.depth = std::max(mine.depth, sub.depth + 1);
      ZOLVA_RETURN_IF_ERROR(withinExpansion(mine.nodes, mine.depth, limit, child.Start));
    }
    if (!node.Anchor.empty()) {
      open->erase(&node);
      (*expanded)[&node] = mine;
    }
    *out = mine;
    return OkStatus();
  }

  // A block scalar libfyaml reads otherwise than YAML 1.2 (see
  // base/yaml_mend.h) that no mend put right: where the text libfyaml
  // took differs from the one YAML 1.2 detects, the indicator that says
  // the detected indentation is the fix.
  bool misreadBlockScalar(fy_event* event) {
    if (asIs_ || event->type != FYET_SCALAR || event->scalar.value == nullptr || stack_.empty()) return false;
    enum fy_scalar_style style = fy_token_scalar_style(event->scalar.value);
    if (style != FYSS_LITERAL && style != FYSS_FOLDED) return false;
    const Node& parent = stack_.back().node;
    if (parent.Kind == NodeKind::kDocument || parent.Style != Style::kBlock || indents_.size() < stack_.size())
      return false;  // a root block scalar libfyaml reads right
    int collection = indents_[stack_.size() - 1];
    if (collection == kUnknownIndent) return false;
    std::optional<Span> props = properties(fy_event_get_anchor_token(event), fy_event_get_tag_token(event));
    size_t header = blockScalarHeader(std::max(lastEnd_, props ? props->to : 0));
    std::optional<mend::BlockLines> lines = mend::AutoIndentedLines(text_, header);
    if (!lines || lines->blankIndent > lines->firstIndent) return false;
    bool content = lines->firstIndent > collection && !lines->documentMarker;
    std::optional<Span> span = tokenSpan(event->scalar.value);
    bool read = span && span->to > lines->first;
    if (content == read) return false;
    int indicator = content ? lines->firstIndent - collection : 1;
    readAgain_ = mend::Mend{mark(header + 1).Offset, mend::Mend::Kind::kIndicator, mend::IndicatorFor(indicator),
                            collection};
    return true;
  }

  // The "|" or ">" of a block scalar whose properties or indicator (":",
  // "-", "?") end before `from`, else npos.
  size_t blockScalarHeader(size_t from) const {
    for (size_t at = skipSpace(from); at < text_.size(); at = skipSpace(at + 1)) {
      if (text_[at] == '|' || text_[at] == '>') return at;
      if (text_[at] != ':' && text_[at] != '-' && text_[at] != '?') break;
    }
    return std::string_view::npos;
  }

  // The indentation of each open block collection, by depth.
  void noteBlockIndentation(fy_event* event) {
    if (event->type != FYET_SEQUENCE_START && event->type != FYET_MAPPING_START) return;
    const fy_mark* at = fy_event_start_mark(event);
    indents_.resize(stack_.size());
    indents_.back() = at == nullptr ? kUnknownIndent : at->column;
  }

  // An empty entry of a block sequence (see base/yaml_mend.h) that no mend
  // put right, where libfyaml refused it or read the next line into it: an
  // explicit null in the entry is the fix.
  void noteEmptySequenceEntry() {
    if (asIs_ || !inBlockSequence()) return;
    size_t dash = skipSpace(lastEnd_);
    if (!isIndicator(dash, '-')) return;
    if (entryEnds_.Ends(text_, dash, skipSpace(dash + 1))) readAgain_ = explicitNull(dash + 1);
  }

  bool misreadSequenceEntry(fy_event* event) {
    if (asIs_ || !inBlockSequence()) return false;
    bool scalar = event->type == FYET_SCALAR;
    if (!scalar && event->type != FYET_SEQUENCE_START && event->type != FYET_MAPPING_START &&
        event->type != FYET_ALIAS)
      return false;
    if (scalar) {
      std::optional<Span> span = tokenSpan(event->scalar.value);
      if (!span || span->to == span->from) return false;  // empty already
    }
    size_t dash = skipSpace(lastEnd_);
    if (!isIndicator(dash, '-')) return false;
    size_t after = dash + 1;
    if (!entryEnds_.Ends(text_, dash, skipSpace(after))) {
      std::optional<Span> props = properties(fy_event_get_anchor_token(event), fy_event_get_tag_token(event));
      if (!props || props->to <= after || !entryEnds_.Ends(text_, dash, skipSpace(props->to))) return false;
      after = props->to;
    }
    readAgain_ = explicitNull(after);
    return true;
  }

  mend::Mend explicitNull(size_t at) { return mend::Mend{mark(at).Offset, mend::Mend::Kind::kExplicitNull, 0, 0}; }

  bool inBlockSequence() const {
    return !stack_.empty() && stack_.back().node.Kind == NodeKind::kSequence &&
           stack_.back().node.Style == Style::kBlock;
  }

  // Everything libfyaml holds for this read, parser and diagnostics
  // included: it goes with the arena, declared first to end last.
  ParseArena arena_;
  // What the parser was made with, to read the text again (aliasRefusal).
  const mend::AmendedText& amended_;
  Conformance conformance_;
  std::optional<mend::LongFlowLine> flowLine_;
  std::string_view text_;  // what libfyaml reads
  std::string prefixed_;
  size_t insertAt_ = 0;  // where text_ holds bytes the caller's text has not
  size_t shift_ = 0;     // and how many
  bool syntaxError_ = false;
  LineCursor lines_;
  fy_diag* diag_ = nullptr;      // in arena_, never destroyed: see ParseArena
  fy_parser* parser_ = nullptr;  // likewise
  std::vector<Frame> stack_;
  std::vector<Node>* documents_ = nullptr;  // the tree read's
  NodeChunks documentsBuilt_;               // its documents until the read ends
  size_t keep_ = SIZE_MAX, kept_ = 0;       // how many it keeps, and has
  bool lastKept_ = false;                   // the document read last is kept
  // The streaming read's: its visitor, the way back to the caller's text
  // when amended, and the state of expandInto.
  StreamVisitor* visitor_ = nullptr;
  std::optional<LineCursor> original_;
  static constexpr uint64_t kSaturatedNodes = uint64_t{1} << 62;
  std::map<std::string, AnchorState, std::less<>> anchors_;
  uint64_t anchorSerials_ = 0;
  bool aliasesRefused_ = false;
  uint64_t documentsRead_ = 0;
  uint64_t exactDocument_ = 0;             // the document a naming read checks
  std::optional<uint64_t> namingLimit_;    // its bound on nodes
  std::optional<uint64_t> exactLimit_;     // set while in that document
  size_t lastEnd_ = 0;  // the end of the last token seen
  uint64_t ownNodes_ = 0;  // nodes of the open document, aliases unexpanded
  uint64_t treeNodes_ = 0, treeBytes_ = 0;  // of the stream's documents
  bool pendingDocumentStart_ = false;
  bool pendingDocumentEnd_ = false;
  static constexpr int kUnknownIndent = std::numeric_limits<int>::max();
  std::vector<int> indents_;  // see noteBlockIndentation
  std::optional<mend::Mend> readAgain_;  // at an offset of the amended text
  bool asIs_ = false;
  static constexpr size_t kNoOffset = std::string_view::npos;
  size_t finalBreak_ = kNoOffset;  // the line break put after the input's last line, in the amended text
  bool checkMends_ = false;
  std::set<size_t> confirmed_;  // the mends that landed where they were meant to, by offset
  std::optional<size_t> misplaced_;
  size_t errorAt_ = 0;  // where libfyaml refused the text
  mend::EntryEnds entryEnds_;
};

Status run(EventParser& parser, const Output& out) {
  if (out.documents != nullptr) return parser.Run(out.documents, out.keep);
  return parser.Run(out.visitor);
}

// Reads the text with libfyaml, as YAML 1.2 reads it. The places libfyaml
// 0.7.12 reads otherwise (see base/yaml_mend.h) are found before the read
// and mended in one copy of the text, which is read once; the tree and the
// error are taken back to the caller's text. The read checks that every
// mend landed where it was meant to; where one did not (a text the search
// follows otherwise than libfyaml does, an invalid one mostly), the text is
// read again with the mends before it alone, which the read confirmed. A place the search did not find is still mended where
// the read meets it (misreadBlockScalar, misreadSequenceEntry and
// noteEmptySequenceEntry) by reading again, so many such places cost many
// reads; those are bounded by the text's size.
Status readAsYaml12(std::string_view text, std::deque<mend::Mend> mends, Conformance conformance,
                    bool behindDocumentStart, const Output& out, bool* syntaxError) {
  constexpr size_t kReadBudget = size_t{64} << 20;  // bytes read in all
  constexpr size_t kMinReads = 8;
  mend::AmendedText amended(text, std::move(mends));
  bool checked = true;
  for (size_t reads = 1;; ++reads) {
    out.Clear();
    // Mends come after the opening flow line, so it is found again in the
    // amended text where it was.
    std::optional<mend::LongFlowLine> flowLine =
        behindDocumentStart ? mend::FindLongFlowLine(amended.Text()) : std::nullopt;
    EventParser parser(amended, conformance, flowLine);
    if (checked) parser.CheckMends();
    Status st = run(parser, out);
    if (std::optional<size_t> misplaced = parser.MendsMisplaced()) {
      amended = mend::AmendedText(text, amended.Before(*misplaced));
      checked = false;
      continue;
    }
    std::optional<mend::Mend> again = parser.ReadAgainWith();
    bool within = reads < kMinReads || (reads + 1) * amended.Text().size() <= kReadBudget;
    if (again && !within) {
      out.Clear();
      Mark m = LineCursor(amended.Text()).At(again->At);
      return relocate(amended,
                      WrapText(DocumentTooLarge(),
                               fmt::format("yaml: line {}, column {}: the document is too large to read: too many "
                                           "block scalars without an indentation indicator or empty sequence "
                                           "entries to read again",
                                           m.Line, m.Column)));
    }
    if (again && amended.Insert(again->At, *again)) continue;
    if (again && !st.ok() && !parser.SyntaxError()) {
      // Mended here already: read on as libfyaml does.
      out.Clear();
      EventParser asIs(amended, conformance, flowLine);
      asIs.ReadAsIs();
      st = run(asIs, out);
      *syntaxError = asIs.SyntaxError();
    } else {
      *syntaxError = parser.SyntaxError();
    }
    if (!amended.Amended()) return st;
    if (out.documents != nullptr) relocate(amended, out.documents);
    if (st.ok()) return st;
    return relocate(amended, st.error());
  }
}

// libfyaml holds every token of a flow collection that opens a line until
// the line ends, in case the collection is an implicit key ("[a]: b"): a
// minified JSON file of some megabytes would take hundreds of bytes a token.
// Read behind "--- ", where no key can follow, such a stream streams; one
// that then fails, and whose first collection is short enough to be a key,
// is read as written.
Status readFound(std::string_view text, const std::deque<mend::Mend>& mends, Conformance conformance,
                 const Output& out) {
  std::optional<mend::LongFlowLine> line = mend::FindLongFlowLine(text);
  bool syntaxError = false;
  Status st = readAsYaml12(text, mends, conformance, line.has_value(), out, &syntaxError);
  if (st.ok() || !line || !syntaxError || !mend::ClosesWithinKeyBound(text, line->collection)) return st;
  return readAsYaml12(text, mends, conformance, false, out, &syntaxError);
}

// A text whose flow collections nest kMaxDepth deep at `bracket` is read
// up to that bracket only: libfyaml never opens the levels past it, and the
// refusal of the nesting comes at or before it, unless one of the text
// before it does (as in the whole text). A read that ends without one
// means the search took the bracket for one libfyaml does not open: the
// whole text is read.
Status readUpToDeepFlow(std::string_view text, const mend::Found& found, Conformance conformance,
                        const Output& out) {
  Status st = readFound(text.substr(0, *found.deepFlow + 1), found.mends, conformance, out);
  if (!st.ok()) return st;
  return readFound(text, found.mends, conformance, out);
}

// Reads the stream, its documents, every read again and what the visitor
// builds under one budget for the text.
Status readStream(std::string_view text, Conformance conformance, const Output& out) {
  // A node's marks hold offsets of 32 bits.
  if (text.size() > UINT32_MAX) return WrapText(DocumentTooLarge(), "yaml: the document is too large: 4 GiB or more");
  if (std::optional<Error> refused = directiveRefusal(text)) return *refused;
  ParseBudget budget(text.size());
  Status st;
  try {
    mend::Found found = mend::FindMends(text, kMaxDepth);
    if (found.longTag) {
      Mark m = LineCursor(text).At(*found.longTag);
      return WrapText(DocumentTooLarge(), fmt::format("yaml: line {}, column {}: the tag is longer than {} bytes",
                                                      m.Line, m.Column, mend::kMaxTagBytes));
    }
    st = found.deepFlow ? readUpToDeepFlow(text, found, conformance, out) : readFound(text, found.mends, conformance, out);
  } catch (const std::bad_alloc&) {
    st = NewError(std::string(kOutOfMemory));
  }
  if (budget.Exhausted()) {
    // However the read ended, it ended for the block refused.
    out.Clear();
    return memoryRefusal(budget);
  }
  if (!st.ok() && st.error().Message() == kOutOfMemory) out.Clear();
  return st;
}

// Copies of the tree read's nodes as a streaming read hands them over: a
// subtree without links.
Node unlinked(const Node& node) {
  Node copy = HeadOf(node);
  copy.Content.reserve(node.Content.size());
  for (const Node& child : node.Content) copy.Content.push_back(unlinked(child));
  return copy;
}

void replay(const Node& node, const Place& at, StreamVisitor& visitor) {
  Node head = HeadOf(node);
  bool collection = node.Kind == NodeKind::kMapping || node.Kind == NodeKind::kSequence;
  if (collection) head.End = head.Start;  // not read yet
  Take take = visitor.Enter(at, head);
  if (take == Take::kBuild) {
    visitor.Built(at, collection ? unlinked(node) : std::move(head));
    return;
  }
  if (take != Take::kDescend || !collection) return;
  bool mapping = node.Kind == NodeKind::kMapping;
  for (size_t i = mapping ? 1 : 0; i < node.Content.size(); i += mapping ? 2 : 1) {
    std::optional<Node> key;
    if (mapping) key = HeadOf(node.Content[i - 1]);
    replay(node.Content[i], Place{key ? &*key : nullptr, at.Depth + 1}, visitor);
  }
  visitor.Leave();
}

}  // namespace

const Error& DocumentTooLarge() {
  static const Error e = NewError("yaml: the document is too large");
  return e;
}

Result<std::vector<Node>> ParseStream(std::string_view text) {
  std::vector<Node> documents;
  ZOLVA_RETURN_IF_ERROR(readStream(text, Conformance::kLenient, Output{&documents, nullptr}));
  return documents;
}

StreamRead ReadDocuments(std::string_view text, Conformance conformance, size_t keep) {
  StreamRead read;
  Status st = readStream(text, conformance, Output{&read.Documents, nullptr, keep});
  if (!st.ok()) read.Err = st.error();
  return read;
}

Error VisitDocuments(std::string_view text, StreamVisitor& visitor, Conformance conformance) {
  Status st = readStream(text, conformance, Output{nullptr, &visitor});
  return st.ok() ? Error() : st.error();
}

Error VisitDocuments(const StreamRead& read, StreamVisitor& visitor) {
  visitor.Restart();
  for (const Node& doc : read.Documents) {
    visitor.BeginDocument();
    if (!doc.Content.empty()) replay(doc.Content.front(), Place{nullptr, 1}, visitor);
    visitor.EndDocument();
  }
  return read.Err;
}

Result<Node> ParseDocument(std::string_view text) {
  // A second document is refused, so no more than two are kept: the rest
  // are read past (their errors come first, as in ParseStream).
  std::vector<Node> documents;
  ZOLVA_RETURN_IF_ERROR(readStream(text, Conformance::kLenient, Output{&documents, nullptr, 2}));
  if (documents.empty()) {
    Node empty;
    empty.Kind = NodeKind::kDocument;
    return empty;
  }
  if (documents.size() > 1) return NewError("yaml: expected a single document in the stream");
  return std::move(documents.front());
}

}  // namespace zolva::yaml

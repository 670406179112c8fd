#include "base/gorune.h"
#include "base/yaml_mend.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

namespace zolva::yaml::mend {
namespace {

constexpr size_t kNone = std::string_view::npos;

bool blank(char c) { return c == ' ' || c == '\t'; }
bool lineBreak(char c) { return c == '\n' || c == '\r'; }

constexpr size_t kImplicitKeyBound = 1024;

// The end of the line at `at`, and the start of the next.
std::pair<size_t, size_t> lineBounds(std::string_view text, size_t at) {
  size_t end = std::min(text.find_first_of("\r\n", at), text.size());
  size_t next = end;
  if (next < text.size()) next += text.substr(next, 2) == "\r\n" ? 2 : 1;
  return {end, next};
}

// "---" alone on its line, or followed by blanks and a comment.
bool isBareDocumentStart(std::string_view line) {
  if (line.substr(0, 3) != "---") return false;
  std::string_view rest = line.substr(3);
  if (rest.empty()) return true;
  if (!blank(rest[0])) return false;
  size_t next = rest.find_first_not_of(" \t");
  return next == std::string_view::npos || rest[next] == '#';
}

// Just past the quote that closes a `quote`d scalar read from `at` on the
// line ending at `end`, or kNone when the scalar goes on past it.
size_t closingQuote(std::string_view text, size_t at, size_t end, char quote) {
  for (; at < end; ++at) {
    char c = text[at];
    if (quote == '"' && c == '\\') {
      ++at;
    } else if (c == quote) {
      if (quote == '\'' && at + 1 < end && text[at + 1] == '\'') {
        ++at;
      } else {
        return at + 1;
      }
    }
  }
  return kNone;
}

bool flowIndicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

// A byte libfyaml may read as part of a tag: a URI's, a handle's '-' and
// '_', and a verbatim tag's '<' and '>'.
bool tagByte(char c) {
  static constexpr std::string_view kMarks = "-_;/?:@&=+$,.!~*'()[]%<>#";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kMarks.find(c) != std::string_view::npos;
}

}  // namespace

void TagRuns::Measure(std::string_view text, size_t bang, size_t lineEnd) {
  if (bang >= end_) {
    size_t at = bang + 1;
    while (at < lineEnd && tagByte(text[at]) &&
           !((text[at] == ',' || text[at] == ']' || text[at] == '}') && (at + 1 >= lineEnd || blank(text[at + 1]))))
      ++at;
    end_ = at;
  }
  if (!long_ && end_ - bang > kMaxTagBytes) long_ = bang;
}

namespace {

// Reads the line [at, end) of a flow collection whose line starts at
// `lineStart`, in `state`, which carries it over lines: just past the
// bracket that closes the outermost collection, or kNone when it goes on
// to the next line. A quote opens a scalar only where a node begins (after
// a bracket, a ',', a ':' or '?' indicator, or properties), never within
// a plain scalar ("[it is 'x]", "{name: Rock 'n roll}"), which goes on
// over lines until a flow indicator, a ": " or a comment ends it.
size_t readFlowLine(std::string_view text, size_t at, size_t lineStart, size_t end, FlowState& state) {
  using Where = FlowState::Where;
  for (; at < end; ++at) {
    if (state.quote != 0) {
      const size_t from = at;
      at = closingQuote(text, at, end, state.quote);
      if (state.quoted != nullptr) state.quoted->Span(from, at == kNone ? end : at - 1);
      if (at == kNone) return kNone;
      state.quote = 0;
      state.where = Where::kAfterNode;
      if (at >= end) break;
    }
    char c = text[at];
    bool endsToken = at + 1 >= end || blank(text[at + 1]);
    if (blank(c)) continue;
    if (c == '#' && (at == lineStart || blank(text[at - 1]))) {
      if (state.where == Where::kPlain) state.where = Where::kAfterNode;
      return kNone;
    }
    if (c == '[' || c == '{') {
      if (++state.depth >= state.maxDepth) {
        state.tooDeep = at;
        return kNone;
      }
      state.where = Where::kNodeStart;
    } else if (c == ']' || c == '}') {
      if (--state.depth <= 0) return at + 1;
      state.where = Where::kAfterNode;
    } else if (c == ',') {
      state.where = Where::kNodeStart;
    } else if (c == ':' && (state.where == Where::kAfterNode || endsToken || flowIndicator(text[at + 1]))) {
      state.where = Where::kNodeStart;
    } else if (state.where != Where::kNodeStart) {
      state.where = Where::kPlain;
    } else if (c == '"' || c == '\'') {
      state.quote = c;
    } else if (c == '?' && endsToken) {
      continue;
    } else if (c == '&' || c == '!' || c == '*') {
      if (c == '!' && state.tags != nullptr) state.tags->Measure(text, at, end);
      while (at + 1 < end && !blank(text[at + 1]) && !flowIndicator(text[at + 1])) ++at;
      if (c == '*') state.where = Where::kAfterNode;
    } else {
      state.where = Where::kPlain;
    }
  }
  return kNone;
}

// The search, a line at a time. It follows what a valid text's lines are
// (structure, a block scalar's text, a quoted scalar or flow collection
// going on, a plain scalar's next lines) as far as the places to mend need:
// for each node that begins on a line, the indentation of the collection it
// stands in, which the "-", "?" or ":" before it or its key's first byte
// gives. It builds no tree and keeps no stack. A text it takes otherwise
// than libfyaml (an invalid one, mostly) gets mends the read does not
// confirm, and is read without them (see readAsYaml12).
class Search {
 public:
  Search(std::string_view text, int maxDepth, QuotedSpans* quoted = nullptr)
      : text_(text), maxDepth_(maxDepth), quoted_(quoted) {}

  Found Run() {
    size_t at = gorune::ByteOrderMarkLength(text_);
    for (size_t next = at; at < text_.size() && !stopped_; at = next) {
      start_ = at;
      std::tie(end_, next) = lineBounds(text_, at);
      line();
    }
    if (stopped_) return Found{std::move(mends_), flow_.tooDeep, tags_.Long()};
    bool inScalar = inside_ == Inside::kBlockScalar;
    endOfDocument(false);
    if (inScalar && !text_.empty() && text_.back() != '\n' && text_.back() != '\r')
      mends_.push_back(Mend{text_.size(), Mend::Kind::kFinalBreak, 0, 0});
    return Found{std::move(mends_), std::nullopt, tags_.Long()};
  }

 private:
  // What introduced a node that may begin on a later line.
  enum class Introducer { kRoot, kEntry, kKey, kValue };

  // The context a node is read in: what introduced it, and the indentation
  // of the collection it stands in (-1 at a document's top).
  struct Context {
    Introducer by = Introducer::kRoot;
    int indent = -1;
  };

  // A node introduced at the end of a line: it begins on a later line
  // indented deeper than its collection, else it is empty.
  struct Pending {
    Context context;
    size_t nullAt = 0;  // where an empty entry's explicit null goes
  };

  // What the lines being read are inside of.
  enum class Inside { kStructure, kBlockScalar, kQuoted, kFlow, kPlain };

  struct BlockScalar {
    size_t header = 0;  // its "|" or ">"
    int indent = -1;    // its collection's
    int content = -1;   // its text's indentation; -1 until detected
    int blanks = 0;     // the most spaces on an empty line before it is
    bool detect = false;
  };

  int column(size_t at) const { return static_cast<int>(at - start_); }
  size_t skipBlanks(size_t at) const {
    while (at < end_ && blank(text_[at])) ++at;
    return at;
  }
  // Whether nothing but blanks and a comment stands from `at` on.
  bool restEmpty(size_t at) const {
    at = skipBlanks(at);
    return at == end_ || text_[at] == '#';
  }
  bool endsToken(size_t at) const { return at >= end_ || blank(text_[at]); }
  int spaces() const {
    size_t at = start_;
    while (at < end_ && text_[at] == ' ') ++at;
    return column(at);
  }

  void line() {
    if (documentMarker()) {
      endOfDocument(true);
      bool start = text_[start_] == '-';
      inDocument_ = start;
      if (start) {
        size_t at = skipBlanks(start_ + 3);
        if (!restEmpty(at)) node(at, Context{});
      }
      return;
    }
    switch (inside_) {
      case Inside::kBlockScalar:
        if (blockScalarLine()) return;
        break;
      case Inside::kQuoted:
        quotedLine();
        return;
      case Inside::kFlow:
        flowFrom(start_);
        return;
      case Inside::kPlain:
        if (plainLine()) return;
        break;
      case Inside::kStructure:
        break;
    }
    structureLine();
  }

  // "---" or "..." at the start of a line, alone or before a blank.
  bool documentMarker() const {
    std::string_view head = text_.substr(start_, 3);
    return (head == "---" || head == "...") && endsToken(start_ + 3);
  }

  // What a document's end settles: a node still waiting for its line is
  // empty, and so is a block scalar that met no line of its text before a
  // marker (at the end of the input it is left as it is).
  void endOfDocument(bool marker) {
    if (marker && inside_ == Inside::kBlockScalar && scalar_.content < 0 && scalar_.blanks == 0) indicator(1);
    settlePending(0, false);
    inside_ = Inside::kStructure;
  }

  // A line of structure: its nodes, the first of which may be the one a
  // line before introduced.
  void structureLine() {
    size_t at = skipBlanks(start_);
    if (at == end_ || text_[at] == '#') return;
    if (!inDocument_ && at == start_ && text_[at] == '%') return;  // a directive
    inDocument_ = true;
    int indent = spaces();
    bool sequenceAtKey = at == start_ + static_cast<size_t>(indent) && text_[at] == '-' && endsToken(at + 1);
    Context context = settlePending(indent, sequenceAtKey).value_or(Context{});
    node(at, context);
  }

  // The waiting node, when a line indented `indent` begins it; else it is
  // empty, and an empty entry gets its explicit null.
  std::optional<Context> settlePending(int indent, bool sequenceAtKey) {
    if (!pending_) return std::nullopt;
    Pending waiting = *pending_;
    pending_.reset();
    if (indent > waiting.context.indent || (sequenceAtKey && waiting.context.by == Introducer::kValue))
      return waiting.context;
    if (waiting.context.by == Introducer::kEntry) mends_.push_back(Mend{waiting.nullAt, Mend::Kind::kExplicitNull, 0, 0});
    return std::nullopt;
  }

  // The nodes from `at` on this line, read in `context`: indicators of
  // compact collections ("- ", "? ", ": "), properties, then a key and its
  // value or one node.
  void node(size_t at, Context context) {
    for (int levels = 0;; ++levels) {
      if (levels > maxDepth_) {
        stopped_ = true;
        return;
      }
      char c = text_[at];
      if ((c == '-' || c == '?' || c == ':') && endsToken(at + 1)) {
        Context inner{c == '-' ? Introducer::kEntry : c == '?' ? Introducer::kKey : Introducer::kValue, column(at)};
        if (restEmpty(at + 1)) {
          pending_ = Pending{inner, at + 1};
          return;
        }
        context = inner;
        at = skipBlanks(at + 1);
        continue;
      }
      size_t first = at;
      while (c == '&' || c == '!') {
        if (c == '!') tags_.Measure(text_, at, end_);
        at = propertyEnd(at);
        if (restEmpty(at)) {
          pending_ = Pending{context, at};
          return;
        }
        at = skipBlanks(at);
        c = text_[at];
      }
      std::optional<size_t> colon = content(at, context);
      if (!colon) return;
      // A key: its value is read in the mapping its first byte indents.
      context = Context{Introducer::kValue, column(first)};
      if (restEmpty(*colon + 1)) {
        pending_ = Pending{context, *colon + 1};
        return;
      }
      at = skipBlanks(*colon + 1);
    }
  }

  // A node's own text from `at`: its ':' when it is a key, else nothing,
  // and the lines after it as it goes on to them.
  std::optional<size_t> content(size_t at, const Context& context) {
    char c = text_[at];
    if (c == '|' || c == '>') {
      blockScalar(at, context.indent);
      return std::nullopt;
    }
    if (c == '"' || c == '\'') {
      quote_ = c;
      size_t after = closingQuote(text_, at + 1, end_, quote_);
      quotedText(at + 1, after);
      if (after == kNone) {
        inside_ = Inside::kQuoted;
        return std::nullopt;
      }
      return keyColon(after);
    }
    if (c == '[' || c == '{') {
      size_t after = newFlow(at);
      return after == kNone ? std::nullopt : keyColon(after);
    }
    if (c == '*') return keyColon(propertyEnd(at));
    // A plain scalar: a key when a ": " ends it on its line, else a value
    // that may go on over the next lines deeper than its collection.
    for (size_t i = at; i < end_; ++i) {
      if (text_[i] == ':' && endsToken(i + 1)) return i;
      if (text_[i] == '#' && i > at && blank(text_[i - 1])) return std::nullopt;
    }
    inside_ = Inside::kPlain;
    plainIndent_ = context.indent;
    return std::nullopt;
  }

  // Just past the anchor, tag or alias at `at`. An anchor's or an alias's
  // name ends at a blank or at a flow indicator, where a collection may
  // open ("&x["); libfyaml reads a tag on to a blank.
  size_t propertyEnd(size_t at) const {
    bool tag = text_[at] == '!';
    while (at < end_ && !blank(text_[at]) && (tag || !flowIndicator(text_[at]))) ++at;
    return at;
  }

  // The ':' after a key's last byte, if one follows. A flow collection
  // that follows instead ("[a] [b]"), which no reader takes, is read all
  // the same: libfyaml opens its levels before it refuses the line.
  std::optional<size_t> keyColon(size_t after) {
    for (;;) {
      size_t at = skipBlanks(after);
      if (at < end_ && text_[at] == ':' && endsToken(at + 1)) return at;
      if (at >= end_ || (text_[at] != '[' && text_[at] != '{')) return std::nullopt;
      after = newFlow(at);
      if (after == kNone) return std::nullopt;
    }
  }

  // Reads the flow collection whose bracket stands at `at`, as flowFrom.
  size_t newFlow(size_t at) {
    flow_ = FlowState{};
    flow_.maxDepth = maxDepth_;
    flow_.tags = &tags_;
    flow_.quoted = quoted_;
    return flowFrom(at);
  }

  void quotedLine() {
    const size_t after = closingQuote(text_, start_, end_, quote_);
    quotedText(start_, after);
    if (after != kNone) inside_ = Inside::kStructure;
  }

  // A quoted scalar's text on this line from `from`, up to its closing
  // quote just before `after` (kNone: to the line's end).
  void quotedText(size_t from, size_t after) {
    if (quoted_ != nullptr) quoted_->Span(from, after == kNone ? end_ : after - 1);
  }

  // Reads a flow collection from `at` on this line (flow_ carries it over
  // lines): just past its closing bracket, or kNone when it goes on to the
  // next line.
  size_t flowFrom(size_t at) {
    inside_ = Inside::kFlow;
    size_t after = readFlowLine(text_, at, start_, end_, flow_);
    if (after != kNone) inside_ = Inside::kStructure;
    if (flow_.tooDeep) stopped_ = true;
    return after;
  }

  // A plain scalar's next line: true when it goes on to it.
  bool plainLine() {
    size_t at = skipBlanks(start_);
    if (at == end_) return true;
    if (text_[at] != '#' && spaces() > plainIndent_) {
      for (size_t i = at + 1; i < end_; ++i)
        if (text_[i] == '#' && blank(text_[i - 1])) inside_ = Inside::kStructure;
      return true;
    }
    inside_ = Inside::kStructure;
    return text_[at] == '#';
  }

  // A block scalar's header at `at`, in a collection indented `indent`.
  // One followed by more than a comment is refused by any reader: it gets
  // no indicator.
  void blockScalar(size_t at, int indent) {
    scalar_ = BlockScalar{at, indent, -1, 0, true};
    size_t i = at + 1;
    for (; i < std::min(at + 3, end_); ++i) {
      char c = text_[i];
      if (c >= '1' && c <= '9') {
        scalar_.detect = false;
        scalar_.content = indent + (c - '0');
      } else if (c != '+' && c != '-') {
        break;
      }
    }
    if (i < end_ && !(blank(text_[i]) && restEmpty(i))) scalar_.detect = false;
    inside_ = Inside::kBlockScalar;
  }

  // A line after a block scalar's header: true when it is of its text.
  bool blockScalarLine() {
    int indent = spaces();
    bool empty = start_ + static_cast<size_t>(indent) == end_;
    if (scalar_.content < 0) {
      if (empty) {
        scalar_.blanks = std::max(scalar_.blanks, indent);
        return true;
      }
      if (indent > scalar_.indent) {
        scalar_.content = indent;
        // libfyaml counts a document's top as indented 0.
        if (scalar_.blanks <= indent) indicator(indent - std::max(scalar_.indent, 0));
        return true;
      }
      // A tab there indents the line, which no reader takes.
      if (scalar_.blanks <= indent && text_[start_ + static_cast<size_t>(indent)] != '\t') indicator(1);
      inside_ = Inside::kStructure;
      return false;
    }
    if (empty || indent >= scalar_.content) return true;
    inside_ = Inside::kStructure;
    return false;
  }

  // The indicator YAML 1.2 detects for the block scalar being read, where
  // it says none.
  void indicator(int value) {
    if (!scalar_.detect || value < 1) return;
    mends_.push_back(Mend{scalar_.header + 1, Mend::Kind::kIndicator, IndicatorFor(value), scalar_.indent});
  }

  std::string_view text_;
  int maxDepth_;
  QuotedSpans* quoted_;  // told of the quoted text met, if set
  size_t start_ = 0, end_ = 0;  // the line being read, without its break
  bool stopped_ = false;
  bool inDocument_ = false;  // past a document's start: a '%' line is no directive
  Inside inside_ = Inside::kStructure;
  std::optional<Pending> pending_;
  BlockScalar scalar_;
  char quote_ = 0;  // of a quoted scalar in block context going on
  FlowState flow_;
  TagRuns tags_;
  int plainIndent_ = -1;
  std::deque<Mend> mends_;
};

}  // namespace

std::optional<LongFlowLine> FindLongFlowLine(std::string_view text) {
  LongFlowLine found;
  bool directives = false;
  size_t at = gorune::ByteOrderMarkLength(text);
  for (size_t next = at; at < text.size(); at = next) {
    size_t end;
    std::tie(end, next) = lineBounds(text, at);
    std::string_view line = text.substr(at, end - at);
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;
    if (!found.marker && line[0] == '%') {
      directives = true;
      continue;
    }
    if (!found.marker && isBareDocumentStart(line)) {
      found.marker = at + 3;
      continue;
    }
    if (line[first] != '[' && line[first] != '{') return std::nullopt;
    if (directives && !found.marker) return std::nullopt;
    if (line.size() - first <= kImplicitKeyBound) return std::nullopt;
    found.lineStart = at;
    found.collection = at + first;
    return found;
  }
  return std::nullopt;
}

bool ClosesWithinKeyBound(std::string_view text, size_t from) {
  // A key stands on one line.
  size_t end = std::min({text.size(), from + kImplicitKeyBound, lineBounds(text, from).first});
  size_t lineStart = from == 0 ? 0 : text.find_last_of("\r\n", from - 1) + 1;
  FlowState state;
  return readFlowLine(text, from, lineStart, end, state) != kNone;
}

std::optional<BlockLines> AutoIndentedLines(std::string_view text, size_t header) {
  if (header >= text.size()) return std::nullopt;
  size_t at = header + 1;
  for (int k = 0; k < 2 && at < text.size(); ++k, ++at) {
    char c = text[at];
    if (c >= '1' && c <= '9') return std::nullopt;  // said, not detected
    if (c != '+' && c != '-') break;
  }
  while (at < text.size() && !lineBreak(text[at])) ++at;
  BlockLines lines;
  for (;;) {
    if (at >= text.size()) return std::nullopt;
    at += text.substr(at, 2) == "\r\n" ? 2 : 1;
    size_t start = at;
    while (at < text.size() && text[at] == ' ') ++at;
    int spaces = static_cast<int>(at - start);
    if (at >= text.size()) return std::nullopt;
    if (!lineBreak(text[at])) {
      lines.first = at;
      lines.firstIndent = spaces;
      std::string_view head = text.substr(at, 3);
      lines.documentMarker = spaces == 0 && (head == "---" || head == "...") &&
                             (at + 3 >= text.size() || blank(text[at + 3]) || lineBreak(text[at + 3]));
      return lines;
    }
    lines.blankIndent = std::max(lines.blankIndent, spaces);
  }
}

bool EntryEnds::Ends(std::string_view text, size_t dash, size_t next) {
  if (next >= text.size()) return true;
  if (dash + 1 < from_ || dash + 1 > break_) break_ = std::min(text.find_first_of("\r\n", dash + 1), text.size());
  from_ = dash + 1;
  if (break_ >= next) return false;  // on the same line
  // Columns of the first line count from past a byte order mark.
  size_t origin = gorune::ByteOrderMarkLength(text);
  auto column = [&](size_t at) {
    size_t before = at == 0 ? kNone : text.find_last_of("\r\n", at - 1);
    return before == kNone ? at - std::min(at, origin) : at - before - 1;
  };
  return column(next) <= column(dash);
}


char IndicatorFor(int columns) { return static_cast<char>('0' + std::clamp(columns, 1, 9)); }

std::string_view Mend::Bytes() const {
  static constexpr std::string_view kDigits = "0123456789";
  switch (What) {
    case Kind::kExplicitNull: return kExplicitNull;
    case Kind::kIndicator: return kDigits.substr(static_cast<size_t>(Indicator - '0'), 1);
    case Kind::kFinalBreak: return "\n";
  }
  return {};
}

Found FindMends(std::string_view text, int maxDepth) { return Search(text, maxDepth).Run(); }

void QuotedSpans::Span(size_t from, size_t to) {
  while (next_ < offsets_.size() && offsets_[next_] < from) ++next_;
  for (; next_ < offsets_.size() && offsets_[next_] < to; ++next_) within_[next_] = true;
}

std::vector<bool> WithinQuotedScalars(std::string_view text, const std::vector<uint32_t>& offsets, int maxDepth) {
  QuotedSpans quoted(offsets);
  (void)Search(text, maxDepth, &quoted).Run();
  return std::move(quoted).Within();
}

AmendedText::AmendedText(std::string_view original, std::deque<Mend> mends)
    : original_(original), mends_(std::move(mends)) {
  build();
}

void AmendedText::build() {
  shifts_.clear();
  text_.clear();
  if (mends_.empty()) return;
  size_t added = 0;
  for (const Mend& m : mends_) {
    shifts_.push_back(added);
    added += m.Bytes().size();
  }
  text_.reserve(original_.size() + added);
  size_t from = 0;
  for (const Mend& m : mends_) {
    text_.append(original_.substr(from, m.At - from)).append(m.Bytes());
    from = m.At;
  }
  text_.append(original_.substr(from));
}

bool AmendedText::Insert(size_t at, Mend mend) {
  mend.At = ToOriginal(at);
  auto place = std::lower_bound(mends_.begin(), mends_.end(), mend.At,
                                [](const Mend& m, size_t offset) { return m.At < offset; });
  if (place != mends_.end() && place->At == mend.At) return false;
  mends_.insert(place, mend);
  build();
  return true;
}

size_t AmendedText::lastAtOrBefore(size_t at) const {
  size_t lo = 0, hi = mends_.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (amendedAt(mid) <= at) lo = mid + 1;
    else hi = mid;
  }
  return lo == 0 ? kNone : lo - 1;
}

size_t AmendedText::ToOriginal(size_t at) const {
  size_t i = lastAtOrBefore(at);
  if (i == kNone) return at;
  size_t into = at - amendedAt(i);
  if (into < mends_[i].Bytes().size()) return mends_[i].At;
  return at - shifts_[i] - mends_[i].Bytes().size();
}

size_t AmendedText::ToAmended(size_t at) const {
  auto after = std::upper_bound(mends_.begin(), mends_.end(), at, [](size_t offset, const Mend& m) { return offset < m.At; });
  if (after == mends_.begin()) return at;
  size_t i = static_cast<size_t>(after - mends_.begin()) - 1;
  return at + shifts_[i] + mends_[i].Bytes().size();
}

const Mend* AmendedText::MendAt(size_t at) const {
  size_t i = lastAtOrBefore(at);
  return i != kNone && amendedAt(i) == at ? &mends_[i] : nullptr;
}

std::deque<Mend> AmendedText::Before(size_t index) const {
  std::deque<Mend> kept(mends_.begin(), mends_.begin() + static_cast<std::ptrdiff_t>(std::min(index, mends_.size())));
  if (AddedFinalBreak() && kept.size() < mends_.size()) kept.push_back(mends_.back());
  return kept;
}

size_t AmendedText::CheckedBefore(size_t at) const {
  size_t i = lastAtOrBefore(at);
  if (i == kNone) return 0;
  size_t before = amendedAt(i) < at ? i + 1 : i;
  return AddedFinalBreak() && before == mends_.size() ? before - 1 : before;
}


}  // namespace zolva::yaml::mend

// Where libfyaml 0.7.12, the parser under base/yaml's reader, reads a text
// otherwise than YAML 1.2, and the bytes that make it read right. The
// places are found before the read, in one pass over the text's lines that
// follows its block structure, and put into one copy of the text; the
// reader then reads that copy once and takes its marks back to the text as
// written. (Where it decodes a scalar's text otherwise, base/yaml_scalar
// decodes it.)
//
// libfyaml misreads two block shapes:
//  - a block scalar without an indentation indicator: it takes the
//    scalar's text from a line indented no deeper than the collection the
//    scalar stands in ("  b: |" then "  c: d" becomes the text "c: d"), and
//    finds no text, or refuses a tab past the indentation, after a header
//    on a line of its own ("a:" then "  !!str |" then "  x"). YAML 1.2
//    detects the indentation from the first non-empty line, at least one
//    past the collection's; that indicator, written into the header, makes
//    libfyaml read it so.
//  - an entry of a block sequence whose "-" (and properties) end a line and
//    whose next line is indented no deeper than the "-": empty in YAML 1.2,
//    refused by libfyaml when the sequence stands at its key's indentation
//    ("a:" then "-" then "b: c"), or given the next line as content when
//    that is no "-". An explicit null in the entry is the fix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zolva::yaml::mend {

// Bytes put into the text before the caller's offset `At`.
struct Mend {
  enum class Kind : unsigned char {
    kExplicitNull,  // in an empty entry
    kIndicator,     // in a block scalar's header
    kFinalBreak,    // after the last line of a block scalar that ends the input
  };
  size_t At = 0;
  Kind What = Kind::kExplicitNull;
  char Indicator = 0;  // '1' to '9', see IndicatorFor
  int Indent = 0;      // an indicator's: the indentation of the collection its scalar stands in

  std::string_view Bytes() const;
};

// The indicator that makes libfyaml read a block scalar's text indented
// `columns` past its collection. An indicator is one digit: past nine
// columns it says nine, so libfyaml takes in every line of the text, and
// any line less indented than the text that it takes in too is refused
// when the text is decoded (base/yaml_scalar.h), as YAML 1.2 refuses it.
char IndicatorFor(int columns);

// What an empty sequence entry becomes for libfyaml; the tree shows it as
// the empty null it is.
inline constexpr std::string_view kExplicitNull = " ~";

// What the search finds: every place of `text` to mend, in text order, and
// the first opening bracket nested `maxDepth` flow collections deep, where
// the search ends. A line that opens more than `maxDepth` collections ends
// it too: the read refuses it there. Where a block scalar ends the input
// without a line break, one is added (libfyaml reads the last line of such
// a scalar unevenly).
struct Found {
  std::deque<Mend> mends;
  // libfyaml holds some hundreds of bytes for every flow level it opens
  // before the read can refuse the nesting: a line of '[' would cost that
  // many times its length. The read stops here instead.
  std::optional<size_t> deepFlow;
  // The '!' of the first tag longer than kMaxTagBytes, which the read
  // refuses there (see TagRuns).
  std::optional<size_t> longTag;
};
Found FindMends(std::string_view text, int maxDepth);

// The caller's text with mends put in, and the way back from offsets of
// that text to the caller's.
class AmendedText {
 public:
  AmendedText(std::string_view original, std::deque<Mend> mends);

  std::string_view Text() const { return mends_.empty() ? original_ : std::string_view(text_); }
  std::string_view Original() const { return original_; }
  bool Amended() const { return !mends_.empty(); }
  size_t Count() const { return mends_.size(); }
  bool AddedFinalBreak() const { return !mends_.empty() && mends_.back().What == Mend::Kind::kFinalBreak; }

  // Adds a mend given at an offset of Text(); false when one already
  // stands there.
  bool Insert(size_t at, Mend mend);

  // The caller's offset of an offset of Text(); an inserted byte stands at
  // the offset it was put before.
  size_t ToOriginal(size_t at) const;
  // The offset of Text() of an offset of the caller's text.
  size_t ToAmended(size_t at) const;
  // The mend whose bytes begin at offset `at` of Text(), else null.
  const Mend* MendAt(size_t at) const;
  // How many mends a read confirms (all but a final line break) begin
  // before offset `at` of Text().
  size_t CheckedBefore(size_t at) const;
  // Where the mend of index `index` begins in Text().
  size_t OffsetOf(size_t index) const { return amendedAt(index); }
  // The mends before the one of index `index`, and a final line break.
  std::deque<Mend> Before(size_t index) const;

 private:
  // The mend at or before offset `at` of Text(), by index; npos when none.
  size_t lastAtOrBefore(size_t at) const;
  size_t amendedAt(size_t index) const { return mends_[index].At + shifts_[index]; }
  void build();

  std::string_view original_;
  std::string text_;  // once amended
  std::deque<Mend> mends_;  // by offset
  std::deque<size_t> shifts_;  // bytes inserted before each mend
};

// libfyaml reads a tag's handle and text a character at a time, and for
// each escape ('%') in it, and for a refusal inside it, walks the tag again
// from its start: its time grows with the square of a tag's length. Real
// tags are a few dozen bytes ("!!python/object:a.B", "!Ref",
// "tag:yaml.org,2002:str"), so one longer than this is refused before the
// library reads it.
inline constexpr size_t kMaxTagBytes = 1024;

// The tags a search meets, each measured as far as libfyaml may read it:
// from its '!' over the bytes a tag may hold (a ',', ']' or '}' before a
// blank ends it). A '!' within a tag measured already (libfyaml reads
// "[!,!,!]" as one tag) ends where that tag does, so the text is measured
// once whatever it holds.
class TagRuns {
 public:
  void Measure(std::string_view text, size_t bang, size_t lineEnd);
  const std::optional<size_t>& Long() const { return long_; }

 private:
  size_t end_ = 0;  // just past the last tag measured
  std::optional<size_t> long_;
};

// Which of a text's offsets (ascending) lie within the text of a quoted
// scalar, as the spans of quoted text a search meets say (see
// WithinQuotedScalars).
class QuotedSpans {
 public:
  explicit QuotedSpans(const std::vector<uint32_t>& offsets) : offsets_(offsets), within_(offsets.size()) {}
  // The quoted text [from, to), met after every span before it.
  void Span(size_t from, size_t to);
  std::vector<bool> Within() && { return std::move(within_); }

 private:
  const std::vector<uint32_t>& offsets_;
  std::vector<bool> within_;
  size_t next_ = 0;  // the first offset not yet placed
};

// Which of `offsets` (ascending) lie within a quoted scalar's text, where
// no reader takes a '%' that begins a line (after a line break, or in YAML
// 1.1 text after U+2028 there) for a directive: it is a character of the
// string. The search follows the text's lines as FindMends does; an offset
// it does not find within one (in a text it reads otherwise than
// libfyaml, an invalid one mostly) is not.
std::vector<bool> WithinQuotedScalars(std::string_view text, const std::vector<uint32_t>& offsets, int maxDepth);

// Where the reading of a flow collection stands, from line to line (see
// readFlowLine in yaml_mend.cc).
struct FlowState {
  enum class Where : unsigned char {
    kNodeStart,  // where a node may begin
    kPlain,      // within a plain scalar
    kAfterNode,  // past a quoted scalar, an alias or a collection
  };
  int depth = 0;
  char quote = 0;  // within a scalar of this quote
  Where where = Where::kNodeStart;
  // The reading stops at an opening bracket this deep, and notes it.
  int maxDepth = std::numeric_limits<int>::max();
  std::optional<size_t> tooDeep;
  TagRuns* tags = nullptr;  // where the tags met are measured, if anywhere
  QuotedSpans* quoted = nullptr;  // where the quoted text met is told, if anywhere
};

// Where a stream's content opens with a flow collection on a line longer
// than YAML's 1024-character bound on implicit keys, as minified JSON does:
// past a byte order mark, blank and comment lines, directives and a "---"
// line with nothing after it. libfyaml holds every token of such a line
// until it ends, in case the collection is a key; read behind "--- ", where
// no key can follow, it streams. `lineStart` is the first byte of that
// line; `marker` the end of the "---" in front, when there is one.
struct LongFlowLine {
  size_t lineStart = 0;
  size_t collection = 0;  // its '[' or '{'
  std::optional<size_t> marker;
};
std::optional<LongFlowLine> FindLongFlowLine(std::string_view text);

// Whether the flow collection at `from` closes within YAML's bound on
// implicit keys, so that it could be one.
bool ClosesWithinKeyBound(std::string_view text, size_t from);

// The lines after a block scalar header without an indentation indicator,
// up to its first non-empty line, for a place the search did not mend.
struct BlockLines {
  size_t first = 0;             // that line's first character
  int firstIndent = 0;          // its spaces
  int blankIndent = 0;          // the most spaces of an empty line before it
  bool documentMarker = false;  // it is "---" or "..."
};
// None when the header at `header` says its indentation, or no such line
// follows.
std::optional<BlockLines> AutoIndentedLines(std::string_view text, size_t header);

// Whether what stands at `next` lies past the entry of the "-" at `dash`:
// on a later line and indented no deeper, or the end. Asked of the dashes
// of one line in turn, it looks for the line's end once, not once each.
class EntryEnds {
 public:
  bool Ends(std::string_view text, size_t dash, size_t next);

 private:
  size_t from_ = 0, break_ = 0;  // the first line break from `from_` on
};

}  // namespace zolva::yaml::mend

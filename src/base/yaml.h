// A positioned YAML 1.2 node tree read from libfyaml's event parser. Unlike
// a loader that resolves a document into values, it keeps what editors of
// YAML text need: the scalar style, explicit tags, anchors and aliases
// (never expanded), and each node's 1-based line and column and byte
// offsets. The read is bounded for hostile input: nesting deeper than
// kMaxDepth, and aliases that would make a document stand for more than a
// million nodes (or ten times its own, when more) or nest past kMaxDepth,
// are refused, as is an alias inside the node it names. A read runs under
// a memory budget for its text (base/parse_budget.h) that holds the
// library's memory and the tree alike, and the directives of a stream are
// counted and measured before the library sees them; past either, the
// read is refused as too large.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::yaml {

enum class NodeKind : uint8_t { kDocument, kSequence, kMapping, kScalar, kAlias };

enum class Style : uint8_t {
  kAny,           // documents
  kPlain,
  kSingleQuoted,
  kDoubleQuoted,
  kLiteral,       // "|"
  kFolded,        // ">"
  kBlock,         // block sequence or mapping
  kFlow,          // flow sequence or mapping
};

// A position in the text. Line and Column count from 1; Column counts
// characters (code points), so a non-ASCII line does not skew it. Offset is
// the byte offset from the start of the text, in 32 bits as every node
// holds two (a text of 4 GiB or more is refused).
struct Mark {
  int Line = 0;
  int Column = 0;
  uint32_t Offset = 0;
};

// Text most nodes leave empty (an anchor): a pointer to it, so that an
// empty one costs the node 8 bytes, not the 32 of a string.
class RareText {
 public:
  RareText() = default;
  RareText(const RareText& other) : text_(other.empty() ? nullptr : std::make_unique<std::string>(*other.text_)) {}
  RareText(RareText&&) noexcept = default;
  RareText& operator=(const RareText& other) { return *this = other.str(); }
  RareText& operator=(RareText&&) noexcept = default;
  RareText& operator=(std::string text) {
    if (text.empty()) text_.reset();
    else if (text_) *text_ = std::move(text);
    else text_ = std::make_unique<std::string>(std::move(text));
    return *this;
  }

  bool empty() const { return text_ == nullptr; }
  size_t size() const { return text_ ? text_->size() : 0; }
  const std::string& str() const {
    static const std::string none;
    return text_ ? *text_ : none;
  }
  operator const std::string&() const { return str(); }
  friend bool operator==(const RareText& a, std::string_view b) { return std::string_view(a.str()) == b; }

 private:
  std::unique_ptr<std::string> text_;
};

// The members stand largest first, so that the tree of a dense text (a
// flow list of digits is a node every two bytes) holds no padding.
struct Node {
  // Short form for the YAML core tags ("!!str", "!!map", "!!merge" ...), else
  // as written. Implicit tags are resolved with the YAML 1.2 core schema.
  std::string Tag;
  // A scalar's text after quotes and escapes are resolved; for an alias the
  // anchor it names.
  std::string Value;
  RareText Anchor;
  // A document holds its root; a mapping holds key, value, key, value ...
  std::vector<Node> Content;
  Mark Start;  // the first byte of the node (its anchor or tag when present)
  Mark End;    // just after the node's last byte
  // An alias's node: the latest node before it in its document that carries
  // its anchor (a redefined anchor names the newer node); null when none
  // does. It points into the tree the parse returned, so it stays valid as
  // long as that tree (moving it is fine, copying it is not).
  const Node* Target = nullptr;
  NodeKind Kind = NodeKind::kScalar;
  yaml::Style Style = Style::kAny;
  bool ExplicitTag = false;

  bool IsScalar() const { return Kind == NodeKind::kScalar; }
  bool IsMapping() const { return Kind == NodeKind::kMapping; }
  bool IsSequence() const { return Kind == NodeKind::kSequence; }
};

// Nesting deeper than this, written or through aliases, is refused so walks
// over the tree stay bounded.
inline constexpr int kMaxDepth = 512;

// The cause of every refusal of a document for passing the read's bounds
// rather than for its syntax (Is tests for it).
const Error& DocumentTooLarge();

// Every document of a stream, in order; an empty stream gives none. A
// document without content ("---" alone) has no child.
Result<std::vector<Node>> ParseStream(std::string_view text);

// How closely a stream is held to YAML 1.2. kLenient, for files other
// tools wrote, also reads a continuation line of a flow collection indented
// no deeper than the block the collection stands in, as most YAML readers
// do; kStrict refuses it.
enum class Conformance { kLenient, kStrict };

// The documents of a stream read one after another: those read before a
// decoding error stay, and the error is kept beside them. A read past the
// memory budget (base/parse_budget.h), which holds every document of the
// stream, keeps none. With `keep`, only the first `keep` documents are
// kept: the rest are read (and refused) the same, and dropped as they end.
struct StreamRead {
  std::vector<Node> Documents;
  Error Err;  // the decoding error that ended the read, if any
};
StreamRead ReadDocuments(std::string_view text, Conformance conformance = Conformance::kLenient,
                         size_t keep = SIZE_MAX);

// What a streaming read does with a node it comes to.
enum class Take {
  kSkip,     // reads past it
  kDescend,  // comes to its entries and values in turn (a scalar or alias: as kSkip)
  kBuild,    // reads it whole and hands it over
};

// Where a node stands that a streaming read comes to.
struct Place {
  // For a mapping's value its key: a scalar or alias as the tree holds it,
  // else a node of the key's kind, properties and marks without content.
  // Null for a document's root and a sequence's entries.
  const Node* Key = nullptr;
  int Depth = 0;  // 1 for a document's root, one more in each collection
};

// What a streaming read asks and tells while it reads a stream; it comes to
// the root of each document, then to the entries and values of every
// collection it is told to descend into (never to keys).
class StreamVisitor {
 public:
  virtual ~StreamVisitor() = default;
  // The read starts at the stream's first byte again (some texts are read
  // more than once; see readAsYaml12): nothing handed over before stands.
  virtual void Restart() {}
  virtual void BeginDocument() {}
  // The document was read to its end within the bounds: what it handed
  // over stands. A document that fails gets no such call, and the read
  // ends with its error.
  virtual void EndDocument() {}
  // The node about to be read: `head` holds its kind, properties, style and
  // start; a scalar or alias is whole.
  virtual Take Enter(const Place& at, const Node& head) = 0;
  // A node read whole on kBuild, marked as the tree read marks it; its
  // aliases are not linked (Target is null).
  virtual void Built(const Place& at, Node node) = 0;
  // The end of a collection descended into.
  virtual void Leave() {}
};

// `node` without its content or its alias's link: its kind, properties,
// value, style and marks.
Node HeadOf(const Node& node);

// Reads the stream as ReadDocuments does (the same conformance, bounds,
// marks and document-by-document outcome) without keeping its tree: only
// what `visitor` asks to build is built. Returns the decoding error that
// ended the read, if any.
Error VisitDocuments(std::string_view text, StreamVisitor& visitor, Conformance conformance = Conformance::kLenient);
// The same calls over documents already read, as a streaming read of their
// text makes them.
Error VisitDocuments(const StreamRead& read, StreamVisitor& visitor);

// The one document of `text`: a stream of no document gives an empty
// document node; more than one document is refused.
Result<Node> ParseDocument(std::string_view text);

// Refuses a tree that readers could take in more than one way: an alias,
// a merge key ("<<" in any quoting or tagged !!merge), a non-scalar key or a
// key repeated within one mapping. Keys of a mapping are examined before its
// children are walked. A null node is accepted.
Status ValidateUnambiguous(const Node* node);

// The value of `key` in a mapping (a document: in its root), compared byte
// for byte, merge keys applied (Lookup of base/yaml_tree.h); null when
// absent, when the node is not a mapping or its merge key is refused.
const Node* FindMapValue(const Node* node, std::string_view key);

// A strict read of a scalar member, merge keys applied and its alias
// followed: absent leaves `*out` alone and `*present` false; a member that
// is not a scalar is an error naming `key`, a refused merge key its own.
Status ReadScalar(const Node& mapping, std::string_view key, std::string* out, bool* present = nullptr);

// The kind's name for messages: "document", "sequence", "mapping", "scalar",
// "alias".
std::string_view KindName(NodeKind kind);

}  // namespace zolva::yaml

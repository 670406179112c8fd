// Byte-level editing of JSON text that was decoded successfully before:
// locators that find the root object, a member's value, an array element and
// the end of any value, and string-member replacement that changes only the
// bytes of the edited value. Everything else keeps its bytes (indentation,
// member order, line endings, escape styles, a final newline or its absence).
//
// The locators are lenient: commas are skipped like white space (a trailing
// comma is harmless) and scalars are not examined. A caller whose text may
// hold comments masks them first with bytes of the same length.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"

namespace zolva::jsonedit {

// A half-open byte range [start, end).
struct Span {
  size_t start = 0;
  size_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

bool isJSONWhitespace(char c);
size_t skipJSONWhitespace(std::string_view data, size_t pos);
size_t skipJSONWhitespaceAndCommas(std::string_view data, size_t pos);

struct StringRead {
  std::string text;  // decoded
  size_t end = 0;    // just past the closing quote
};

// The string that begins at `start` (a double quote), decoded leniently:
// invalid UTF-8 becomes U+FFFD, an unpaired surrogate escape too.
Result<StringRead> readJSONString(std::string_view data, size_t start);
// Just past the bracket closing the object or array that opens at `start`.
Result<size_t> jsonCompositeEnd(std::string_view data, size_t start);
// Just past the value that begins at `start`.
Result<size_t> jsonValueEnd(std::string_view data, size_t start);
// The top-level object's range.
Result<Span> jsonRootObject(std::string_view data);
// The value range of the first member called `name`; nullopt when absent.
Result<std::optional<Span>> findJSONObjectMemberValue(std::string_view data, size_t objectStart,
                                                      size_t objectEnd, std::string_view name);
// As above, but the member must exist and be an object ('{') or array ('[').
Result<Span> findJSONObjectCompositeMember(std::string_view data, size_t objectStart, size_t objectEnd,
                                           std::string_view name, char open);
Result<Span> findJSONArrayElement(std::string_view data, size_t arrayStart, size_t arrayEnd, size_t index);

// JSON string text for `value`, escaped for safe embedding in HTML: quote and
// backslash escaped; \b \f \n \r \t; other control characters as \u00XX;
// "<", ">", "&", U+2028 and U+2029 as \u escapes; invalid UTF-8 as U+FFFD.
std::string encodeJSONString(std::string_view value);

// Replaces the string value of member `name` (whose decoded text must equal
// `oldValue`), or, when the member is missing, `insertIfMissing` holds and
// `oldValue` is empty, appends it as the object's last member in the layout
// of its first member. Returns the new document.
Result<std::string> replaceJSONObjectStringMember(std::string_view data, size_t objectStart,
                                                  size_t objectEnd, std::string_view name,
                                                  std::string_view oldValue, std::string_view newValue,
                                                  bool insertIfMissing);

// Replacements planned against one unchanging text and written out in one
// pass. Planned ranges never overlap; insertions at one offset keep the order
// in which they were planned.
class Splicer {
 public:
  explicit Splicer(std::string_view original) : data_(original) {}

  // The text [start, end) holds now: a planned replacement of exactly that
  // range, else the original bytes.
  std::string_view Current(size_t start, size_t end) const;
  // Plans `text` in place of [start, end); replaces an earlier plan of the
  // same range. A range that overlaps another planned one is an error.
  Status Replace(size_t start, size_t end, std::string text);
  // Appends `text` at `pos`, after any insertion planned there before.
  Status Insert(size_t pos, std::string text);
  // Rewrites the text of an insertion returned by Insert's index.
  void SetInsertion(size_t index, std::string text) { inserts_[index].text = std::move(text); }
  size_t InsertionCount() const { return inserts_.size(); }

  bool empty() const { return replaced_.empty() && inserts_.empty(); }
  std::string Apply() const;

 private:
  struct Piece {
    size_t start;
    size_t end;
    std::string text;
    size_t order;  // planning order, for insertions at one offset
  };
  bool overlaps(size_t start, size_t end) const;

  std::string_view data_;
  std::map<size_t, Piece> replaced_;  // by start; non-empty ranges
  std::vector<Piece> inserts_;        // empty ranges
};

// Plans string-member replacements and insertions with the rules of
// replaceJSONObjectStringMember against the original text. Applying them gives
// the bytes that applying each edit in turn to the text the previous one
// produced would give, and an edit is refused exactly when it would be
// refused there; but every member is located only once.
class MemberEditor {
 public:
  explicit MemberEditor(std::string_view data) : data_(data), splicer_(data) {}

  Status ReplaceStringMember(Span object, std::string_view name, std::string_view oldValue,
                             std::string_view newValue, bool insertIfMissing);
  bool empty() const { return splicer_.empty(); }
  std::string Apply() const { return splicer_.Apply(); }

 private:
  struct Slot {
    std::string value;   // decoded text the member holds after the planned edits
    bool inserted = false;
    size_t insertion = 0;  // index into the splicer's insertions
    std::string prefix;    // inserted text up to the value
    Span range;            // the original value's range when not inserted
  };
  std::string_view data_;
  Splicer splicer_;
  std::map<std::pair<size_t, std::string>, Slot> slots_;  // by object start and member name
  std::unordered_map<size_t, size_t> insertionsByObject_;
};

// Members of one (possibly large) object, looked up by name many times in one
// scan: each lookup continues from where the last stopped, and answers exactly
// what findJSONObjectMemberValue would (the first member of a name wins, a
// scanning error stops lookups of names not seen before it).
class ObjectIndex {
 public:
  ObjectIndex(std::string_view data, Span object);
  Result<std::optional<Span>> Find(std::string_view name);
  // As findJSONObjectCompositeMember.
  Result<Span> FindComposite(std::string_view name, char open);

 private:
  std::string_view data_;
  Span object_;
  size_t pos_;
  bool done_ = false;
  Error err_;
  std::unordered_map<std::string, Span> seen_;
};

}  // namespace zolva::jsonedit

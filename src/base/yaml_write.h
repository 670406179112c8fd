// Writing a positioned YAML node tree back to text on libyaml's emitter:
// block or flow collections and each scalar's quoting as they were read,
// two-space indentation, no line folding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/yaml.h"

namespace zolva::yaml {

struct WriteOptions {
  // Write what each alias names in its place instead of the alias (anchors
  // are then left out), so the text stands alone.
  bool expand_aliases = false;
  // Stop once the text would pass this many bytes (0: no bound); aliases
  // that expand without bound are cut off here.
  size_t max_bytes = 0;
};

// The error Write returns when the text would pass `max_bytes`.
class WriteTooLarge : public ErrorNode {
 public:
  explicit WriteTooLarge(size_t limit) : limit_(limit) {}
  std::string Message() const override;
  size_t limit() const { return limit_; }

 private:
  size_t limit_;
};

// The tag a plain (unquoted) scalar of this text resolves to: "!!null",
// "!!bool", "!!int", "!!float", "!!merge" or "!!str"; a writer quotes a
// string whose text would read back as another type.
std::string PlainScalarTag(std::string_view text);

// Text scalars a writer composes itself, on one line. Each takes UTF-8
// text; an invalid byte, which no YAML text can hold, stands as U+FFFD in
// DoubleQuotedText, so a writer that must not change a value refuses one
// first (gorune::ValidString).
//
// Whether the text, written plain, reads back as the same string (block
// context, any reader): only printable characters and no line break, tab,
// byte order mark or line or paragraph separator, no blank at either end,
// no indicator where it starts, no ": " or " #" (nor a ':' at the end), no
// document marker, and nothing that reads back as null or a merge key. It
// may read back as another type ("true", "10"): see PlainScalarTag.
bool ReadsBackPlain(std::string_view text);
// Whether the text, written plain, may be something other than a string
// to one of the readers a user may have (YAML 1.2's core schema, YAML 1.1's
// types as PyYAML and ruamel read them, Go's yaml): a null, boolean,
// number, timestamp, merge or value key. Decided by what it certainly is
// not, so it errs towards yes: the text is a string to every reader only
// when it is no null or boolean word of any reader in any case ("No",
// "oFF", "NULL") and either starts with a letter or holds a character no
// typed scalar of any reader holds where it stands (a letter past a radix
// prefix other than a hexadecimal digit; elsewhere any but an exponent's,
// a timestamp's, or .inf's and .nan's after a leading '.'). "24h0m0s",
// "10x" and "v1.2" are strings; "2024-01-01", "=", "0X1F", "1:20", ".inf",
// "0777", "1_000" and "1.2.3" may not be.
bool AnotherTypeToSomeReader(std::string_view text);
// Whether the text, written plain, is that very string to every reader:
// it reads back plain and is no other type to any reader.
bool PlainToEveryReader(std::string_view text);
// Whether the text holds only characters a single-quoted scalar keeps as
// they are: those ReadsBackPlain allows anywhere, noncharacters aside.
bool SingleQuotable(std::string_view text);
// The text in double quotes, every character outside YAML's printable set,
// every noncharacter and every character some reader takes for a line
// break (NEL, LS, PS) or a byte order mark written as an escape.
std::string DoubleQuotedText(std::string_view text);

// The node (a document, or any node written as one document) as text.
// Each scalar keeps its style unless it holds a character that some reader
// reads otherwise when written as it stands (a line or paragraph separator,
// NEL, a byte order mark, a control character, a noncharacter): such a
// text is written double-quoted, the character as an escape. A text that
// is not UTF-8, which no YAML text holds, is refused.
Result<std::string> Write(const Node& node, const WriteOptions& opts = {});

}  // namespace zolva::yaml

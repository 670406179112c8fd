// One JSON text re-laid out with its members and elements one per line,
// without building a document: large values (a tool's parameters and
// output) are copied through, not decoded and encoded again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zolva::jsonindent {

// `text` indented by `width` blanks per level, as if it stood `depth` levels
// deep: "{}" and "[]" when empty, else one member or element per line and
// the closing bracket on its own line; a member's name is followed by ": ".
// Strings and numbers are copied as written. None when `text` is not exactly
// one JSON value (RFC 8259: white space around it only, no comments or
// trailing commas, valid UTF-8 and escapes, numbers finite as doubles, at
// most 512 levels deep). A byte-order mark is none of it: it marks a file,
// and a value laid out into another text cannot carry one (the strict
// reader refuses it too; the bounded reader, which reads whole files,
// skips it).
std::optional<std::string> Indent(std::string_view text, int width, int depth = 0);
// Indent appending to `out`; false, with `out` as it was, when `text` is not
// one JSON value.
bool IndentTo(std::string& out, std::string_view text, int width, int depth = 0);

// `text` is exactly one JSON value, by the same rules.
bool Valid(std::string_view text);

}  // namespace zolva::jsonindent

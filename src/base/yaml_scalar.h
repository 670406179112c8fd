// A scalar's text as YAML 1.2 writes it, decoded from its bytes in the
// source: the flow scalars' escapes and line folding, the block scalars'
// indentation, folding and chomping. libfyaml 0.7.12, under base/yaml's
// reader, decodes some of them otherwise (a run of '' in a single-quoted
// scalar, an escaped backslash before an escaped line break, a CR LF
// quoted scalar ending after a line of blanks, a folded scalar's line
// break before a more-indented line), so the reader takes the text from
// here; libfyaml still says where each scalar begins and ends, and has
// refused what YAML refuses within it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zolva::yaml::scalar {

// The text of a quoted scalar written as `source`, its quotes included,
// which libfyaml has read (so its escapes are valid): none when it is not
// one such scalar.
std::optional<std::string> Quoted(std::string_view source);

// A block scalar's text, or where a line of it breaks YAML 1.2's rules.
struct BlockText {
  std::string value;
  // A line the reader took into the scalar that YAML 1.2 does not: less
  // indented than the scalar's text, neither empty nor a comment.
  std::optional<size_t> strayLine;  // that line's first non-blank byte
};

// The block scalar whose header ('|' or '>') stands at `header` of `text`
// and which libfyaml read up to `end`, in a collection indented
// `collection` columns (-1 at a document's top). YAML 1.2 gives its text
// an indentation: the header's indicator past the collection's, else the
// spaces of its first line that holds more than spaces.
BlockText Block(std::string_view text, size_t header, size_t end, int collection);

}  // namespace zolva::yaml::scalar

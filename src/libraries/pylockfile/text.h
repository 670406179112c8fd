// Small text helpers of the Python codecs: TOML token scanning and quoting,
// line bounds, the byte ranges of members and entries.
#pragma once

#include <string>
#include <string_view>

namespace zolva::pylockfile {

inline constexpr size_t kNoPos = std::string_view::npos;

// A TOML basic string: double quotes, escapes for '"', '\' and control bytes.
// Equal to Go's %q for printable text.
std::string TomlQuote(std::string_view value);
// The new value quoted in the style of the old token (a literal string stays
// literal when the value allows it).
std::string RequoteLike(std::string_view old_token, std::string_view value);

// End (one past the closing quote) of the TOML string starting at `at`, or
// kNoPos when no string starts there.
size_t ScanTomlString(std::string_view text, size_t at);
// End of the TOML integer starting at `at` (digits, sign, underscores).
size_t ScanTomlInteger(std::string_view text, size_t at);
// Position of the bracket that closes the one at `open_at` ('[' or '{'),
// skipping strings and comments; kNoPos when unbalanced.
size_t FindClosing(std::string_view text, size_t open_at);

// Length of the quoted token at `at` when it holds exactly `value` (no
// escapes), else kNoPos.
size_t TokenHolding(std::string_view text, size_t at, std::string_view value);

// The bytes to delete to remove the inline table entry opening at `open` from
// its array: the whole line when it stands alone there, else the entry and
// the separator after it.
bool InlineEntryRange(std::string_view text, size_t open, size_t* from, size_t* to);

// The bytes to delete to drop the "size = N" member whose integer starts at
// size_at: ", size = N" inside an inline table, or a line of its own.
bool SizeMemberRange(std::string_view text, size_t size_at, size_t* from, size_t* to);

// The last byte between open and close (exclusive) that is neither white
// space nor inside a comment (strings are stepped over whole: the result is
// then the closing quote); kNoPos when there is none.
size_t LastSignificant(std::string_view text, size_t open, size_t close);

size_t LineStart(std::string_view text, size_t pos);
// One past the line feed ending the line of pos, or text.size().
size_t NextLineStart(std::string_view text, size_t pos);

// The last path element of a URL (query and fragment cut, trailing "/"
// removed); "." for an empty rest, "/" when only slashes remain.
std::string UrlBasename(std::string_view url);

std::string_view StripHashAlgorithm(std::string_view hash);  // "sha256:ab" -> "ab"

}  // namespace zolva::pylockfile

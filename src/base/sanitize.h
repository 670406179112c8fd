// Cleaning of untrusted text (from servers, repositories, remote machines)
// before it reaches a terminal.
#pragma once

#include <string>
#include <string_view>

namespace zolva::style {

// Drops C0/C1 controls (tab and carriage return included, line feed kept),
// delete, soft hyphen, zero-width and bidirectional marks, the word joiner,
// the byte-order mark and tag characters.
std::string Sanitize(std::string_view text);
// Drops line feed, vertical tab, form feed, carriage return, next line and
// the line and paragraph separators.
std::string StripNewlines(std::string_view text);
// Sanitize, then StripNewlines: for one-line fields (names, statuses).
std::string SanitizeStripNewlines(std::string_view text);

// What a child program printed, fit for a message or a terminal: cleaned
// as Sanitize does, spaces trimmed at both ends, and at most `cap` bytes
// of it, its end kept (a tool's last words say why it failed), cut at a
// character boundary.
inline constexpr size_t kChildTextCap = 4096;
std::string ChildText(std::string_view text, size_t cap = kChildTextCap);

// Outside text for a one-line message (a registry's error body, a daemon's
// reply): cleaned as Sanitize does with its tabs and line breaks turned to
// spaces, trimmed, and at most `cap` bytes of its start, cut at a character
// boundary and marked "..." when cut.
std::string SanitizeBounded(std::string_view text, size_t cap);

// The longest start of `chunk` that ends on a whole UTF-8 character (a
// stream cleaned chunk by chunk holds the rest back for the next one).
size_t WholeCharacters(std::string_view chunk);

// The per-code-point filters behind them: true when the code point is dropped.
bool sanitizeRune(char32_t cp);
bool stripNewlineRune(char32_t cp);

}  // namespace zolva::style

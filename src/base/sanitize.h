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

// The per-code-point filters behind them: true when the code point is dropped.
bool sanitizeRune(char32_t cp);
bool stripNewlineRune(char32_t cp);

}  // namespace zolva::style

// Width-aware text for the terminal: display widths (wide and combining
// characters, escape sequences taking no columns), truncation, hard wrapping,
// and the one cleaner for server-supplied text that a component shows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zolva::ui {

// Columns the text takes on a terminal; ANSI escape sequences count zero.
int Width(std::string_view text);

// The text cut to at most `width` columns (escape sequences kept whole; a
// reset is added when any were cut short). No ellipsis.
std::string Truncate(std::string_view text, int width);

// Every line wider than `width` broken into pieces of at most `width`
// columns, inside words if need be; the text's own line breaks stay.
std::string HardWrap(std::string_view text, int width);

// The text padded with spaces on the right to `width` columns.
std::string PadRight(std::string_view text, int width);

std::vector<std::string> SplitLines(std::string_view text);

// Server-supplied one-line text made safe to show: control characters (C0,
// C1, DEL), line breaks and bidirectional or invisible format marks dropped,
// invalid UTF-8 replaced by U+FFFD. Every component routes such text here.
std::string CleanText(std::string_view text);

// Decodes one UTF-8 rune at s[i]: its code point (U+FFFD for an invalid
// byte) and its length in bytes (1 for an invalid byte).
struct Rune {
  char32_t cp;
  size_t len;
};
Rune DecodeRune(std::string_view s, size_t i);
void AppendRune(std::string& out, char32_t cp);

}  // namespace zolva::ui

namespace zolva::ui {
// Unicode upper case, rune by rune.
std::string UpperCase(std::string_view text);
}  // namespace zolva::ui

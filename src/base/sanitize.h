// Cleaning of untrusted text (from servers, repositories, remote machines)
// before it reaches a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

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

// Sanitize, its tabs kept: for a message whose tabs are its layout.
std::string SanitizeKeepingTabs(std::string_view text);

// Sanitize, keeping tabs and only the escape sequences that set colours
// and weight (SGR: reset, bold, faint, italic, underline, their ends, the
// 16, 256 and 24-bit foreground and background colours and their
// defaults); any other sequence (a clear, a cursor move, a title, a link,
// conceal, blink) is cleaned away as Sanitize cleans it. For a rendering
// the program styled around values it did not clean one by one.
std::string SanitizeKeepingStyles(std::string_view text);

// JSON text fit for a terminal and still the same data: every code point
// that Sanitize drops and a JSON encoder writes as it stands (delete, the
// C1 controls, invisible and bidirectional marks, tag characters; they
// can stand only inside strings) becomes its \u escape.
std::string TerminalSafeJSON(std::string_view json);

// The longest start of `chunk` that ends on a whole UTF-8 character (a
// stream cleaned chunk by chunk holds the rest back for the next one). Only
// a start that more bytes could complete is held back.
size_t WholeCharacters(std::string_view chunk);

// A literal of the program (only a string literal or another constant
// array builds one: the check is the compiler's).
struct Literal {
  template <size_t N>
  consteval Literal(const char (&literal)[N]) : text(literal, N - 1) {}  // NOLINT: implicit by design
  std::string_view text;
};

// What the print helpers of the frame take as it stands, and what they
// clean. Every text they are given in a message is cleaned
// (SanitizeStripNewlines) unless it is one of these:
//
// Text fit for a terminal as it stands: the program's own words and
// styling, or outside text that passed a cleaner. Marking text Trusted is a
// promise about every byte of it, so nothing but these makes one: a literal
// of the program, one of the cleaners below, or two Trusted texts joined. A
// server's, a file's or a child's text cannot be passed off as trusted: no
// string converts to one, and a rendering the program made (a table, a
// tree, a report) becomes one only through a cleaner, which keeps the
// rendering's own styling and drops whatever a value it forgot to clean
// would have carried.
class Trusted {
 public:
  explicit Trusted(Literal literal) : text_(literal.text) {}

  // Outside text, its line feeds kept (Sanitize).
  static Trusted Cleaned(std::string_view text) { return Trusted(Checked{}, Sanitize(text)); }
  // Outside text whose tabs are its layout (SanitizeKeepingTabs).
  static Trusted CleanedKeepingTabs(std::string_view text) { return Trusted(Checked{}, SanitizeKeepingTabs(text)); }
  // A rendering the program styled around values it cleaned one by one:
  // its colours and weight, tabs and line feeds kept, every other sequence
  // and control dropped (SanitizeKeepingStyles). Never for a value as it
  // arrived: a server's colours could hide text (black on black).
  static Trusted CleanedKeepingStyles(std::string_view text) {
    return Trusted(Checked{}, SanitizeKeepingStyles(text));
  }

  Trusted& operator+=(const Trusted& more) {
    text_ += more.text_;
    return *this;
  }
  friend Trusted operator+(Trusted a, const Trusted& b) { return a += b; }

  const std::string& str() const { return text_; }

 private:
  struct Checked {};
  Trusted(Checked, std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Outside text whose lines are its shape (a document, a log, a
// description): cleaned as Sanitize cleans it, line feeds kept.
struct KeepLines {
  explicit KeepLines(std::string_view t) : text(t) {}
  std::string_view text;
};

// A rendering the program styled, lines kept: cleaned as
// SanitizeKeepingStyles cleans it, its colours and weight kept.
struct Styled {
  explicit Styled(std::string_view t) : text(t) {}
  std::string_view text;
};

// The per-code-point filters behind them: true when the code point is dropped.
bool sanitizeRune(char32_t cp);
bool stripNewlineRune(char32_t cp);

}  // namespace zolva::style

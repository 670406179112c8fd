// Cleaning of untrusted text (from servers, repositories, remote machines)
// before it reaches a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zolva::style {

// Drops every escape sequence whole, then C0 and C1 controls (line feed and
// tab kept), delete, the zero-width space, bidirectional marks, the word
// joiner, the byte-order mark and tag characters; the soft hyphen and the
// zero-width joiner and non-joiner, which a terminal shows, stay. An
// escape sequence is what a terminal reads as one: a control sequence
// (ESC [, parameters, intermediates and a final byte), a control string
// (OSC, DCS, SOS, PM, APC: ESC ], P, X, ^ or _, up to BEL, ST, CAN or SUB)
// and any other ESC sequence (intermediates and a final byte); a control
// or ESC sequence cut short goes as far as it came. A control string that
// meets a line feed or the text's end before its own, or whose own does not
// come within 4 KiB, is none: its ESC goes alone, and the rest of the line
// stays, at any length. A C1 code point (U+0080 to
// U+009F) opens none: a UTF-8 terminal shows it as nothing, and text
// encoded twice is full of them, so it goes alone. A carriage return is
// shown as the line break it makes on a terminal: one that ends a line's
// content before more text becomes a line feed, and one before a line
// feed or at a line's start goes, so text rewritten in place (a progress
// line) shows each of its states, glued to none.
std::string Sanitize(std::string_view text);

// Where a stream cleaned piece by piece stands in an escape sequence that
// one piece began and the next goes on with.
struct EscapeState {
  uint8_t at = 0;         // none
  bool carriage = false;  // the piece ended in carriage returns after a line's content
  bool midLine = false;   // what was shown so far ends inside a line
  // A control string whose end is still to come, from its introducer: a
  // few KiB at most (beyond, it is none, and shown as the text it was).
  std::string held;
};
// Sanitize of one piece of a stream: a sequence still open at its end is
// kept in `state` and dropped on into the next piece, and a control string
// still open is held back until a piece shows whether it ends. Starting
// afresh (a new state) ends any sequence under way; SanitizeStreamEnd
// ends the stream, what is held back shown as the text it was.
std::string SanitizeStream(std::string_view piece, EscapeState& state);
std::string SanitizeStreamEnd(EscapeState& state);
// Only the escape sequences dropped, whole, as Sanitize drops them; every
// other character kept (a byte that is not UTF-8 becomes U+FFFD).
std::string DropEscapeSequences(std::string_view text);
// Drops line feed, vertical tab, form feed, carriage return, next line and
// the line and paragraph separators.
std::string StripNewlines(std::string_view text);
// Sanitize, then StripNewlines, tabs dropped too: for one-line fields
// (names, statuses).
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

// Sanitize, which keeps tabs: for a message whose tabs are its layout.
std::string SanitizeKeepingTabs(std::string_view text);

// JSON text fit for a terminal and still the same data: every code point
// that Sanitize drops and a JSON encoder writes as it stands (delete, the
// C1 controls, invisible and bidirectional marks, tag characters; they
// can stand only inside strings) becomes its \u escape.
std::string TerminalSafeJSON(std::string_view json);

// The longest start of `chunk` that ends on a whole UTF-8 character (a
// stream cleaned chunk by chunk holds the rest back for the next one). Only
// a start that more bytes could complete is held back.
size_t WholeCharacters(std::string_view chunk);

// A literal of the program: a string literal or a constexpr character
// array. Its last byte is read as it is compiled, which the compiler allows
// only of a constant: an array the program can change (or any other that is
// not constexpr) does not compile.
struct Literal {
  template <size_t N>
  consteval Literal(const char (&literal)[N]) : text(literal, N - 1) {  // NOLINT: implicit by design
    if (literal[N - 1] != '\0') throw "a literal ends in its terminating NUL";
  }
  std::string_view text;
};

// The parameters of one SGR sequence, composed of numbers by a style
// renderer (the colour and weight of a style record): no text converts to
// one, so every style that reaches a terminal is the program's. Only the
// attributes of colour and weight are taken: reset, bold, faint, italic,
// underline and their ends, the 16, 256 and 24-bit foreground and
// background colours and their defaults.
class Sgr {
 public:
  Sgr() = default;
  // One attribute: its code, and for an extended colour (38, 48) the values
  // after it ({1}, {31}, {38, 5, 196}, {48, 2, 255, 0, 0}). Any other
  // attribute, or values out of range, add nothing.
  Sgr& Add(std::initializer_list<int> attribute);
  Sgr& operator+=(const Sgr& more);
  bool empty() const { return params_.empty(); }
  // "1;38;5;196", the empty text for no style.
  const std::string& Params() const { return params_; }

 private:
  std::string params_;
};

class Trusted;

}  // namespace zolva::style

namespace zolva::printable::detail {
// The writers of base/printable, whose every piece went through the
// cleaning of a printed value.
class Assembled;
}  // namespace zolva::printable::detail

namespace zolva::style {

// What the print helpers of the frame take as it stands, and what they
// clean. Every text they are given in a message is cleaned
// (SanitizeStripNewlines) unless it is one of these:
//
// Text fit for a terminal as it stands: the program's own words and
// styling, or outside text that passed a cleaner. Marking text Trusted is a
// promise about every byte of it, so nothing but these makes one: a literal
// of the program, a cleaner (which drops every escape sequence, colours
// included), a style renderer's Sgr around trusted text, a writer of
// base/printable that cleaned every value it took, or Trusted texts joined,
// split at their line feeds or tabs and trimmed of white space. A server's,
// a file's or a child's text cannot be passed off as trusted: no string
// converts to one, and nothing that takes a string keeps an escape
// sequence of it, so the only colours a Trusted text carries are the
// program's.
class Trusted {
 public:
  Trusted() = default;
  explicit Trusted(Literal literal) : text_(literal.text) {}

  // Outside text, its line feeds kept (Sanitize).
  static Trusted Cleaned(std::string_view text) { return Trusted(Checked{}, Sanitize(text)); }
  // Outside text whose tabs are its layout (SanitizeKeepingTabs).
  static Trusted CleanedKeepingTabs(std::string_view text) { return Trusted(Checked{}, SanitizeKeepingTabs(text)); }
  // One piece of a stream of outside text, its line feeds kept
  // (SanitizeStream).
  static Trusted CleanedPiece(std::string_view piece, EscapeState& state) {
    return Trusted(Checked{}, SanitizeStream(piece, state));
  }
  // The end of that stream (SanitizeStreamEnd).
  static Trusted CleanedEnd(EscapeState& state) { return Trusted(Checked{}, SanitizeStreamEnd(state)); }
  // `count` spaces.
  static Trusted Spaces(size_t count) { return Trusted().AppendSpaces(count); }
  // `text` in the style: each of its lines between the style's sequence and
  // a reset, its line feeds outside them (an empty line stays empty); `text`
  // as it is for no style.
  static Trusted Painted(const Sgr& style, const Trusted& text);

  Trusted& operator+=(const Trusted& more) {
    text_ += more.text_;
    return *this;
  }
  Trusted& operator+=(Literal more) {
    text_ += more.text;
    return *this;
  }
  Trusted& AppendSpaces(size_t count) {
    text_.append(count, ' ');
    return *this;
  }
  void Reserve(size_t bytes) { text_.reserve(bytes); }
  friend Trusted operator+(Trusted a, const Trusted& b) { return a += b; }
  friend Trusted operator+(Trusted a, Literal b) { return a += b; }
  friend Trusted operator+(Literal a, const Trusted& b) { return Trusted(a) += b; }

  // The pieces between its line feeds, or between its tabs (no escape
  // sequence holds either); one empty piece for the empty text.
  std::vector<Trusted> Lines() const { return split('\n'); }
  std::vector<Trusted> Fields() const { return split('\t'); }
  // Without the white space at either end (gotext::TrimSpace), or without
  // the spaces at its end.
  Trusted TrimmedSpace() const;
  Trusted TrimmedRight() const;

  const std::string& str() const { return text_; }
  bool empty() const { return text_.empty(); }
  friend bool operator==(const Trusted&, const Trusted&) = default;

 private:
  friend class printable::detail::Assembled;
  struct Checked {};
  Trusted(Checked, std::string text) : text_(std::move(text)) {}
  std::vector<Trusted> split(char separator) const;
  std::string text_;
};

// The parts with `separator` between them.
Trusted Join(const std::vector<Trusted>& parts, const Trusted& separator);

// Outside text whose lines are its shape (a document, a log, a
// description): cleaned as Sanitize cleans it, line feeds kept.
struct KeepLines {
  explicit KeepLines(std::string_view t) : text(t) {}
  std::string_view text;
};

// The per-code-point filters behind them: true when the code point is dropped.
bool sanitizeRune(char32_t cp);
bool stripNewlineRune(char32_t cp);

}  // namespace zolva::style

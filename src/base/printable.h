// What the values of a printed message become: the one way a value reaches
// a terminal in a line the program prints, and the writer every terminal-
// bound stream is reached through. A text is cleaned to one line
// (style::SanitizeStripNewlines), style::KeepLines text keeps its line
// feeds, the program's own style::Trusted text (its literals, its styling)
// passes as it stands, numbers pass as they are, and any other type does
// not compile. A server's, a file's or a child's value in a message
// therefore cannot reach the terminal with an escape sequence of its own,
// colours included, however the message is written.
#pragma once

#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "base/sanitize.h"

namespace zolva::printable {

template <class T>
inline constexpr bool kUnprintable = false;

template <class T>
auto Arg(T&& value) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, style::Trusted>) {
    return std::string_view(value.str());
  } else if constexpr (std::is_same_v<D, style::KeepLines>) {
    return style::Sanitize(value.text);
  } else if constexpr (std::is_same_v<D, char>) {
    return style::SanitizeStripNewlines(std::string_view(&value, 1));
  } else if constexpr (std::is_arithmetic_v<D>) {
    return D(value);
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    return style::SanitizeStripNewlines(std::string_view(value));
  } else {
    static_assert(kUnprintable<D>,
                  "a printed value is text (cleaned), style::KeepLines, style::Trusted or a number; "
                  "format anything else to text first");
  }
}

template <class T>
using ArgType = decltype(Arg(std::declval<T>()));

// The types a stream writes as one byte.
template <class T>
inline constexpr bool kByte =
    std::is_same_v<T, char> || std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char>;

// The format string, checked against what the arguments become.
template <class... A>
using FormatString = fmt::format_string<ArgType<A>...>;

template <class... A>
style::Trusted Format(FormatString<A...> format, A&&... args);
class Buffer;

namespace detail {
// Makes trusted text of what the two writers here put together, and of
// nothing else: literals, the program's own Trusted text and values cleaned
// as they went in.
class Assembled {
  static style::Trusted Of(std::string text) { return style::Trusted(style::Trusted::Checked{}, std::move(text)); }
  template <class... A>
  friend style::Trusted printable::Format(FormatString<A...> format, A&&... args);
  friend class printable::Buffer;
};
}  // namespace detail

// The message: its format a literal, every value what Arg makes of it.
template <class... A>
style::Trusted Format(FormatString<A...> format, A&&... args) {
  return detail::Assembled::Of(fmt::format(format, Arg(std::forward<A>(args))...));
}

// Format, written to `out` (a stream of an engine's own: its log, its
// warnings) and flushed.
template <class... A>
void Fprint(std::ostream& out, FormatString<A...> format, A&&... args) {
  const style::Trusted text = Format(format, std::forward<A>(args)...);
  out.write(text.str().data(), static_cast<std::streamsize>(text.str().size()));
  out.flush();
}

// A stream bound for a terminal as renderers and commands write to it, so
// that a server's, a file's or a child's text cannot reach the terminal with
// an escape sequence through it. A literal goes as it stands; a char as the
// one-character text it is; numbers as the stream writes them (a signed or
// unsigned char, std::uint8_t, does not compile); style::Trusted (the
// only text that carries the program's colours) and style::KeepLines as Arg
// makes them; any other text is cleaned as style::SanitizeKeepingTabs cleans
// it: its line feeds and tabs stay, every control and escape sequence (a
// colour, a clear, a cursor move, a title, a link, the clipboard) is
// dropped. The stream itself stays inside: only DataStream and
// ToolkitStream hand it out, each for output that keeps its own rules.
class Writer {
 public:
  Writer(std::ostream& stream) : stream_(&stream) {}  // NOLINT: implicit by design, wrapping is safe

  const Writer& operator<<(style::Literal text) const { return put(text.text); }
  // A char is cleaned as the text of that one char: a tab and a line feed
  // stay, any other control, ESC and DEL go, and a byte that is no character
  // alone (a piece of a UTF-8 sequence) shows as U+FFFD.
  const Writer& operator<<(char c) const { return *this << std::string_view(&c, 1); }
  // The stream writes these as a byte, Printf as a number: the caller says
  // which it means, a char or a number (static_cast<int>).
  const Writer& operator<<(signed char) const = delete;
  const Writer& operator<<(unsigned char) const = delete;
  template <class T>
    requires(!std::is_array_v<std::remove_cvref_t<T>> && !kByte<std::remove_cvref_t<T>>)
  const Writer& operator<<(T&& value) const {
    using D = std::remove_cvref_t<T>;
    if constexpr (std::is_arithmetic_v<D>) {
      *stream_ << value;
      return *this;
    } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
      return put(style::SanitizeKeepingTabs(std::string_view(value)));
    } else {
      return put(Arg(std::forward<T>(value)));
    }
  }
  // std::flush and std::endl.
  const Writer& operator<<(std::ostream& (*manipulator)(std::ostream&)) const {
    manipulator(*stream_);
    return *this;
  }
  template <class... A>
  const Writer& Printf(FormatString<A...> format, A&&... args) const {
    return put(Format(format, std::forward<A>(args)...).str());
  }

  void flush() const { stream_->flush(); }
  // Whether every write so far reached the stream.
  bool good() const { return static_cast<bool>(*stream_); }
  explicit operator bool() const { return good(); }
  // The descriptor of the standard stream it writes to (STDOUT_FILENO,
  // STDERR_FILENO), or -1 for any other stream (a buffer, a test's).
  int Descriptor() const;
  // Whether both write to the same stream.
  bool SameAs(const Writer& other) const { return stream_ == other.stream_; }

 private:
  const Writer& put(std::string_view text) const {
    stream_->write(text.data(), static_cast<std::streamsize>(text.size()));
    return *this;
  }
  friend std::ostream& DataStream(const Writer& writer);
  friend std::ostream& ToolkitStream(const Writer& writer);
  friend Writer Stated(const Writer& writer);

  std::ostream* stream_;
};

// A JSON document encoded elsewhere, then a line break: JSON keeps its
// every byte of data, with the code points a terminal acts on escaped
// (style::TerminalSafeJSON). Whether the stream took it.
bool WriteJSON(const Writer& out, std::string_view encoded);

// The process's standard output and error as writers: the one place the
// program's own code names std::cout and std::cerr.
Writer Stdout();
Writer Stderr();

// A run whose output is for a program to read keeps standard error for the
// one object the entry point prints on failure: from this call on, what is
// written to std::cerr and std::clog (progress, notices, warnings, log
// lines) is dropped. Called once, before the command's own tasks start.
void ReserveStderr();
bool StderrReserved();
// Standard error itself, reserved or not: for that one object, and for
// what a user asked for by name (the log lines of --log-level).
Writer ResultStderr();
// A writer for what a command states on standard error whatever the output
// format: its result in words where the format has no object for it, the
// hint that a list is empty, a warning about what it did or skipped, the
// output of the steps `develop check` runs. `writer` itself, or standard
// error when `writer` is the reserved one.
Writer Stated(const Writer& writer);

// The stream behind a writer, for a data format the user asked for, which
// keeps its own rules: JSON and YAML escape what a terminal acts on, CSV
// cells are cleaned, a file's own bytes (`-o -`, `--raw`) pass as they are.
std::ostream& DataStream(const Writer& writer);
// The stream behind a writer, for the terminal toolkit's own sequences
// (pickers, prompts, spinners, pagers, an editor's diff), which cleans the
// texts it shows itself. A question put to a person still reaches a
// reserved standard error when that is a terminal: no program reads it
// there, and a prompt nobody sees would wait for ever. (Spinners, which ask
// nothing, draw nothing then.)
std::ostream& ToolkitStream(const Writer& writer);
// A writer for text that asks a person something, or to do something (a
// yes or no, a URL to open): `writer` as the toolkit reaches it.
inline Writer Asking(const Writer& writer) { return Writer(ToolkitStream(writer)); }

// Bytes of a guest, a child or a repository written as they come: cleaned
// as style::Sanitize cleans them (line feeds kept), a character split
// between two writes held back until it is whole, an escape sequence split
// between them dropped whole, and a control string held back until a write
// shows whether it ends.
class CleanedStream {
 public:
  explicit CleanedStream(Writer out) : out_(out) {}
  void Write(std::string_view bytes);
  // Writes what is held back (an incomplete character shows as U+FFFD, a
  // control string never ended as the text it was) and ends a sequence
  // under way: what is written next starts afresh.
  void Flush();
  bool good() const { return out_.good(); }

 private:
  Writer out_;
  std::string held_;
  style::EscapeState sequence_;
};

// Text built as a writer takes it (the same pieces, cleaned the same way),
// kept as the program's own: only these operators reach its stream, so
// every byte of it went through them.
class Buffer {
 public:
  Buffer() : writer_(stream_) {}
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  Buffer& operator<<(style::Literal text) {
    writer_ << text;
    return *this;
  }
  template <class T>
    requires(!std::is_array_v<std::remove_cvref_t<T>> &&
             requires(const Writer& writer, T&& value) { writer << std::forward<T>(value); })
  Buffer& operator<<(T&& value) {
    writer_ << std::forward<T>(value);
    return *this;
  }
  style::Trusted Text() const { return detail::Assembled::Of(stream_.str()); }

 private:
  std::ostringstream stream_;
  Writer writer_;
};

}  // namespace zolva::printable

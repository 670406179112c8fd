// What the values of a printed message become: the one way a value reaches
// a terminal in a line the program prints. A text is cleaned to one line
// (style::SanitizeStripNewlines), style::KeepLines text keeps its line
// feeds, the program's own style::Trusted text passes as it stands,
// numbers pass as they are, and any other type does not compile. A
// server's, a file's or a child's value in a message therefore cannot
// reach the terminal raw, however the message is written.
#pragma once

#include <ostream>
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

// The format string, checked against what the arguments become.
template <class... A>
using FormatString = fmt::format_string<ArgType<A>...>;

template <class... A>
std::string Format(FormatString<A...> format, A&&... args) {
  return fmt::format(format, Arg(std::forward<A>(args))...);
}

// Format, written to `out` (a stream of an engine's own: its log, its
// warnings) and flushed.
template <class... A>
void Fprint(std::ostream& out, FormatString<A...> format, A&&... args) {
  const std::string text = Format(format, std::forward<A>(args)...);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
}

}  // namespace zolva::printable

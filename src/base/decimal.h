// Decimal numbers from outside, read one way: std::from_chars within the
// range the caller names. Nothing here has a default range or sign: a
// caller says what its number may be, so no reader forgets to bound it.
//
// A text is ASCII digits, after a sign only where the caller allows one.
// Blanks, base prefixes and digit separators are no part of a number (a
// caller that accepts blanks trims them first), an empty text is none, and
// leading zeros are digits like any other (a format that refuses them
// checks that itself). Any number of digits is read: a value past the
// range is refused, never wrapped.
#pragma once

#include <algorithm>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace zolva::decimal {

// The signs a number may carry in front of its digits.
enum class Sign {
  kNone,         // digits only
  kMinus,        // "-" or none
  kPlusOrMinus,  // "+", "-" or none, as Go's strconv.ParseInt takes them
};

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// How many ASCII digits `text` begins with.
inline size_t LeadingDigits(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && IsDigit(text[n])) ++n;
  return n;
}

namespace detail {

// The value of a text of digits only, or none when it is empty, holds any
// other byte or passes 64 bits.
inline std::optional<uint64_t> Magnitude(std::string_view digits) {
  if (digits.empty() || !IsDigit(digits.front())) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

}  // namespace detail

// The whole of `text` as a number of [min, max]; none for anything else.
template <std::integral T>
std::optional<T> Parse(std::string_view text, T min, T max, Sign sign) {
  static_assert(sizeof(T) <= sizeof(uint64_t));
  bool negative = false;
  if (!text.empty() && sign != Sign::kNone &&
      (text.front() == '-' || (sign == Sign::kPlusOrMinus && text.front() == '+'))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::optional<uint64_t> magnitude = detail::Magnitude(text);
  if (!magnitude) return std::nullopt;
  // Every 64-bit value, signed or not, and its negation fit 128 bits.
  __int128 value = negative ? -static_cast<__int128>(*magnitude) : static_cast<__int128>(*magnitude);
  if (value < static_cast<__int128>(min) || value > static_cast<__int128>(max)) return std::nullopt;
  return static_cast<T>(value);
}

// The digits at the front of `text`, read while their value stays within
// `max`: the value and how many digits it took (0 when `text` begins with
// none). Digits left over mean the run went past `max`.
template <std::unsigned_integral T>
struct Leading {
  T value = 0;
  size_t digits = 0;
};

template <std::unsigned_integral T>
Leading<T> ReadLeading(std::string_view text, T max) {
  const size_t run = LeadingDigits(text);
  size_t zeros = 0;
  while (zeros < run && text[zeros] == '0') ++zeros;
  // Past its leading zeros, a run that fits has at most as many digits as
  // `max`, and one digit fewer always fits.
  size_t width = 1;
  for (T m = max; m >= 10; m /= 10) ++width;
  size_t take = zeros + std::min(run - zeros, width);
  for (; take > 0; --take) {
    std::optional<T> v = Parse<T>(text.substr(0, take), 0, max, Sign::kNone);
    if (v) return {*v, take};
  }
  return {};
}

// One more digit onto a number read a byte at a time: false, with `value`
// unchanged, when `c` is no digit or the result would pass `max`.
template <std::integral T>
bool AppendDigit(T& value, char c, T max) {
  if (!IsDigit(c)) return false;
  if constexpr (std::is_signed_v<T>) {
    if (value < 0) return false;
  }
  const T d = static_cast<T>(c - '0');
  if (d > max || value > (max - d) / 10) return false;
  value = static_cast<T>(value * 10 + d);
  return true;
}

}  // namespace zolva::decimal

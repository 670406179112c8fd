/*
 * Writes a value as one shell word, bare when it holds only plain characters and single-quoted
 * otherwise.
 */
#include "base/shell_word.h"

#include <algorithm>

namespace zolva::shellword {

std::string Quote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '\'';
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string QuoteWhereNeeded(std::string_view value) {
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("+,-./:@_").find(c) != std::string_view::npos;
  };
  // all_of holds for an empty value, which left bare would be no word at all; it becomes ''.
  if (!value.empty() && std::all_of(value.begin(), value.end(), plain)) return std::string(value);
  return Quote(value);
}

}  // namespace zolva::shellword

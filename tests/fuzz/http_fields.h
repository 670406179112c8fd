// Fuzz inputs that stand for an HTTP request: method, path and query split
// at the first two line feeds (missing parts are empty).
#pragma once

#include <string_view>

namespace zolva::fuzz {

struct RequestFields {
  std::string_view method, path, query;
};

inline RequestFields SplitRequestFields(std::string_view in) {
  size_t a = in.find('\n');
  std::string_view method = in.substr(0, a), rest = a == std::string_view::npos ? "" : in.substr(a + 1);
  size_t b = rest.find('\n');
  return {method, rest.substr(0, b), b == std::string_view::npos ? "" : rest.substr(b + 1)};
}

}  // namespace zolva::fuzz

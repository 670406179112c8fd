// A JSON value whose one array is printed an item at a time, in the bytes
// Impl::PrintJSON writes for the whole value, for listings too long to hold
// as one value.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "frame/impl.h"
#include "frame/json_value.h"

namespace zolva {

// `open` and `close` stand around the items ("[" and "]" for a bare array),
// `empty` for the value without items.
class JSONArrayPrinter {
 public:
  explicit JSONArrayPrinter(const Impl& impl, std::string open = "[", std::string close = "]",
                            std::string empty = "[]");
  Status Add(const JSONValue& item);
  Status Add(const nlohmann::ordered_json& item);
  // Ends the value and its line.
  Status Close();

 private:
  Status put(std::string_view text);

  const Impl& impl_;
  std::string open_, close_, empty_;
  size_t count_ = 0;
};

}  // namespace zolva

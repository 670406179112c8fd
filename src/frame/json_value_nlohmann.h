// Between JSONValue and nlohmann's ordered value: the conversions both ways,
// and records whose to_json(nlohmann::ordered_json&, const T&) exists taken
// as JSONValues. Only the forward declarations of nlohmann are needed here,
// so a command file prints such records without nlohmann's full header.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "frame/json_value.h"

namespace zolva {

nlohmann::ordered_json ToOrderedJSON(const JSONValue& value);
JSONValue FromOrderedJSON(const nlohmann::ordered_json& value);

// The text Impl::PrintJSON writes for `value`, without its line break: on
// one line, invalid UTF-8 replaced, made safe to embed in HTML.
Result<std::string> PrintedJSON(const nlohmann::json& value);
Result<std::string> PrintedJSON(const nlohmann::ordered_json& value);

// The value `write` makes of `record` in an ordered_json, taken over.
JSONValue OrderedJSONOf(void (*write)(nlohmann::ordered_json&, const void*), const void* record);

// The record as its to_json (found next to its type) writes it.
template <class T>
JSONValue RecordJSON(const T& record) {
  return OrderedJSONOf([](nlohmann::ordered_json& j, const void* r) { to_json(j, *static_cast<const T*>(r)); },
                       &record);
}
// An array of the records, each as RecordJSON writes it.
template <class T>
JSONValue RecordsJSON(const std::vector<T>& records) {
  JSONValue list = JSONValue::Array();
  for (const T& r : records) list.push_back(RecordJSON(r));
  return list;
}

}  // namespace zolva

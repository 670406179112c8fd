/*
 * Cuts a query at each "&" and each pair at its first "=", unescapes both halves into lists of
 * values per key, and writes such lists back as one escaped string.
 */
#include "base/form_query.h"

namespace zolva {

Result<QueryValues> ParseFormQuery(std::string_view query) {
  QueryValues parsed;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) return NewError("invalid semicolon separator in query");
    if (pair.empty()) continue;
    // Without "=" the whole pair is the key and the value is empty: "a=1&b&a=2" gives a the values
    // 1 and 2, and b one empty value.
    size_t eq = pair.find('=');
    ZOLVA_ASSIGN_OR_RETURN(std::string key, QueryUnescape(pair.substr(0, eq)));
    ZOLVA_ASSIGN_OR_RETURN(std::string value,
                           QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1)));
    parsed.values[key].push_back(std::move(value));
  }
  return parsed;
}

std::string EncodeFormQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [key, list] : values.values) {
    for (const std::string& value : list) {
      // A written pair holds at least its "=", so out is empty only before the first one.
      if (!out.empty()) out += '&';
      out += QueryEscape(key) + "=" + QueryEscape(value);
    }
  }
  return out;
}

}  // namespace zolva

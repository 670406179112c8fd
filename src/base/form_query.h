// The strict form-query reader and writer (application/x-www-form-urlencoded)
// for queries whose every pair must be accounted for: a refused query is
// refused whole rather than read in part.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url.h"

namespace zolva {

// A ";" separator or a bad "%" escape refuses the query (where ParseQuery
// drops the pair). Values keep their order; an empty query has no pairs.
Result<QueryValues> ParseFormQuery(std::string_view query);

// Go's url.Values.Encode: keys in byte order, each key's values in order,
// key and value query-escaped, pairs joined by "&".
std::string EncodeFormQuery(const QueryValues& values);

}  // namespace zolva

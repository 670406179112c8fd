// A JSON decoder with strict settings: duplicate member names and invalid
// UTF-8 are refused, member names are matched case-sensitively (nlohmann
// does both of the latter already). Member order is kept.
// It rests on the shared strict reader and hands back an nlohmann document.
#pragma once

#include <string_view>

#include "base/json.h"
#include "base/strict_json.h"
#include "base/result.h"

namespace zolva::pylockfile {

Result<nlohmann::ordered_json> ParseStrictJSON(std::string_view text);

// The strict tree as an nlohmann document (member order kept).
nlohmann::ordered_json ToOrderedJSON(const strictjson::Value& value);

}  // namespace zolva::pylockfile

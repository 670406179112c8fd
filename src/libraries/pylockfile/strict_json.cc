/*
 * Converts the strict reader's tree to an nlohmann document by recursion, one call per value.
 * ParseStrictJSON passes a parse error on before any conversion starts.
 */
#include "libraries/pylockfile/strict_json.h"

#include "base/strict_json.h"
#include "base/json_bounded.h"

namespace zolva::pylockfile {

nlohmann::ordered_json ToOrderedJSON(const strictjson::Value& v) {
  switch (v.kind) {
    case strictjson::Kind::kNull:
      return nullptr;
    case strictjson::Kind::kBool:
      return v.boolean;
    case strictjson::Kind::kString:
      return v.text;
    // A number that the bounded parser discards is kept as a JSON string of its source text, so no
    // discarded value ends up inside the document.
    case strictjson::Kind::kNumber: {
      auto n = boundedjson::ParseOrderedOrDiscarded(v.text);
      return n.is_discarded() ? nlohmann::ordered_json(v.text) : n;
    }
    case strictjson::Kind::kArray: {
      auto a = nlohmann::ordered_json::array();
      for (const auto& e : v.elements) a.push_back(ToOrderedJSON(e));
      return a;
    }
    case strictjson::Kind::kObject: {
      auto o = nlohmann::ordered_json::object();
      // Were a name repeated in the tree, the later value would replace the earlier one.
      for (const auto& m : v.members) o[m.name] = ToOrderedJSON(m.value);
      return o;
    }
  }
  return nullptr;
}

Result<nlohmann::ordered_json> ParseStrictJSON(std::string_view text) {
  ZOLVA_ASSIGN_OR_RETURN(strictjson::Value doc, strictjson::Parse(text));
  return ToOrderedJSON(doc);
}

}  // namespace zolva::pylockfile

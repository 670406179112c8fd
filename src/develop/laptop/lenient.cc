#include "develop/laptop/lenient.h"

#include "base/json_fold.h"
#include "base/json_bounded.h"

namespace zolva::laptop {

Result<nlohmann::json> parseObject(std::string_view text) {
  nlohmann::json doc = boundedjson::ParseOrDiscarded(text);
  if (doc.is_discarded()) return NewError("invalid JSON");
  if (!doc.is_object()) return Errorf("cannot read a JSON {} as an object", doc.type_name());
  return doc;
}

Result<std::string> textMember(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* member = jsonfold::FoldMember(object, name);
  if (!member || member->is_null()) return std::string();
  if (!member->is_string()) return Errorf("member {} is a {}, not a text", name, member->type_name());
  return member->get<std::string>();
}

}  // namespace zolva::laptop

// Reading YAML nodes (base/yaml) into plain values by the rules of the
// image documents: any scalar reads as text, null as the empty value,
// numbers and booleans by the YAML core schema. Strict reading refuses a
// key that the record does not define; lenient reading skips it. Aliases
// are refused (the documents never need them, and they make sizes
// unbounded).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/yaml.h"

namespace zolva::build::yamlread {

bool IsNull(const yaml::Node& node);

Status Text(const yaml::Node& node, std::string* out);
Status Bool(const yaml::Node& node, bool* out);
Status Uint32(const yaml::Node& node, uint32_t* out);
Status OptionalUint32(const yaml::Node& node, std::optional<uint32_t>* out);
Status Int64(const yaml::Node& node, int64_t* out);
Status TextList(const yaml::Node& node, std::vector<std::string>* out);
Status TextMap(const yaml::Node& node, std::map<std::string, std::string>* out);

// Each item of a sequence (null: none) through `item`.
Status Sequence(const yaml::Node& node, const std::function<Status(const yaml::Node&)>& item);

// The members of a mapping (null: none) through `field`, which answers
// false for a key the record does not define. A repeated key is refused.
using FieldReader = std::function<Result<bool>(std::string_view key, const yaml::Node& value)>;
Status Mapping(const yaml::Node& node, std::string_view typeName, bool strict, const FieldReader& field);

// The root of a one-document text: null for an empty text or a null document.
Result<const yaml::Node*> Root(const yaml::Node& document);

}  // namespace zolva::build::yamlread

// Custom policy manifests: the YAML a user writes for a policy of their own
// (name, description, Rego expression, resource types, parameter schema),
// read strictly so that a misspelt key is refused rather than dropped, and
// fanned out into one manifest per resource type. Nothing here calls the
// platform or prints; every failure is a returned error whose text callers
// show as it is. A failure of the YAML reader reads "parse manifest: yaml:".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/struct.pb.h>

#include "base/json.h"
#include "base/result.h"
#include "base/yaml.h"
#include "base/yaml_decode.h"

namespace zolva::policy::manifest {

// One entry of `parameters`. The Has* switches record that the key was
// written at all, so an explicit null default stays a default.
struct ParameterSchema {
  std::string Name;
  std::string Type;    // a full ParameterType name
  std::string Format;  // empty or "purl" in any case
  std::string Description;
  nlohmann::json Default, Minimum, Maximum;
  std::vector<nlohmann::json> AllowedValues;
  bool Required = false;
  bool Deprecated = false;
  bool HasDefault = false, HasMinimum = false, HasMaximum = false;
};

struct Manifest {
  std::string Name;
  std::string Description;
  std::string ExpressionType;
  std::string Expression;
  std::string SupportedResourceType;
  std::vector<std::string> SupportedResourceTypes;
  std::optional<bool> Sync;  // kept, never sent
  std::vector<ParameterSchema> Parameters;

  // The scalar type, else the first of the list, else empty.
  std::string ResourceType() const;
};

// The first YAML document of `data`, strictly: unknown and repeated keys are
// refused naming their line. Later documents are ignored; no document at
// all is "parse manifest: EOF".
Result<Manifest> Unmarshal(std::string_view data);

// Decodes one `parameters` entry (a mapping; null leaves it empty). Keys are
// matched exactly, a repeated key keeps its later value.
Status UnmarshalParameterSchema(const yaml::Node& node, yaml::DecodeContext& dc, ParameterSchema* out);

// One manifest per entry of `supported_resource_types` (in order, each with
// the entry as its scalar type), or the manifest itself when the list is empty.
Result<std::vector<Manifest>> Expand(const Manifest& m);

// A YAML value as the protobuf dynamic value the policies API carries:
// mapping keys as text, numbers as doubles, text that must be UTF-8.
Result<google::protobuf::Value> NormalizeYAML(const nlohmann::json& value);

// The reader's message without the record type name it ends with (" in type T").
Error cleanYAMLDecodeError(const Error& err);

}  // namespace zolva::policy::manifest

// The facade's records of registry policies, bindings, decisions and
// overrides, converted from and to the first-generation policies API (the
// only one; the generation table is not consulted). Each operation is one
// call of one page; no command uses them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/timefmt.h"

namespace google::protobuf {
class Value;
}  // namespace google::protobuf

namespace zolva::platform::facade {

// The API's enumeration numbers, passed through unchanged.
using PolicyType = int32_t;
using PolicyMode = int32_t;
using ParameterType = int32_t;
using ResultType = int32_t;
using ValuePtr = std::shared_ptr<google::protobuf::Value>;

struct ParameterSchema {
  std::string Name;
  ParameterType Type = 0;
  std::string Description;
  ValuePtr Default, Minimum, Maximum;
  std::vector<ValuePtr> AllowedValues;
  bool Required = false;
  bool Deprecated = false;
};

struct Policy {
  std::string ID, Name, Description;
  facade::PolicyType PolicyType = 0;
  std::string Expression;
  std::vector<std::string> SupportedResourceTypes;
  std::vector<std::shared_ptr<ParameterSchema>> ParameterSchemas;
  Time CreatedAt, UpdatedAt;
};

struct Binding {
  std::string ID, Policy;
  PolicyMode Mode = 0;
  std::vector<std::string> ResourceTypes;
  std::map<std::string, ValuePtr> Parameters;
  Time CreatedAt, UpdatedAt;
};

struct Decision {
  std::string ID, RepoID, Digest, PolicyID, PolicyName;
  PolicyMode Mode = 0;
  ResultType Result = 0;
  std::string Reason;
};

struct Override {
  std::string ID{}, PolicyID{}, ArtifactID{}, Digest{}, Reason{}, CreatedBy{};
  Time CreatedAt{};
};

// The members as named; those marked "omitted when empty" left out then.
void to_json(nlohmann::ordered_json& j, const ParameterSchema& s);
void to_json(nlohmann::ordered_json& j, const Policy& p);
void to_json(nlohmann::ordered_json& j, const Binding& b);
void to_json(nlohmann::ordered_json& j, const Decision& d);
void to_json(nlohmann::ordered_json& j, const Override& o);

}  // namespace zolva::platform::facade

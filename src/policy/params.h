// Policy parameters: `--param NAME=VALUE` texts read and converted by the
// policy's schema into the typed values a binding carries, and those values
// shown back. Pure functions; errors are returned values.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "policy/messages.h"

namespace zolva::policy {

using Value = ::google::protobuf::Value;
using RawParams = std::map<std::string, std::string>;
using TypedParams = std::map<std::string, Value>;
using Schemas = ::google::protobuf::RepeatedPtrField<pv1::ParameterSchema>;
using ParamMap = ::google::protobuf::Map<std::string, Value>;

// Absent when no flag was given.
Result<std::optional<RawParams>> parseParamFlags(const std::vector<std::string>& flags);
// Absent for an absent or empty raw map. Entries are visited by name.
Result<std::optional<TypedParams>> coerceParams(const std::optional<RawParams>& raw, const Schemas& schemas);
Result<Value> coerceParamValue(const std::string& raw, pv1::ParameterType type);

// "(none)", else the schema names in order joined by ", ".
std::string formatSchemaNames(const Schemas& schemas);
// "(none)", else "name=value" sorted by name, joined by ", ".
std::string formatParamMap(const ParamMap& params);
std::string formatParamMap(const TypedParams& params);
std::string formatParamValue(const Value& v);
// A value as `--param` takes it: list items joined by "," without blanks.
std::string formatParamValueForInput(const Value& v);
// The value the describe example puts after "=": the default in input form,
// else a placeholder by type.
std::string exampleParamValue(const pv1::ParameterSchema& schema);

// Whether the schema lists differ, whatever their order.
bool parameterSchemasDiffer(const Schemas& current, const Schemas& next);

// An enumeration value's name, or its number when it has none.
std::string parameterTypeName(pv1::ParameterType type);

}  // namespace zolva::policy

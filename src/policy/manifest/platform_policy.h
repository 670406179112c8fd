// Custom policy manifests turned into the policies API's `Policy` message:
// the local checks (name, expression, expression type, parameter types and
// formats, the resource-type list) and the conversion, one message per
// resource type. What only the service can judge (whether the Rego
// compiles, a resource type exists, a default fits its range) is left to it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "policy/messages.h"

namespace zolva::policy::manifest {
struct Manifest;
struct ParameterSchema;
}  // namespace zolva::policy::manifest

namespace zolva::policy::platformpolicy {

using manifest::Manifest;

// Unmarshal, then FromManifestAll.
Result<std::vector<pv1::Policy>> ParseAll(std::string_view data);
// One policy per resource type, in list order; no partial list on failure.
Result<std::vector<pv1::Policy>> FromManifestAll(const Manifest& m);
// The one policy of a manifest that names at most one resource type.
Result<pv1::Policy> FromManifest(const Manifest& m);
// The one policy of a manifest read for an update, which applies to a
// single policy; a read failure goes through `readError` for the caller's hint.
Result<pv1::Policy> ParseSingle(std::string_view data, Error (*readError)(const Error&));
// A missing name, expression or resource type, in that order.
Status Validate(const Manifest& m);

Status validateExpressionType(std::string_view text);
Result<pv1::ParameterType> parseParameterType(std::string_view text);
Result<pv1::ParameterFormat> parseParameterFormat(std::string_view text);
Result<std::vector<pv1::ParameterSchema>> parameterSchemas(const std::vector<manifest::ParameterSchema>& params);

}  // namespace zolva::policy::platformpolicy

/*
 * Conversion runs one way: manifest text goes through manifest::Unmarshal, manifest::Expand splits
 * it by resource type, and FromManifest checks each resulting entry and copies it into a
 * pv1::Policy. ParseAll takes that path for a whole list, while ParseSingle refuses text that
 * expands to more than one entry. Parameters are converted on the way, with their defaults and
 * bounds going through manifest::NormalizeYAML. No state is kept between calls, and the first
 * error ends the conversion with nothing partial returned.
 */
#include "policy/manifest/platform_policy.h"

#include <fmt/format.h>

#include "base/gotext.h"
#include "policy/manifest/manifest.h"
#include "zolvane/platform/policies/v1/policies.platform.pb.h"

namespace zolva::policy::platformpolicy {

namespace {

constexpr char kRego[] = "EXPRESSION_TYPE_REGO";

// Writes `out` only on success; `what` says in the error which value of which parameter failed.
Status convertInto(const nlohmann::json& raw, google::protobuf::Value* out, const std::string& what) {
  Result<google::protobuf::Value> v = manifest::NormalizeYAML(raw);
  if (!v.ok()) return Wrap(v.error(), what);
  *out = std::move(*v);
  return OkStatus();
}

// The zero-based index serves only an entry without a name, which can't be quoted: a nameless
// second entry reads "parameter 1: name is required". Later errors use the quoted name instead.
Result<pv1::ParameterSchema> parameterSchema(const manifest::ParameterSchema& p, size_t index) {
  if (p.Name.empty()) return Errorf("parameter {}: name is required", index);
  const std::string name = gotext::Quote(p.Name);
  Result<pv1::ParameterType> type = parseParameterType(p.Type);
  if (!type.ok()) return Wrapf(type.error(), "parameter {}", name);
  Result<pv1::ParameterFormat> format = parseParameterFormat(p.Format);
  if (!format.ok()) return Wrapf(format.error(), "parameter {}", name);
  pv1::ParameterSchema s;
  s.set_name(p.Name);
  s.set_type(*type);
  s.set_description(p.Description);
  s.set_required(p.Required);
  s.set_format(*format);
  s.set_deprecated(p.Deprecated);
  // The Has* switches decide, not the value, because calling the mutable accessor already marks
  // the field as present. A key that was never written must therefore not reach it, while an
  // explicit null still does.
  if (p.HasDefault) ZOLVA_RETURN_IF_ERROR(convertInto(p.Default, s.mutable_default_(), "parameter " + name + " default"));
  if (p.HasMinimum) ZOLVA_RETURN_IF_ERROR(convertInto(p.Minimum, s.mutable_minimum(), "parameter " + name + " minimum"));
  if (p.HasMaximum) ZOLVA_RETURN_IF_ERROR(convertInto(p.Maximum, s.mutable_maximum(), "parameter " + name + " maximum"));
  for (size_t i = 0; i < p.AllowedValues.size(); ++i)
    ZOLVA_RETURN_IF_ERROR(convertInto(p.AllowedValues[i], s.add_allowed_values(),
                                      fmt::format("parameter {} allowed_values[{}]", name, i)));
  return s;
}

}  // namespace

// FromManifest calls this on an expanded entry, so each resource type of a list is checked in its
// own turn.
Status Validate(const Manifest& m) {
  if (m.Name.empty()) return NewError("manifest: name is required");
  if (m.Expression.empty()) return NewError("manifest: expression is required");
  // Either the scalar type or a non-empty first list entry is enough, matching the order in which
  // ResourceType() looks.
  if (m.SupportedResourceType.empty() && (m.SupportedResourceTypes.empty() || m.SupportedResourceTypes[0].empty()))
    return NewError("manifest: supported_resource_type is required");
  return OkStatus();
}

// An empty type stands for Rego, and the comparison is exact, so "rego" is refused. The type is
// only checked: FromManifest doesn't copy it into the policy.
Status validateExpressionType(std::string_view text) {
  if (text.empty() || text == kRego) return OkStatus();
  return Errorf("manifest: unsupported expression_type {} (only {} is supported)", gotext::Quote(text), kRego);
}

// Takes the full enum name: "PARAMETER_TYPE_STRING" parses and "STRING" doesn't. The unspecified
// name would parse too, hence the second test; empty text fails, which makes the type mandatory.
Result<pv1::ParameterType> parseParameterType(std::string_view text) {
  pv1::ParameterType type = pv1::PARAMETER_TYPE_UNSPECIFIED;
  if (!pv1::ParameterType_Parse(std::string(text), &type) || type == pv1::PARAMETER_TYPE_UNSPECIFIED)
    return Errorf("unknown parameter type {}", gotext::Quote(text));
  return type;
}

// Unlike the type, the format may be left out. "purl" becomes "PARAMETER_FORMAT_PURL" before the
// lookup, while "unspecified" also parses and has to be turned away explicitly.
Result<pv1::ParameterFormat> parseParameterFormat(std::string_view text) {
  if (text.empty()) return pv1::PARAMETER_FORMAT_UNSPECIFIED;
  pv1::ParameterFormat format = pv1::PARAMETER_FORMAT_UNSPECIFIED;
  if (!pv1::ParameterFormat_Parse("PARAMETER_FORMAT_" + gotext::ToUpper(text), &format) ||
      format == pv1::PARAMETER_FORMAT_UNSPECIFIED)
    return Errorf("unknown parameter format {}", gotext::Quote(text));
  return format;
}

Result<std::vector<pv1::ParameterSchema>> parameterSchemas(const std::vector<manifest::ParameterSchema>& params) {
  std::vector<pv1::ParameterSchema> out;
  for (size_t i = 0; i < params.size(); ++i) {
    ZOLVA_ASSIGN_OR_RETURN(pv1::ParameterSchema s, parameterSchema(params[i], i));
    out.push_back(std::move(s));
  }
  return out;
}

// `readError` is called without a null check and sees only failures of Unmarshal; errors from
// expansion or validation are returned unchanged.
Result<pv1::Policy> ParseSingle(std::string_view data, Error (*readError)(const Error&)) {
  Result<Manifest> m = manifest::Unmarshal(data);
  if (!m.ok()) return readError(m.error());
  ZOLVA_ASSIGN_OR_RETURN(std::vector<Manifest> entries, manifest::Expand(*m));
  if (entries.size() > 1)
    return Errorf("manifest names {} supported_resource_types, but update applies to a single policy. Split it into "
                  "one manifest per resource type and update each, passing --resource-type to disambiguate the name",
                  entries.size());
  // front() relies on Expand giving back the manifest itself for an empty list, so there is at
  // least one entry.
  return FromManifest(entries.front());
}

Result<pv1::Policy> FromManifest(const Manifest& m) {
  // Entries from ParseSingle and FromManifestAll have been expanded already, so expanding one
  // again must yield a single entry or the size check below would refuse it.
  ZOLVA_ASSIGN_OR_RETURN(std::vector<Manifest> entries, manifest::Expand(m));
  if (entries.size() > 1)
    return Errorf("manifest {}: supported_resource_types names {} resource types, but only one policy is being addressed",
                  gotext::Quote(m.Name), entries.size());
  const Manifest& one = entries.front();
  ZOLVA_RETURN_IF_ERROR(Validate(one));
  ZOLVA_RETURN_IF_ERROR(validateExpressionType(one.ExpressionType));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<pv1::ParameterSchema> schemas, parameterSchemas(one.Parameters));
  pv1::Policy p;
  p.set_name(one.Name);
  p.set_description(one.Description);
  p.set_expression(one.Expression);
  p.set_supported_resource_type(one.ResourceType());
  for (pv1::ParameterSchema& s : schemas) *p.add_parameter_schemas() = std::move(s);
  return p;
}

Result<std::vector<pv1::Policy>> FromManifestAll(const Manifest& m) {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<Manifest> entries, manifest::Expand(m));
  std::vector<pv1::Policy> out;
  for (const Manifest& one : entries) {
    ZOLVA_ASSIGN_OR_RETURN(pv1::Policy p, FromManifest(one));
    out.push_back(std::move(p));
  }
  return out;
}

Result<std::vector<pv1::Policy>> ParseAll(std::string_view data) {
  ZOLVA_ASSIGN_OR_RETURN(Manifest m, manifest::Unmarshal(data));
  return FromManifestAll(m);
}

}  // namespace zolva::policy::platformpolicy

/*
 * Turns service principal values into short names and back through the name tables protobuf
 * generates, stripping or adding one fixed prefix.
 */
#include "platform/iamv2/service_principal.h"

#include <google/protobuf/descriptor.h>

namespace zolva::platform::iamv2 {

namespace v2 = ::zolvane::platform::iam::v2;

std::string ServicePrincipalShortName(v2::ServicePrincipal value) {
  const auto* v = v2::ServicePrincipal_descriptor()->FindValueByNumber(value);
  if (!v) return std::to_string(static_cast<int>(value));
  std::string_view name = v->name();
  if (name.substr(0, kServicePrincipalPrefix.size()) == kServicePrincipalPrefix) {
    name.remove_prefix(kServicePrincipalPrefix.size());
  }
  return std::string(name);
}

std::optional<v2::ServicePrincipal> ParseServicePrincipal(std::string_view name) {
  v2::ServicePrincipal value;
  // "REGISTRY" matches, while "SERVICE_PRINCIPAL_REGISTRY" gets the prefix twice and gives none,
  // as does the decimal text that ServicePrincipalShortName returns for an unnamed value.
  if (!v2::ServicePrincipal_Parse(std::string(kServicePrincipalPrefix) + std::string(name), &value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace zolva::platform::iamv2

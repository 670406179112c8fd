/*
 * Builds the credential configuration that lets Google's client libraries trade a token file for
 * Google credentials. ADC checks both arguments as text, using ValidProvider for the provider
 * name, and then writes them into a JSON document; it does not open the token file.
 */
#include "checks/workflowidentity/workflowidentity.h"

#include "base/gotext.h"
#include "base/json.h"
#include "checks/platformsettings/platform_settings.h"

namespace zolva::workflowidentity {
namespace {

bool identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

// The digits are never converted to an integer, so a long project number cannot overflow.
bool number(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool ValidProvider(std::string_view provider) {
  std::vector<std::string> p = gotext::Split(provider, "/");
  // The size test comes first because it guards the indexing after it. Split keeps empty parts, so
  // a trailing slash makes nine parts and is refused.
  return p.size() == 8 && p[0] == "projects" && number(p[1]) && p[2] == "locations" && p[3] == "global" &&
         p[4] == "workloadIdentityPools" && identifier(p[5]) && p[6] == "providers" && identifier(p[7]);
}

Result<std::string> ADC(std::string_view provider, std::string_view tokenFile) {
  // The minimum of two bytes refuses a bare "/" and makes reading the first byte valid.
  if (tokenFile.size() < 2 || tokenFile[0] != '/' || tokenFile.find('\0') != std::string_view::npos)
    return NewError("token file must be an absolute file path without NUL bytes");
  if (!ValidProvider(provider)) return NewError("invalid Google workload identity provider resource name");
  // nlohmann's object keeps its keys sorted, and dump() writes compactly.
  nlohmann::json doc = {
      {"audience", std::string(platformsettings::kGoogleIAMPrefix) + std::string(provider)},
      {"credential_source", {{"file", std::string(tokenFile)}, {"format", {{"type", "text"}}}}},
      {"subject_token_type", "urn:ietf:params:oauth:token-type:jwt"},
      {"token_url", std::string(platformsettings::kGoogleTokenURL)},
      {"type", "external_account"},
  };
  return doc.dump();
}

}  // namespace zolva::workflowidentity

// One `zolvane` binding of an identity: its token, issued for the exchange
// audience, is traded at the platform's security token service for a token
// of a platform identity, capped to a role's capabilities and to scopes,
// for one destination service.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace zolva::stsbinding {

struct ExchangeSpec {
  std::string Issuer;
  std::string ExchangeAudience;
  std::string Identity;
  std::string Audience;  // the destination as the issued token names it
  std::optional<std::vector<std::string>> Capabilities;
  std::vector<std::string> Scopes;
};

struct Config {
  std::string Identity;  // a UIDP
  std::string ExchangeAudience;
  std::string Role;
  std::vector<std::string> Scopes;  // UIDPs

  // The exchange this binding stands for at `destination`.
  Result<ExchangeSpec> Binding(std::string_view destination) const;
};

// The capability and scope sets of a resolved exchange.
Result<std::pair<std::set<std::string>, std::set<std::string>>> Validate(const ExchangeSpec& spec);

}  // namespace zolva::stsbinding

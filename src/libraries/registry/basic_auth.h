// The Authorization header of a registry request: HTTP Basic with the pair
// the run's credential provider gave, or none for no pair or no password.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "signin/tokens/credential_provider.h"

namespace zolva::regerr {

inline void AddBasicAuth(std::vector<std::pair<std::string, std::string>>* headers,
                         const std::optional<credentials::CredentialPair>& pair) {
  if (!pair || pair->Password.empty()) return;
  headers->emplace_back("Authorization", "Basic " + base64::Encode(pair->Username + ":" + pair->Password));
}

}  // namespace zolva::regerr

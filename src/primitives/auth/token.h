// The token cache: one folder per audience under the user cache folder
// ("zolvane"), one file per token kind. Files are owner-only and replaced
// atomically, so another process never reads half a token and a crash while
// a rotated token is saved never loses the session.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::token {

using Kind = std::string;
inline constexpr char kOIDCToken[] = "oidc-token";
inline constexpr char kRefreshToken[] = "refresh-token";
inline constexpr char kPublicPuller[] = "public-puller";

Status Save(std::string_view data, const Kind& kind, const std::string& audience);
Result<std::string> Load(const Kind& kind, const std::string& audience);
Status Delete(const Kind& kind, const std::string& audience);
// Removes every access and refresh token (and the temporary files a write
// of one may have left) and the folders they leave empty. Links are removed
// or kept as files, never followed.
Status DeleteAll();
// The cache root ("zolvane" in the user cache folder); creates nothing.
Result<std::string> Root();
// The audiences of the cached access tokens (from their claims), sorted.
Result<std::vector<std::string>> ListAudiences();
Result<std::string> Path(const Kind& kind, const std::string& audience);

// The time until the token's expiry less `margin`, never negative; 0 when no
// token is stored or its expiry cannot be read.
std::chrono::nanoseconds RemainingLife(const Kind& kind, const std::string& audience,
                                       std::chrono::nanoseconds margin);

// The folder name of an audience: "/" and ":" become "-".
std::string audienceFolder(const std::string& audience);

}  // namespace zolva::token

/*
 * Checks a token's form on arrival and turns a refusal into a token error that names the source
 * and keeps the cause.
 */
#include "signin/tokens/received_token.h"

#include <fmt/format.h>

#include "frame/zolverr.h"
#include "primitives/auth/token_form.h"

namespace zolva::tokens {

Result<std::string> ReceivedToken(std::string_view raw, std::string_view source) {
  Result<std::string> token = auth::TokenForm(raw);
  if (!token.ok()) return zolverr::New(token.error(), zolverr::kCodeToken, fmt::format("{} a malformed token", source));
  return token;
}

}  // namespace zolva::tokens

#include "commands/auth/auth_token_mint.h"

namespace zolva::commands::authfamily {

Result<std::string> DownscopedToken(const Context&, Impl&, const std::vector<std::string>&,
                                    const std::vector<std::string>&) {
  return NewError("narrowed tokens are not available in this build of zolva");
}

Result<std::string> MintGrant(const Context&, Impl&, const tokens::GrantFlags&) {
  return NewError("delegation grants are not available in this build of zolva");
}

}  // namespace zolva::commands::authfamily

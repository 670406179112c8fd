// Per-call credentials over a token source: every call asks the source for
// its current access token and carries it as the bearer.
#pragma once

#include "primitives/auth/credentials.h"
#include "signin/tokens/command_token_source.h"

namespace zolva::tokens {

auth::CredentialsPtr NewTokenSourceCredentials(TokenSourcePtr source);

}  // namespace zolva::tokens

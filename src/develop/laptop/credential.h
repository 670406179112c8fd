// A laptop credential and the sources that give one: user helpers named
// zolva-credential-NAME, git's credential helpers, the Docker
// configuration and Claude Code's login.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"

namespace zolva::laptop {

struct Credential {
  std::string Secret;
  Time ExpiresAt;  // unset: the source states no expiry
};

inline Credential SecretOnly(std::string secret) {
  Credential c;
  c.Secret = std::move(secret);
  return c;
}

class Helper {
 public:
  virtual ~Helper() = default;
  // One line saying where the credential comes from; never the secret.
  virtual std::string Describe() = 0;
  // Honours the context: a child process it starts dies when it ends.
  virtual Result<Credential> Get(const Context& ctx) = 0;
};

using HelperPtr = std::shared_ptr<Helper>;

}  // namespace zolva::laptop

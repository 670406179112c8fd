// Pull tokens: long-lived credentials for machines that cannot sign in. A
// fresh RSA key signs one token for a new static-keys identity (subject
// "pull-token-<uid>") bound to one pull role; the platform only ever sees
// the public key, and the private key is dropped when the call returns.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/duration.h"
#include "base/printable.h"
#include "base/result.h"
#include "cmdkit/pulltoken/jws.h"

namespace zolva {
class Interactive;
}

namespace zolva::pulltoken {

using namespace std::chrono_literals;

// Longest lifetime a pull token may be given: one year.
inline constexpr Duration kMaxTTL = 8760h;
inline constexpr char kSubjectPrefix[] = "pull-token-";

struct PullTokenOptions {
  std::string Name = "pull-token";
  std::string Description;
  Duration TTL = 720h;
  std::string Parent;
  bool Save = false;
  std::string LibraryEcosystem;
  std::string Repository = "oci";
  std::string Role;
};

// A lifetime of zero or less mints a credential dead on arrival, one above
// a year more than the help promises: both are refused.
Status CheckTTL(Duration ttl);

struct PullToken {
  std::string IdentityID, Token;
};

// Where the signing key comes from: a fresh 4096-bit RSA key, unless a test
// installs a pre-made one.
using KeySource = std::function<Result<SigningKey>()>;
KeySource& KeySourceSeam();

// Mints a pull token with the Interactive's facade and role picker. A
// binding that fails takes the new identity away again, so no unbound
// identity is left behind.
Result<PullToken> createPullToken(const Context& ctx, Interactive& in, const PullTokenOptions& options);

// The `docker login` line that uses the token in another environment,
// every value quoted for the shell: pasted, it runs docker login and
// nothing else, whatever the values hold.
std::string DockerLoginLine(const std::string& host, const PullToken& token);

// Stores the token as a plain user-name-and-password entry of the Docker
// configuration and drops the host's credential helper, telling `notices`.
Status savePullTokenToDockerConfig(printable::Writer notices, const std::string& host, const std::string& username,
                                   const std::string& password);

}  // namespace zolva::pulltoken

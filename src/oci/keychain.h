// Credentials for registries. A Keychain answers, for one registry (and
// the repository asked about), an Authenticator: anonymous, basic, a
// bearer token, or an identity (refresh) token. The default keychain reads
// the Docker CLI configuration with its credential stores and helpers,
// then the containers auth file; MultiKeychain asks several in order.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "oci/reference.h"

namespace zolva::oci {

// Docker's AuthConfig: what one stored entry or helper answer holds.
struct AuthConfig {
  std::string username;
  std::string password;
  std::string auth;            // base64 "user:password", as stored
  std::string identity_token;  // an OAuth refresh token for the token endpoint
  std::string registry_token;  // a bearer token used as is

  friend bool operator==(const AuthConfig&, const AuthConfig&) = default;
  bool empty() const {
    return username.empty() && password.empty() && auth.empty() && identity_token.empty() && registry_token.empty();
  }
};

class Authenticator {
 public:
  virtual ~Authenticator() = default;
  virtual Result<AuthConfig> Authorization() const = 0;
  virtual bool IsAnonymous() const { return false; }
};
using AuthenticatorPtr = std::shared_ptr<const Authenticator>;

AuthenticatorPtr Anonymous();
AuthenticatorPtr Basic(std::string username, std::string password);
AuthenticatorPtr Bearer(std::string token);
AuthenticatorPtr FromConfig(AuthConfig cfg);

// What a keychain is asked about.
struct Resource {
  std::string registry;    // "index.docker.io", "localhost:5000"
  std::string repository;  // may be empty

  static Resource Of(const Repository& repo) { return {repo.registry.host, repo.path}; }
  static Resource Of(const Registry& reg) { return {reg.host, ""}; }
};

class Keychain {
 public:
  virtual ~Keychain() = default;
  // Anonymous() when this keychain knows nothing for the resource.
  virtual Result<AuthenticatorPtr> Resolve(const Resource& target) const = 0;
};
using KeychainPtr = std::shared_ptr<const Keychain>;

// The Docker CLI configuration (DOCKER_CONFIG, else ~/.docker/config.json)
// with credsStore and credHelpers, then the containers auth file
// (REGISTRY_AUTH_FILE, else $XDG_RUNTIME_DIR/containers/auth.json).
KeychainPtr DefaultKeychain();

// Asks each keychain in order: an error ends the lookup, a non-anonymous
// answer is used, an anonymous one passes the question on; the last answer
// (possibly anonymous) is final.
KeychainPtr NewMultiKeychain(std::vector<KeychainPtr> keychains);

// Answers `auth` for exactly `host`, anonymous for every other host.
KeychainPtr NewHostKeychain(std::string host, AuthenticatorPtr auth);

}  // namespace zolva::oci

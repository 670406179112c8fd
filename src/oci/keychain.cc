/*
 * Decides which credentials a registry gets, using small immutable objects behind shared pointers.
 * An authenticator is either a fixed AuthConfig or the one shared anonymous instance, and
 * keychains choose between them for each Resource. IsAnonymous, not an empty config, is what makes
 * a multi-keychain go on looking. A lookup error is returned, not turned into an anonymous answer.
 */
#include "oci/keychain.h"

#include "oci/docker_config.h"

namespace zolva::oci {
namespace {

class anonymous : public Authenticator {
 public:
  Result<AuthConfig> Authorization() const override { return AuthConfig{}; }
  bool IsAnonymous() const override { return true; }
};

class fixed : public Authenticator {
 public:
  explicit fixed(AuthConfig cfg) : cfg_(std::move(cfg)) {}
  Result<AuthConfig> Authorization() const override { return cfg_; }

 private:
  AuthConfig cfg_;
};

class defaultKeychain : public Keychain {
 public:
  Result<AuthenticatorPtr> Resolve(const Resource& target) const override {
    auto cf = dockerconfig::ConfigFile::LoadDefault();
    // A configuration that fails to load ends the lookup; the containers auth file is consulted
    // only when the Docker one loads and holds nothing for the target.
    if (!cf.ok()) return cf.error();
    ZOLVA_ASSIGN_OR_RETURN(AuthConfig a, cf->GetAuthConfig(target.registry, target.repository));
    if (a.empty()) {
      ZOLVA_ASSIGN_OR_RETURN(a, dockerconfig::ContainersAuth(dockerconfig::ContainersAuthFile(), target.registry,
                                                             target.repository));
    }
    if (a.empty()) return Anonymous();
    return FromConfig(std::move(a));
  }
};

class multiKeychain : public Keychain {
 public:
  explicit multiKeychain(std::vector<KeychainPtr> ks) : keychains_(std::move(ks)) {}
  Result<AuthenticatorPtr> Resolve(const Resource& target) const override {
    // Stays the answer when the list is empty.
    AuthenticatorPtr last = Anonymous();
    for (const auto& k : keychains_) {
      ZOLVA_ASSIGN_OR_RETURN(last, k->Resolve(target));
      if (!last->IsAnonymous()) return last;
    }
    return last;
  }

 private:
  std::vector<KeychainPtr> keychains_;
};

class hostKeychain : public Keychain {
 public:
  hostKeychain(std::string host, AuthenticatorPtr auth) : host_(std::move(host)), auth_(std::move(auth)) {}
  Result<AuthenticatorPtr> Resolve(const Resource& target) const override {
    // The match is exact, port and case included: "localhost" does not answer for
    // "localhost:5000". NewRegistry turns "docker.io" into "index.docker.io", so the latter is the
    // host to give for Docker Hub.
    return target.registry == host_ ? auth_ : Anonymous();
  }

 private:
  std::string host_;
  AuthenticatorPtr auth_;
};

}  // namespace

AuthenticatorPtr Anonymous() {
  static const AuthenticatorPtr a = std::make_shared<anonymous>();
  return a;
}

// Unlike FromConfig, this does not look for empty values: even with both empty the result is not
// anonymous, so it ends a multi-keychain's search.
AuthenticatorPtr Basic(std::string username, std::string password) {
  AuthConfig c;
  c.username = std::move(username);
  c.password = std::move(password);
  return std::make_shared<fixed>(std::move(c));
}

AuthenticatorPtr Bearer(std::string token) {
  AuthConfig c;
  c.registry_token = std::move(token);
  return std::make_shared<fixed>(std::move(c));
}

AuthenticatorPtr FromConfig(AuthConfig cfg) {
  if (cfg.empty()) return Anonymous();
  return std::make_shared<fixed>(std::move(cfg));
}

KeychainPtr DefaultKeychain() {
  static const KeychainPtr k = std::make_shared<defaultKeychain>();
  return k;
}

KeychainPtr NewMultiKeychain(std::vector<KeychainPtr> keychains) {
  return std::make_shared<multiKeychain>(std::move(keychains));
}

KeychainPtr NewHostKeychain(std::string host, AuthenticatorPtr auth) {
  return std::make_shared<hostKeychain>(std::move(host), std::move(auth));
}

}  // namespace zolva::oci

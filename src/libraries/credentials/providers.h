// Credential providers the libraries commands add to chains of their own,
// beside the default chain's: fixed basic credentials, .netrc, a guard that
// passes a token on only when it is meant for the libraries audience, and
// anonymous access. Each only reads; nothing is written to disk.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "signin/tokens/credential_provider.h"

namespace zolva::libcredentials {

using credentials::CredentialPair;
using credentials::CredentialProvider;
using Answer = Result<std::optional<CredentialPair>>;

class BasicAuthCredentialProvider : public CredentialProvider {
 public:
  BasicAuthCredentialProvider(std::string username, std::string password, std::string source)
      : Username(std::move(username)), Password(std::move(password)), Source(std::move(source)) {}
  Answer GetCredentials(const Context& ctx, const std::string& ecosystem) override;
  std::string Username, Password, Source;
};

// The login and password of the .netrc machine entry for TargetURL's host.
class NetrcCredentialProvider : public CredentialProvider {
 public:
  explicit NetrcCredentialProvider(std::string targetURL) : TargetURL(std::move(targetURL)) {}
  Answer GetCredentials(const Context& ctx, const std::string& ecosystem) override;
  std::string TargetURL;
};

// Passes on the inner pair unless its password is a JWT for other
// audiences; then it answers nothing, so a chain moves on without a failure.
class AudienceGuardCredentialProvider : public CredentialProvider {
 public:
  AudienceGuardCredentialProvider(std::shared_ptr<CredentialProvider> inner, std::string wantAudience,
                                  std::function<void(const std::vector<std::string>&)> onSkip = nullptr)
      : inner_(std::move(inner)), wantAudience_(std::move(wantAudience)), onSkip_(std::move(onSkip)) {}
  Answer GetCredentials(const Context& ctx, const std::string& ecosystem) override;

 private:
  std::shared_ptr<CredentialProvider> inner_;
  std::string wantAudience_;
  std::function<void(const std::vector<std::string>&)> onSkip_;
};

class AnonymousCredentialProvider : public CredentialProvider {
 public:
  Answer GetCredentials(const Context&, const std::string&) override { return std::optional<CredentialPair>(); }
};

// Whether .netrc has a named entry with a password for the URL's host.
bool NetrcHasHost(const std::string& url);

}  // namespace zolva::libcredentials

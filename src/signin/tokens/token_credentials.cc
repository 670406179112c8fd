/*
 * Puts a token source behind the per-RPC credentials interface, so that each metadata request
 * fetches a token and sends it as the authorization header.
 */
#include "signin/tokens/token_credentials.h"

namespace zolva::tokens {

namespace {

class tokenSourceCredentials final : public auth::PerRPCCredentials {
 public:
  explicit tokenSourceCredentials(TokenSourcePtr source) : source_(std::move(source)) {}
  Result<auth::Metadata> GetRequestMetadata() const override {
    ZOLVA_ASSIGN_OR_RETURN(OAuthToken token, source_->Token());
    // A token that Bearer refuses fails the request here, before any metadata is built.
    ZOLVA_ASSIGN_OR_RETURN(CheckedHeaderValue bearer, CheckedHeaderValue::Bearer(token.AccessToken));
    return auth::Metadata{{"authorization", std::move(bearer)}};
  }
  bool RequireTransportSecurity() const override { return false; }

 private:
  TokenSourcePtr source_;
};

}  // namespace

auth::CredentialsPtr NewTokenSourceCredentials(TokenSourcePtr source) {
  return std::make_shared<tokenSourceCredentials>(std::move(source));
}

}  // namespace zolva::tokens

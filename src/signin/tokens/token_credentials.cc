#include "signin/tokens/token_credentials.h"

namespace zolva::tokens {

namespace {

class tokenSourceCredentials final : public auth::PerRPCCredentials {
 public:
  explicit tokenSourceCredentials(TokenSourcePtr source) : source_(std::move(source)) {}
  Result<auth::Metadata> GetRequestMetadata() const override {
    ZOLVA_ASSIGN_OR_RETURN(OAuthToken token, source_->Token());
    return auth::Metadata{{"authorization", "Bearer " + token.AccessToken}};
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

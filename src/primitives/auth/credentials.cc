/*
 * Wraps a fixed authorization value, or nothing at all, as the credentials a connection asks for
 * metadata before each call.
 */
#include "primitives/auth/credentials.h"

namespace zolva::auth {

namespace {

class tokenAuth : public PerRPCCredentials {
 public:
  tokenAuth(std::string token, bool secure) : token_(std::move(token)), secure_(secure) {}
  Result<Metadata> GetRequestMetadata() const override {
    // The check runs on each request, not in the constructor, so NewFromToken accepts a value with
    // bad bytes and the error surfaces when a call is made.
    ZOLVA_ASSIGN_OR_RETURN(CheckedHeaderValue value, CheckedHeaderValue::Of("authorization", token_));
    return Metadata{{"authorization", std::move(value)}};
  }
  bool RequireTransportSecurity() const override { return secure_; }

 private:
  std::string token_;
  bool secure_;
};

class anonymousExchangerCred : public PerRPCCredentials {
 public:
  Result<Metadata> GetRequestMetadata() const override { return Metadata{}; }
  bool RequireTransportSecurity() const override { return false; }
};

}  // namespace

CredentialsPtr NewFromToken(std::string authorization, bool secure) {
  return std::make_shared<tokenAuth>(std::move(authorization), secure);
}

CredentialsPtr NewAnonymous() { return std::make_shared<anonymousExchangerCred>(); }

}  // namespace zolva::auth

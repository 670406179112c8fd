/*
 * Answers registry credential requests with the platform token for one domain and its sub-domains.
 * The combined keychain asks this one first, and its anonymous answer leaves other hosts to the
 * default keychain.
 */
#include "signin/tokens/registry_keychain.h"

#include "base/gotext.h"
#include "base/url.h"
#include "frame/endpoints.h"

namespace zolva::tokens {

namespace {

class zvKeychain final : public oci::Keychain {
 public:
  zvKeychain(TokenSourcePtr ts, std::string domain) : ts_(std::move(ts)), domain_(std::move(domain)) {}

  Result<oci::AuthenticatorPtr> Resolve(const oci::Resource& target) const override {
    const std::string& host = target.registry;
    // The added dot keeps look-alike hosts out: for domain reg.test, a.reg.test matches but
    // myreg.test does not.
    if (host != domain_ && !gotext::HasSuffix(host, "." + domain_)) return oci::Anonymous();
    // The source is asked on every matching call, and its failure is returned as an error, not as
    // anonymous access.
    auto tok = ts_->Token();
    if (!tok.ok()) return Wrap(tok.error(), "getting token");
    return oci::Basic("_token", tok->AccessToken);
  }

 private:
  TokenSourcePtr ts_;
  std::string domain_;
};

}  // namespace

std::string RegistryDomain() {
  auto parsed = ParseURL(endpoints::kDefaultRegistry);
  return parsed.ok() ? parsed->host : std::string();
}

oci::KeychainPtr NewZolvaneKeychain(TokenSourcePtr ts, std::string domain) {
  return std::make_shared<zvKeychain>(std::move(ts), std::move(domain));
}

oci::KeychainPtr Keychain(cli::Command& cmd, std::string audience) {
  return oci::NewMultiKeychain(
      {NewZolvaneKeychain(NewCommandTokenSource(cmd, std::move(audience))), oci::DefaultKeychain()});
}

}  // namespace zolva::tokens

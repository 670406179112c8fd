// Deployment values of artifact verification: the libraries registry's
// address and the signer each ecosystem's rebuilt artifacts carry. Tests
// and other deployments replace them.
#pragma once

#include <string>

namespace zolva::analyzer {

struct SignerIdentity {
  std::string identity;  // the certificate's subject alternative name
  std::string issuer;
};

struct VerifySettings {
  std::string registry_url;  // https, no path, no trailing slash
  SignerIdentity npm, python, java;
};

VerifySettings DefaultVerifySettings();

}  // namespace zolva::analyzer

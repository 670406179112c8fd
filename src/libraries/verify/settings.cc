#include "libraries/verify/settings.h"

#include "sigstore/settings.h"

namespace zolva::analyzer {

// A build may override the registry's address.
#ifndef ZOLVA_LIBRARIES_REGISTRY_URL
#define ZOLVA_LIBRARIES_REGISTRY_URL "https://libraries.zolvane.dev"
#endif

VerifySettings DefaultVerifySettings() {
  VerifySettings s;
  s.registry_url = ZOLVA_LIBRARIES_REGISTRY_URL;
  // Every ecosystem's rebuilds are signed by the platform's library builder,
  // the signer the Sigstore settings already expect of library files.
  const sigstore::TrustSettings trust = sigstore::DefaultTrustSettings();
  const SignerIdentity builder{trust.default_identity, trust.default_issuer};
  s.npm = s.python = s.java = builder;
  return s;
}

}  // namespace zolva::analyzer

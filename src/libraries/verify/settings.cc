#include "libraries/verify/settings.h"

namespace zolva::analyzer {

// A build may override these.
#ifndef ZOLVA_LIBRARIES_REGISTRY_URL
#define ZOLVA_LIBRARIES_REGISTRY_URL "https://libraries.zolvane.dev"
#endif
#ifndef ZOLVA_PLATFORM_OIDC_ISSUER
#define ZOLVA_PLATFORM_OIDC_ISSUER "https://issuer.zolvane.dev"
#endif
#ifndef ZOLVA_LIBRARY_SIGNER_UIDP
#define ZOLVA_LIBRARY_SIGNER_UIDP "0000000000000000000000000000000000000000/0000000000000000"
#endif

VerifySettings DefaultVerifySettings() {
  VerifySettings s;
  s.registry_url = ZOLVA_LIBRARIES_REGISTRY_URL;
  // Every ecosystem's rebuilds are signed by the platform's library builder.
  const SignerIdentity builder{std::string(ZOLVA_PLATFORM_OIDC_ISSUER) + "/" + ZOLVA_LIBRARY_SIGNER_UIDP,
                               ZOLVA_PLATFORM_OIDC_ISSUER};
  s.npm = s.python = s.java = builder;
  return s;
}

}  // namespace zolva::analyzer

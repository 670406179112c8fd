// The test PKI with a TUF repository on 127.0.0.1 serving its trusted root:
// what a whole program run needs to verify the PKI's bundles.
#pragma once

#include "test_pki.h"
#include "tuf_repo.h"

namespace zolva::testpki {

struct TrustedRootRepo {
  TestPki pki;
  TufRepo repo;
  TrustedRootRepo() { repo.SetTarget("trusted_root.json", pki.TrustedRootJSON()); }
};

// One for the whole test program, made on first use and never taken apart.
inline TrustedRootRepo& SharedTrustedRootRepo() {
  static auto* shared = new TrustedRootRepo();
  return *shared;
}

}  // namespace zolva::testpki

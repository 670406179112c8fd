// The Fulcio certificate pools of the legacy attestation checks: the trust
// root's certificate authorities, or the PEM file SIGSTORE_ROOT_FILE names.
// The file replaces these pools only; bundle verification keeps the trusted
// root it fetched.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/types.h>

#include "base/context.h"
#include "base/result.h"
#include "sigstore/trusted_root.h"

namespace zolva::sigstore {

struct FulcioPools {
  std::vector<std::shared_ptr<X509>> roots;
  // Absent when the file holds roots only.
  std::optional<std::vector<std::shared_ptr<X509>>> intermediates;
};

// From a PEM text: self-issued certificates (raw subject equal to raw
// issuer) are roots, the others intermediates.
zolva::Result<FulcioPools> FulcioPoolsFromPEM(std::string_view pem);
zolva::Result<FulcioPools> FulcioPoolsFromTrustedRoot(const TrustedRoot& root);

// Once per process, shared by both getters, error included.
zolva::Result<std::vector<std::shared_ptr<X509>>> FulcioRootCerts(const Context& ctx);
zolva::Result<std::optional<std::vector<std::shared_ptr<X509>>>> FulcioIntermediateCerts(const Context& ctx);

// `root` with its certificate authorities replaced by one made of the pools.
TrustedRoot WithFulcioPools(const TrustedRoot& root, const FulcioPools& pools);

}  // namespace zolva::sigstore

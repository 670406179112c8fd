// The attestation reader's registry, served by our OCI registry client.
#pragma once

#include <memory>

#include "oci/remote.h"
#include "sigstore/attestations/registry.h"

namespace zolva::attestations {

// A registry over the OCI client; `options` (credentials, transport, page
// cap) apply to every call, the call's own context replacing any given.
std::unique_ptr<Registry> NewOCIRegistry(oci::remote::Options options = {});

}  // namespace zolva::attestations

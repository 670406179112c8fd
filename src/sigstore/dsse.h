// DSSE envelopes: the pre-authentication encoding that signatures cover, and
// the JSON envelope form legacy attestations use.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "sigstore/bundle.h"

namespace zolva::sigstore {

// "DSSEv1" SP len(type) SP type SP len(body) SP body.
std::string PAE(std::string_view payload_type, std::string_view payload);

// An envelope in JSON ("payloadType", "payload", "signatures"); the payload
// is decoded from standard base64, or URL-safe base64 when that fails.
zolva::Result<DsseEnvelope> ParseEnvelopeJSON(std::string_view json);

}  // namespace zolva::sigstore

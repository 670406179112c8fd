// RFC 3161 signed timestamps from a trusted timestamp authority.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "sigstore/trusted_root.h"

namespace zolva::sigstore {

// Verifies a DER timestamp response (or bare timestamp token) over
// `signed_data` against the authorities valid at its time; returns that time
// in seconds since 1970.
zolva::Result<int64_t> VerifyRFC3161Timestamp(std::string_view der, std::string_view signed_data, const TrustedRoot& root);

}  // namespace zolva::sigstore

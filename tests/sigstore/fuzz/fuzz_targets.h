// Entry points of the parser fuzzers: run by libFuzzer builds and by the
// seeded random-input test of the normal build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zolva::sigstore::fuzz {

// Bundle JSON, legacy bundles, format detection and DSSE envelopes.
int FuzzBundle(const uint8_t* data, size_t size);
// TUF metadata of every role, signature checks, and the trusted root.
int FuzzTufMetadata(const uint8_t* data, size_t size);
// The trusted root alone: every log key form, and the verifier built on it.
int FuzzTrustedRoot(const uint8_t* data, size_t size);

}  // namespace zolva::sigstore::fuzz

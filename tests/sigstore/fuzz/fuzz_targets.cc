/*
 * Feeds raw bytes to the parsers of bundles, envelopes, TUF metadata and trusted roots, and passes
 * some of what parses on to the next stage. Results are discarded, since a fuzz target looks for
 * crashes and sanitizer reports, not for right answers.
 */
#include "fuzz_targets.h"

#include <string_view>

#include "sigstore/bundle.h"
#include "sigstore/bundle_verifier.h"
#include "sigstore/dsse.h"
#include "sigstore/trusted_root.h"
#include "sigstore/tuf_metadata.h"
#include "sigstore/verify.h"

namespace zolva::sigstore::fuzz {

int FuzzBundle(const uint8_t* data, size_t size) {
  // The view carries the length, so the input may hold zero bytes and needs no terminator.
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto bundle = ParseBundle(in);
  if (bundle.ok()) {
    // What parses must survive a round trip.
    auto again = ParseBundle(BundleToJSON(*bundle));
    (void)again;
  }
  (void)DetectBundleFormat(in);
  (void)ConvertLegacyBundle(in);
  (void)ParseEnvelopeJSON(in);
  return 0;
}

int FuzzTufMetadata(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // A parsed root is checked against its own keys, so the signature code runs only on input that
  // parses.
  if (auto root = tuf::ParseRoot(in); root.ok()) {
    (void)tuf::VerifyRole(root->signed_part, *root, "root");
  }
  (void)tuf::ParseTimestamp(in);
  (void)tuf::ParseSnapshot(in);
  (void)tuf::ParseTargets(in);
  (void)ParseTrustedRoot(in);
  return 0;
}

int FuzzTrustedRoot(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto root = ParseTrustedRoot(in);
  if (root.ok()) (void)BundleVerifier::New(std::make_shared<const TrustedRoot>(std::move(*root)), {});
  return 0;
}

}  // namespace zolva::sigstore::fuzz

// Artifacts in the fake OCI registry with in-toto statements in Sigstore
// bundles signed as the platform's signer by the test PKI, attached as
// referrers: what the commands that read signed attestations meet.
#pragma once

#include <string>

#include "base/json.h"
#include "fake/registry/fake_registry.h"
#include "sigstore/settings.h"
#include "test_pki.h"

namespace zolva::testing::signedreg {

inline constexpr char kOCIManifest[] = "application/vnd.oci.image.manifest.v1+json";
inline constexpr char kBundleType[] = "application/vnd.dev.sigstore.bundle.v0.3+json";

// The content stored as a blob, described for a manifest.
inline nlohmann::json Descriptor(fake::FakeRegistry& registry, const std::string& mediaType, const std::string& content) {
  return {{"mediaType", mediaType}, {"digest", registry.PutBlob(content)}, {"size", content.size()}};
}

// A Sigstore bundle of the statement, attached to `subject` as a referrer.
inline void AttachSignedStatement(fake::FakeRegistry& registry, testpki::TestPki& pki, const std::string& repo,
                                  const std::string& subject, size_t subjectSize, const std::string& statement) {
  testpki::SignOptions o;
  o.dsse = true;
  o.statement = statement;
  o.issuer = sigstore::DefaultTrustSettings().platform_issuer;
  o.san = o.issuer + "/0123456789abcdef0123456789abcdef01234567/0123456789abcdef";
  std::string bundle = pki.SignJSON("", o);
  nlohmann::json referrer = {{"schemaVersion", 2},
                             {"mediaType", kOCIManifest},
                             {"artifactType", kBundleType},
                             {"config", Descriptor(registry, "application/vnd.oci.empty.v1+json", "{}")},
                             {"layers", nlohmann::json::array({Descriptor(registry, kBundleType, bundle)})},
                             {"subject", {{"mediaType", kOCIManifest}, {"digest", subject}, {"size", subjectSize}}}};
  registry.PutManifest(repo, referrer.dump(), kOCIManifest);
}

}  // namespace zolva::testing::signedreg

// Verifications per second of one bundle with the trusted root cached.
#include <benchmark/benchmark.h>

#include "sigstore/bundle_verifier.h"
#include "sigstore/openssl_util.h"
#include "test_pki.h"

namespace {

using namespace zolva::sigstore;

struct Fixture {
  zolva::testpki::TestPki pki;
  std::shared_ptr<const TrustedRoot> root;
  std::vector<CertificateIdentity> identities;
  Fixture() {
    root = std::make_shared<const TrustedRoot>(*ParseTrustedRoot(pki.TrustedRootJSON()));
    identities.push_back(*NewCertificateIdentity(zolva::testpki::kTestIssuer, "", zolva::testpki::kTestSAN, ""));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void verifyJSON(benchmark::State& state, zolva::testpki::SignOptions opts) {
  Fixture& f = fixture();
  const std::string json = f.pki.SignJSON("artifact", opts);
  const BundleVerifier verifier = *BundleVerifier::New(f.root, VerifierConfig{});
  const ArtifactPolicy policy = ArtifactPolicy::Digest("sha256", ossl::SHA256("artifact"));
  for (auto _ : state) {
    auto bundle = ParseBundle(json);
    auto got = verifier.Verify(*bundle, policy, f.identities);
    if (!got.ok()) state.SkipWithError(got.error().Message().c_str());
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_VerifyMessageBundleV03(benchmark::State& state) { verifyJSON(state, {}); }
void BM_VerifyDsseBundleV03(benchmark::State& state) {
  zolva::testpki::SignOptions o;
  o.dsse = true;
  verifyJSON(state, o);
}
void BM_VerifyMessageBundleV01WithTimestamp(benchmark::State& state) {
  zolva::testpki::SignOptions o;
  o.version = "0.1";
  o.with_timestamp = true;
  verifyJSON(state, o);
}

BENCHMARK(BM_VerifyMessageBundleV03);
BENCHMARK(BM_VerifyDsseBundleV03);
BENCHMARK(BM_VerifyMessageBundleV01WithTimestamp);

}  // namespace

BENCHMARK_MAIN();

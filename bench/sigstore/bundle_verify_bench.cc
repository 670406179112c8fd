// Verifications per second of one bundle with the trusted root cached, for
// each log generation and content form.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "sigstore/bundle_verifier.h"
#include "sigstore/openssl_util.h"
#include "sigstore/verify.h"
#include "test_pki.h"
#include "tuf_repo.h"

namespace {

using namespace zolva::sigstore;

// Members are initialised before the constructor body runs, so `pki` is ready when the root is
// parsed from its JSON. Bundles to be checked against `root` have to be signed by this same `pki`.
struct Fixture {
  zolva::testpki::TestPki pki;
  std::shared_ptr<const TrustedRoot> root;
  std::vector<CertificateIdentity> identities;
  Fixture() {
    root = std::make_shared<const TrustedRoot>(*ParseTrustedRoot(pki.TrustedRootJSON()));
    identities.push_back(*NewCertificateIdentity(zolva::testpki::kTestIssuer, "", zolva::testpki::kTestSAN, ""));
  }
};

// One instance serves every benchmark here, so the PKI setup is paid once and, as callers fetch it
// before their loops, untimed.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Signs one bundle and builds the verifier and policy ahead of the loop, then times ParseBundle
// together with Verify. JSON decoding is therefore part of each figure. The variants below differ
// just in the options they pass.
void verifyJSON(benchmark::State& state, zolva::testpki::SignOptions opts) {
  Fixture& f = fixture();
  const std::string json = f.pki.SignJSON("artifact", opts);
  const BundleVerifier verifier = *BundleVerifier::New(f.root, VerifierConfig{});
  // The digest must be taken over the same bytes that were given to SignJSON, or the policy would
  // not match the bundle.
  const ArtifactPolicy policy = ArtifactPolicy::Digest("sha256", ossl::SHA256("artifact"));
  for (auto _ : state) {
    auto bundle = ParseBundle(json);
    auto got = verifier.Verify(*bundle, policy, f.identities);
    if (!got.ok()) state.SkipWithError(got.error().Message().c_str());
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations());
}

// Passes default SignOptions, so this baseline follows whatever defaults that type has.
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

// The newer log generation: Ed25519 checkpoint, no entry timestamp, the
// time from a timestamp authority.
void BM_VerifyNewerLogMessageBundle(benchmark::State& state) {
  zolva::testpki::SignOptions o;
  o.newer_log = true;
  verifyJSON(state, o);
}
void BM_VerifyNewerLogDsseBundle(benchmark::State& state) {
  zolva::testpki::SignOptions o;
  o.newer_log = true;
  o.dsse = true;
  verifyJSON(state, o);
}
void BM_VerifyNewerLogDsseAsHashedRecord(benchmark::State& state) {
  zolva::testpki::SignOptions o;
  o.newer_log = true;
  o.dsse = true;
  o.dsse_entry_kind = "hashedrekord";
  verifyJSON(state, o);
}
// Differs from the V01 variant above by leaving `version` at its default, and from the V03
// baseline by the timestamp alone.
void BM_VerifyOlderLogMessageBundleWithTimestamp(benchmark::State& state) {
  zolva::testpki::SignOptions o;
  o.with_timestamp = true;
  verifyJSON(state, o);
}

// The service path of the attestation reader: the trusted root fetched once
// from a loopback TUF repository, then every call served from memory.
void BM_SigstoreVerifierBundleForDigest(benchmark::State& state) {
  Fixture& f = fixture();
  // Declared in this scope so that the repository outlives the verifier that is pointed at its
  // URL.
  zolva::testpki::TufRepo repo;
  repo.SetTarget("trusted_root.json", f.pki.TrustedRootJSON());
  TrustSettings s = DefaultTrustSettings();
  s.tuf_url = repo.URL();
  s.initial_root = repo.InitialRoot();
  s.cache_dir = (std::filesystem::temp_directory_path() / "zolva-bench-tuf").string();
  // The directory name is fixed, so a cache left by an earlier run is deleted to make the root
  // come from this repository.
  std::filesystem::remove_all(s.cache_dir);
  SigstoreVerifier verifier(s);
  zolva::testpki::SignOptions o;
  o.dsse = true;
  // Sign yields a Bundle rather than JSON, so unlike verifyJSON this loop has no parsing in it.
  const Bundle bundle = f.pki.Sign("image", o);
  const std::string digest = ossl::SHA256("image");
  // Loads the trusted root before timing starts; otherwise the first iteration would include the
  // fetch.
  if (!verifier.bundleVerifier(zolva::Context::Background()).ok()) state.SkipWithError("no trusted root");
  for (auto _ : state) {
    auto got = verifier.VerifyBundleForDigest(zolva::Context::Background(), bundle, "sha256", digest, f.identities);
    if (!got.ok()) state.SkipWithError(got.error().Message().c_str());
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(s.cache_dir);
}

// Benchmarks run in the order registered here, which is not the order of their definitions.
BENCHMARK(BM_VerifyMessageBundleV03);
BENCHMARK(BM_SigstoreVerifierBundleForDigest);
BENCHMARK(BM_VerifyDsseBundleV03);
BENCHMARK(BM_VerifyMessageBundleV01WithTimestamp);
BENCHMARK(BM_VerifyOlderLogMessageBundleWithTimestamp);
BENCHMARK(BM_VerifyNewerLogMessageBundle);
BENCHMARK(BM_VerifyNewerLogDsseBundle);
BENCHMARK(BM_VerifyNewerLogDsseAsHashedRecord);

}  // namespace

BENCHMARK_MAIN();

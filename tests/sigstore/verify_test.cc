/*
 * Tests signature checking as a program uses it: from settings, through the fetch of the trusted
 * root, to the verdict on a file, an attestation or an image digest. VerifyTest signs bundles with
 * one TestPki whose root is served by one TufRepo, both shared by the suite, and gives each test a
 * fresh folder for artifacts, bundles and the TUF cache. Because the repository is shared, request
 * counts are compared as differences. Tests that change global settings or the environment put
 * them back before they assert on the result. The tests outside the fixture cover the URL rules,
 * format detection, options and a repository that never answers.
 */
#include "sigstore/verify.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/json.h"
#include "sigstore/errors.h"
#include "sigstore/openssl_util.h"
#include "test_pki.h"
#include "tuf_repo.h"

namespace zolva::sigstore {
namespace {

using testpki::SignOptions;
using testpki::TestPki;
using testpki::TufRepo;
namespace fs = std::filesystem;

class VerifyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new TestPki();
    repo_ = new TufRepo();
    repo_->SetTarget("trusted_root.json", pki_->TrustedRootJSON());
  }
  static void TearDownTestSuite() {
    delete repo_;
    delete pki_;
  }
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zolva-verify-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The repository outlives each test, so one that left it offline would otherwise break the
    // next.
    repo_->SetOffline(false);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The cache folder lies inside the test's own folder, which SetUp has emptied, so the first
  // fetch of a test has to go to the repository.
  TrustSettings settings() const {
    TrustSettings s = DefaultTrustSettings();
    s.tuf_url = repo_->URL();
    s.initial_root = repo_->InitialRoot();
    s.cache_dir = (dir_ / "tuf").string();
    s.default_identity = std::string(testpki::kTestSAN);
    s.default_issuer = std::string(testpki::kTestIssuer);
    return s;
  }
  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before the path is returned. Writing the same name again replaces the old contents.
  std::string write(const std::string& name, const std::string& data) const {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  // Gives an empty string when there is no error, so it can be compared or printed without a check
  // first.
  static std::string message(const Outcome& o) { return o.error ? o.error.Message() : std::string(); }

  static TestPki* pki_;
  static TufRepo* repo_;
  fs::path dir_;
};

TestPki* VerifyTest::pki_ = nullptr;
TufRepo* VerifyTest::repo_ = nullptr;

TEST_F(VerifyTest, FileVerifierVerifiesBundlesOfEveryKind) {
  // One verifier serves all rows; each row gets a new FileVerifier around it, with an output
  // stream of its own.
  auto verifier = std::make_shared<SigstoreVerifier>(settings());
  const std::string artifact = write("lib.tgz", "library contents");
  struct Case {
    const char* suffix;
    std::string bundle;
    const char* found_line;
  };
  SignOptions v01, v02;
  v01.version = "0.1";
  v02.version = "0.2";
  // Covers the default bundle version, 0.2, 0.1 and the legacy form. The suffix decides which file
  // name is tried and which line is printed, while the format is read from the contents:
  // ".bundle.json" carries three different kinds here.
  const std::vector<Case> cases = {
      {".bundle.json", pki_->SignJSON("library contents"), "Found Zolvane signature bundle: "},
      {".zvr.bundle", pki_->SignJSON("library contents", v02), "Found Zolvane bundle file: "},
      {".bundle.json", pki_->SignJSON("library contents", v01), "Found Zolvane signature bundle: "},
      {".bundle.json", pki_->LegacyBundleJSON("library contents"), "Found Zolvane signature bundle: "},
  };
  for (const Case& c : cases) {
    // Both names are cleared so that a row finds its own bundle and not one left by the row
    // before.
    fs::remove(artifact + ".bundle.json");
    fs::remove(artifact + ".zvr.bundle");
    write(std::string("lib.tgz") + c.suffix, c.bundle);
    std::ostringstream out;
    FileVerifier fv(verifier, true);
    fv.SetOutput(out);
    Outcome got = fv.VerifyArtifactSignature(Context::Background(), artifact);
    ASSERT_TRUE(got.result);
    EXPECT_FALSE(got.error);
    EXPECT_TRUE(got.result->Verified) << c.suffix << ": " << got.result->Error.Message();
    EXPECT_EQ(got.result->Method, "sigstore");
    // The details are std::any values: at() throws for a missing key and any_cast for another type
    // than std::string, and either would fail the test.
    EXPECT_EQ(std::any_cast<std::string>(got.result->Details.at("blob_path")), artifact);
    EXPECT_EQ(std::any_cast<std::string>(got.result->Details.at("certificate_path")), artifact + c.suffix);
    EXPECT_EQ(std::any_cast<std::string>(got.result->Details.at("digest")),
              encoding::HexEncode(ossl::SHA256("library contents")));
    EXPECT_NE(out.str().find(std::string(c.found_line) + artifact + c.suffix + "\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Signature verification successful for lib.tgz\n"), std::string::npos) << out.str();
  }
}

// The steps build on each other: files are added beside the same artifact and never removed, so
// each step also shows that the new candidate is handled rightly with the earlier ones still
// there.
TEST_F(VerifyTest, FileVerifierCandidateOrder) {
  auto verifier = std::make_shared<SigstoreVerifier>(settings());
  FileVerifier fv(verifier, false);
  const std::string artifact = write("a.jar", "jar");
  // Nothing beside the file.
  Outcome none = fv.VerifyArtifactSignature(Context::Background(), artifact);
  // Having no signature file is reported inside the result; the outcome's own error stays unset.
  // Callers therefore have to look at both places.
  ASSERT_TRUE(none.result);
  EXPECT_FALSE(none.error);
  EXPECT_EQ(none.result->Error.Message(), "no signature file(s) found for a.jar");
  // A bare pair is found but refused; its details stay empty.
  write("a.jar.sig", "sig");
  write("a.jar.crt", "crt");
  Outcome pair = fv.VerifyArtifactSignature(Context::Background(), artifact);
  ASSERT_TRUE(pair.result);
  EXPECT_FALSE(pair.result->Verified);
  EXPECT_EQ(pair.result->Error.Message(),
            "signature verification requires a signature bundle; bare signature/certificate files are not supported");
  EXPECT_TRUE(pair.result->Details.empty());
  // .zvr.sig without .zvr.crt falls through to .zvr.bundle, which wins over the pair.
  write("a.jar.zvr.sig", "sig");
  write("a.jar.zvr.bundle", pki_->SignJSON("jar"));
  Outcome bundle = fv.VerifyArtifactSignature(Context::Background(), artifact);
  ASSERT_TRUE(bundle.result);
  EXPECT_TRUE(bundle.result->Verified) << bundle.result->Error.Message();
  // A bundle holds signature and certificate together, so the signature path names the bundle file
  // too.
  EXPECT_EQ(std::any_cast<std::string>(bundle.result->Details.at("signature_path")), artifact + ".zvr.bundle");
}

TEST_F(VerifyTest, SignatureFailures) {
  SigstoreVerifier v(settings());
  const std::string artifact = write("f.bin", "the artifact");
  // The bundle is written while the call's arguments are evaluated, so the file is there when
  // verification starts. The same path is passed as signature and as certificate, and each check
  // overwrites the bundle of the one before.
  auto check = [&](const std::string& bundle) {
    return v.VerifySignature(Context::Background(), artifact, write("f.bin.bundle.json", bundle),
                             (dir_ / "f.bin.bundle.json").string());
  };
  // A genuine bundle of another file.
  Outcome other = check(pki_->SignJSON("another artifact"));
  // This bundle's signature is good, but for other content, so the error is of the separate
  // mismatch kind and carries both digests.
  ASSERT_TRUE(other.error);
  EXPECT_TRUE(Is(other.error, ErrArtifactDigestMismatch()));
  EXPECT_EQ(message(other), "artifact does not match the digest signed by the bundle: bundle=" +
                                encoding::HexEncode(ossl::SHA256("another artifact")) +
                                ", artifact=" + encoding::HexEncode(ossl::SHA256("the artifact")));
  EXPECT_EQ(other.result->Error, other.error);
  // A forged bundle of another file is a verification failure instead.
  Bundle forged = pki_->Sign("another artifact");
  forged.message_signature->signature[8] ^= 1;
  Outcome bad = check(BundleToJSON(forged));
  ASSERT_TRUE(bad.error);
  EXPECT_FALSE(Is(bad.error, ErrArtifactDigestMismatch()));
  EXPECT_TRUE(Is(bad.error, ErrSignature())) << message(bad);
  // The wrong signer.
  SignOptions stranger;
  // Only the signer's name differs from the default identity; content and signature match the
  // artifact.
  stranger.san = "https://issuer.zolva.test/someone-else";
  Outcome wrong = check(pki_->SignJSON("the artifact", stranger));
  EXPECT_TRUE(Is(wrong.error, ErrIdentity())) << message(wrong);
  // rfind with position 0 can match only at the start, so this is a prefix test. It is used where
  // the rest of the message may vary.
  EXPECT_EQ(message(wrong).rfind("verifying bundle: ", 0), 0u) << message(wrong);

  nlohmann::json legacy = nlohmann::json::parse(pki_->LegacyBundleJSON("the artifact"));
  // Each variant edits its own copy, so the genuine legacy bundle stays intact for the next one.
  nlohmann::json no_log = legacy;
  no_log.erase("rekorBundle");
  EXPECT_EQ(message(check(no_log.dump())), "parsing legacy bundle: bundle carries no transparency log entry");
  nlohmann::json sha512 = legacy;
  // The log entry's body is JSON inside base64, so it is decoded, changed and encoded again. The
  // change also breaks the log's signature over the body, but the message shows that parsing
  // refuses the algorithm first.
  auto body = nlohmann::json::parse(*encoding::Base64Decode(legacy["rekorBundle"]["Payload"]["body"].get<std::string>()));
  body["spec"]["data"]["hash"]["algorithm"] = "sha512";
  sha512["rekorBundle"]["Payload"]["body"] = encoding::Base64Encode(body.dump());
  EXPECT_EQ(message(check(sha512.dump())),
            "parsing legacy bundle: unsupported hash algorithm \"sha512\" in transparency log entry, want sha256");
  // Content that looks like an attestation ends up in the legacy parser here and fails there for
  // want of a certificate.
  EXPECT_EQ(message(check("{\"predicateType\":\"x\"}")), "parsing legacy bundle: no PEM block in certificate");
  EXPECT_EQ(message(check("not json")).rfind("detecting bundle format: invalid JSON: ", 0), 0u);
}

TEST_F(VerifyTest, BundleFileSizeLimit) {
  SigstoreVerifier v(settings());
  const std::string artifact = write("big", "x");
  // A file of spaces at exactly the limit is no valid bundle, so an error is still expected; it
  // just must not be about the size. One more byte, 4194305 against 4194304, has to be refused for
  // its size.
  std::string exact(static_cast<size_t>(kMaxBundleFileBytes), ' ');
  Outcome at_limit = v.VerifySignature(Context::Background(), artifact, write("b1", exact), "");
  EXPECT_EQ(message(at_limit).find("larger than"), std::string::npos) << message(at_limit);
  const std::string over = write("b2", exact + " ");
  Outcome past = v.VerifySignature(Context::Background(), artifact, over, "");
  EXPECT_EQ(message(past), "signature bundle " + over + " is 4194305 bytes, larger than the 4194304 byte limit");
  // The size is asked for before reading, so an absent file shows up as a failed stat.
  Outcome missing = v.VerifySignature(Context::Background(), artifact, (dir_ / "absent").string(), "");
  EXPECT_EQ(message(missing).rfind("reading bundle: stat ", 0), 0u) << message(missing);
}

TEST_F(VerifyTest, AttestationsNeedSLSAProvenanceV1) {
  SigstoreVerifier v(settings());
  // This call takes the digest as hex text, unlike VerifyBundleForDigest, which is given the raw
  // 32 bytes.
  const std::string digest = encoding::HexEncode(ossl::SHA256("pkg.tgz contents"));
  auto verify = [&](const std::string& bundle) {
    return v.VerifyAttestationWithIdentity(Context::Background(), write("att.json", bundle),
                                           std::string(testpki::kTestSAN), std::string(testpki::kTestIssuer), digest,
                                           "sha256");
  };
  SignOptions dsse;
  dsse.dsse = true;
  Outcome ok = verify(pki_->SignJSON("pkg.tgz contents", dsse));
  EXPECT_FALSE(ok.error) << message(ok);
  EXPECT_TRUE(ok.result->Verified);
  EXPECT_EQ(std::any_cast<std::string>(ok.result->Details.at("digest")), digest);
  // The same options are used again, so the bundle is still a DSSE envelope and differs only in
  // its predicate type.
  dsse.predicate_type = "https://slsa.dev/provenance/v0.2";
  EXPECT_EQ(message(verify(pki_->SignJSON("pkg.tgz contents", dsse))),
            "attestation predicate type is \"https://slsa.dev/provenance/v0.2\", want \"https://slsa.dev/provenance/v1\"");
  // A bundle signed with the default options holds a plain message signature, so there is no
  // statement whose predicate could be checked.
  EXPECT_EQ(message(verify(pki_->SignJSON("pkg.tgz contents"))), "bundle does not contain an in-toto attestation");
  EXPECT_EQ(message(verify(pki_->LegacyBundleJSON("pkg.tgz contents"))).rfind("loading attestation bundle: ", 0), 0u);
  // Neither the bundle nor the digest "zz", which is not hex, can be used; the message shows that
  // loading the bundle fails first.
  Outcome bad_digest = v.VerifyAttestationWithIdentity(Context::Background(), write("a2.json", "{}"), "i", "s", "zz", "sha256");
  EXPECT_NE(message(bad_digest).find("loading attestation bundle"), std::string::npos);
}

TEST_F(VerifyTest, TrustedRootIsFetchedOnceAndCached) {
  TrustSettings s = settings();
  {
    // The verifier lives only in this block, so what remains for the next one is the cache on
    // disk.
    SigstoreVerifier first(s);
    ASSERT_TRUE(first.bundleVerifier(Context::Background()).ok());
  }
  // A later verifier runs offline from the TUF cache.
  repo_->SetOffline(true);
  // The count has to stay the same: the repository counts requests while offline too, so even a
  // failed attempt would show.
  int requests = repo_->RequestCount();
  SigstoreVerifier second(s);
  const std::string artifact = write("o", "offline");
  Outcome got = second.VerifySignature(Context::Background(), artifact, write("o.b", pki_->SignJSON("offline")), "");
  EXPECT_FALSE(got.error) << message(got);
  EXPECT_EQ(repo_->RequestCount(), requests);
  // The plain function answers from the same cache, with the repository still offline.
  auto root = FetchTrustedRootWith(Context::Background(), s);
  ASSERT_TRUE(root.ok()) << root.error().Message();
  EXPECT_EQ((*root)->tlogs.size(), 2u);
}

// What the running program uses: the repository and pinned root the
// environment names, both log generations verified through it, then
// offline from the cache.
TEST_F(VerifyTest, EnvironmentNamesTheRepositoryAndItsPinnedRoot) {
  const std::string root_file = write("pinned-root.json", repo_->InitialRoot());
  ::setenv(kTufURLEnv, repo_->URL().c_str(), 1);
  ::setenv(kTufRootEnv, root_file.c_str(), 1);
  // The settings are read between setting and unsetting the variables, with no assertion in
  // between that could leave the test early and pass the variables on to later tests.
  TrustSettings s = DefaultTrustSettings();
  ::unsetenv(kTufURLEnv);
  ::unsetenv(kTufRootEnv);
  EXPECT_EQ(s.tuf_url, repo_->URL());
  s.cache_dir = (dir_ / "tuf").string();
  s.default_identity = std::string(testpki::kTestSAN);
  s.default_issuer = std::string(testpki::kTestIssuer);
  SignOptions newer;
  newer.newer_log = true;
  // Online has to come first, because the offline pass relies on the cache that the online pass
  // fills.
  for (bool offline : {false, true}) {
    repo_->SetOffline(offline);
    // A new verifier for each pass, so the second cannot use a root that the first still holds in
    // memory.
    SigstoreVerifier v(s);
    for (const SignOptions& o : {SignOptions{}, newer}) {
      const std::string artifact = write("e", "environment");
      Outcome got = v.VerifySignature(Context::Background(), artifact, write("e.b", pki_->SignJSON("environment", o)), "");
      EXPECT_FALSE(got.error) << "offline=" << offline << " newer=" << o.newer_log << ": " << message(got);
    }
  }
  // A root file that cannot be read fails the fetch, not the program.
  s.initial_root_file = (dir_ / "missing.json").string();
  auto missing = FetchTrustedRootWith(Context::Background(), s);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().Message().find("reading the pinned TUF root"), std::string::npos);

  // The variables are unset again by now, so this shows the built-in values.
  TrustSettings defaults = DefaultTrustSettings();
  EXPECT_EQ(defaults.tuf_url, kPublicTufURL);
  EXPECT_TRUE(defaults.initial_root_file.empty());
  EXPECT_NE(defaults.initial_root.find("\"_type\": \"root\""), std::string::npos);
}

TEST(TrustSettingsTest, PlainHTTPOnlyForLoopback) {
  // The host has to be a loopback address as a whole: "127.0.0.1.example.com" merely begins like
  // one and is an ordinary name. Other schemes are refused even for loopback, and https without a
  // host is refused too.
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://tuf-repo-cdn.sigstore.dev", true}, {"http://127.0.0.1:8080", true}, {"http://localhost:1/x", true},
      {"http://[::1]:9", true}, {"http://tuf-repo-cdn.sigstore.dev", false}, {"http://127.0.0.1.example.com", false},
      {"http://10.0.0.1", false}, {"ftp://127.0.0.1", false}, {"file:///tmp/repo", false}, {"https://", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckRepositoryURL(c.url).ok(), c.ok) << c.url;
  TrustSettings s = DefaultTrustSettings();
  // The same rule applies in the fetch itself, not only when a caller asks CheckRepositoryURL.
  s.tuf_url = "http://tuf.example.com";
  auto got = FetchTrustedRootWith(Context::Background(), s);
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Message().find("plain http is accepted for loopback addresses only"), std::string::npos)
      << got.error().Message();
}

TEST_F(VerifyTest, UnreachableRepositoryIsRememberedAndReported) {
  TrustSettings s = settings();
  // Nothing is expected to listen on port 1, so the fetch fails quickly and the verifier never
  // gets a root.
  s.tuf_url = "http://127.0.0.1:1";
  SigstoreVerifier v(s);
  auto first = v.bundleVerifier(Context::Background());
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().Message().rfind("fetching Sigstore trusted root: ", 0), 0u);
  auto again = v.bundleVerifier(Context::Background());
  ASSERT_FALSE(again.ok());
  // The second call on the same verifier has to report the first failure word for word.
  EXPECT_EQ(again.error().Message(), first.error().Message());
  // Not a bundle failure: the attestation reader must not drop bundles for it.
  SignOptions dsse;
  dsse.dsse = true;
  auto ids = std::vector<CertificateIdentity>{*NewCertificateIdentity(testpki::kTestIssuer, "", testpki::kTestSAN, "")};
  auto image = v.VerifyBundleForDigest(Context::Background(), pki_->Sign("img", dsse), "sha256", ossl::SHA256("img"), ids);
  ASSERT_FALSE(image.ok());
  EXPECT_FALSE(Is(image.error(), ErrBundleVerificationFailed()));

  // These settings are global to the process. They are restored straight after the call, before
  // any ASSERT, since a failing one leaves the test and would let later tests run against the
  // unreachable address.
  TrustSettings before = CurrentTrustSettings();
  SetTrustSettings(s);
  Status check = CheckTrustedRoot(Context::Background());
  SetTrustSettings(before);
  ASSERT_FALSE(check.ok());
  EXPECT_EQ(check.error().Message().rfind("signature verification requires the Sigstore trusted root; check access to "
                                          "127.0.0.1: fetching Sigstore trusted root: ", 0),
            0u)
      << check.error().Message();
  // With a context that has already ended, the message is the plain cancellation, without the
  // advice to check access to the host.
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  SetTrustSettings(s);
  Status cancelled = CheckTrustedRoot(ctx);
  SetTrustSettings(before);
  EXPECT_EQ(cancelled.error().Message(), "fetching Sigstore trusted root: context canceled");
}

// A cancelled first call must not use up the verifier: no request goes out, and the next call with
// a live context still fetches and succeeds.
TEST_F(VerifyTest, CancelledFirstCallStartsNoFetch) {
  SigstoreVerifier v(settings());
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  int requests = repo_->RequestCount();
  auto got = v.bundleVerifier(ctx);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "fetching Sigstore trusted root: context canceled");
  EXPECT_EQ(repo_->RequestCount(), requests);
  EXPECT_TRUE(v.bundleVerifier(Context::Background()).ok());
  EXPECT_GT(repo_->RequestCount(), requests);
}

// Measures the requests of a single fetch first, then lets 16 threads ask one new verifier at
// once. If each thread fetched for itself, the count could reach 16 times the measured one; it has
// to be equal.
TEST_F(VerifyTest, ConcurrentCallersShareOneFetch) {
  int before = repo_->RequestCount();
  {
    SigstoreVerifier single(settings());
    ASSERT_TRUE(single.bundleVerifier(Context::Background()).ok());
  }
  const int one_fetch = repo_->RequestCount() - before;
  TrustSettings fresh = settings();
  // The first fetch has filled the usual cache, which would answer without any request. The new
  // folder starts empty and still lies inside the test's folder, so TearDown removes it.
  fresh.cache_dir += "-concurrent";
  SigstoreVerifier shared(fresh);
  before = repo_->RequestCount();
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 16; ++i) {
    callers.emplace_back([&] {
      if (shared.bundleVerifier(Context::Background()).ok()) ++ok;
    });
  }
  // The threads use local variables by reference, so they have to finish before the counts are
  // read and before the test returns.
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok.load(), 16);
  EXPECT_EQ(repo_->RequestCount() - before, one_fetch);
}

TEST_F(VerifyTest, BundleForImageDigest) {
  SigstoreVerifier v(settings());
  SignOptions dsse;
  dsse.dsse = true;
  const std::string digest = ossl::SHA256("image manifest");
  // One matching identity is enough. The first matches no test certificate; the second leaves the
  // exact name open and accepts any name that starts with the test issuer's address.
  auto ids = std::vector<CertificateIdentity>{
      *NewCertificateIdentity("https://nobody.test", "", "x", ""),
      *NewCertificateIdentity(testpki::kTestIssuer, "", "", "^https://issuer\\.zolva\\.test/")};
  auto payload = v.VerifyBundleForDigest(Context::Background(), pki_->Sign("image manifest", dsse), "sha256", digest, ids);
  ASSERT_TRUE(payload.ok()) << payload.error().Message();
  // On success the caller gets the signed statement itself, to read the predicate from.
  EXPECT_EQ(*payload, pki_->Statement("image manifest", testpki::kSLSAProvenanceV1));

  // With only the first identity left, the same bundle and digest are refused, so the identity is
  // the sole reason. The error answers to two kinds, the general bundle failure and the identity
  // mismatch.
  auto stranger = v.VerifyBundleForDigest(Context::Background(), pki_->Sign("image manifest", dsse), "sha256", digest,
                                          {ids[0]});
  ASSERT_FALSE(stranger.ok());
  EXPECT_TRUE(Is(stranger.error(), ErrBundleVerificationFailed()));
  EXPECT_TRUE(Is(stranger.error(), ErrIdentity()));
  EXPECT_EQ(stranger.error().Message().rfind("bundle verification failed: certificate identity does not match", 0), 0u);

  auto plain = v.VerifyBundleForDigest(Context::Background(), pki_->Sign("image manifest"), "sha256", digest, ids);
  ASSERT_FALSE(plain.ok());
  EXPECT_TRUE(Is(plain.error(), ErrBundleVerificationFailed()));
  EXPECT_EQ(plain.error().Message(), "bundle verification failed: bundle does not contain a DSSE envelope");
  // The bundle is also for another digest, but the empty identity list is refused first. The
  // message lacks the "bundle verification failed" prefix because the mistake is the caller's.
  EXPECT_EQ(v.VerifyBundleForDigest(Context::Background(), pki_->Sign("x", dsse), "sha256", digest, {}).error().Message(),
            "at least one certificate identity is required");
}

TEST(DetectBundleFormatTest, Table) {
  struct Case {
    const char* json;
    BundleFormat want;
  };
  // A key counts by being there, whatever its value: null, 1 and an empty list all qualify.
  // Attestation marks win over legacy ones when both occur. The legacy form needs base64Signature
  // and cert together, and _type counts only with an in-toto statement type.
  const Case cases[] = {
      {R"({"_type":"https://in-toto.io/Statement/v1"})", BundleFormat::BundleFormatAttestation},
      {R"({"predicateType":null})", BundleFormat::BundleFormatAttestation},
      {R"({"attestation_bundles":[],"base64Signature":"","cert":""})", BundleFormat::BundleFormatAttestation},
      {R"({"base64Signature":"","cert":null})", BundleFormat::BundleFormatLegacy},
      {R"({"mediaType":"application/vnd.dev.sigstore.bundle.v0.3+json"})", BundleFormat::BundleFormatSigstore},
      {R"({"verificationMaterial":1})", BundleFormat::BundleFormatSigstore},
      {R"({"base64Signature":""})", BundleFormat::BundleFormatNone},
      {R"({"_type":"https://example.test/Statement"})", BundleFormat::BundleFormatNone},
  };
  for (const Case& c : cases) {
    auto got = DetectBundleFormat(c.json);
    ASSERT_TRUE(got.ok()) << c.json;
    EXPECT_EQ(*got, c.want) << c.json;
  }
  // JSON that is no object, or is cut short, gives an error; BundleFormatNone is kept for objects
  // without known marks.
  EXPECT_FALSE(DetectBundleFormat("[1]").ok());
  EXPECT_FALSE(DetectBundleFormat("{").ok());
}

TEST(VerifierOptionsTest, WithVerboseReachesVerifiersThatListen) {
  auto v = NewVerifier({WithVerbose(true)});
  // The cast to a reference throws if NewVerifier returns another type, so this checks the type as
  // well as the flag.
  EXPECT_TRUE(dynamic_cast<SigstoreVerifier&>(*v).Verbose);
  EXPECT_EQ(NewResult().WithVerified(true).WithDetail("k", 1).Details.size(), 1u);
}

}  // namespace
}  // namespace zolva::sigstore

namespace zolva::sigstore {
namespace {

// A repository that accepts the connection and never answers: the fetch
// runs on in the background, and the caller whose context ends returns at
// once with the context's error (else this test would hang).
TEST(FetchTrustedRootTest, AnEndedContextReturnsAtOnce) {
  // The address starts zeroed, so the port is 0 and bind lets the system pick a free one;
  // getsockname then reads which it was.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The system completes connections for a listening socket by itself, up to the backlog. As
  // accept is never called, the client connects, sends its request and waits for an answer.
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  TrustSettings s = CurrentTrustSettings();
  s.tuf_url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  // A cache folder of its own, so that no cached root can answer before the network is tried.
  s.cache_dir = ::testing::TempDir() + "/zolva-silent-tuf";
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The delay gives the fetch time to connect and wait, so the cancellation arrives in the middle
  // of it. The function is captured with an initializer because C++17 does not allow capturing a
  // structured binding directly.
  std::thread later([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel();
  });
  auto got = FetchTrustedRootWith(ctx, s);
  // Joined before the first ASSERT: destroying a thread that is still joinable, on an early
  // return, would terminate the whole test program.
  later.join();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "fetching Sigstore trusted root: context canceled");
  EXPECT_TRUE(Is(got.error(), Canceled()));
  ::close(fd);
}

}  // namespace
}  // namespace zolva::sigstore

/*
 * Tests reading signed statements about a container image, from legacy attestations under a tag
 * and from bundles attached as referrers. A test PKI signs the statements and a local TUF
 * repository serves its trusted root, so real verification runs against an in-memory registry
 * whose contents each test arranges. The reader is then asked for unverified, platform-signed or
 * identity-checked statements, and the names in their predicates show which ones it let through.
 * The last test repeats the reading through the OCI client against a fake registry server.
 */
#include "sigstore/attestations/reader.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/json.h"
#include "sigstore/openssl_util.h"
#include "sigstore/verify.h"
#include "fake/registry/fake_registry.h"
#include "sigstore/attestations/oci_registry.h"
#include "test_pki.h"
#include "tuf_repo.h"

namespace zolva::attestations {
namespace {

using nlohmann::json;
using testpki::SignOptions;
using testpki::TestPki;

std::string sha256Digest(std::string_view data) {
  return "sha256:" + encoding::HexEncode(sigstore::ossl::SHA256(data));
}

// An in-memory registry of one repository.
class FakeRegistry : public Registry {
 public:
  // The in-memory methods ignore the repository they are passed; this name serves to build
  // references.
  std::string repository = "registry.test/team/app";
  std::map<std::string, std::string> tags;           // tag → manifest digest
  std::map<std::string, Manifest> manifests;         // digest → manifest
  std::map<std::string, std::string> blobs;          // digest → content
  // Keyed by the digest of the image the referrers point at.
  std::map<std::string, std::vector<Descriptor>> referrers;
  // Raised by each of the five registry methods, so a test can show that a read was refused before
  // any access.
  int calls = 0;

  Result<DigestReference> ResolveDigest(const Context&, const std::string& reference) override {
    ++calls;
    // The at sign is looked for first because a digest contains a colon itself, which the tag
    // branch would take for the separator.
    auto at = reference.find('@');
    if (at != std::string::npos) return DigestReference{reference.substr(0, at), reference.substr(at + 1)};
    // Takes the last colon: "registry.test/team/app:1.0" splits into the repository and "1.0". A
    // reference here must have a tag or a digest.
    auto colon = reference.rfind(':');
    auto it = tags.find(reference.substr(colon + 1));
    if (it == tags.end()) return NewError("MANIFEST_UNKNOWN");
    return DigestReference{reference.substr(0, colon), it->second};
  }
  Result<std::optional<Manifest>> ManifestByTag(const Context&, const std::string&, const std::string& tag) override {
    ++calls;
    auto it = tags.find(tag);
    // A missing tag is an empty success, since an image need not have legacy attestations. A
    // missing digest, below, is an error, because something pointed to it.
    if (it == tags.end()) return std::optional<Manifest>();
    return std::optional<Manifest>(manifests.at(it->second));
  }
  Result<Manifest> ManifestByDigest(const Context&, const std::string&, const std::string& digest) override {
    ++calls;
    auto it = manifests.find(digest);
    if (it == manifests.end()) return NewError("MANIFEST_UNKNOWN");
    return it->second;
  }
  Result<std::vector<Descriptor>> Referrers(const Context&, const std::string&, const std::string& digest) override {
    ++calls;
    // Indexing adds an empty list for an unknown digest, so an image without referrers is no
    // failure.
    return referrers[digest];
  }
  Result<std::string> LayerContent(const Context&, const std::string&, const Descriptor& layer, int64_t max) override {
    ++calls;
    // Throws for a digest that was never stored, so layers that get read must come from blob().
    std::string content = blobs.at(layer.digest);
    // Keeps one byte beyond the limit so the caller can tell a layer that is too long from one
    // that just fits. With a limit of 4, a 10-byte layer comes back as 5 bytes.
    if (static_cast<int64_t>(content.size()) > max + 1) content.resize(static_cast<size_t>(max + 1));
    return content;
  }

  Descriptor blob(const std::string& media_type, const std::string& content,
                  std::map<std::string, std::string> annotations = {}) {
    // Digest and size are taken from the content, so the descriptor is truthful unless a test
    // alters it afterwards.
    Descriptor d{media_type, "", sha256Digest(content), static_cast<int64_t>(content.size()), std::move(annotations)};
    blobs[d.digest] = content;
    return d;
  }
  std::string manifest(std::vector<Descriptor> layers) {
    Manifest m{"application/vnd.oci.image.manifest.v1+json", std::move(layers)};
    // The key comes from the number of manifests stored so far, not from the content, so equal
    // manifests get separate digests. Entries must not be erased: a smaller count could produce a
    // key already in use.
    std::string key = sha256Digest(json{{"n", manifests.size()}}.dump());
    manifests[key] = m;
    return key;
  }
  // A referrer whose one layer is `bundle_json`.
  void attachBundle(const std::string& subject, const std::string& bundle_json,
                    const std::string& media_type = "application/vnd.dev.sigstore.bundle.v0.3+json") {
    std::string digest = manifest({blob(media_type, bundle_json)});
    // The media type goes in as the artifact type, which is what marks this referrer as a bundle
    // before its manifest is fetched.
    referrers[subject].push_back(Descriptor{"application/vnd.oci.image.manifest.v1+json", media_type, digest, 0, {}});
  }
  // Puts all attestations into one manifest, a layer each. A second call for the same subject
  // would move the tag and hide the first set.
  void attachLegacy(const std::string& subject, const std::vector<TestPki::LegacyAttestation>& atts) {
    std::vector<Descriptor> layers;
    for (const auto& att : atts) {
      // The layer holds only the envelope. Certificate, chain and log bundle travel as annotations
      // on its descriptor.
      layers.push_back(blob("application/vnd.dsse.envelope.v1+json", att.envelope_json,
                            {{std::string(kAnnotationCertificate), att.certificate_pem},
                             {std::string(kAnnotationChain), att.chain_pem},
                             {std::string(kAnnotationBundle), att.bundle_json}}));
    }
    // Dropping the 7 characters of "sha256:" leaves the hex, so "sha256:ab12" is found under the
    // tag "sha256-ab12.att".
    std::string tag = "sha256-" + subject.substr(7) + ".att";
    tags[tag] = manifest(layers);
  }
};

class ReaderTest : public ::testing::Test {
 protected:
  // Keys and repository are made once for the suite and shared. The PKI comes first, because the
  // repository publishes its trusted root.
  static void SetUpTestSuite() {
    pki_ = new TestPki();
    repo_ = new testpki::TufRepo();
    repo_->SetTarget("trusted_root.json", pki_->TrustedRootJSON());
  }
  static void TearDownTestSuite() {
    delete repo_;
    delete pki_;
  }
  void SetUp() override {
    // Trust settings are global to the process. They are copied before the change so that TearDown
    // can restore them.
    saved_ = sigstore::CurrentTrustSettings();
    sigstore::TrustSettings s = sigstore::DefaultTrustSettings();
    s.tuf_url = repo_->URL();
    s.initial_root = repo_->InitialRoot();
    // The process id keeps test processes running side by side out of each other's cache.
    s.cache_dir = ::testing::TempDir() + "/zolva-reader-" + std::to_string(::getpid());
    s.platform_issuer = std::string(testpki::kTestIssuer);
    sigstore::SetTrustSettings(s);
    verifier_ = std::make_unique<sigstore::SigstoreVerifier>(s);
    // A digest of fixed text stands for the image. No manifest is stored under it, as the reader
    // works from the digest alone.
    image_ = "sha256:" + encoding::HexEncode(sigstore::ossl::SHA256("image index"));
    registry_.tags["1.0"] = image_;
  }
  void TearDown() override { sigstore::SetTrustSettings(saved_); }

  // An empty digest means the fixture's image. The name goes into the predicate as well, where
  // names() picks it up.
  std::string statement(const std::string& name, std::string digest_hex = "") const {
    if (digest_hex.empty()) digest_hex = image_.substr(7);
    return json{{"_type", "https://in-toto.io/Statement/v1"},
                {"subject", json::array({{{"name", name}, {"digest", {{"sha256", digest_hex}}}}})},
                {"predicateType", "https://spdx.dev/Document"},
                {"predicate", {{"name", name}}}}
        .dump();
  }
  // Takes the options by value and overwrites only the envelope flag and the statement, so a
  // caller's signer or bundle version survives.
  std::string signedBundle(const std::string& st, SignOptions o = {}) const {
    o.dsse = true;
    o.statement = st;
    return pki_->SignJSON("", o);
  }
  // Accepts one signer, the test issuer with the given subject. The trusted root is parsed
  // straight from the PKI rather than fetched from the repository.
  CheckOptions check(std::string san = std::string(testpki::kTestSAN)) const {
    CheckOptions c;
    c.identities = {SigningIdentity{std::string(testpki::kTestIssuer), san, "", ""}};
    c.trusted = std::make_shared<const sigstore::TrustedRoot>(*sigstore::ParseTrustedRoot(pki_->TrustedRootJSON()));
    return c;
  }
  static std::vector<std::string> names(const std::vector<Statement>& statements) {
    std::vector<std::string> out;
    for (const auto& s : statements) out.push_back(json::parse(s)["predicate"]["name"].get<std::string>());
    return out;
  }

  static TestPki* pki_;
  static testpki::TufRepo* repo_;
  sigstore::TrustSettings saved_;
  std::unique_ptr<sigstore::SigstoreVerifier> verifier_;
  FakeRegistry registry_;
  std::string image_;
};

TestPki* ReaderTest::pki_ = nullptr;
testpki::TufRepo* ReaderTest::repo_ = nullptr;

// Two signers each contribute a legacy attestation and a bundle, and three ways of reading sort
// the same four differently.
TEST_F(ReaderTest, ModesAdmitWhatTheyVerify) {
  SignOptions stranger;
  stranger.san = "https://ci.other.test/workflow";
  stranger.issuer = "https://ci.other.test";
  registry_.attachLegacy(image_, {pki_->SignLegacyAttestation(statement("legacy")),
                                  pki_->SignLegacyAttestation(statement("legacy, theirs"), stranger)});
  registry_.attachBundle(image_, signedBundle(statement("ours")));
  registry_.attachBundle(image_, signedBundle(statement("theirs"), stranger));
  // An artifact of another type whose digest is not in the registry. Fetching its manifest would
  // fail the read, so it has to be skipped by type alone.
  registry_.referrers[image_].push_back(Descriptor{"", "application/vnd.example.sbom", "sha256:00", 0, {}});
  Reader reader(*verifier_);
  const std::string ref = registry_.repository + ":1.0";

  auto unverified = reader.UnverifiedStatements(Context::Background(), ref, registry_);
  ASSERT_TRUE(unverified.ok()) << unverified.error().Message();
  // Legacy attestations come first, then bundles in the order of the referrer list.
  EXPECT_EQ(names(*unverified), (std::vector<std::string>{"legacy", "legacy, theirs", "ours", "theirs"}));

  auto statements = reader.Statements(Context::Background(), ref, registry_);
  ASSERT_TRUE(statements.ok()) << statements.error().Message();
  // Only signatures from the configured platform issuer remain. The others are left out without an
  // error.
  EXPECT_EQ(names(*statements), (std::vector<std::string>{"legacy", "ours"}));

  CheckOptions ours = check();
  auto verified = reader.VerifiedStatements(Context::Background(), ref, registry_, &ours);
  ASSERT_TRUE(verified.ok()) << verified.error().Message();
  EXPECT_EQ(names(*verified), (std::vector<std::string>{"legacy", "ours"}));

  // Legacy attestations by another signer fail a verified read.
  CheckOptions other = check("https://issuer.zolva.test/someone-else");
  // A stranger's legacy attestation is dropped quietly as long as another one matches, as in the
  // read above. When none matches, the whole read fails.
  auto refused = reader.VerifiedStatements(Context::Background(), ref, registry_, &other);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message().rfind("verifying attestations: no matching attestations: ", 0), 0u)
      << refused.error().Message();
}

TEST_F(ReaderTest, SubjectAdmission) {
  const std::string digest = image_;
  const std::string hex = image_.substr(7);
  // The last argument decides about statements with no subject member at all. It does not rescue
  // one whose subjects are malformed or name another digest.
  EXPECT_TRUE(SubjectAdmits(R"({"_type":"x"})", digest, true));
  EXPECT_FALSE(SubjectAdmits(R"({"_type":"x"})", digest, false));
  EXPECT_FALSE(SubjectAdmits(R"({"subject":[]})", digest, false));
  // One matching entry is enough, even after an entry with a different algorithm.
  EXPECT_TRUE(SubjectAdmits(R"({"subject":[{"digest":{"sha512":"ab"}},{"digest":{"sha256":")" + hex + R"("}}]})", digest, false));
  // The right hex under the wrong algorithm name is no match.
  EXPECT_FALSE(SubjectAdmits(R"({"subject":[{"digest":{"sha512":")" + hex + R"("}}]})", digest, true));
  // A null entry spoils the list although the entry after it matches.
  EXPECT_FALSE(SubjectAdmits(R"({"subject":[null,{"digest":{"sha256":")" + hex + R"("}}]})", digest, true));
  // Thirty-two bytes make 64 hex digits, so this digest is well formed and simply belongs to
  // something else.
  EXPECT_FALSE(SubjectAdmits(R"({"subject":[{"digest":{"sha256":")" + encoding::HexEncode(std::string(32, 'A')) + R"("}}]})", digest, true));
  EXPECT_FALSE(SubjectAdmits("not json", digest, true));

  // A signed bundle whose statement names no subject is returned only unverified.
  json bare = json::parse(statement("bare"));
  bare.erase("subject");
  registry_.attachBundle(image_, signedBundle(bare.dump()));
  registry_.attachBundle(image_, signedBundle(statement("elsewhere", encoding::HexEncode(std::string(32, 'B')))));
  Reader reader(*verifier_);
  const std::string ref = registry_.repository + "@" + image_;
  // Skipping signature checks does not skip the subject check: "elsewhere" names another digest
  // and is missing here too, while "bare", with no subject, is let through.
  EXPECT_EQ(names(*reader.UnverifiedStatements(Context::Background(), ref, registry_)), std::vector<std::string>{"bare"});
  auto verified = reader.Statements(Context::Background(), ref, registry_);
  ASSERT_TRUE(verified.ok()) << verified.error().Message();
  // Both bundles are properly signed, yet neither is bound to this image. The result is an empty
  // success, not an error.
  EXPECT_TRUE(verified->empty());
}

TEST_F(ReaderTest, ReferrerFaultsFailTheRead) {
  Reader reader(*verifier_);
  const std::string ref = registry_.repository + "@" + image_;
  // Starts each case with an empty referrer list and returns "ok" or the error text, so a fault
  // that goes unnoticed shows up as a failed search. Blobs and manifests stay from case to case.
  auto readWith = [&](auto attach) {
    registry_.referrers.clear();
    attach();
    auto got = reader.UnverifiedStatements(Context::Background(), ref, registry_);
    return got.ok() ? std::string("ok") : got.error().Message();
  };
  SignOptions old;
  // The signature is good. The version alone must cause the refusal, even in an unverified read.
  old.version = "0.2";
  EXPECT_NE(readWith([&] { registry_.attachBundle(image_, signedBundle(statement("x"), old)); }).find("bundle version too old"),
            std::string::npos);
  EXPECT_NE(readWith([&] {
              // Both layers have the bundle type, so the count is the only fault.
              std::string two = registry_.manifest({registry_.blob("application/vnd.dev.sigstore.bundle.v0.3+json", "{}"),
                                                    registry_.blob("application/vnd.dev.sigstore.bundle.v0.3+json", "[]")});
              registry_.referrers[image_].push_back({"", "application/vnd.dev.sigstore.bundle.v0.3+json", two, 0, {}});
            }).find("expected exactly one layer, got 2"),
            std::string::npos);
  // An empty object is valid JSON but no bundle. Unverified reads still parse what they find, so
  // it has to fail, whatever the message.
  EXPECT_NE(readWith([&] { registry_.attachBundle(image_, "{}", "application/vnd.dev.sigstore.bundle.v0.3+json"); }),
            "ok");
  EXPECT_NE(readWith([&] {
              // The referrer claims to be a bundle while its layer has another type. The layer's
              // own type is checked as well.
              std::string m = registry_.manifest({registry_.blob("application/json", "{}")});
              registry_.referrers[image_].push_back({"", "application/vnd.dev.sigstore.bundle.v0.3+json", m, 0, {}});
            }).find("expected a bundle layer, got \"application/json\""),
            std::string::npos);
  // Declared too large: refused before reading.
  std::string big = readWith([&] {
    Descriptor layer = registry_.blob("application/vnd.dev.sigstore.bundle.v0.3+json", "{}");
    // Only the declared size changes; the stored blob is 2 bytes. The limit is 64 MiB, 67108864
    // bytes, so the smallest refused size is 67108865.
    layer.size = kMaxBundleLayerBytes + 1;
    std::string m = registry_.manifest({layer});
    registry_.referrers[image_].push_back({"", "application/vnd.dev.sigstore.bundle.v0.3+json", m, 0, {}});
  });
  EXPECT_NE(big.find("bundle layer of 67108865 bytes exceeds the 67108864-byte read limit"), std::string::npos) << big;
  // The prefix tells which referrer was at fault.
  EXPECT_EQ(big.rfind("fetching bundle referrer sha256:", 0), 0u) << big;
}

TEST_F(ReaderTest, LargeReferrerListsAreReadWhole) {
  // The 120 unrelated entries stand ahead of the bundle, so a reader that stopped after the first
  // 100 would return nothing. Their digests are not stored either, so fetching one would fail the
  // read.
  for (int i = 0; i < 120; ++i) {
    registry_.referrers[image_].push_back(Descriptor{"", "application/vnd.example.other", "sha256:0" + std::to_string(i), 0, {}});
  }
  registry_.attachBundle(image_, signedBundle(statement("last")));
  Reader reader(*verifier_);
  auto got = reader.Statements(Context::Background(), registry_.repository + "@" + image_, registry_);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(names(*got), std::vector<std::string>{"last"});
}

TEST_F(ReaderTest, EmptyImagesIdentitiesAndTrustedRootFailures) {
  Reader reader(*verifier_);
  const std::string ref = registry_.repository + "@" + image_;
  auto empty = reader.Statements(Context::Background(), ref, registry_);
  // An image with no attestations at all reads as an empty list.
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_TRUE(empty->empty());

  EXPECT_EQ(reader.VerifiedStatements(Context::Background(), ref, registry_, nullptr).error().Message(),
            "verified reads require cosign check options");
  CheckOptions no_issuer = check();
  // The first two fields are the exact issuer and subject, the third an issuer pattern. An
  // identity must constrain both issuer and subject, or it would accept signers nobody meant to
  // name.
  no_issuer.identities = {SigningIdentity{"", "someone", "", ""}};
  // Forgets the calls of the earlier read, so that the zero expected below covers this refusal
  // only.
  registry_.calls = 0;
  EXPECT_EQ(reader.VerifiedStatements(Context::Background(), ref, registry_, &no_issuer).error().Message(),
            "signing identity for subject \"someone\" does not constrain the issuer");
  // Identities are checked before the image reference is even resolved.
  EXPECT_EQ(registry_.calls, 0);
  no_issuer.identities = {SigningIdentity{"", "", "^https://x", ""}};
  EXPECT_EQ(reader.VerifiedStatements(Context::Background(), ref, registry_, &no_issuer).error().Message(),
            "signing identity for issuer \"^https://x\" does not constrain the subject");
  EXPECT_EQ(CertificateIdentities({}).error().Message(), "at least one signing identity is required");

  // An unreachable trusted root fails the read instead of dropping bundles.
  registry_.attachBundle(image_, signedBundle(statement("ours")));
  sigstore::TrustSettings s = sigstore::CurrentTrustSettings();
  s.tuf_url = "http://127.0.0.1:1";
  // A fresh cache directory, because the shared one may hold a trusted root from earlier tests
  // that would let the read succeed.
  s.cache_dir += "-unreachable";
  // The changed settings go to this verifier directly; the global ones stay as SetUp left them.
  sigstore::SigstoreVerifier offline(s);
  Reader failing(offline);
  auto got = failing.Statements(Context::Background(), ref, registry_);
  ASSERT_FALSE(got.ok());
  // Dropping the bundle here would make an outage look like an image without attestations.
  EXPECT_EQ(got.error().Message().rfind("fetching Sigstore trusted root: ", 0), 0u) << got.error().Message();
}


// The same reading against a registry on the wire, through our OCI client:
// signed referrers are found by the referrers API and checked like any.
TEST_F(ReaderTest, ReadsSignedReferrersThroughTheRegistryClient) {
  fake::FakeRegistry wire;
  const std::string kManifest = "application/vnd.oci.image.manifest.v1+json";
  const std::string kBundle = "application/vnd.dev.sigstore.bundle.v0.3+json";
  // Two bytes long, which is the size the manifests below declare for it.
  std::string config = wire.PutBlob("{}");
  auto manifestJSON = [&](json layers, json extra) {
    json m{{"schemaVersion", 2},
           {"mediaType", kManifest},
           {"config", {{"mediaType", "application/vnd.oci.empty.v1+json"}, {"digest", config}, {"size", 2}}},
           {"layers", layers}};
    // Adds the extra top-level fields and replaces those already present, so an empty object
    // leaves the base as it is.
    m.update(extra);
    return m.dump();
  };
  // The raw text is kept because the subject descriptors need its exact length.
  std::string image_raw = manifestJSON(json::array(), json::object());
  std::string image = wire.PutManifest("team/app", image_raw, kManifest, "1.0");
  auto attach = [&](const std::string& name, SignOptions o) {
    // The statement must name the digest the server returned, not the fixture's image_, or the
    // subject check would drop it.
    std::string bundle = signedBundle(statement(name, image.substr(7)), o);
    std::string layer = wire.PutBlob(bundle);
    json layers = json::array({{{"mediaType", kBundle}, {"digest", layer}, {"size", bundle.size()}}});
    json extra{{"artifactType", kBundle},
               {"subject", {{"mediaType", kManifest}, {"digest", image}, {"size", image_raw.size()}}}};
    // Pushed without a tag, so the subject field is the only link from the image to this manifest.
    wire.PutManifest("team/app", manifestJSON(layers, extra), kManifest);
  };
  SignOptions stranger;
  stranger.san = "https://ci.other.test/workflow";
  stranger.issuer = "https://ci.other.test";
  attach("ours", {});
  attach("theirs", stranger);

  auto registry = NewOCIRegistry();
  Reader reader(*verifier_);
  auto statements = reader.Statements(Context::Background(), wire.host() + "/team/app:1.0", *registry);
  ASSERT_TRUE(statements.ok()) << statements.error().Message();
  // The stranger's bundle is found over the wire as well, but its issuer is not the platform's.
  EXPECT_EQ(names(*statements), std::vector<std::string>{"ours"});
  auto missing = registry->ManifestByTag(Context::Background(), wire.host() + "/team/app", "no-such-tag");
  ASSERT_TRUE(missing.ok()) << missing.error().Message();
  // The client must keep to the same contract as the in-memory registry: an unknown tag is an
  // empty value. Were it an error, reading an image without legacy attestations would fail.
  EXPECT_FALSE(missing->has_value());
}

}  // namespace
}  // namespace zolva::attestations

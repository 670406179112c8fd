/*
 * Signs bundles with a generated test PKI and checks which ones the verifier accepts and with
 * which error it refuses the rest. The fixture tests share one PKI and the trusted root parsed
 * from its JSON, so signer and verifier agree on the keys. Faults come in two ways: through
 * SignOptions, which shape a bundle while it is signed, or by editing a finished Bundle or root
 * before Verify runs. The remaining tests check media types, per-version bundle rules and Merkle
 * inclusion proofs without a verifier.
 */
#include "sigstore/bundle_verifier.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/json.h"
#include "sigstore/errors.h"
#include "sigstore/openssl_util.h"
#include "sigstore/tlog.h"
#include "test_pki.h"

namespace zolva::sigstore {
namespace {

using testpki::SignOptions;
using testpki::TestPki;

// Holds the PKI and the root for the whole suite, so both are built once. Tests must leave them
// unchanged: they alter copies of bundles, and an edited root gets its own verifier.
class BundleVerifierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new TestPki();
    auto root = ParseTrustedRoot(pki_->TrustedRootJSON());
    ASSERT_TRUE(root.ok()) << root.error().Message();
    root_ = std::make_shared<const TrustedRoot>(std::move(*root));
  }
  static void TearDownTestSuite() {
    delete pki_;
    root_.reset();
  }

  static BundleVerifier verifier(VerifierConfig config = {}) {
    auto v = BundleVerifier::New(root_, config);
    EXPECT_TRUE(v.ok());
    return std::move(*v);
  }
  // Fills the exact-match slots for issuer and SAN; the other two take patterns, as
  // IdentityPatterns uses them.
  static std::vector<CertificateIdentity> identity(std::string_view issuer = testpki::kTestIssuer,
                                                   std::string_view san = testpki::kTestSAN) {
    return {*NewCertificateIdentity(issuer, "", san, "")};
  }
  // Round-trips through JSON, as bundles reach the verifier.
  static zolva::Result<VerifiedBundle> verify(std::string_view artifact, const SignOptions& o,
                                              const std::vector<CertificateIdentity>& ids,
                                              std::string_view checked_artifact, VerifierConfig config = {}) {
    // The first argument gets signed, while checked_artifact is only hashed into the policy;
    // passing two different strings is how a caller stages a digest mismatch.
    auto bundle = ParseBundle(pki_->SignJSON(artifact, o));
    if (!bundle.ok()) return bundle.error();
    return verifier(config).Verify(*bundle, ArtifactPolicy::Digest("sha256", ossl::SHA256(checked_artifact)), ids);
  }

  static TestPki* pki_;
  static std::shared_ptr<const TrustedRoot> root_;
};

TestPki* BundleVerifierTest::pki_ = nullptr;
std::shared_ptr<const TrustedRoot> BundleVerifierTest::root_;

TEST_F(BundleVerifierTest, ValidBundlesOfEveryVersionAndContentVerify) {
  for (const char* version : {"0.1", "0.2", "0.3"}) {
    for (bool dsse : {false, true}) {
      for (bool timestamp : {false, true}) {
        SignOptions o;
        o.version = version;
        o.dsse = dsse;
        o.with_timestamp = timestamp;
        auto got = verify("artifact bytes", o, identity(), "artifact bytes");
        ASSERT_TRUE(got.ok()) << version << " dsse=" << dsse << " ts=" << timestamp << ": " << got.error().Message();
        EXPECT_EQ(got->san, testpki::kTestSAN);
        EXPECT_EQ(got->issuer, testpki::kTestIssuer);
        EXPECT_EQ(got->statement.has_value(), dsse);
        // The log entry supplies one time and the signed timestamp, when present, a second.
        EXPECT_EQ(got->observer_times.size(), timestamp ? 2u : 1u);
        EXPECT_EQ(got->log_index, 3);
        if (dsse) { EXPECT_EQ(got->predicate_type, testpki::kSLSAProvenanceV1); }
      }
    }
  }
}

TEST_F(BundleVerifierTest, ArtifactBytesPolicyAndUnstatedDigest) {
  SignOptions o;
  // With no digest stated in the bundle, a wrong artifact can't be caught by comparing digests.
  // The policy hands over the bytes, and the last check expects the signature itself to fail for
  // "payloaD", hence ErrSignature and not ErrArtifactMismatch.
  o.state_digest = false;
  auto bundle = ParseBundle(pki_->SignJSON("payload", o));
  ASSERT_TRUE(bundle.ok()) << bundle.error().Message();
  EXPECT_TRUE(verifier().Verify(*bundle, ArtifactPolicy::Bytes("payload"), identity()).ok());
  auto wrong = verifier().Verify(*bundle, ArtifactPolicy::Bytes("payloaD"), identity());
  ASSERT_FALSE(wrong.ok());
  EXPECT_TRUE(Is(wrong.error(), ErrSignature())) << wrong.error().Message();
}

TEST_F(BundleVerifierTest, IdentityPatterns) {
  // The dots are escaped because a bare one would match any character. The issuer pattern is
  // anchored at both ends, the SAN pattern only at its start.
  auto re = NewCertificateIdentity("", "^https://issuer\\.zolva\\.test$", "", "^https://issuer\\.zolva\\.test/");
  ASSERT_TRUE(re.ok());
  EXPECT_TRUE(verify("a", {}, {*re}, "a").ok());
  // Names an issuer the test certificate doesn't have. It goes first in the list below, so a pass
  // shows that one failed identity doesn't end the search.
  auto other = NewCertificateIdentity("https://other.test", "", "x", "");
  // Any of several identities suffices.
  EXPECT_TRUE(verify("a", {}, {*other, *re}, "a").ok());
  // An unclosed group doesn't compile, and the next line gives no issuer in either form; both are
  // refused when the identity is built, before a bundle is seen.
  EXPECT_FALSE(NewCertificateIdentity("", "(", "x", "").ok());
  EXPECT_FALSE(NewCertificateIdentity("", "", "x", "").ok());
}

// One row of the fault tables: how to sign, which artifact and identity to check against, and the
// failure expected. The loops that run the rows always sign "artifact", so a mismatch with the
// policy has to come from checked_artifact.
struct NegativeCase {
  const char* name;
  SignOptions opts;
  std::string checked_artifact;
  std::string issuer;
  std::string san;
  VerifierConfig config;
  const Error& (*kind)();
  // A fragment of the message, needed because rows share a kind: the three ErrTlog rows of the
  // first table are told apart only by it.
  const char* text;
};

TEST_F(BundleVerifierTest, EachFaultFailsWithItsOwnError) {
  // Starts from the default options, so a row differs from a bundle that verifies just in what its
  // lambda sets.
  auto with = [](auto f) {
    SignOptions o;
    f(o);
    return o;
  };
  const std::string good(testpki::kTestSAN);
  const std::string iss(testpki::kTestIssuer);
  // Some rows need a second setting to reach their check. The bad entry timestamp is signed as
  // version 0.1, the version that needs a promise, and the bundle without a log entry gets a
  // signed timestamp, so it lacks the entry but not a time. In the validity rows, integrated_delay
  // moves the log's time past the certificate's end, and cert_not_before moves the certificate's
  // start past the log's time. The last row leaves the bundle alone and demands more through its
  // config.
  const std::vector<NegativeCase> cases = {
      {"flipped artifact byte", {}, "artifacT", iss, good, {}, ErrArtifactMismatch, "digest does not match"},
      {"flipped artifact byte, dsse", with([](SignOptions& o) { o.dsse = true; }), "artifacT", iss, good, {},
       ErrArtifactMismatch, "no statement subject"},
      {"wrong SAN", {}, "artifact", iss, good + "x", {}, ErrIdentity, "subject alternative name"},
      {"wrong issuer", {}, "artifact", "https://evil.test", good, {}, ErrIdentity, "certificate issuer"},
      {"missing SCT", with([](SignOptions& o) { o.with_sct = false; }), "artifact", iss, good, {}, ErrSCT,
       "0 valid signed certificate timestamps"},
      {"bad SET", with([](SignOptions& o) { o.corrupt_set = true; o.version = "0.1"; }), "artifact", iss, good, {},
       ErrTlog, "signed entry timestamp"},
      {"bad checkpoint", with([](SignOptions& o) { o.corrupt_checkpoint = true; }), "artifact", iss, good, {},
       ErrTlog, "checkpoint"},
      {"log body for another artifact", with([](SignOptions& o) { o.body_for_other_artifact = true; }), "artifact",
       iss, good, {}, ErrTlogBodyMismatch, "digest differs"},
      {"log body for another payload, dsse",
       with([](SignOptions& o) { o.body_for_other_artifact = true; o.dsse = true; }), "artifact", iss, good, {},
       ErrTlogBodyMismatch, "payload hash differs"},
      {"untrusted log", with([](SignOptions& o) { o.foreign_log = true; }), "artifact", iss, good, {}, ErrTlog,
       "is not trusted"},
      {"certificate expired at integration",
       with([](SignOptions& o) { o.integrated_delay = 1200; }), "artifact", iss, good, {}, ErrCertificate,
       "expired"},
      {"certificate not yet valid", with([](SignOptions& o) { o.cert_not_before = 300; }), "artifact", iss, good, {},
       ErrCertificate, "not yet valid"},
      {"no log entry", with([](SignOptions& o) { o.with_tlog = false; o.with_timestamp = true; }), "artifact", iss,
       good, {}, ErrThreshold, "transparency log entries"},
      {"no signed timestamp demanded", {}, "artifact", iss, good, VerifierConfig{1, 1, 0, 0, 1}, ErrThreshold,
       "signed timestamps"},
  };
  for (const NegativeCase& c : cases) {
    auto got = verify("artifact", c.opts, identity(c.issuer, c.san), c.checked_artifact, c.config);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_TRUE(Is(got.error(), c.kind())) << c.name << ": " << got.error().Message();
    EXPECT_NE(got.error().Message().find(c.text), std::string::npos) << c.name << ": " << got.error().Message();
  }
}

TEST_F(BundleVerifierTest, TamperedBundleFieldsAreRefused) {
  Bundle b = pki_->Sign("artifact", {});
  auto policy = ArtifactPolicy::Digest("sha256", ossl::SHA256("artifact"));
  {
    Bundle t = b;
    t.message_signature->signature[10] ^= 1;
    auto got = verifier().Verify(t, policy, identity());
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(Is(got.error(), ErrSignature())) << got.error().Message();
  }
  {
    Bundle t = b;
    t.material.tlog_entries[0].inclusion_proof->hashes[0][0] ^= 1;
    auto got = verifier().Verify(t, policy, identity());
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(Is(got.error(), ErrTlog())) << got.error().Message();
  }
  {
    Bundle t = b;
    t.material.tlog_entries[0].integrated_time += 1;  // breaks the promise
    auto got = verifier().Verify(t, policy, identity());
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(Is(got.error(), ErrTlog())) << got.error().Message();
  }
  // An empty identity list matches nobody; it doesn't mean that anyone will do.
  EXPECT_FALSE(verifier().Verify(b, policy, {}).ok());
  {
    // A timestamp authority's token over another signature.
    SignOptions ts;
    ts.with_timestamp = true;
    Bundle t = pki_->Sign("artifact", ts);
    // The token is genuine, but it was issued for the signature over "other", so it can't date
    // this one.
    t.material.rfc3161_timestamps = pki_->Sign("other", ts).material.rfc3161_timestamps;
    auto got = verifier().Verify(t, policy, identity());
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(Is(got.error(), ErrTimestamp())) << got.error().Message();
    t.material.rfc3161_timestamps[0].resize(40);
    got = verifier().Verify(t, policy, identity());
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(Is(got.error(), ErrTimestamp())) << got.error().Message();
  }
  {
    Bundle t = b;
    t.material.certificates.clear();
    t.material.is_public_key = true;
    auto got = verifier().Verify(t, policy, identity());
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().Message().find("nil certificate provided"), std::string::npos);
  }
}

// The newer log generation: Ed25519 log, checkpoints only, the time from a
// timestamp authority, in every content form it logs.
TEST_F(BundleVerifierTest, NewerLogEntriesOfEveryContentFormVerify) {
  // For an envelope, kind is the log entry type it is recorded as; a message signature comes only
  // as hashedrekord here.
  struct Form {
    bool dsse;
    const char* kind;
  } forms[] = {{false, "hashedrekord"}, {true, "dsse"}, {true, "hashedrekord"}};
  for (const Form& f : forms) {
    // 0.1 is left out: it requires a signed entry timestamp, and these log entries carry none.
    for (const char* version : {"0.2", "0.3"}) {
      for (bool embed : {true, false}) {
        SignOptions o;
        o.newer_log = true;
        o.version = version;
        o.dsse = f.dsse;
        o.dsse_entry_kind = f.kind;
        // The flag drives three options. With it, the authority's certificate travels in the
        // token; without it, the certificate has to come from the root, and the checkpoint also
        // carries two cosignatures and the log's signature twice, which must not upset the check.
        o.timestamp_embeds_certificate = embed;
        o.cosignatures = embed ? 0 : 2;
        o.log_signature_twice = !embed;
        const std::string what = std::string(f.dsse ? "dsse as " : "message as ") + f.kind + " " + version +
                                 (embed ? " tsa cert embedded" : " tsa cert from the root, cosigned");
        auto got = verify("artifact bytes", o, identity(), "artifact bytes");
        ASSERT_TRUE(got.ok()) << what << ": " << got.error().Message();
        EXPECT_EQ(got->observer_times.size(), 1u) << what;  // the timestamp authority's only
        EXPECT_EQ(got->statement.has_value(), f.dsse) << what;
      }
    }
  }
}

TEST_F(BundleVerifierTest, NewerLogFaultsFailWithTheirOwnKind) {
  auto with = [](auto f) {
    SignOptions o;
    // Set before f runs, so a row can switch back to the older log; the other order would undo
    // that.
    o.newer_log = true;
    f(o);
    return o;
  };
  const std::string good(testpki::kTestSAN);
  const std::string iss(testpki::kTestIssuer);
  // The rows with resign_envelope must fail in the comparison with the logged signature, not in
  // the signature check. The message shows which entry form was compared: "signatures differ" for
  // dsse and intoto, "signature differs" for hashedrekord. In the witnesses row two cosignatures
  // stand beside a corrupted log signature, and they can't replace it.
  const std::vector<NegativeCase> cases = {
      {"envelope signature not the logged one",
       with([](SignOptions& o) { o.dsse = true; o.resign_envelope = true; }), "artifact", iss, good, {},
       ErrTlogBodyMismatch, "signatures differ"},
      {"envelope signature not the logged one, logged as a hashed record",
       with([](SignOptions& o) { o.dsse = true; o.dsse_entry_kind = "hashedrekord"; o.resign_envelope = true; }),
       "artifact", iss, good, {}, ErrTlogBodyMismatch, "signature differs"},
      {"in-toto entry of the older log, envelope signature not the logged one",
       with([](SignOptions& o) { o.newer_log = false; o.dsse = true; o.dsse_entry_kind = "intoto"; o.resign_envelope = true; }),
       "artifact", iss, good, {}, ErrTlogBodyMismatch, "signatures differ"},
      {"checkpoint key hint of another key",
       with([](SignOptions& o) { o.wrong_key_hint = true; }), "artifact", iss, good, {}, ErrTlog, "checkpoint"},
      {"checkpoint key hint of another key, older log",
       with([](SignOptions& o) { o.newer_log = false; o.wrong_key_hint = true; o.version = "0.2"; }), "artifact",
       iss, good, {}, ErrTlog, "checkpoint"},
      {"only witnesses signed the checkpoint",
       with([](SignOptions& o) { o.cosignatures = 2; o.corrupt_checkpoint = true; }), "artifact", iss, good, {},
       ErrTlog, "checkpoint is not signed by the log"},
      {"log the root does not list", with([](SignOptions& o) { o.foreign_log = true; }), "artifact", iss, good, {},
       ErrTlog, "is not trusted"},
      {"logged digest of another artifact", with([](SignOptions& o) { o.body_for_other_artifact = true; }),
       "artifact", iss, good, {}, ErrTlogBodyMismatch, "digest differs"},
      {"logged payload of another statement",
       with([](SignOptions& o) { o.dsse = true; o.body_for_other_artifact = true; }), "artifact", iss, good, {},
       ErrTlogBodyMismatch, "payload hash differs"},
      {"chain includes the trusted root", with([](SignOptions& o) { o.version = "0.2"; o.chain_includes_root = true; }),
       "artifact", iss, good, {}, ErrCertificate, "includes a root certificate"},
      {"chain includes the trusted root, older log",
       with([](SignOptions& o) { o.newer_log = false; o.version = "0.1"; o.chain_includes_root = true; }), "artifact",
       iss, good, {}, ErrCertificate, "includes a root certificate"},
  };
  for (const NegativeCase& c : cases) {
    auto got = verify("artifact", c.opts, identity(c.issuer, c.san), c.checked_artifact, c.config);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_TRUE(Is(got.error(), c.kind())) << c.name << ": " << got.error().Message();
    EXPECT_NE(got.error().Message().find(c.text), std::string::npos) << c.name << ": " << got.error().Message();
  }
  // The same forms, untampered, verify: the faults above are what is refused.
  SignOptions intoto;
  intoto.dsse = true;
  intoto.dsse_entry_kind = "intoto";
  EXPECT_TRUE(verify("artifact", intoto, identity(), "artifact").ok());
  SignOptions older_cosigned;
  older_cosigned.cosignatures = 1;
  older_cosigned.log_signature_twice = true;
  EXPECT_TRUE(verify("artifact", older_cosigned, identity(), "artifact").ok());
}

TEST_F(BundleVerifierTest, NewerLogBundlesAlteredAfterSigning) {
  SignOptions o;
  o.newer_log = true;
  const Bundle b = pki_->Sign("artifact", o);
  const auto policy = ArtifactPolicy::Digest("sha256", ossl::SHA256("artifact"));
  // Proves the untouched bundle first; a refusal further down is then due to the alteration.
  ASSERT_TRUE(verifier().Verify(b, policy, identity()).ok());
  // The alterations capture nothing, so they convert to plain function pointers. Without its
  // signed timestamp a newer bundle has no time at all, hence the threshold error; an entry
  // timestamp added to it is a log error, as this log's entries come without one.
  struct Case {
    const char* name;
    void (*alter)(Bundle&);
    const Error& (*kind)();
  } cases[] = {
      {"timestamp altered", [](Bundle& t) { t.material.rfc3161_timestamps[0][60] ^= 1; }, ErrTimestamp},
      {"no timestamp", [](Bundle& t) { t.material.rfc3161_timestamps.clear(); }, ErrThreshold},
      {"an entry timestamp added", [](Bundle& t) { t.material.tlog_entries[0].signed_entry_timestamp = "sig"; },
       ErrTlog},
      {"log index moved", [](Bundle& t) { t.material.tlog_entries[0].log_index = 2; }, ErrTlog},
      {"proof hash altered", [](Bundle& t) { t.material.tlog_entries[0].inclusion_proof->hashes[1][3] ^= 1; }, ErrTlog},
      {"checkpoint root altered",
       [](Bundle& t) {
         std::string& note = t.material.tlog_entries[0].inclusion_proof->checkpoint;
         // The inner find locates the end of the first line, the outer one the end of the second,
         // and +2 lands on the second character of the third line, the root hash. For
         // "log\n4\nAbc" the newlines sit at 3 and 5, so index 7, the b, is altered.
         note[note.find('\n', note.find('\n') + 1) + 2] ^= 1;
       },
       ErrTlog},
  };
  for (const Case& c : cases) {
    Bundle t = b;
    c.alter(t);
    auto got = verifier().Verify(t, policy, identity());
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_TRUE(Is(got.error(), c.kind())) << c.name << ": " << got.error().Message();
  }
  // Roots edited in the newer log's entry: the bundle is refused with the
  // log's error, and the older log's bundles still verify.
  struct RootCase {
    const char* name;
    void (*edit)(nlohmann::json& newer, const nlohmann::json& older);
    const char* text;
  } roots[] = {
      {"period ended before the signature was timestamped",
       [](nlohmann::json& l, const nlohmann::json&) { l["publicKey"]["validFor"]["end"] = "2020-01-01T00:00:00Z"; },
       "not valid at the signed timestamp's time"},
      {"another key in the log's place",
       [](nlohmann::json& l, const nlohmann::json& older) {
         // Key and key type change together so that the root still parses and the failure comes
         // when the checkpoint is checked, not in ParseTrustedRoot.
         l["publicKey"]["rawBytes"] = older["publicKey"]["rawBytes"];
         l["publicKey"]["keyDetails"] = "PKIX_ECDSA_P256_SHA_256";
       },
       "checkpoint is not signed by the log"},
  };
  for (const RootCase& c : roots) {
    auto doc = nlohmann::json::parse(pki_->TrustedRootJSON());
    c.edit(doc["tlogs"][1], doc["tlogs"][0]);
    auto root = ParseTrustedRoot(doc.dump());
    ASSERT_TRUE(root.ok()) << c.name << ": " << root.error().Message();
    auto v = BundleVerifier::New(std::make_shared<const TrustedRoot>(std::move(*root)), {});
    ASSERT_TRUE(v.ok()) << c.name;
    auto got = v->Verify(b, policy, identity());
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_TRUE(Is(got.error(), ErrTlog())) << c.name << ": " << got.error().Message();
    EXPECT_NE(got.error().Message().find(c.text), std::string::npos) << c.name << ": " << got.error().Message();
    // Signed with default options, hence through the older log: a bad entry for one log must not
    // take the other down.
    EXPECT_TRUE(v->Verify(pki_->Sign("artifact", {}), policy, identity()).ok()) << c.name;
  }
}

TEST(BundleParseTest, VersionRulesAndMediaTypes) {
  EXPECT_EQ(ParseBundleMediaType("application/vnd.dev.sigstore.bundle.v0.3+json")->minor, 3);
  EXPECT_EQ(ParseBundleMediaType("application/vnd.dev.sigstore.bundle+json;version=0.2")->minor, 2);
  EXPECT_FALSE(ParseBundleMediaType("application/vnd.dev.sigstore.bundle.v0.4+json").ok());
  EXPECT_FALSE(ParseBundleMediaType("application/json").ok());
  TestPki pki;
  Bundle b = pki.Sign("x", {});
  b.material.tlog_entries[0].inclusion_proof.reset();
  EXPECT_FALSE(ValidateBundle(b).ok());  // 0.3 needs a proof
  SignOptions v1;
  v1.version = "0.1";
  Bundle old = pki.Sign("x", v1);
  old.material.tlog_entries[0].signed_entry_timestamp.reset();
  EXPECT_FALSE(ValidateBundle(old).ok());  // 0.1 needs a promise
  Bundle both = pki.Sign("x", {});
  // A bundle holds either a message signature or an envelope; with both set it would be unclear
  // which content is meant, so it is refused.
  both.dsse_envelope = DsseEnvelope{};
  EXPECT_FALSE(ValidateBundle(both).ok());
  EXPECT_FALSE(ParseBundle("[]").ok());
  EXPECT_FALSE(ParseBundle("{\"mediaType\":\"application/vnd.dev.sigstore.bundle.v0.3+json\"}").ok());
}

TEST(MerkleTest, InclusionProofShapes) {
  // A single-leaf tree: the leaf is the root, no proof.
  std::string leaf = MerkleLeafHash("only");
  EXPECT_EQ(*RootFromInclusionProof(0, 1, leaf, {}), leaf);
  // Index 1 is out of range in a tree of one leaf: the index must stay below the size.
  EXPECT_FALSE(RootFromInclusionProof(1, 1, leaf, {}).ok());
  EXPECT_FALSE(RootFromInclusionProof(0, 2, leaf, {}).ok());  // too short
  std::string other = MerkleLeafHash("other");
  // Leaf 1 of 2 is the right child, so its sibling goes on the left. Swapped arguments would give
  // a different hash.
  EXPECT_EQ(*RootFromInclusionProof(1, 2, other, {leaf}), MerkleNodeHash(leaf, other));
  EXPECT_FALSE(RootFromInclusionProof(0, 1, leaf, {other}).ok());  // too long
}

}  // namespace
}  // namespace zolva::sigstore

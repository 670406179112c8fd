/*
 * Checks how ParseTrustedRoot and ParseLogKey read log keys and validity periods, and what a
 * BundleVerifier built on the parsed root can still verify. The first tests use stored roots from
 * the test data folder and keys generated on the spot. The fixture tests take the JSON of one
 * shared TestPki, edit a fresh parse of it, dump it and parse the result, so that a small change
 * to a good root explains the outcome.
 */
#include "sigstore/trusted_root.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/files.h"
#include "base/json.h"
#include "sigstore/bundle_verifier.h"
#include "sigstore/errors.h"
#include "sigstore/openssl_util.h"
#include "sigstore/tlog.h"
#include "support/test_paths.h"
#include "test_pki.h"

namespace zolva::sigstore {
namespace {

using nlohmann::json;

// Gives the bytes of a stored test file. EXPECT is used because ASSERT cannot leave a function
// that returns a value; an absent file therefore yields an empty string, and the caller's own
// check of the parse has to stop the test.
std::string testdata(const std::string& name) {
  auto bytes = files::ReadFile(std::string(ZOLVA_SIGSTORE_TESTDATA) + "/" + name, files::Confinement::OwnTemporary());
  EXPECT_TRUE(bytes.ok()) << name;
  return bytes.ok() ? *bytes : std::string();
}

// The public infrastructure's own roots: every log read by its key form.
TEST(TrustedRootTest, PublicRootsParseWithEveryLogUsable) {
  auto production = ParseTrustedRoot(testdata("production_trusted_root.json"));
  ASSERT_TRUE(production.ok()) << production.error().Message();
  ASSERT_EQ(production->tlogs.size(), 2u);
  EXPECT_EQ(production->tlogs[0].key_details, "PKIX_ECDSA_P256_SHA_256");
  const TransparencyLog& newer = production->tlogs[1];
  EXPECT_EQ(newer.key_details, "PKIX_ED25519");
  ASSERT_TRUE(newer.public_key);
  // An Ed25519 SubjectPublicKeyInfo is 44 bytes, a 12 byte prefix and then the raw key, so the
  // last 32 bytes cut out below are the key itself.
  EXPECT_EQ(EVP_PKEY_get_id(newer.public_key.get()), EVP_PKEY_ED25519);
  // The newer log is named by its signed-note key id.
  EXPECT_EQ(newer.log_id, Ed25519CheckpointKeyID("log2025-1.rekor.sigstore.dev",
                                                 newer.public_key_der.substr(newer.public_key_der.size() - 32)));
  // Compares addresses: the lookup must return the element inside tlogs, not merely an equal log.
  EXPECT_EQ(production->FindTlog(newer.log_id), &newer);
  EXPECT_EQ(production->ctlogs.size(), 2u);
  EXPECT_EQ(production->timestamp_authorities.size(), 1u);
  EXPECT_TRUE(production->skipped.empty());

  auto staging = ParseTrustedRoot(testdata("staging_trusted_root.json"));
  ASSERT_TRUE(staging.ok()) << staging.error().Message();
  EXPECT_EQ(staging->tlogs.size(), 4u);
  ASSERT_EQ(staging->ctlogs.size(), 4u);
  const TransparencyLog& pkcs1 = staging->ctlogs[0];
  EXPECT_EQ(pkcs1.key_details, "PKCS1_RSA_PKCS1V5");
  ASSERT_TRUE(pkcs1.public_key) << pkcs1.key_error;
  EXPECT_EQ(EVP_PKEY_get_base_id(pkcs1.public_key.get()), EVP_PKEY_RSA);
  // Converted to SubjectPublicKeyInfo, the key gives the log id the root states.
  EXPECT_EQ(ossl::SHA256(pkcs1.public_key_der), pkcs1.log_id);
  for (const auto& l : staging->tlogs) EXPECT_TRUE(l.public_key) << l.base_url << ": " << l.key_error;
  EXPECT_TRUE(staging->skipped.empty());
  // The move takes the contents out of staging, so this has to stay the last use of it.
  EXPECT_TRUE(BundleVerifier::New(std::make_shared<const TrustedRoot>(std::move(*staging)), {}).ok());
}

TEST(TrustedRootTest, LogKeysAreReadByTheirForm) {
  ossl::PKey p256(EVP_EC_gen("P-256"));
  ossl::PKey p384(EVP_EC_gen("P-384"));
  ossl::PKey ed(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  ossl::PKey rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
  // Given a null pointer, i2d_PublicKey allocates the buffer itself, so the bytes are copied and
  // the buffer released with OPENSSL_free. For RSA it writes the bare PKCS#1 key, without the
  // algorithm identifier that a SubjectPublicKeyInfo carries.
  unsigned char* raw = nullptr;
  int n = i2d_PublicKey(rsa.get(), &raw);
  const std::string rsa_pkcs1(reinterpret_cast<char*>(raw), static_cast<size_t>(n));
  OPENSSL_free(raw);
  // A stated key form with the bytes given for it. The hash is compared only when ok is true, so
  // its value in a refused row has no effect.
  struct Case {
    const char* details;
    std::string raw;
    bool ok;
    const char* hash;
  } cases[] = {
      {"PKIX_ECDSA_P256_SHA_256", ossl::PublicKeyDER(p256.get()), true, "sha256"},
      {"PKIX_ECDSA_P384_SHA_384", ossl::PublicKeyDER(p384.get()), true, "sha384"},
      {"PKIX_ED25519", ossl::PublicKeyDER(ed.get()), true, ""},
      {"PKIX_RSA_PKCS1V15_2048_SHA256", ossl::PublicKeyDER(rsa.get()), true, "sha256"},
      {"PKIX_RSA_PKCS1V5", ossl::PublicKeyDER(rsa.get()), true, "sha256"},
      {"PKCS1_RSA_PKCS1V5", rsa_pkcs1, true, "sha256"},
      {"", ossl::PublicKeyDER(p256.get()), true, "sha256"},
      // A key that is not of its stated form, or a form we do not read.
      {"PKIX_ECDSA_P256_SHA_256", ossl::PublicKeyDER(p384.get()), false, ""},
      {"PKIX_ED25519", ossl::PublicKeyDER(p256.get()), false, ""},
      {"PKCS1_RSA_PKCS1V5", ossl::PublicKeyDER(rsa.get()), false, ""},
      {"PKIX_RSA_PKCS1V15_2048_SHA256", rsa_pkcs1, false, ""},
      {"ML_DSA_65", ossl::PublicKeyDER(p256.get()), false, ""},
      {"PKIX_ECDSA_P256_SHA_256", "not a key", false, ""},
  };
  for (const Case& c : cases) {
    auto got = ParseLogKey(c.details, c.raw);
    // The size is printed too because several rows share the same details and differ only in the
    // key bytes.
    ASSERT_EQ(got.ok(), c.ok) << c.details << " " << c.raw.size();
    if (!c.ok) continue;
    EXPECT_EQ(got->hash, c.hash) << c.details;
    // Encoding the parsed key again must give spki_der. For the PKCS#1 row this shows that the
    // bare key was converted, since its input is not in that form.
    EXPECT_EQ(ossl::PublicKeyDER(got->key.get()), got->spki_der) << c.details;
  }
}

// Making the PKI once per suite saves generating its keys for every test. doc() parses the JSON
// anew on each call, so an edit made by one test or table row does not reach the next.
class TrustedRootEditTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = new testpki::TestPki(); }
  static void TearDownTestSuite() { delete pki_; }
  static json doc() { return json::parse(pki_->TrustedRootJSON()); }
  static testpki::TestPki* pki_;
};
testpki::TestPki* TrustedRootEditTest::pki_ = nullptr;

TEST_F(TrustedRootEditTest, AMissingValidityStartRefusesTheRoot) {
  // Each edit is a lambda without captures, which converts to a plain function pointer. The error
  // must name both the entry, by its index in the list, and validFor.start, even where the whole
  // validFor object was removed.
  struct Case {
    const char* name;
    void (*edit)(json&);
    const char* text;
  } cases[] = {
      {"transparency log", [](json& d) { d["tlogs"][1]["publicKey"]["validFor"].erase("start"); }, "tlogs[1]"},
      {"transparency log, no period", [](json& d) { d["tlogs"][0]["publicKey"].erase("validFor"); }, "tlogs[0]"},
      {"certificate authority", [](json& d) { d["certificateAuthorities"][0].erase("validFor"); },
       "certificateAuthorities[0]"},
      {"timestamp authority", [](json& d) { d["timestampAuthorities"][0]["validFor"].erase("start"); },
       "timestampAuthorities[0]"},
      {"unreadable start", [](json& d) { d["tlogs"][0]["publicKey"]["validFor"]["start"] = "yesterday"; },
       "validFor.start"},
  };
  for (const Case& c : cases) {
    json d = doc();
    c.edit(d);
    auto got = ParseTrustedRoot(d.dump());
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_NE(got.error().Message().find(c.text), std::string::npos) << c.name << ": " << got.error().Message();
    EXPECT_NE(got.error().Message().find("validFor.start"), std::string::npos) << got.error().Message();
  }
}

// A log whose key we cannot read leaves the rest of the root usable; only a
// bundle of that log fails, and says why.
TEST_F(TrustedRootEditTest, AnUnreadableLogKeyFailsOnlyTheChecksThatNeedIt) {
  json d = doc();
  d["tlogs"][1]["publicKey"]["keyDetails"] = "ML_DSA_65";
  // The copy lands at index 1, which relies on the PKI's root listing exactly one ctlog. It gets
  // an unreadable key and a 32 byte id of its own, so it does not share the id of the working log.
  d["ctlogs"].push_back(d["ctlogs"][0]);
  d["ctlogs"][1]["publicKey"]["rawBytes"] = encoding::Base64Encode("not a key");
  d["ctlogs"][1]["logId"]["keyId"] = encoding::Base64Encode(std::string(32, 'x'));
  auto root = ParseTrustedRoot(d.dump());
  ASSERT_TRUE(root.ok()) << root.error().Message();
  // One skipped note for the changed tlog and one for the added ctlog; the tlog's comes first.
  ASSERT_EQ(root->skipped.size(), 2u);
  EXPECT_NE(root->skipped[0].find("ML_DSA_65"), std::string::npos) << root->skipped[0];
  auto v = BundleVerifier::New(std::make_shared<const TrustedRoot>(std::move(*root)), {});
  ASSERT_TRUE(v.ok()) << v.error().Message();
  auto ids = std::vector<CertificateIdentity>{*NewCertificateIdentity(testpki::kTestIssuer, "", testpki::kTestSAN, "")};
  const auto policy = ArtifactPolicy::Digest("sha256", ossl::SHA256("a"));
  EXPECT_TRUE(v->Verify(pki_->Sign("a", {}), policy, ids).ok());
  testpki::SignOptions newer;
  // Has the bundle recorded in the log whose keyDetails were changed above, while the default
  // options used for the passing bundle do not need that log.
  newer.newer_log = true;
  auto got = v->Verify(pki_->Sign("a", newer), policy, ids);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), ErrTlog())) << got.error().Message();
  EXPECT_NE(got.error().Message().find("cannot be used"), std::string::npos) << got.error().Message();
}

}  // namespace
}  // namespace zolva::sigstore

// Skill signatures against the test PKI: bundles pushed as referrers of a
// skill manifest in the fake registry, checked for one exact signer.
#include <gtest/gtest.h>

#include "base/json.h"
#include "fake/registry/fake_registry.h"
#include "oci/reference.h"
#include "oci/remote.h"
#include "sigstore/trusted_root.h"
#include "skills/verify/verify.h"
#include "test_pki.h"

namespace zolva::skills::verify {
namespace {

using json = nlohmann::json;

// The helpers read repo_, config_, skillRaw_ and skill_ at the time of the call. A test that moves
// to another repository must push the skill there before it calls attach() or run().
class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto root = sigstore::ParseTrustedRoot(pki_.TrustedRootJSON());
    ASSERT_TRUE(root.ok()) << root.error().Message();
    trusted_ = std::make_shared<const sigstore::TrustedRoot>(std::move(*root));
    // The config blob has to exist before manifest() runs, which writes its digest and its size of
    // 2 bytes into every manifest.
    config_ = registry_.PutBlob("{}");
    skillRaw_ = manifest(json::array(), json::object());
    skill_ = registry_.PutManifest(repo_, skillRaw_, kOCIManifestMediaType, "latest");
  }

  std::string manifest(json layers, json extra) {
    json m{{"schemaVersion", 2},
           {"mediaType", kOCIManifestMediaType},
           {"config", {{"mediaType", "application/vnd.zolvane.skill.v1+json"}, {"digest", config_}, {"size", 2}}},
           {"layers", layers}};
    // Top-level keys in extra are added or replace those above; attach() uses this to add
    // artifactType and subject.
    m.update(extra);
    return m.dump();
  }

  // The digest is bare hex without "sha256:", as the key beside it already names the algorithm.
  std::string statement(const std::string& digestHex, const std::string& predicate = kCosignSignPredicate) {
    return json{{"_type", "https://in-toto.io/Statement/v1"},
                {"subject", json::array({{{"name", "skill"}, {"digest", {{"sha256", digestHex}}}}})},
                {"predicateType", predicate},
                {"predicate", json::object()}}
        .dump();
  }

  // Unless a statement is passed, the bundle covers the current skill_; substr(7) cuts off
  // "sha256:". The dsse option is forced on whatever the caller set, because the signed content is
  // a statement and not a plain message.
  std::string bundle(testpki::SignOptions o = {}, std::string st = "") {
    o.dsse = true;
    o.statement = st.empty() ? statement(skill_.substr(7)) : st;
    return pki_.SignJSON(o.statement, o);
  }

  // The subject field ties the manifest to skill_ and makes it a referrer. With layers above 1 the
  // same blob is listed several times, which gives a manifest with more than one bundle layer.
  void attach(const std::string& body, std::string layerType = kBundleMediaType, int layers = 1) {
    std::string blob = registry_.PutBlob(body);
    json ls = json::array();
    for (int i = 0; i < layers; ++i) ls.push_back({{"mediaType", layerType}, {"digest", blob}, {"size", body.size()}});
    json extra{{"artifactType", kBundleMediaType},
               {"subject", {{"mediaType", kOCIManifestMediaType}, {"digest", skill_}, {"size", skillRaw_.size()}}}};
    registry_.PutManifest(repo_, manifest(ls, extra), kOCIManifestMediaType);
  }

  // The outer result says whether the check could be carried out; the inner one holds the verdict,
  // so a bad signature is still an ok() result with a failed Status. The reference names the
  // digest, not the "latest" tag.
  zolva::Result<Result> run(const Identity& id = {std::string(testpki::kTestIssuer), std::string(testpki::kTestSAN)}) {
    Verifier v(trusted_, true);
    auto ref = oci::ParseReference(registry_.host() + "/" + repo_ + "@" + skill_);
    // EXPECT is used because the ASSERT macros need a function that returns void.
    EXPECT_TRUE(ref.ok());
    return v.Verify(Context::Background(), *ref, id, {});
  }

  testpki::TestPki pki_;
  fake::FakeRegistry registry_;
  std::shared_ptr<const sigstore::TrustedRoot> trusted_;
  std::string repo_ = "acme/lint", config_, skillRaw_, skill_;
};

// A bundle that is not JSON and a manifest with two bundle layers must not end the search, nor
// spoil the verdict once a good bundle is found.
TEST_F(VerifyTest, TheRightSignerAfterBrokenCandidatesVerifies) {
  attach("{not json");
  attach(bundle(), kBundleMediaType, 2);
  attach(bundle());
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->Status, kVerified) << r->Reason;
  EXPECT_EQ(r->Digest, skill_);
  EXPECT_EQ(r->Identity, testpki::kTestSAN);
  EXPECT_EQ(r->Issuer, testpki::kTestIssuer);
  ASSERT_TRUE(r->LogIndex.has_value());
  auto j = ToJSON(*r);
  // The status key must come first in the JSON, and a verified result has no reason key.
  EXPECT_EQ(j.begin().key(), "status");
  EXPECT_FALSE(j.contains("reason"));
}

// The bundles are signed before the loop, against the skill pushed by SetUp. The loop pushes the
// same manifest bytes to other repositories, so the digest stays the same and each bundle fails
// for the fault in its row, not for a changed skill.
TEST_F(VerifyTest, EveryWrongBundleFailsWithItsReason) {
  testpki::SignOptions otherSAN, otherIssuer, noSCT;
  otherSAN.san = "https://issuer.zolva.test/other";
  otherIssuer.issuer = "https://other.test";
  noSCT.with_sct = false;
  struct Case {
    std::string name, bundle, reason;
  } cases[] = {
      {"another SAN", bundle(otherSAN), ""},
      {"another issuer", bundle(otherIssuer), ""},
      {"no SCT", bundle(noSCT), ""},
      {"another subject", bundle({}, statement(std::string(64, 'a'))), ""},
      {"another predicate", bundle({}, statement(skill_.substr(7), "https://slsa.dev/provenance/v1")),
       "statement predicate type is \"https://slsa.dev/provenance/v1\", want \"https://sigstore.dev/cosign/sign/v1\""},
  };
  for (const Case& c : cases) {
    // The row's index names the repository, from acme/0 to acme/4. Each then holds a single
    // bundle, which the "none of 1" below depends on.
    repo_ = "acme/" + std::to_string(&c - cases);
    skill_ = registry_.PutManifest(repo_, skillRaw_, kOCIManifestMediaType, "latest");
    attach(c.bundle);
    auto r = run();
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Message();
    EXPECT_EQ(r->Status, kFailed) << c.name;
    std::string head = "none of 1 sigstore bundles on " + skill_ + " verified as " + std::string(testpki::kTestSAN) +
                       " (issuer " + std::string(testpki::kTestIssuer) + "); bundle sha256:";
    // rfind with position 0 tests for a prefix. The prefix ends at "sha256:" because the bundle's
    // own digest follows.
    EXPECT_EQ(r->Reason.rfind(head, 0), 0u) << c.name << ": " << r->Reason;
    if (!c.reason.empty()) { EXPECT_NE(r->Reason.find(c.reason), std::string::npos) << r->Reason; }
  }
}

// The steps share one repository, so their order matters: the unsigned case has to run before
// anything is attached.
TEST_F(VerifyTest, UnsignedFullPagesAndLimits) {
  auto unsignedResult = run();
  ASSERT_TRUE(unsignedResult.ok());
  EXPECT_EQ(unsignedResult->Status, kUnsigned);
  EXPECT_EQ(unsignedResult->Reason, "no sigstore bundle signature on " + skill_ +
                                        "; a legacy cosign .sig signature, if present, is not accepted");

  // An identity without an issuer fails the call itself and gives no verdict.
  EXPECT_EQ(run({"", "x"}).error().Message(), "identity must name both an issuer and a SAN");

  // A declared size over the limit stops the call before reading.
  std::string big(kMaxBundleBytes + 1, ' ');
  // attach() declares the body's real size, 4194304 + 1 = 4194305 bytes, and the error names that
  // number.
  attach(big);
  auto tooBig = run();
  ASSERT_FALSE(tooBig.ok());
  EXPECT_EQ(tooBig.error().Message().rfind("fetching bundle referrer sha256:", 0), 0u) << tooBig.error().Message();
  EXPECT_NE(tooBig.error().Message().find(": bundle layer of 4194305 bytes exceeds the 4194304-byte read limit"),
            std::string::npos);

  // 100 referrers: a full page, possibly truncated.
  for (int i = 0; i < 100; ++i) attach("{\"n\":" + std::to_string(i) + "}");
  // The numbered bodies give each referrer its own digest; equal ones would be one manifest. The
  // oversized referrer is still attached, yet the error is now about the full page. A list that
  // may be cut short is an error, not a verdict.
  auto full = run();
  ASSERT_FALSE(full.ok());
  EXPECT_NE(full.error().Message().find("descriptors, a full page: possibly truncated"), std::string::npos)
      << full.error().Message();
}

// A binding needs a part after the slash, so 40 characters alone are refused as a root. Capital
// letters are refused too. The SAN of a good binding is the issuer, a slash and the binding.
TEST(VerifyNames, ProdIdentityAndFailedReason) {
  EXPECT_EQ(ProdIdentity("").error().Message(), "binding UIDP is empty");
  std::string root(40, 'a');
  EXPECT_EQ(ProdIdentity(root).error().Message(), "binding UIDP \"" + root + "\" is a root UID, not a service principal");
  EXPECT_EQ(ProdIdentity(std::string(40, 'A') + "/" + std::string(16, 'b')).error().Message(),
            "binding UIDP \"" + std::string(40, 'A') + "/" + std::string(16, 'b') + "\" is not a valid UIDP");
  auto id = ProdIdentity(ProdBindings().at("zolvane"));
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->SAN, id->Issuer + "/" + ProdBindings().at("zolvane"));
  EXPECT_EQ(ProdBindings().size(), 2u);

  // The first three reasons are written out and the others counted: five reasons leave "and 2
  // more".
  EXPECT_EQ(failedReason("sha256:x", {"I", "S"}, {"a", "b", "c", "d", "e"}),
            "none of 5 sigstore bundles on sha256:x verified as S (issuer I); a; b; c; and 2 more");
}

// These bundles sign the payload itself, without a statement. A signature over other content and
// an unreadable bundle are both reported through Reason.
TEST(VerifyBlobTest, DetachedMessageSignatures) {
  testpki::TestPki pki;
  auto root = sigstore::ParseTrustedRoot(pki.TrustedRootJSON());
  ASSERT_TRUE(root.ok());
  Verifier v(std::make_shared<const sigstore::TrustedRoot>(std::move(*root)));
  Identity id{std::string(testpki::kTestIssuer), std::string(testpki::kTestSAN)};
  auto ok = v.VerifyBlob("payload", pki.SignJSON("payload"), id);
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(ok->Status, kVerified) << ok->Reason;
  auto other = v.VerifyBlob("other", pki.SignJSON("payload"), id);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->Status, kFailed);
  EXPECT_EQ(other->Reason.rfind("bundle for sha256:", 0), 0u) << other->Reason;
  auto junk = v.VerifyBlob("x", "nope", id);
  EXPECT_NE(junk->Reason.find(": malformed bundle: "), std::string::npos) << junk->Reason;
}

}  // namespace
}  // namespace zolva::skills::verify

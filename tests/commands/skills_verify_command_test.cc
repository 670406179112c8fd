// `skills verify` run in-process: the verification seam points the loopback
// skills host at the test PKI's trusted root, and the test PKI's bundles
// are pushed into the fake registry as referrers of a packed skill.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "commands/skills/skills.h"
#include "commands/skills/skills_verify.h"
#include "fake/registry/fake_registry.h"
#include "frame/config.h"
#include "frame/output.h"
#include "frame/zolverr.h"
#include "oci/remote.h"
#include "signin/hosts/registry_hosts.h"
#include "skills/ref.h"
#include "sigstore/trusted_root.h"
#include "skills/artifact/artifact.h"
#include "support/run_program.h"
#include "test_pki.h"

namespace zolva::commands::skills {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
namespace sv = ::zolva::skills::verify;

// The two streams are kept apart because the tests check what goes to the error stream separately
// from the result.
struct VerifyOutcome {
  Status status;
  std::string out, err;
};

// Each test starts with one packed skill in a fake registry and no signatures on it. A test signs
// with bundle(), pushes the result with attach(), and then calls run(), which goes through the
// replaced skillsVerifyTarget.
class SkillsVerifyCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("zolva-skills-verify");
    fs::create_directories(dir_ + "/home");
    oldHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", (dir_ + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ + "/home/.config").c_str(), 1);
    // This comes after HOME and XDG_CONFIG_HOME point into the temporary folder, so configuration
    // looked up there is the test's own and not the developer's.
    ASSERT_FALSE(config::Init("").hard);
    fake::FakeRegistryOptions o;
    o.per_host = true;
    registry_ = std::make_unique<fake::FakeRegistry>(o);
    // The skills host and the platform registry set below differ only in name: both lead to the
    // one port of the fake registry.
    host_ = "skills.localhost:" + std::to_string(registry_->port());
    ASSERT_TRUE(config::Set("platform.registry", "https://registry.localhost:" + std::to_string(registry_->port())).ok());
    // Platform calls would fail: nothing listens there.
    ASSERT_TRUE(config::Set("platform.api", "http://127.0.0.1:1").ok());

    auto root = sigstore::ParseTrustedRoot(pki_.TrustedRootJSON());
    ASSERT_TRUE(root.ok());
    trusted_ = std::make_shared<const sigstore::TrustedRoot>(std::move(*root));
    // The target is a global, so the previous one is kept for TearDown to put back. The
    // replacement captures this fixture and must not stay installed after it is gone.
    savedTarget_ = skillsVerifyTarget;
    skillsVerifyTarget = [this](const std::string& host) {
      if (host != host_) return defaultSkillsVerifyTarget(host);
      VerifyTarget t;
      t.decision = decisionVerify;
      // The identity expected for an organization is the test issuer, a slash and the
      // organization's id, which is the form bundle() signs with by default.
      t.identity = [](std::string_view uidp) -> Result<sv::Identity> {
        return sv::Identity{std::string(testpki::kTestIssuer), std::string(testpki::kTestIssuer) + "/" + std::string(uidp)};
      };
      t.trusted = [this](const Context&) -> Result<TrustedMaterial> { return trusted_; };
      return t;
    };
    // Publishing comes last because it pushes to host_, which needs the running registry and its
    // port.
    publishSkill();
  }
  void TearDown() override {
    skillsVerifyTarget = savedTarget_;
    // run() leaves its format in the global output settings, and later tests in the process would
    // otherwise inherit it.
    output::Global().Output.clear();
    ::setenv("HOME", oldHome_.c_str(), 1);
    fs::remove_all(dir_);
  }

  // Packs a minimal skill folder and pushes it under the tag latest. The digest and the raw
  // manifest are kept because the statement in bundle() and the subject in attach() must name
  // exactly this image.
  void publishSkill() {
    fs::path folder = fs::path(dir_) / "lint";
    fs::create_directories(folder);
    std::ofstream(folder / "SKILL.md") << "---\nname: lint\ndescription: d\n---\n";
    auto image = ::zolva::skills::artifact::Pack(folder.string(), {.Name = "lint", .Description = "d"});
    ASSERT_TRUE(image.ok()) << image.error().Message();
    auto ref = oci::ParseReference(host_ + "/zolvane/github/lint:latest");
    ASSERT_TRUE(oci::remote::Write(*ref, **image).ok());
    digest_ = (*image)->Digest()->String();
    raw_ = *(*image)->RawManifest();
  }

  std::string repo() const { return host_ + "/zolvane/github/lint"; }

  // Signs an in-toto statement about the published skill. Only the options for the signer matter
  // to callers, since the DSSE flag and the statement are overwritten here.
  std::string bundle(testpki::SignOptions o = {}) {
    o.dsse = true;
    // Only the default signer is replaced by the owner's, so a test that sets its own san keeps
    // it.
    if (o.san == testpki::kTestSAN) o.san = std::string(testpki::kTestIssuer) + "/" + sv::ProdBindings().at("zolvane");
    // The digest has the form "sha256:" plus hex. Since the statement carries the algorithm as a
    // key, substr(7) cuts off those seven characters and leaves the hex.
    o.statement = json{{"_type", "https://in-toto.io/Statement/v1"},
                       {"subject", json::array({{{"name", "skill"}, {"digest", {{"sha256", digest_.substr(7)}}}}})},
                       {"predicateType", sv::kCosignSignPredicate},
                       {"predicate", json::object()}}
                      .dump();
    return pki_.SignJSON(o.statement, o);
  }

  // Stores the body as the single layer of a manifest whose subject is the skill's digest, which
  // is what makes it a referrer. The size 2 of the config is the length of "{}", and no tag is
  // given.
  void attach(const std::string& body) {
    std::string config = registry_->PutBlob("{}"), blob = registry_->PutBlob(body);
    json m{{"schemaVersion", 2},
           {"mediaType", sv::kOCIManifestMediaType},
           {"artifactType", sv::kBundleMediaType},
           {"config", {{"mediaType", "application/vnd.oci.empty.v1+json"}, {"digest", config}, {"size", 2}}},
           {"layers", json::array({{{"mediaType", sv::kBundleMediaType}, {"digest", blob}, {"size", body.size()}}})},
           {"subject", {{"mediaType", sv::kOCIManifestMediaType}, {"digest", digest_}, {"size", raw_.size()}}}};
    registry_->PutManifest(repo(), m.dump(), sv::kOCIManifestMediaType);
  }

  // Every call builds a new command with new streams, so one test can run it several times and
  // compare the outputs. The format is set globally here and not passed among the arguments.
  VerifyOutcome run(std::vector<std::string> args, const std::string& format) {
    output::Global().Output = format;
    auto cmd = SkillsVerify();
    std::istringstream in;
    std::ostringstream out, err;
    cmd->SetIn(&in);
    cmd->SetOut(&out);
    cmd->SetErr(&err);
    Status s = cmd->Execute(Context::Background(), args);
    return {s, out.str(), err.str()};
  }

  testpki::TestPki pki_;
  std::unique_ptr<fake::FakeRegistry> registry_;
  std::shared_ptr<const sigstore::TrustedRoot> trusted_;
  std::function<VerifyTarget(const std::string&)> savedTarget_;
  std::string dir_, oldHome_, host_, digest_, raw_;
};

// The production registry and the uploads host are known however their
// names are spelt (upper case, a trailing dot); another host is skipped.
TEST(SkillsVerifyTarget, KnowsEachHostHoweverItIsSpelt) {
  const std::string skills = hosts::DefaultSkillsHost(), uploads = ::zolva::uploads::Host();
  auto upper = [](std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  const struct {
    std::string host;
    int want;
  } cases[] = {
      {skills, decisionVerify},       {upper(skills) + ".", decisionVerify}, {uploads, decisionUploads},
      {upper(uploads), decisionUploads}, {"UPLOADS.example.test", decisionUploads}, {"skills.example.test", decisionSkip},
      {"x" + skills, decisionSkip},
  };
  // This calls the default target directly, without the fixture's replacement. The row with an "x"
  // in front of the skills host shows that a name merely ending in a known host does not match.
  for (const auto& c : cases) EXPECT_EQ(defaultSkillsVerifyTarget(c.host).decision, c.want) << c.host;
}

// The platform address set in SetUp has no listener, so success here means that the owner's
// identity was settled without asking the platform.
TEST_F(SkillsVerifyCommand, TheOwningOrganizationsSignerVerifiesWithoutThePlatform) {
  attach(bundle());
  auto r = run({"zolvane/github/lint"}, "json");
  ASSERT_TRUE(r.status.ok()) << r.status.error().Message() << r.err;
  auto doc = json::parse(r.out);
  // The keys' order is checked on the text (the parsed object sorts them).
  EXPECT_LT(r.out.find("\"status\""), r.out.find("\"digest\""));
  EXPECT_LT(r.out.find("\"issuer\""), r.out.find("\"identity\""));
  EXPECT_LT(r.out.find("\"identity\""), r.out.find("\"logIndex\""));
  EXPECT_EQ(doc["status"], "verified");
  EXPECT_EQ(doc["digest"], digest_);
  EXPECT_EQ(doc["issuer"], testpki::kTestIssuer);
  EXPECT_EQ(doc["identity"], std::string(testpki::kTestIssuer) + "/" + sv::ProdBindings().at("zolvane"));
  EXPECT_TRUE(doc["logIndex"].is_number_integer());
  EXPECT_FALSE(doc.contains("reason"));
}

TEST_F(SkillsVerifyCommand, AWrongSignerFailsSilentlyWithExitOne) {
  testpki::SignOptions other;
  // The issuer is right and the test PKI signs as usual; only the id after the slash belongs to
  // another binding, so the identity alone makes this bundle fail.
  other.san = std::string(testpki::kTestIssuer) + "/" + sv::ProdBindings().at("public");
  attach(bundle(other));
  auto r = run({"zolvane/github/lint"}, "json");
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(zolverr::IsExit(r.status.error()), 1);
  auto doc = json::parse(r.out);
  EXPECT_EQ(doc["status"], "failed");
  std::string reason = doc["reason"];
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  // The rest of the reason is left open.
  EXPECT_EQ(reason.rfind("none of 1 sigstore bundles on " + digest_ + " verified as ", 0), 0u) << reason;
}

TEST_F(SkillsVerifyCommand, LegacySignatureTagsAreOnlyWarnedAboutAndFullPagesRefused) {
  // Cosign's older scheme stores a signature under a tag made from the digest, with "-" for ":"
  // and ".sig" at the end. The skill's own manifest serves as content, so the tag's presence is
  // enough for the warning.
  std::string sigTag = "sha256-" + digest_.substr(7) + ".sig";
  registry_->PutManifest(repo(), raw_, sv::kOCIManifestMediaType, sigTag);
  auto table = run({"zolvane/github/lint"}, "");
  ASSERT_FALSE(table.status.ok());
  EXPECT_EQ(zolverr::IsExit(table.status.error()), 1);
  EXPECT_NE(table.out.find("unsigned"), std::string::npos) << table.out;
  EXPECT_NE(table.err.find("A legacy cosign signature (.sig) exists for this digest but is not accepted."),
            std::string::npos)
      << table.err;
  auto asJSON = run({"zolvane/github/lint"}, "json");
  EXPECT_EQ(json::parse(asJSON.out)["status"], "unsigned");
  EXPECT_EQ(asJSON.err.find("legacy"), std::string::npos);

  // The number makes each body different. Equal bodies would give equal manifests with one digest,
  // and the list of referrers would not grow to 100.
  for (int i = 0; i < 100; ++i) attach("{\"n\":" + std::to_string(i) + "}");
  auto full = run({"zolvane/github/lint"}, "json");
  ASSERT_FALSE(full.status.ok());
  // A full page gives an ordinary error and no exit code, unlike the unsigned and failed verdicts,
  // which end with exit code 1.
  EXPECT_FALSE(zolverr::IsExit(full.status.error()).has_value());
  EXPECT_NE(full.status.error().Message().find("has 100 descriptors, a full page: possibly truncated"),
            std::string::npos)
      << full.status.error().Message();
}

}  // namespace
}  // namespace zolva::commands::skills

// `zolva policy override` against the stateful overrides fake: artifacts
// refused before anything is sent, the waiver that reached the fake, the
// refusals users read, and the listing in local time.
#include "policy_program_fixture.h"

namespace zolva::testing {
namespace {

// The fixture stores two policies, one for images and one for npm packages, because an override's
// artifact must fit the resource type of its policy. Tests build a command line with create(), run
// it, and check the refusal or the request that reached the fake.
class PolicyOverrideE2E : public PolicyProgramTest {
 protected:
  // The base comes first because policy() builds missing ids from acme_, which it sets.
  void SetUp() override {
    PolicyProgramTest::SetUp();
    noEol_ = policy(R"({"name":"no-eol","policyType":"POLICY_TYPE_SYSTEM","supportedResourceType":")" +
                    std::string(kRepoType) + R"("})").id();
    // With no policyType in the JSON the shared helper makes this one custom, while no-eol is a
    // system policy.
    policy(R"({"name":"cooldown","supportedResourceType":")" + std::string(kNpmType) + R"("})");
  }
  // Returns the arguments without running them, so a test can choose between zolva and zolvaWith
  // with its own environment.
  std::vector<std::string> create(const std::string& policyName, const std::string& artifact) {
    return {"policy", "override", "create", "--policy", policyName, "--parent", "acme", "--artifact-id", artifact,
            "--reason", "SEC-1"};
  }
  std::string noEol_;
  const std::string digest_ = "sha256:" + std::string(64, 'e');
};

TEST_F(PolicyOverrideE2E, MalformedOrMismatchedArtifactsAreRefusedBeforeTheCreate) {
  // One digit short of 64, so the text looks like a digest but cannot be one.
  auto short_ = zolva(create("no-eol", "sha256:" + std::string(63, 'e')));
  EXPECT_EQ(short_.status, 1);
  EXPECT_TRUE(has(short_.err, "invalid --artifact-id \"sha256:" + std::string(63, 'e') +
                                       "\": must be an image digest (sha256: followed by 64 hex chars) or a PURL "
                                       "(pkg:...): wrong number of hex digits for sha256: " + std::string(63, 'e')))
      << short_.err;
  // A package URL with a wildcard is refused, even for a policy that does waive packages.
  auto glob = zolva(create("cooldown", "pkg:npm/left-*@1"));
  EXPECT_EQ(glob.status, 1);
  EXPECT_TRUE(has(glob.err, "--artifact-id")) << glob.err;
  EXPECT_TRUE(untouched()) << "no call before the artifact passed its checks";

  // This artifact is well formed, so it passes the first checks. Whether it fits depends on the
  // policy's resource type, and therefore the test only demands that no create was sent.
  auto purl = zolva(create("no-eol", "pkg:npm/left-pad@1.3.0"));
  EXPECT_EQ(purl.status, 1);
  EXPECT_TRUE(has(purl.err, "policy resource type Repo waives images, so the artifact must be an image digest, "
                                 "not the PURL \"pkg:npm/left-pad@1.3.0\""))
      << purl.err;
  auto digest = zolva(create("cooldown", digest_));
  EXPECT_TRUE(has(digest.err, "policy resource type Javascript waives library packages")) << digest.err;
  EXPECT_EQ(calls("Overrides", "CreateOverride"), 0u);
  auto none = zolva({"policy", "override", "create", "--policy", "no-eol", "--reason", "r"});
  EXPECT_TRUE(has(none.err, "required flag \"artifact-id\" not set")) << none.err;
}

TEST_F(PolicyOverrideE2E, CreateListAndDeleteAWaiver) {
  // A fixed zone makes the printed times predictable: Paris is at UTC+1 on 1 March, so 14:05:09
  // CET is 13:05:09 UTC.
  const std::map<std::string, std::string> paris{{"TZ", "Europe/Paris"}};
  auto r = zolvaWith(paris, create("no-eol", digest_));
  ASSERT_EQ(r.status, 0) << r.err;
  auto sent = lastRequest("Overrides", "CreateOverride");
  EXPECT_EQ(sent["parentId"], acme_);
  // The whole object is compared, so an extra field would fail too. For an image the digest is
  // sent twice, as artifactId and as digest.
  EXPECT_EQ(sent["override"], (nlohmann::json{{"policyId", noEol_}, {"artifactId", digest_}, {"digest", digest_},
                                               {"reason", "SEC-1"}}));
  const std::string id = policies_.state.overrides.at(0).id();
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"Policy override created.", "  Override ID: " + id,
                                                    "  Policy: no-eol", "  Artifact: " + digest_, "  Reason: SEC-1",
                                                    "  Created by: admin@acme.test",
                                                    "  Created at: 2025-03-01 14:05:09 CET",
                                                    "Note: This change may take a few moments to become effective "
                                                    "for new pulls."}));

  // The fake refuses a second override for the same pair; the program explains the rule and keeps
  // the server's own text after it.
  auto again = zolva(create("no-eol", digest_));
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(has(again.err, "An override already exists for this policy and artifact.\n\nA policy and artifact "
                                  "can have at most one override.")) << again.err;
  EXPECT_TRUE(has(again.err, "Original error: override already exists")) << again.err;

  // The reason is changed inside the fake to hold a clear-screen sequence, which the listing must
  // not send to the terminal.
  policies_.state.overrides.at(0).set_reason("ok\x1b[2Jgone");
  auto list = zolvaWith(paris, {"policy", "override", "list", "--parent", "acme"});
  ASSERT_EQ(list.status, 0) << list.err;
  auto lines = Lines(list.out);
  ASSERT_EQ(lines.size(), 3u) << list.out;  // header, rule, one row
  for (const std::string& cell : {id, std::string("no-eol"), digest_, std::string("admin@acme.test"),
                                  std::string("2025-03-01 14:05:09 CET")})
    EXPECT_TRUE(has(lines[2], cell)) << cell << "\n" << lines[2];
  EXPECT_FALSE(has(list.out, "\x1b"));

  auto bad = zolva({"policy", "override", "delete", "x"});
  EXPECT_TRUE(has(bad.err, "x is not a valid override ID")) << bad.err;
  auto two = zolva({"policy", "override", "delete", "a", "b"});
  EXPECT_TRUE(has(two.err, "accepts 1 arg(s), received 2")) << two.err;
  auto del = zolva({"policy", "override", "delete", id});
  ASSERT_EQ(del.status, 0) << del.err;
  // The malformed and surplus arguments above were refused, so the last recorded deletion is the
  // one with the real id.
  EXPECT_EQ(lastRequest("Overrides", "DeleteOverride")["id"], id);
  EXPECT_TRUE(policies_.state.overrides.empty());
  auto empty = zolva({"policy", "override", "list", "--parent", "acme", "-o", "json"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_TRUE(empty.out.empty());
  EXPECT_TRUE(has(empty.err, "No policy overrides exist.")) << empty.err;
}

TEST_F(PolicyOverrideE2E, ListShowsIdsWhenPolicyNamesCannotBeRead) {
  pv1::Override o;
  o.set_policy_id(noEol_);
  o.set_artifact_id(digest_);
  policies_.state.PutOverride(acme_, o);
  // The failure hits the lookup of policy names, not the listing of overrides, so there is still
  // something to show.
  policies_.state.FailNext(fake::policies::Method("Policies", "ListPolicies"),
                           {grpc::StatusCode::UNAVAILABLE, "down"});
  auto r = zolva({"policy", "override", "list", "--parent", "acme"});
  // Names are a convenience: losing them costs a warning on stderr, and the table falls back to
  // the policy id.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "Warning: could not resolve policy names under " + acme_ + ", showing policy IDs:"))
      << r.err;
  EXPECT_TRUE(has(r.out, noEol_));
}

}  // namespace
}  // namespace zolva::testing

// `zolva policy check` as a CI job meets it: the repository and digest found
// through the registry, the evaluation asked of it, and the exit status.
#include "policy_program_fixture.h"

namespace zolva::testing {
namespace {

namespace reg = ::zolvane::platform::registry;

// Follows an image reference from the command line to a repository and digest, then to the
// evaluation and the exit status. SetUp stores one repository with a tag on digest_, and answer
// attaches a prepared evaluation to that same pair. Tests then read the recorded calls to see
// which lookups were made, and for references that cannot be resolved, that no evaluation was
// asked for.
class PolicyCheckE2E : public PolicyProgramTest {
 protected:
  void SetUp() override {
    // Goes first because the lines below build on the inherited acme_.
    PolicyProgramTest::SetUp();
    app_ = registry_.state.AddRepo(acme_, "app").uid();
    registry_.state.AddTag(app_, "latest", digest_);
    // A namesake deeper down is not a direct child of acme.
    std::string dev = groups_.AddFolder(acme_, "dev").uid();
    registry_.state.AddRepo(dev, "app");
  }
  void answer(const std::string& json) {
    policies_.state.SetCheckAnswer(app_, digest_, fromJSON<reg::CheckPoliciesResponse>(json));
  }

  std::string app_;
  // A SHA-256 digest is 32 bytes, hence 64 hex digits, and `d` is a valid one.
  const std::string digest_ = "sha256:" + std::string(64, 'd');
};

TEST_F(PolicyCheckE2E, ADeniedDryRunFailsTheJobAfterTheTable) {
  // The second result carries an escape sequence in its name, a mode number without a name and no
  // parameters, to exercise the fallbacks in the table.
  answer(R"({"results":[{"policyName":"no-eol","mode":"DRY_RUN","result":"DENIED","parameters":{"days":7,"x":["a","b"]}},
                         {"policyName":"cool\u001b[31mdown","mode":5,"result":"POLICY_CHECK_RESULT_UNSPECIFIED"}]})");
  auto r = zolva({"policy", "check", "zvr.zolvane.dev/acme/app:latest"});
  // A denial fails the job even in DRY_RUN mode. It is a result and not a program error, so
  // standard error stays empty.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.empty()) << r.err;
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;  // header, rule, two rows
  for (const char* h : {"POLICY", "MODE", "PARAMETERS", "RESULT"}) EXPECT_TRUE(has(lines[0], h));
  for (const char* cell : {"no-eol", "DRY_RUN", "days=7, x=[a, b]", "DENIED"}) EXPECT_TRUE(has(lines[2], cell));
  // Unnamed enum values keep their number, as in UNSPECIFIED(5), so a reader can still tell them
  // apart.
  for (const char* cell : {"UNSPECIFIED(5)", "(none)", "UNSPECIFIED(0)"}) EXPECT_TRUE(has(lines[3], cell));
  EXPECT_FALSE(has(r.out, "\x1b"));

  auto checks = policies_.state.Calls(fake::policies::CheckMethod());
  ASSERT_EQ(checks.size(), 1u);
  // The command named a tag, so the digest here proves that it was resolved first. Comparing the
  // whole object also rules out extra fields.
  EXPECT_EQ(requestOf(checks[0]), (nlohmann::json{{"repoId", app_}, {"digest", digest_}}));
  EXPECT_EQ(checks[0].Metadata("authorization").substr(0, 7), "Bearer ");
  auto tags = registry_.state.Calls("ListTags");
  ASSERT_EQ(tags.size(), 1u);
  auto filter = requestOf(tags[0]);
  // The lookup is confined to tags directly under this repository, so the namesake's tags cannot
  // match.
  EXPECT_EQ(filter["uidp"]["childrenOf"], app_) << filter;
  EXPECT_EQ(filter["name"], "latest") << filter;
}

TEST_F(PolicyCheckE2E, AllowedOrNothingAppliedPasses) {
  answer(R"({"results":[{"policyName":"no-eol","mode":"ENFORCED","result":"ALLOWED"}]})");
  auto json = zolva({"policy", "check", "zvr.zolvane.dev/acme/app", "-o", "json"});  // no tag: latest
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out)["results"][0]["mode"], "ENFORCED");

  // Replaces the earlier evaluation with one that has no results. That counts as a pass: a
  // sentence in the table form, an empty object in JSON.
  answer("{}");
  auto none = zolva({"policy", "check", "zvr.zolvane.dev/acme/app@" + digest_});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "No policies applied to the referenced image.\n");
  // The count adds up over the whole test, and the single call belongs to the first command, which
  // resolved the default tag.
  EXPECT_EQ(registry_.state.Calls("ListTags").size(), 1u) << "a digest reference lists no tags";
  auto empty = zolva({"policy", "check", "zvr.zolvane.dev/acme/app@" + digest_, "-o", "json"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(nlohmann::json::parse(empty.out), nlohmann::json::object());
}

TEST_F(PolicyCheckE2E, ReferencesThatNameNoImageFailWithTheirCode) {
  // The path has one segment where an organization and a repository are needed, so it is refused
  // before either service is called.
  auto one = zolva({"policy", "check", "zvr.zolvane.dev/app:1", "-o", "json"});
  EXPECT_EQ(one.status, 1);
  auto err = nlohmann::json::parse(one.err);
  EXPECT_EQ(err["code"], 6) << one.err;
  EXPECT_EQ(err["message"], "invalid image reference \"zvr.zolvane.dev/app:1\"") << one.err;
  EXPECT_TRUE(registry_.state.Calls().empty() && policies_.state.Calls().empty());

  auto tag = zolva({"policy", "check", "zvr.zolvane.dev/acme/app:x", "-o", "json"});
  EXPECT_EQ(tag.status, 1);
  EXPECT_EQ(nlohmann::json::parse(tag.err)["code"], 4) << tag.err;
  // The text is searched as raw JSON, where the quotes around the tag are still escaped with
  // backslashes.
  EXPECT_TRUE(has(tag.err, "tag \\\"x\\\" not found")) << tag.err;
  EXPECT_TRUE(policies_.state.Calls(fake::policies::CheckMethod()).empty());

  // The organization resolves and the repository does not, so the message names just the last
  // segment.
  auto repo = zolva({"policy", "check", "zvr.zolvane.dev/acme/nope:1"});
  EXPECT_EQ(repo.status, 1);
  EXPECT_TRUE(has(repo.err, "no repo instance found for \"nope\"")) << repo.err;
  auto args = zolva({"policy", "check"});
  EXPECT_TRUE(has(args.err, "expected 1 argument, got 0")) << args.err;
}

}  // namespace
}  // namespace zolva::testing

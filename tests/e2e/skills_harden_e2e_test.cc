// `zolva skills harden` and `zolva skills status` as a user meets them: the
// built program against the fake platform (groups and the typed harden
// fake) and one fake registry serving the uploads and skills hosts apart.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "oci/remote.h"
#include "skills/artifact/artifact.h"
#include "skills/jobid/jobid.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/fake/registry/fake_registry.h"
#include "tests/fake/skills/harden_service.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
namespace pb = ::zolvane::platform::skills::v1alpha1;
using fake::skills::HardenStep;
constexpr char kSubject[] = "user-1";  // the seeded tokens' subject
// A well-formed digest that no test stores in the registry. It serves where a job is named by
// digest alone and the content is not fetched.
const std::string kDigest = "sha256:" + std::string(64, 'a');


// Sets up a signed-in user, two organizations, the harden fake behind the platform server and a
// running registry. Unlike push tests that start the registry themselves, each test here has it
// from SetUp, so zolva() can build its address without a check.
class SkillsHardenE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-skills-harden");
    fs::create_directories(dir_ + "/home/.config");
    work_ = dir_ + "/work";
    fs::create_directories(work_);
    fs::copy(std::string(SKILLS_TESTDATA) + "/my-skill", work_ + "/my-skill", fs::copy_options::recursive);
    org_ = groups_.AddOrganization("acme").uid();
    // The second organization exists so that a reference can name a real organization that is not
    // the one given with --group.
    other_ = groups_.AddOrganization("other").uid();
    api_ = fake::StartFakePlatform({&groups_, &harden_});
    issuer_ = fake::StartFakePlatform();
    // If a server fails to start, the test body is skipped and TearDown still runs, which is why
    // TearDown does not assume that any pointer is set.
    ASSERT_TRUE(api_ && issuer_);
    token_ = UnsignedTestJWT(kAudience);
    SeedAccessToken(dir_, kAudience, token_);
    api_->AcceptBearer(token_);
    issuer_->AcceptBearer(token_);
    // The harden fake is given the accepted token itself, in addition to the two servers.
    harden_.AcceptBearer(token_);

    registryToken_ = UnsignedTestJWT("registry");
    fake::FakeRegistryOptions o;
    o.auth = fake::AuthMode::kBasic;
    o.per_host = true;
    // Both hosts take the same password, so the one token is seeded twice below, under the uploads
    // host and under the skills host. The port must be known before either name can be built.
    o.users = {{"_token", registryToken_}};
    registry_ = std::make_unique<fake::FakeRegistry>(o);
    port_ = std::to_string(registry_->port());
    uploads_ = "uploads.localhost:" + port_;
    skills_ = "skills.localhost:" + port_;
    SeedAccessToken(dir_, uploads_, registryToken_);
    SeedAccessToken(dir_, skills_, registryToken_);
  }
  void TearDown() override {
    registry_.reset();
    api_.reset();
    issuer_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  ProgramResult zolva(std::vector<std::string> args) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"--api", api_->url(), "--issuer", issuer_->url(), "--console", "http://127.0.0.1",
              "--registry", "https://registry.localhost:" + port_, "--audience", kAudience};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    // The program starts in work_, so ./my-skill is found there and the result of a finished job
    // lands in work_/hardened.
    o.cwd = work_;
    return RunProgram(o);
  }

  // The hardened result as the service publishes it: the skill with its
  // HARDENING.md, in the organization's repository on the skills host.
  std::string publishHardened() {
    // The folder lies outside work_, so the hardened copy does not mix with the my-skill folder
    // that the tests submit, although both end in the same name.
    fs::path folder = fs::path(dir_) / "published/my-skill";
    fs::create_directories(folder);
    // Each stream is a temporary that closes at the end of its statement, so the text is on disk
    // before Pack reads the folder.
    std::ofstream(folder / "SKILL.md") << "---\nname: my-skill\ndescription: hardened\n---\n";
    std::ofstream(folder / "HARDENING.md") << "# Hardening report\n";
    auto image = ::zolva::skills::artifact::Pack(folder.string(), {.Name = "my-skill", .Description = "hardened"});
    EXPECT_TRUE(image.ok());
    // The repository path uses the organization's uid, not the name "acme".
    std::string repo = skills_ + "/" + org_ + "/my-skill";
    auto ref = oci::ParseReference(repo + ":latest");
    EXPECT_TRUE(oci::remote::Write(*ref, **image, {oci::remote::WithAuth(oci::Basic("_token", registryToken_))}).ok());
    // The image is written under the latest tag but handed back by digest, so the reference a job
    // reports names exactly this content.
    return repo + "@" + (*image)->Digest()->String();
  }

  // Group lookups are left out on purpose: turning "acme" into a uid may come before a refusal,
  // while a submission or a registry request may not.
  bool nothingReachedTheServices() const {
    return harden_.Calls().empty() && registry_->Requests().empty();
  }

  std::string dir_, work_, org_, other_, port_, uploads_, skills_, token_, registryToken_;
  // api_ holds the addresses of groups_ and harden_. Declaring the two services before the servers
  // means they are destroyed after them.
  fake::iam::GroupsService groups_;
  fake::skills::SkillsHardenService harden_;
  std::unique_ptr<fake::ScriptedServer> api_, issuer_;
  std::unique_ptr<fake::FakeRegistry> registry_;
};

TEST_F(SkillsHardenE2E, ADigestSubmissionPrintsOnlyTheJobIDAndSendsItsInputs) {
  auto r = zolva({"skills", "harden", "--digest", kDigest, "--name", "my-skill", "--group", "acme", "-o", "id"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The ID follows from the organization uid, the subject of the token, the skill name and the
  // digest, so the test can compute it instead of reading it from the reply.
  std::string id = ::zolva::skills::jobid::HardenJobID(org_, kSubject, "my-skill", kDigest);
  // With -o id standard output holds the ID and a line break and nothing else, which lets a script
  // capture it. The hint about tracking goes to standard error and names the group by uid,
  // although "acme" was typed.
  EXPECT_EQ(r.out, id + "\n");
  EXPECT_TRUE(has(r.err, "Track completion: zolva skills status --id " + id + " --group " + org_ + " --wait\n"))
      << r.err;
  auto calls = harden_.Calls("HardenSkill");
  ASSERT_EQ(calls.size(), 1u);
  auto req = nlohmann::json::parse(calls[0].request_json);
  // Comparing the whole object also proves that no retryOf field is sent when the flag is absent.
  EXPECT_EQ(req, (nlohmann::json{{"group", org_}, {"skillName", "my-skill"}, {"contentDigest", kDigest}}));
  EXPECT_EQ(calls[0].Metadata("authorization"), "Bearer " + token_);
  // A digest submission uploads nothing, so the registry must not see a single request.
  EXPECT_TRUE(registry_->Requests().empty());

  // A retry names the failed attempt; its new ID is the service's too.
  auto retry = zolva({"skills", "harden", "--digest", kDigest, "--name", "my-skill", "-g", org_, "--retry-of", id,
                      "-o", "id"});
  ASSERT_EQ(retry.status, 0) << retry.err;
  // The operation name has the form harden/<org>/<id>. The flag takes the bare ID and the request
  // carries the full name, while the output is again just the last part, cut after the final
  // slash.
  auto retryName = ::zolva::skills::jobid::HardenRetryOperationName("harden/" + org_ + "/" + id);
  EXPECT_EQ(retry.out, retryName->substr(retryName->rfind('/') + 1) + "\n");
  EXPECT_EQ(nlohmann::json::parse(harden_.Calls("HardenSkill").back().request_json)["retryOf"],
            "harden/" + org_ + "/" + id);
}

TEST_F(SkillsHardenE2E, RefusalsComeBeforeAnyCall) {
  std::string hex = std::string(64, 'b');
  // The first word picks the subcommand. The bad digests differ from a good one in a single
  // respect each: capitals in the prefix, capitals in the hex, another algorithm, or a whole
  // reference. For --id a blank value counts as missing, but a space before 64 good digits is
  // refused and not trimmed.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"harden", "--digest", kDigest, "--name", "n", "-g", "acme", "--timeout", "10m"}, "--timeout requires --wait"},
      {{"harden", "./my-skill", "-g", "acme", "--wait", "--timeout", "-1s"}, "--timeout must not be negative"},
      {{"harden", "--digest", "SHA256:" + hex, "--name", "n", "-g", "acme"}, "--digest must be sha256:<64-hex>"},
      {{"harden", "--digest", "sha256:" + std::string(64, 'B'), "--name", "n", "-g", "acme"},
       "--digest must be sha256:<64-hex>"},
      {{"harden", "--digest", "sha512:" + hex, "--name", "n", "-g", "acme"}, "--digest must be sha256:<64-hex>"},
      {{"harden", "--digest", "uploads.x/acme/n@sha256:" + hex, "--name", "n", "-g", "acme"},
       "--digest must be sha256:<64-hex>"},
      {{"harden", "--digest", kDigest, "--name", " ", "-g", "acme"}, "--name must not be empty"},
      {{"harden", "./my-skill", "--folder", "./my-skill", "-g", "acme"},
       "use a positional path/reference, --folder, or --digest with --name"},
      {{"harden", "--folder", " ", "-g", "acme"}, "--folder must not be empty"},
      {{"harden", "-g", "acme"}, "a local path, --folder, uploads reference, or --digest is required"},
      {{"harden", "./my-skill"}, "--group is required"},
      {{"status", "--group", "acme", "--id", "abc"}, "--id must be the 64-character hex ID printed by skills harden"},
      {{"status", "--group", "acme", "--id", std::string(64, 'A')},
       "--id must be the 64-character hex ID printed by skills harden"},
      {{"status", "--group", "acme", "--id", " " + hex}, "--id must be the 64-character hex ID printed by skills harden"},
      {{"status", "--group", "acme", "--id", " "}, "--id is required"},
      {{"status", "--group", "acme", "--id", hex, "--timeout", "5m"}, "--timeout requires --wait"},
      {{"status", "--group", "acme", "--id", hex, "extra"}, "status takes no arguments"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-o", "json", "skills"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1) << c.message;
    // Output that is not JSON gives a value that is no object instead of an exception, so the
    // failure message can show what was printed.
    auto err = nlohmann::json::parse(r.err, nullptr, false);
    ASSERT_TRUE(err.is_object()) << c.message << ": " << r.err;
    // The message must open the error and be followed by the usage text. The comparison stops
    // after "zolva skills " because harden and status go on differently.
    EXPECT_EQ(err.value("error", "").rfind(c.message + "\n\nzolva skills ", 0), 0u) << r.err;
  }
  // Even the group lookup must not happen: these mistakes show in the arguments alone, so the
  // platform need not be asked.
  EXPECT_TRUE(groups_.Calls().empty());
  EXPECT_TRUE(nothingReachedTheServices());
}

TEST_F(SkillsHardenE2E, ForeignUploadsAndOperationNamesStopBeforeUploadOrSubmit) {
  // The expected text quotes the group as typed, "acme", and the uploads host with its port.
  std::string refusal = "uploads reference must name " + uploads_ + "/<target-org>/<skill-name> for --group \"acme\"";
  // Three references are refused for where they point: another organization by uid, another by
  // name, and the right organization with an extra tools/ folder. The retry case uses a good local
  // folder, so its refusal has to come before the upload. Its advice quotes the prefix of the
  // target organization, not the x from the argument.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{uploads_ + "/" + other_ + "/my-skill:latest"}, refusal},
      {{uploads_ + "/other/my-skill@" + kDigest}, refusal},
      {{uploads_ + "/" + org_ + "/tools/my-skill:latest"}, refusal},
      {{uploads_ + "/" + org_ + "/my-skill/..:latest"}, ""},  // not even a reference
      {{"./my-skill", "--retry-of", "harden/x/y"},
       "--retry-of takes a job ID, not an operation name: drop the \"harden/" + org_ + "/\" prefix from "
       "\"harden/x/y\""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"skills", "harden", "-g", "acme"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    // An empty message means the wording is left open; the status and the absence of calls are
    // still checked.
    if (!c.message.empty()) { EXPECT_TRUE(has(r.err, c.message)) << r.err; }
    // The records are not cleared between cases, so the first failure of this check marks the case
    // that let something through.
    EXPECT_TRUE(nothingReachedTheServices()) << c.args[0];
  }
}

TEST_F(SkillsHardenE2E, WaitingFollowsTheStagesAndDownloadsTheHardenedSkill) {
  // The result has to be in the registry before the job reports it, because the program downloads
  // it by this reference once the job is completed.
  std::string hardenedRef = publishHardened();
  registry_->ClearRequests();
  pb::HardenOperationResponse done;
  done.set_hardened_ref(hardenedRef);
  // Three steps, but two polls: the reply to the submission already shows queued, the first poll
  // shows running and the second completed. That is why GetHardenOperation is expected twice
  // below.
  harden_.SetSteps({{.phase = pb::HARDEN_PHASE_QUEUED},
                    {.phase = pb::HARDEN_PHASE_RUNNING, .stage = pb::HARDEN_STAGE_POST_EVAL},
                    {.phase = pb::HARDEN_PHASE_COMPLETED, .done = true, .response = done}});
  // Waits for real: two 5-second ticks.
  auto r = zolva({"skills", "harden", "./my-skill", "--group", "acme", "--wait"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The guard keeps a run without a submission from indexing an empty list; the empty text then
  // fails the prefix check in an orderly way.
  std::string uploaded = harden_.Calls("HardenSkill").empty()
                             ? ""
                             : nlohmann::json::parse(harden_.Calls("HardenSkill")[0].request_json)["contentDigest"];
  ASSERT_EQ(uploaded.rfind("sha256:", 0), 0u);
  // The digest of the packed folder is not known beforehand, so it is taken from the submitted
  // request and the expected ID is computed from that.
  std::string id = ::zolva::skills::jobid::HardenJobID(org_, kSubject, "my-skill", uploaded);
  // Standard output carries the two values a script needs, the job ID and then the hardened
  // reference; progress goes to standard error.
  EXPECT_EQ(r.out, id + "\n" + hardenedRef + "\n");
  fs::path dest = fs::path(work_) / "hardened/my-skill";
  // The full text pins the order too: the upload comes before the first progress line, and the
  // paths come after completion. A stage appears in brackets when the step has one, so queued
  // stands alone and running shows post_eval.
  std::string expectedErr = "Uploading " + uploads_ + "/" + org_ + "/my-skill@" + uploaded +
                            "\n"
                            "Hardening: queued\n"
                            "Hardening: running (post_eval)\n"
                            "Hardening: completed\n"
                            "Skill written to: " +
                            dest.string() + "\nDigest: " + hardenedRef.substr(hardenedRef.find('@') + 1) +
                            "\nHardened artifact reference: " + (dest / ".hardened-artifact.json").string() +
                            "\nHardening report and findings: " + (dest / "HARDENING.md").string() + "\n";
  EXPECT_EQ(r.err, expectedErr);
  EXPECT_TRUE(fs::exists(dest / "HARDENING.md"));
  // The submitted digest must also exist on the uploads host, which shows that the folder was
  // really pushed and not just hashed.
  EXPECT_TRUE(registry_->Manifest(uploads_ + "/" + org_ + "/my-skill", uploaded).has_value());
  EXPECT_EQ(harden_.Calls("GetHardenOperation").size(), 2u);
  // Each poll has to name the group by uid and the job by its full operation name, not by the bare
  // ID that was printed.
  for (const auto& call : harden_.Calls("GetHardenOperation")) {
    auto req = nlohmann::json::parse(call.request_json);
    EXPECT_EQ(req, (nlohmann::json{{"group", org_}, {"name", "harden/" + org_ + "/" + id}}));
  }
}

// ./hardened is a path the command names in the project: a cloned
// project's hardened -> ../victim is refused by name and the victim gets
// nothing.
TEST_F(SkillsHardenE2E, TheHardenedSkillIsNeverSavedThroughALinkOutOfTheProject) {
  std::string hardenedRef = publishHardened();
  pb::HardenOperationResponse done;
  done.set_hardened_ref(hardenedRef);
  // The one step is already completed, so the run gets as far as saving the result, which is the
  // part under test.
  harden_.SetSteps({{.phase = pb::HARDEN_PHASE_COMPLETED, .done = true, .response = done}});
  const fs::path victim = fs::path(work_).parent_path() / "victim";
  fs::create_directories(victim);
  // The target is relative to the folder holding the link, so from work_ it leads to the victim
  // folder beside it, one level outside the project.
  fs::create_directory_symlink("../victim", fs::path(work_) / "hardened");
  auto r = zolva({"skills", "harden", "./my-skill", "--group", "acme", "--wait"});
  EXPECT_EQ(r.status, 1);
  // The message names the path the command was about to write, hardened/my-skill, although the
  // link is its parent folder.
  EXPECT_NE(r.err.find("refusing to write hardened/my-skill: it is a link that leaves the project"), std::string::npos)
      << r.err;
  // Not even an empty my-skill folder may appear there, so the refusal has to come before any
  // folder is created.
  EXPECT_TRUE(fs::is_empty(victim));
}

TEST_F(SkillsHardenE2E, ATimeoutLeavesTheJobRunningAndNamesTheResume) {
  // The job is placed in the fake directly, so status is tested without a harden run before it.
  pb::HardenSkillRequest job;
  job.set_group(org_);
  job.set_skill_name("my-skill");
  job.set_content_digest(kDigest);
  std::string name = harden_.AddJob(job, kSubject);
  // AddJob returns the full operation name, while --id wants the part after its last slash.
  std::string id = name.substr(name.rfind('/') + 1);
  // No step is marked done, so the wait can end only through the one-second timeout.
  harden_.SetSteps({{.phase = pb::HARDEN_PHASE_RUNNING, .stage = pb::HARDEN_STAGE_HARDEN}});
  auto r = zolva({"skills", "status", "--group", "acme", "--id", id, "--wait", "--timeout", "1s"});
  EXPECT_EQ(r.status, 1);
  // The ID is printed even though the command fails, so a script still has it for another try.
  EXPECT_EQ(r.out, id + "\n");
  EXPECT_TRUE(has(r.err, "Hardening: running (harden)\n")) << r.err;
  // The message has to contain a complete command for resuming, with the group as uid and --wait
  // included, and end with the cause.
  EXPECT_TRUE(has(r.err, "timed out waiting for " + name +
                             " (the server-side job may still be running; resume with zolva skills status --group " +
                             org_ + " --id " + id + " --wait): context deadline exceeded"))
      << r.err;
  // Giving up the wait must not stop the work: no cancel request may reach the service.
  EXPECT_TRUE(harden_.Calls("CancelHardenOperation").empty());
}

}  // namespace
}  // namespace zolva::testing

// `skills status` (and the tracking `skills harden` shares with it) run
// in-process against the typed harden fake, with waiting shortened: the
// outcomes of a finished job, the checks on what the service answers, the
// download and the bearer of every poll.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/abort.h"
#include "base/json.h"
#include "commands/skills/skills.h"
#include "commands/skills/skills_harden.h"
#include "fake/iam/groups_service.h"
#include "fake/platform/scripted_server.h"
#include "fake/registry/fake_registry.h"
#include "fake/skills/harden_service.h"
#include "frame/config.h"
#include "frame/output.h"
#include "frame/useragent.h"
#include "google/longrunning/operations.pb.h"
#include "oci/remote.h"
#include "skills/artifact/artifact.h"
#include "support/run_program.h"

namespace zolva::commands::skills {
namespace {

namespace fs = std::filesystem;
namespace pb = ::zolvane::platform::skills::v1alpha1;
using fake::skills::HardenStep;
using json = nlohmann::json;
constexpr char kAudience[] = "https://aud.test";

// What one in-process run left behind. message() is empty for a success, so a test can compare
// messages without first checking the status.
struct Outcome {
  Status status;
  std::string out, err;
  std::string message() const { return status.ok() ? "" : status.error().Message(); }
};

// One fake server answers for groups and hardening jobs, and a second one is the registry. A test
// scripts the job with SetSteps, runs the command through status() and reads its two streams and
// the requests the fakes recorded.
class SkillsHardenCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("zolva-skills-harden");
    fs::create_directories(dir_ + "/home/.config");
    fs::create_directories(dir_ + "/work");
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) saved_[v] = std::getenv(v) ? std::getenv(v) : "";
    ::setenv("HOME", (dir_ + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ + "/home/.config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
    // Downloads land in folders relative to the working directory, such as hardened/my-skill, so
    // each test works inside its own directory.
    oldCwd_ = fs::current_path();
    fs::current_path(dir_ + "/work");

    org_ = groups_.AddOrganization("acme").uid();
    api_ = fake::StartFakePlatform({&groups_, &harden_});
    ASSERT_TRUE(api_);
    // The same token is put in the token cache and accepted by both the server and the hardening
    // fake, so the command authenticates without a login.
    token_ = testing::UnsignedTestJWT(kAudience);
    testing::SeedAccessToken(dir_, kAudience, token_);
    api_->AcceptBearer(token_);
    harden_.AcceptBearer(token_);

    registryToken_ = testing::UnsignedTestJWT("registry");
    fake::FakeRegistryOptions o;
    o.auth = fake::AuthMode::kBasic;
    o.per_host = true;
    o.users = {{"_token", registryToken_}};
    registry_ = std::make_unique<fake::FakeRegistry>(o);
    // The port is known only once the registry is running, so the host names and the registry
    // setting are built after it. A port of 5000 would give skills.localhost:5000.
    std::string port = std::to_string(registry_->port());
    skills_ = "skills.localhost:" + port;
    testing::SeedAccessToken(dir_, skills_, registryToken_);

    ASSERT_FALSE(config::Init("").hard);
    ASSERT_TRUE(config::Set("platform.api", api_->url()).ok());
    ASSERT_TRUE(config::Set("platform.issuer", api_->url()).ok());
    ASSERT_TRUE(config::Set("platform.audience", kAudience).ok());
    ASSERT_TRUE(config::Set("platform.registry", "https://registry.localhost:" + port).ok());
    // The interval is shared by the whole process. It has to be short before a --wait run polls,
    // and TearDown puts the longer value back for later tests.
    hardenPollInterval() = std::chrono::milliseconds(10);

    pb::HardenSkillRequest job;
    job.set_group(org_);
    job.set_skill_name("my-skill");
    job.set_content_digest("sha256:" + std::string(64, 'c'));
    name_ = harden_.AddJob(job, "user-1");
    // The command takes the short ID while the service answers with the full operation name; the
    // ID is what follows the last slash, so "harden/org/abc" gives "abc".
    id_ = name_.substr(name_.rfind('/') + 1);
  }
  // The shared interval and output format are reset first. The working directory is left before it
  // is deleted, and both servers are stopped before their test directory goes.
  void TearDown() override {
    hardenPollInterval() = std::chrono::milliseconds(5000);
    output::Global().Output.clear();
    fs::current_path(oldCwd_);
    for (auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
    registry_.reset();
    api_.reset();
    fs::remove_all(dir_);
  }

  // Packs a small skill, pushes it under the latest tag and returns the reference by digest, the
  // form a finished job reports. The request log is cleared at the end, so whatever it holds later
  // comes from the command and not from this push.
  std::string publishHardened(bool withReport = true) {
    fs::path folder = fs::path(dir_) / "published/my-skill";
    fs::create_directories(folder);
    std::ofstream(folder / "SKILL.md") << "---\nname: my-skill\ndescription: d\n---\n";
    if (withReport) std::ofstream(folder / "HARDENING.md") << "# report\n";
    auto image = ::zolva::skills::artifact::Pack(folder.string(), {.Name = "my-skill", .Description = "d"});
    EXPECT_TRUE(image.ok());
    std::string repo = skills_ + "/" + org_ + "/my-skill";
    auto ref = oci::ParseReference(repo + ":latest");
    EXPECT_TRUE(oci::remote::Write(*ref, **image, {oci::remote::WithAuth(oci::Basic("_token", registryToken_))}).ok());
    registry_->ClearRequests();
    return repo + "@" + (*image)->Digest()->String();
  }

  // Runs a newly built command for the fixture's job, with extra arguments placed after the usual
  // ones. A command may end by returning a status or by throwing Abort; both come back as the
  // status of the Outcome.
  Outcome status(std::vector<std::string> extra = {}, const std::string& format = "") {
    // The format is global state, so it is written on each run, even when empty, to keep one run's
    // format from reaching the next.
    output::Global().Output = format;
    auto cmd = SkillsStatus();
    std::istringstream in;
    std::ostringstream out, err;
    cmd->SetIn(&in);
    cmd->SetOut(&out);
    cmd->SetErr(&err);
    std::vector<std::string> args = {"--group", "acme", "--id", id_};
    args.insert(args.end(), extra.begin(), extra.end());
    Status s = OkStatus();
    try {
      s = cmd->Execute(useragent::WithUserAgent(Context::Background(), "zolva/9.9.9"), args);
    } catch (const Abort& abort) {  // what the process entry would print
      s = abort.error();
    }
    return {s, out.str(), err.str()};
  }

  static HardenStep hardened(const std::string& ref) {
    pb::HardenOperationResponse r;
    r.set_hardened_ref(ref);
    return {.phase = pb::HARDEN_PHASE_COMPLETED, .done = true, .response = r};
  }

  // A rejected rewrite is recognised by its combination: the operation ends in an error, yet the
  // error detail carries a response that says not hardened and names a published reference. The
  // scanner and rule end up in the message shown to the user.
  static HardenStep rejected(const std::string& ref) {
    pb::HardenOperationResponse r;
    r.set_hardened_ref(ref);
    r.set_hardened(false);
    HardenStep step{.phase = pb::HARDEN_PHASE_COMPLETED, .stage = pb::HARDEN_STAGE_POST_EVAL, .done = true};
    step.errorCode = grpc::StatusCode::FAILED_PRECONDITION;
    step.errorMessage = "rewrite rejected";
    step.errorDetail = r;
    step.failure.set_scanner("S");
    step.failure.set_rule_id("R");
    return step;
  }

  std::string dir_, org_, skills_, token_, registryToken_, name_, id_;
  fs::path oldCwd_;
  std::map<std::string, std::string> saved_;
  fake::iam::GroupsService groups_;
  fake::skills::SkillsHardenService harden_;
  std::unique_ptr<fake::ScriptedServer> api_;
  std::unique_ptr<fake::FakeRegistry> registry_;
};

TEST_F(SkillsHardenCommand, FinishedJobsReportTheirOutcome) {
  HardenStep failedInStage{.phase = pb::HARDEN_PHASE_COMPLETED, .stage = pb::HARDEN_STAGE_POST_EVAL, .done = true};
  failedInStage.errorCode = grpc::StatusCode::ABORTED;
  // The service's text carries a colour sequence and the scanner name a title sequence. Both must
  // vanish from the message, giving "scanner crashed" and "S", while the line break is kept.
  failedInStage.errorMessage = "scanner \x1b[31mcrashed\nagain";
  failedInStage.failure.set_scanner("S\x1b]0;x\x07");
  HardenStep internal{.phase = pb::HARDEN_PHASE_COMPLETED, .done = true};
  internal.errorCode = grpc::StatusCode::INTERNAL;
  internal.errorMessage = "boom";
  // A detail that says hardened (or is of another type) is no rejection.
  HardenStep detailHardened = internal;
  detailHardened.errorDetail = pb::HardenOperationResponse();
  // With hardened set to true the detail no longer means a rejection, so the expected error is the
  // same as for the plain internal failure.
  detailHardened.errorDetail->set_hardened(true);
  struct Case {
    const char* what;
    HardenStep step;
    std::string error;
  } cases[] = {
      {"failed in a stage", failedInStage, "hardening failed during post_eval: scanner crashed\nagain (scanner: S)"},
      {"failed without a stage", internal, "hardening failed (Internal): boom"},
      {"failed with a hardened detail", detailHardened, "hardening failed (Internal): boom"},
      {"done without a result", {.phase = pb::HARDEN_PHASE_COMPLETED, .done = true}, "reading harden result: "},
      {"done without a reference", hardened(""), "hardening completed without a hardened reference"},
  };
  for (const Case& c : cases) {
    harden_.SetSteps({c.step});
    auto r = status();
    ASSERT_FALSE(r.status.ok()) << c.what;
    // Only the start is compared, because some of these messages go on with text from a lower
    // layer, as after "reading harden result: ".
    EXPECT_EQ(r.message().rfind(c.error, 0), 0u) << c.what << ": " << r.message();
    // The job ID reaches standard output even when the job failed, so a script can still pick it
    // up.
    EXPECT_EQ(r.out, id_ + "\n") << c.what;
  }
}

TEST_F(SkillsHardenCommand, OutputFormatsOfAFinishedJob) {
  std::string ref = publishHardened();
  // One scripted step serves all four runs below, since each of them sees the same finished job.
  harden_.SetSteps({hardened(ref)});
  auto plain = status();
  ASSERT_TRUE(plain.status.ok()) << plain.message();
  EXPECT_EQ(plain.out, id_ + "\n" + ref + "\n");
  EXPECT_EQ(plain.err, "Hardening: completed\n");

  auto id = status({}, "id");
  ASSERT_TRUE(id.status.ok()) << id.message();
  EXPECT_EQ(id.out, id_ + "\n");
  // With the id format standard output holds the ID alone, and the reference moves to standard
  // error.
  EXPECT_EQ(id.err, "Hardening: completed\nHardened: " + ref + "\n");

  auto doc = status({}, "json");
  ASSERT_TRUE(doc.status.ok()) << doc.message();
  // Here the ID moves to standard error instead, because standard output must parse as a single
  // JSON document.
  EXPECT_EQ(doc.err, "Job ID: " + id_ + "\n");
  auto op = json::parse(doc.out);
  EXPECT_EQ(op["name"], name_);
  EXPECT_EQ(op["metadata"]["@type"], "type.googleapis.com/zolvane.platform.skills.v1alpha1.HardenOperationMetadata");
  EXPECT_EQ(op["response"]["hardenedRef"], ref);

  auto table = status({}, "table");
  // An unsupported format only draws a warning; the run still succeeds.
  EXPECT_TRUE(table.status.ok());
  EXPECT_EQ(table.err.rfind("Warning: table is not a supported output for this command", 0), 0u) << table.err;
  // Without --wait nothing is downloaded.
  EXPECT_TRUE(registry_->Requests().empty());
  EXPECT_FALSE(fs::exists("hardened"));
}

TEST_F(SkillsHardenCommand, ARejectedRewriteDownloadsUnmodifiedThenFails) {
  std::string ref = publishHardened();
  // The first poll finds the job running, so --wait has to poll again before it meets the
  // rejection.
  harden_.SetSteps({{.phase = pb::HARDEN_PHASE_RUNNING, .stage = pb::HARDEN_STAGE_HARDEN}, rejected(ref)});
  auto r = status({"--wait"});
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.message(),
            "skill was not hardened: the post-hardening scan rejected the rewrite (scanner: S, rule: R), so " + ref +
                " is the submitted skill, published unmodified with a HARDENING.md report of the findings");
  // The unmodified skill goes under unhardened, so it can't be mistaken for a hardened one, and
  // the reference file inside is reported by its absolute path.
  fs::path dest = fs::absolute("unhardened/my-skill");
  EXPECT_TRUE(fs::exists(dest / "HARDENING.md"));
  EXPECT_FALSE(fs::exists("hardened"));
  EXPECT_TRUE(r.err.find("Hardening: completed, not hardened\n") != std::string::npos) << r.err;
  EXPECT_TRUE(r.err.find("Artifact reference: " + (dest / ".hardened-artifact.json").string() + "\n") !=
              std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, id_ + "\n" + ref + "\n");

  // The folder the first run wrote is not overwritten; once emptied, the
  // download succeeds again.
  auto again = status({"--wait"});
  // The save fails before the rejection is reported, so its message is the one returned. The third
  // run shows that an existing folder is accepted as long as it is empty.
  EXPECT_EQ(again.message().rfind("saving hardened skill: ", 0), 0u) << again.message();
  fs::remove_all(dest);
  fs::create_directories(dest);
  auto third = status({"--wait"});
  EXPECT_EQ(third.message().rfind("skill was not hardened", 0), 0u) << third.message();
  EXPECT_TRUE(fs::exists(dest / "SKILL.md"));
}

TEST_F(SkillsHardenCommand, ReferencesOffTheOrganizationsSkillsPathAreNotFetched) {
  std::string ref = publishHardened();
  // Keeps the "@" and the digest, so each reference below differs from the published one only in
  // its host or path.
  std::string digest = ref.substr(ref.find('@'));
  std::string uploads = "uploads." + skills_.substr(std::string("skills.").size());
  // In turn: the uploads host, another organization, an organization whose name merely begins with
  // the right one, and a path with no skill name. The third would pass a plain prefix comparison
  // that left out the slash.
  for (const std::string& bad : {uploads + "/" + org_ + "/my-skill" + digest,
                                 skills_ + "/" + fake::iam::OrganizationUID(9) + "/my-skill" + digest,
                                 skills_ + "/" + org_ + "x/my-skill" + digest, skills_ + "/" + org_ + digest}) {
    harden_.SetSteps({hardened(bad)});
    auto r = status({"--wait"});
    EXPECT_EQ(r.message(), "hardened reference \"" + bad + "\" is outside the target organization's skills registry")
        << bad;
    // The check comes before any contact with the registry, so a refused reference causes no
    // request at all.
    EXPECT_TRUE(registry_->Requests().empty()) << bad;
  }
  // The host and path are right here, but a tag can be moved to other content, so a reference
  // without a digest is refused with its own message.
  harden_.SetSteps({hardened(skills_ + "/" + org_ + "/my-skill:latest")});
  EXPECT_EQ(status({"--wait"}).message().rfind("invalid hardened reference: ", 0), 0u);
  EXPECT_FALSE(fs::exists("hardened"));
}

TEST_F(SkillsHardenCommand, AnAnswerForAnotherOperationIsRefused) {
  // The name has the right organization but another ID. Nothing may be printed about such a job,
  // so standard output stays empty and no progress line appears.
  harden_.AnswerWithName("harden/" + org_ + "/" + std::string(64, 'd'));
  auto r = status();
  EXPECT_EQ(r.message(), "harden API returned operation \"harden/" + org_ + "/" + std::string(64, 'd') +
                             "\"; expected \"" + name_ + "\"");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("Hardening:"), std::string::npos);
}

TEST_F(SkillsHardenCommand, EveryPollTakesAFreshBearerAndShowsEachChangeOnce) {
  std::string ref = publishHardened();
  // The suffix makes the two tokens differ even if the helper returns the same JWT twice for one
  // audience.
  std::string renewed = testing::UnsignedTestJWT(kAudience) + "renewed";
  harden_.AcceptBearer(renewed);
  // After the first look the cached token is replaced and the old one revoked.
  harden_.OnPoll([&](size_t poll) {
    // The swap happens once. From then on a poll that reused the first bearer would be refused, so
    // finishing the job depends on reading the cache again.
    if (poll != 1) return;
    testing::SeedAccessToken(dir_, kAudience, renewed);
    harden_.RevokeBearer(token_);
  });
  // Seven steps give three progress lines: the unspecified phase and the answer without metadata
  // print nothing, the repeated queued step prints once, and the unknown stage 42 is shown as its
  // number.
  harden_.SetSteps({{.phase = pb::HARDEN_PHASE_UNSPECIFIED},
                    {.phase = pb::HARDEN_PHASE_QUEUED},
                    {.phase = pb::HARDEN_PHASE_QUEUED},
                    {.phase = pb::HARDEN_PHASE_RUNNING, .stage = pb::HARDEN_STAGE_REVIEW},
                    {.phase = pb::HARDEN_PHASE_RUNNING, .stage = static_cast<pb::HardenStage>(42)},
                    {.noMetadata = true},
                    hardened(ref)});
  auto r = status({"--wait"});
  ASSERT_TRUE(r.status.ok()) << r.message();
  // The closing line is cut off, leaving just the changes seen while the job was under way.
  std::string progress = r.err.substr(0, r.err.find("Hardening: completed"));
  EXPECT_EQ(progress, "Hardening: queued\nHardening: running (review)\nHardening: running (42)\n");
  auto polls = harden_.Calls("GetHardenOperation");
  ASSERT_GE(polls.size(), 3u);
  EXPECT_EQ(polls[0].Metadata("authorization"), "Bearer " + token_);
  EXPECT_EQ(polls.back().Metadata("authorization"), "Bearer " + renewed);
  EXPECT_TRUE(fs::exists("hardened/my-skill/HARDENING.md"));
  // Cancelling is not part of a normal finish, so no such call may have been made.
  EXPECT_TRUE(harden_.Calls("CancelHardenOperation").empty());
}

}  // namespace
}  // namespace zolva::commands::skills

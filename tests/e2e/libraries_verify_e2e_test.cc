// `zolva libraries verify` as a user meets it: the built program with an
// isolated home, the fake platform's groups (for the organization picker)
// and a TUF repository on 127.0.0.1 serving the test PKI's trusted root.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/run_program.h"
#include "test_pki.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/platform/scripted_server.h"
#include "tuf_repo.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
constexpr char kAudience[] = "https://aud.test";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class LibrariesVerifyE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new testpki::TestPki();
    repo_ = new testpki::TufRepo();
    repo_->SetTarget("trusted_root.json", pki_->TrustedRootJSON());
  }
  static void TearDownTestSuite() {
    delete repo_;
    delete pki_;
  }
  void SetUp() override {
    dir_ = MakeTempDir("zolva-libverify-e2e");
    fs::create_directories(dir_ + "/work/venv");
    std::ofstream(dir_ + "/work/venv/pyvenv.cfg") << "home = /usr/bin\n";
    std::ofstream(dir_ + "/root.json") << repo_->InitialRoot();
    token_ = UnsignedTestJWT(kAudience);
    api_ = fake::StartFakePlatform({&groups_});
    issuer_ = fake::StartFakePlatform();
    ASSERT_TRUE(api_ && issuer_);
    SeedAccessToken(dir_, kAudience, token_);
    groups_.AddOrganization("acme");
  }
  void TearDown() override {
    api_.reset();
    issuer_.reset();
    fs::remove_all(dir_);
  }
  ProgramResult zolva(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"--api", api_->url(), "--issuer", issuer_->url(), "--audience", kAudience, "libraries", "verify"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    o.env["ZOLVA_SIGSTORE_TUF_URL"] = repo_->URL();
    o.env["ZOLVA_SIGSTORE_TUF_ROOT"] = dir_ + "/root.json";
    for (auto& [k, v] : env) o.env[k] = v;
    o.cwd = dir_ + "/work";
    return RunProgram(o);
  }

  static testpki::TestPki* pki_;
  static testpki::TufRepo* repo_;
  std::string dir_, token_;
  fake::iam::GroupsService groups_;
  std::unique_ptr<fake::ScriptedServer> api_, issuer_;
};

testpki::TestPki* LibrariesVerifyE2E::pki_ = nullptr;
testpki::TufRepo* LibrariesVerifyE2E::repo_ = nullptr;

TEST_F(LibrariesVerifyE2E, NoArgumentShowsTheLongHelp) {
  auto r = zolva({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(has(r.err, "Verify analyzes artifacts")) << r.err;
  EXPECT_TRUE(has(r.err, "unsupported inputs produce no companion files.\n\nError: requires at least 1 path argument"))
      << r.err;
}

TEST_F(LibrariesVerifyE2E, OrganizationOnlyWhenCredentialsNeedOne) {
  // A token at hand, or only virtual environments: no platform call.
  for (auto [args, env] : std::vector<std::pair<std::vector<std::string>, std::map<std::string, std::string>>>{
           {{"gone.jar"}, {{"ZOLVA_AUTH_TOKEN", " t "}}}, {{"venv", "./venv/"}, {}}}) {
    auto r = zolva(args, env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(has(r.err, "organization")) << r.err;
    EXPECT_TRUE(groups_.Calls().empty()) << "no organization was looked up for " << args[0];
  }
  // Otherwise the organizations are listed, and without a terminal the
  // picker refuses a choice among several.
  groups_.AddOrganization("globex");
  const int before = repo_->RequestCount();
  auto picked = zolva({"gone.jar"});
  EXPECT_EQ(picked.status, 1);
  EXPECT_EQ(picked.out, "");
  auto calls = groups_.Calls("ListGroups");
  ASSERT_FALSE(calls.empty()) << picked.err;
  EXPECT_EQ(calls[0].Metadata("authorization"), "Bearer " + token_);
  EXPECT_FALSE(has(picked.err, "file not found")) << "nothing was analysed:\n" << picked.err;
  EXPECT_EQ(repo_->RequestCount(), before) << "the picker ran before the trusted root was asked for";
}

TEST_F(LibrariesVerifyE2E, RegistryURLRefusedBeforeAnyRequest) {
  const int before = repo_->RequestCount();
  for (std::string url : {"http://u:secret@127.0.0.1:9", "http://mirror.example.test"}) {
    auto r = zolva({"--ecosystems-url", url, "gone.jar"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Error: invalid --ecosystems-url")) << r.err;
    EXPECT_FALSE(has(r.err, "secret")) << r.err;
  }
  EXPECT_TRUE(has(zolva({"--ecosystems-url", "https://u:p@h.test", "x"}).err, "ZOLVA_AUTH_TOKEN")) << "verify has no --token";
  EXPECT_TRUE(groups_.Calls().empty());
  EXPECT_EQ(repo_->RequestCount(), before);
}

TEST_F(LibrariesVerifyE2E, ExitStatusFollowsFailuresNotCoverage) {
  std::ofstream(dir_ + "/work/notes.txt") << "plain";
  const int before = repo_->RequestCount();
  auto notes = zolva({"notes.txt"}, {{"ZOLVA_AUTH_TOKEN", "t"}});
  EXPECT_EQ(notes.status, 1);
  EXPECT_TRUE(has(notes.err, "Error: unsupported file type \".txt\". Supported: .jar, .war, .ear, .whl, .tar, .tar.gz, "
                             ".zip, .apk, or container images"))
      << notes.err;
  EXPECT_GT(repo_->RequestCount(), before) << "the trusted root is checked first";
  std::ofstream(dir_ + "/work/app:final.jar") << "jar";
  auto odd = zolva({"app:final.jar", "notes.txt", "-o", "json"}, {{"ZOLVA_AUTH_TOKEN", "t"}});
  EXPECT_EQ(odd.status, 1);
  EXPECT_TRUE(has(odd.err, "Error analyzing app:final.jar:\nError: Java artifact inputs are not analysed")) << odd.err;
  EXPECT_TRUE(has(odd.err, "Error: no artifacts were successfully analyzed")) << odd.err;
}

}  // namespace
}  // namespace zolva::testing

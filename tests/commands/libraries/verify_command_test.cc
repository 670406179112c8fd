// `libraries verify` run in-process: signed inputs verified against the test
// PKI's trusted root, served by a TUF repository on 127.0.0.1, and the
// report in each format.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "commands/libraries/libraries.h"
#include "frame/config.h"
#include "sigstore/settings.h"
#include "test_pki.h"
#include "tuf_repo.h"

namespace {

using namespace zolva;
namespace fs = std::filesystem;

struct Outcome {
  Status status;
  std::string out, err, hints;
};

class VerifyCommand : public ::testing::Test {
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
    char tmpl[] = "/tmp/zolva-verify-cmd-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fs::create_directories(dir_ + "/home");
    ::setenv("HOME", (dir_ + "/home").c_str(), 1);
    ::setenv("ZOLVA_AUTH_TOKEN", "t", 1);
    ASSERT_FALSE(config::Init("").hard);
    saved_ = sigstore::CurrentTrustSettings();
    trust(repo_->URL());
    fs::current_path(dir_);
  }
  void TearDown() override {
    sigstore::SetTrustSettings(saved_);
    ::unsetenv("ZOLVA_AUTH_TOKEN");
    fs::current_path("/");
    fs::remove_all(dir_);
  }
  void trust(const std::string& tuf_url) {
    sigstore::TrustSettings s = saved_;
    s.tuf_url = tuf_url;
    s.initial_root = repo_->InitialRoot();
    s.initial_root_file.clear();
    s.cache_dir = dir_ + "/tuf-" + std::to_string(++caches_);
    s.default_identity = std::string(testpki::kTestSAN);
    s.default_issuer = std::string(testpki::kTestIssuer);
    sigstore::SetTrustSettings(s);
  }
  void signedFile(const std::string& name) {
    const std::string bytes = "bytes of " + name;
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
    std::ofstream(dir_ + "/" + name + ".bundle.json") << pki_->SignJSON(bytes);
  }
  Outcome verify(std::vector<std::string> args) {
    auto cmd = commands::libraries::VerifyCmd();
    std::istringstream in;
    std::ostringstream out, err;
    cmd->SetIn(&in);
    cmd->SetOut(&out);
    cmd->SetErr(&err);
    ::testing::internal::CaptureStderr();
    Status s = cmd->Execute(Context::Background(), args);
    std::string hints = ::testing::internal::GetCapturedStderr();
    return {s, out.str(), err.str(), hints};
  }

  static testpki::TestPki* pki_;
  static testpki::TufRepo* repo_;
  sigstore::TrustSettings saved_;
  std::string dir_;
  int caches_ = 0;
};

testpki::TestPki* VerifyCommand::pki_ = nullptr;
testpki::TufRepo* VerifyCommand::repo_ = nullptr;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(VerifyCommand, SignedInputsInEveryFormat) {
  signedFile("a.jar");
  signedFile("b.whl");
  Outcome json = verify({"a.jar", "b.whl", "gone.jar", "-o", "JSON"});
  EXPECT_EQ(json.out,
            "{\n  \"artifacts\": [\n    \"a.jar\",\n    \"b.whl\"\n  ],\n  \"artifactVerificationCoverage\": 100,\n"
            "  \"verificationSubject\": \"materialized-artifacts\"\n}\n");
  EXPECT_TRUE(has(json.err, "Error analyzing gone.jar:\nfile not found: gone.jar\n")) << json.err;
  // Guidance is for a person reading the report: none under -o json.
  EXPECT_FALSE(has(json.err + json.hints, "Run with --verbose")) << json.err << json.hints;
  ASSERT_FALSE(json.status.ok()) << "a failed input fails the run, after the report";
  EXPECT_EQ(json.status.error().Message(), "1 of 3 inputs could not be analyzed");

  Outcome text = verify({"a.jar", "b.whl", "-o", "bogus"});
  ASSERT_TRUE(text.status.ok()) << text.status.error().Message();
  EXPECT_EQ(text.out,
            "Artifacts analyzed: 2\n  a.jar, b.whl\n\nVerification Methods:\n  a.jar: signature verification\n"
            "  b.whl: signature verification\nOverall verification coverage: 100.0%\n");

  Outcome csv = verify({"a.jar", "b.whl", "-o", "CSV", "--detailed", "--no-color"});
  ASSERT_TRUE(csv.status.ok());
  EXPECT_TRUE(has(csv.out, "SUMMARY,100.00,2,2,2,0,0\n,,,,,,\n")) << csv.out;
  EXPECT_TRUE(has(csv.out, "\na.jar,100.00,100.00,Fully verified by Zolvane (signature verified),materialized-artifacts,\n"))
      << csv.out;

  Outcome yaml = verify({"a.jar", "-o", "yaml", "--verbose"});
  ASSERT_TRUE(yaml.status.ok());
  EXPECT_EQ(yaml.out, "artifact: a.jar\nartifactVerificationCoverage: 100\nverificationSubject: materialized-artifacts\n")
      << "with -o yaml the analysis log stays off standard output";
  EXPECT_TRUE(has(yaml.err, "Analyzing a.jar...\n")) << yaml.err;
  EXPECT_TRUE(has(yaml.err, "Signature verification successful")) << yaml.err;

  Outcome verbose = verify({"a.jar", "--verbose"});
  EXPECT_TRUE(has(verbose.out, "Analyzing a.jar...\n")) << "text keeps the log before the report";
  EXPECT_TRUE(has(verbose.out, "Artifact: a.jar\nVerification Coverage: 100.00%\n")) << verbose.out;
}

TEST_F(VerifyCommand, FailuresAndRefusals) {
  std::ofstream(dir_ + "/notes.txt") << "plain";
  Outcome notes = verify({"notes.txt"});
  ASSERT_FALSE(notes.status.ok());
  // The error once, with what to do after it: whoever prints the command's
  // error prints the whole, and nothing else says it.
  auto count = [](const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(notes.status.error().Message(),
            "unsupported file type \".txt\". Supported: .jar, .war, .ear, .whl, .tar, .tar.gz, .zip, .apk, or container "
            "images\n\nRun with --verbose for more details");
  EXPECT_EQ(notes.out, "");
  EXPECT_EQ(count(notes.err + notes.hints, "unsupported file type"), 1u) << notes.err << notes.hints;
  Outcome quiet = verify({"notes.txt", "-o", "json"});
  ASSERT_FALSE(quiet.status.ok());
  EXPECT_EQ(quiet.status.error().Message(),
            "unsupported file type \".txt\". Supported: .jar, .war, .ear, .whl, .tar, .tar.gz, .zip, .apk, or container "
            "images")
      << "under -o json no guidance for people";
  EXPECT_EQ(count(quiet.err + quiet.hints, "unsupported file type"), 1u) << quiet.err << quiet.hints;

  Outcome hostile = verify({"gone\x1b]0;owned\x07.jar"});
  ASSERT_FALSE(hostile.status.ok());
  EXPECT_EQ(hostile.status.error().Message(), "file not found: gone.jar\n\nRun with --verbose for more details")
      << "no escape reaches the terminal, nor any of its text";

  Outcome both = verify({"gone.jar", "gone.whl"});
  ASSERT_FALSE(both.status.ok());
  EXPECT_EQ(both.status.error().Message(), "no artifacts were successfully analyzed");
  EXPECT_LT(both.err.find("gone.jar"), both.err.find("gone.whl")) << "failures in command-line order";

  Outcome none = verify({});
  ASSERT_FALSE(none.status.ok());
  EXPECT_EQ(none.status.error().Message(), "requires at least 1 path argument");

  trust("http://127.0.0.1:1");
  signedFile("a.jar");
  Outcome offline = verify({"a.jar"});
  ASSERT_FALSE(offline.status.ok());
  EXPECT_TRUE(has(offline.status.error().Message(),
                  "signature verification requires the Sigstore trusted root; check access to 127.0.0.1: "))
      << offline.status.error().Message();
  EXPECT_EQ(offline.out, "") << "nothing is analysed";
}

}  // namespace

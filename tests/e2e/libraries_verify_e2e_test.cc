// `zolva libraries verify` as a user meets it: the built program with an
// isolated home, the fake platform's groups (for the organization picker)
// and a TUF repository on 127.0.0.1 serving the test PKI's trusted root.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/base64.h"
#include "base/encoding.h"
#include "base/file_hash.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "fake/registry/fake_registry.h"
#include "libraries/verify/image_fixtures.h"
#include "oci/reference.h"
#include "oci/remote.h"
#include "fake/libraries/fake_artifact_server.h"
#include "fake/libraries/fake_libraries_registry.h"
#include "support/file_text.h"
#include "support/managers.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "test_pki.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/platform/scripted_server.h"
#include "fake/rawhttp/flaky_front.h"
#include "fake/rawhttp/loopback_listener.h"
#include "fake/rawhttp/tunnel_proxy.h"
#include "tuf_repo.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;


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
    dir_ = MakeUnsharedTempDir("zolva-libverify-e2e");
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
    return RunProgram(program(std::move(args), std::move(env)));
  }
  ProgramOptions program(std::vector<std::string> args, std::map<std::string, std::string> env) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"--api", api_->url(), "--issuer", issuer_->url(), "--audience", kAudience, "libraries", "verify"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    o.env["ZOLVA_SIGSTORE_TUF_URL"] = repo_->URL();
    o.env["ZOLVA_SIGSTORE_TUF_ROOT"] = dir_ + "/root.json";
    for (auto& [k, v] : env) o.env[k] = v;
    o.cwd = dir_ + "/work";
    return o;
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
  EXPECT_TRUE(has(odd.err, "Error analyzing app:final.jar:\ncorrupt ZIP file: app:final.jar - Cannot read central "
                           "directory\n"))
      << odd.err;
  // The command's own -o json holds for its error too.
  EXPECT_TRUE(has(odd.err, "\n{\"error\":\"no artifacts were successfully analyzed\"}\n")) << odd.err;

  // One input: its error said once, with what to do after it; under -o
  // json the error object alone.
  auto count = [](const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  auto jar = zolva({"app:final.jar"}, {{"ZOLVA_AUTH_TOKEN", "t"}});
  EXPECT_EQ(jar.status, 1);
  EXPECT_EQ(count(jar.err, "corrupt ZIP file"), 1u) << jar.err;
  EXPECT_TRUE(has(jar.err, "Error: corrupt ZIP file: app:final.jar - Cannot read central directory\n\nRun with "
                           "--verbose for more details\n"))
      << jar.err;
  auto json = zolva({"app:final.jar", "-o", "json"}, {{"ZOLVA_AUTH_TOKEN", "t"}});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.err, "{\"error\":\"corrupt ZIP file: app:final.jar - Cannot read central directory\"}\n");
}

// The signer the program expects of rebuilt libraries, signed for by the
// test PKI.
testpki::SignOptions builderSigned() {
  testpki::SignOptions o;
  o.issuer = "https://issuer.zolvane.dev";
  o.san = o.issuer + "/0000000000000000000000000000000000000000/0000000000000000";
  return o;
}

class LibrariesVerifyKindsE2E : public LibrariesVerifyE2E {
 protected:
  void SetUp() override {
    LibrariesVerifyE2E::SetUp();
    registry_url_ = registry_.Start();
    ASSERT_FALSE(registry_url_.empty());
    registry_.RequireBasicAuth("token-user", "t");
  }
  ProgramResult verify(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    return RunProgram(verifyProgram(std::move(args), std::move(env)));
  }
  ProgramOptions verifyProgram(std::vector<std::string> args, std::map<std::string, std::string> env) {
    args.insert(args.begin(), {"--ecosystems-url", registry_url_});
    env["ZOLVA_AUTH_TOKEN"] = "t";
    return program(std::move(args), std::move(env));
  }
  std::string copy(const std::string& from, const std::string& name) {
    const std::string to = dir_ + "/work/" + name;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to;
  }
  fake::FakeLibrariesRegistry registry_;
  std::string registry_url_;
};

constexpr char kDebianJar[] = "/usr/share/java/commons-lang3-3.12.0.jar";
constexpr char kDebianWheel[] = "/usr/share/python-wheels/pip-23.0.1-py3-none-any.whl";
constexpr char kJarRoute[] = "/java/org/apache/commons/commons-lang3/3.12.0/commons-lang3-3.12.0.jar.bundle.json";

TEST_F(LibrariesVerifyKindsE2E, DebianJarByItsCoordinatesBundle) {
  if (!fs::exists(kDebianJar)) GTEST_SKIP() << "libcommons-lang3-java is not installed (scripts/deps.sh installs it)";
  const std::string jar = copy(kDebianJar, "commons-lang3-3.12.0.jar");
  registry_.SetFile(kJarRoute, pki_->SignJSON(ReadText(jar), builderSigned()));
  auto r = verify({"-o", "json", "--detailed", "commons-lang3-3.12.0.jar"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "\"artifactVerificationCoverage\": 100")) << r.out;
  EXPECT_TRUE(has(r.out, "\\nMaven artifact: org.apache.commons:commons-lang3:3.12.0\"")) << r.out;
  EXPECT_EQ(registry_.RequestCount(kJarRoute), 1);
  EXPECT_EQ(registry_.Requests().back().authorization, "Basic dG9rZW4tdXNlcjp0");
  auto text = verify({"--detailed", "commons-lang3-3.12.0.jar"});
  EXPECT_TRUE(has(text.out, "signature (remote): Java artifact signature verified")) << text.out;

  // A bundle over another artifact: the coordinates exist, this jar is not it.
  registry_.SetFile(kJarRoute, pki_->SignJSON("other bytes", builderSigned()));
  auto other = verify({"--detailed", "commons-lang3-3.12.0.jar"});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_TRUE(has(other.out, "Provenance errors:")) << other.out;
  EXPECT_TRUE(has(other.out, "a Zolvane-built version of these coordinates exists, but this artifact is not it")) << other.out;
  EXPECT_TRUE(has(other.out, "Verification Coverage: 0.00%")) << other.out;
}

TEST_F(LibrariesVerifyKindsE2E, ScopedTarballBySLSAProvenance) {
  const std::string tgz = copy(std::string(VERIFY_TESTDATA) + "/scope-pkg-1.0.0.tgz", "scope-pkg-1.0.0.tgz");
  const std::string route = "/javascript/-/npm/v1/attestations/@scope/pkg@1.0.0";
  auto r404 = verify({"-o", "json", "--detailed", "scope-pkg-1.0.0.tgz"});
  EXPECT_EQ(r404.status, 0) << r404.err;
  EXPECT_TRUE(has(r404.out, "\\nnpm package: @scope/pkg@1.0.0\"")) << r404.out;
  EXPECT_EQ(registry_.RequestCount(route), 1) << "the scope is part of the name asked for";

  testpki::SignOptions o = builderSigned();
  o.dsse = true;
  o.statement = "{\"_type\":\"https://in-toto.io/Statement/v1\",\"subject\":[{\"name\":\"pkg\",\"digest\":{\"sha512\":\"" +
                *files::SHA512HexOfFile(tgz, files::Confinement::OwnTemporary()) + "\"}}],\"predicateType\":\"https://slsa.dev/provenance/v1\",\"predicate\":{}}";
  registry_.SetFile(route, fake::FakeLibrariesRegistry::NpmAttestations(
                               {{"https://slsa.dev/provenance/v1", pki_->SignJSON(ReadText(tgz), o)}}));
  auto r = verify({"--detailed", "scope-pkg-1.0.0.tgz"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Fully verified by Zolvane (attestation verified)")) << r.out;
}

// An unverified package in the detailed report: its detail and its
// coordinates each on a line of their own, said once.
TEST_F(LibrariesVerifyKindsE2E, TheDetailedReportKeepsItsLinesApart) {
  copy(std::string(VERIFY_TESTDATA) + "/scope-pkg-1.0.0.tgz", "scope-pkg-1.0.0.tgz");
  auto r = verify({"-d", "--no-color", "scope-pkg-1.0.0.tgz"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "\nDetails: No verification detected in npm package\nnpm package: @scope/pkg@1.0.0\n")) << r.out;
  EXPECT_FALSE(has(r.out, "packagenpm")) << r.out;
  EXPECT_EQ(Count(r.out, "npm package: @scope/pkg@1.0.0"), 1u) << r.out;
}

// With no token at hand, the pull token comes from a child `zolva auth
// pull-token`: it is given the endpoints this run was given as flags, so
// it asks the same platform, not the built-in one.
TEST_F(LibrariesVerifyKindsE2E, ThePullTokenChildAsksThePlatformTheParentWasGiven) {
  copy(std::string(VERIFY_TESTDATA) + "/scope-pkg-1.0.0.tgz", "scope-pkg-1.0.0.tgz");
  groups_.ClearCalls();
  ProgramResult r = RunProgram(program({"--ecosystems-url", registry_url_, "--parent", "acme", "scope-pkg-1.0.0.tgz"}, {}));
  bool reached = false;
  for (const fake::RecordedCall& c : groups_.Calls())
    reached = reached || has(c.Metadata("zolvane-session-id"), ":zq|auth|pull-toke");
  for (const fake::RecordedCall& c : api_->Calls())
    reached = reached || has(c.Metadata("zolvane-session-id"), ":zq|auth|pull-toke");
  EXPECT_TRUE(reached) << "no call of the child reached the platform given by --api:\n" << r.err;
  EXPECT_FALSE(has(r.err, "zolvane.dev")) << r.err;
}

TEST_F(LibrariesVerifyKindsE2E, DebianWheelAndItsSavedBundle) {
  if (!fs::exists(kDebianWheel)) GTEST_SKIP() << "python3-pip-whl is not installed (scripts/deps.sh installs it)";
  const std::string whl = copy(kDebianWheel, "pip-23.0.1-py3-none-any.whl");
  registry_.SetFile("/python/integrity/pip/23.0.1/pip-23.0.1-py3-none-any.whl/bundle.json",
                    pki_->SignJSON(ReadText(whl), builderSigned()));
  auto r = verify({"-o", "json", "--output-attestations", "--output-dir", dir_ + "/out", "pip-23.0.1-py3-none-any.whl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "\"artifactVerificationCoverage\": 100")) << r.out;
  EXPECT_TRUE(fs::exists(dir_ + "/out/pip/23.0.1/pip-23.0.1-py3-none-any.whl.signature-bundle.json")) << r.err;
  registry_.SetStatus("/python/integrity/pip/23.0.1/pip-23.0.1-py3-none-any.whl/bundle.json", 404);
  auto text = verify({"--detailed", "pip-23.0.1-py3-none-any.whl"});
  EXPECT_TRUE(has(text.out, "Python package: pip==23.0.1")) << text.out;
}

// A scanned folder outside the working one (a clone beside it) whose
// archive is a link to a file outside the clone: the link is skipped, and
// nothing of the file it leads to is read or looked up; the clone's own
// wheel is.
TEST_F(LibrariesVerifyKindsE2E, AScannedFoldersLinkOutIsNoArchiveOfIt) {
  if (!fs::exists(kDebianWheel)) GTEST_SKIP() << "python3-pip-whl is not installed (scripts/deps.sh installs it)";
  const std::string route = "/python/integrity/pip/23.0.1/pip-23.0.1-py3-none-any.whl/bundle.json";
  fs::create_directories(dir_ + "/clone");
  fs::copy_file(kDebianWheel, dir_ + "/pip-23.0.1-py3-none-any.whl");
  fs::create_symlink("../pip-23.0.1-py3-none-any.whl", dir_ + "/clone/pip-23.0.1-py3-none-any.whl");
  registry_.SetFile(route, pki_->SignJSON(ReadText(kDebianWheel), builderSigned()));
  auto r = verify({"-o", "json", "--verbose", "../clone"});
  EXPECT_TRUE(has(r.err + r.out, "Skipping ../clone/pip-23.0.1-py3-none-any.whl: not a regular file")) << r.out << r.err;
  EXPECT_EQ(registry_.RequestCount(route), 0) << r.out << r.err;
  fs::remove(dir_ + "/clone/pip-23.0.1-py3-none-any.whl");
  fs::copy_file(kDebianWheel, dir_ + "/clone/pip-23.0.1-py3-none-any.whl");
  auto own = verify({"-o", "json", "../clone"});
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(registry_.RequestCount(route), 1) << own.out << own.err;
}

TEST_F(LibrariesVerifyKindsE2E, TarArchiveCarriesOnlyItsRegularArchives) {
  if (!fs::exists(kDebianJar)) GTEST_SKIP() << "libcommons-lang3-java is not installed (scripts/deps.sh installs it)";
  const std::string src = dir_ + "/src";
  fs::create_directories(src + "/lib");
  fs::copy_file(kDebianJar, src + "/lib/app.jar");
  fs::copy_file(kDebianJar, src + "/lib/._app.jar");
  const std::string cmd = "cd '" + src + "' && mkfifo x.jar && tar czf '" + dir_ + "/work/bundle.tar.gz' lib x.jar";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto r = verify({"-o", "json", "bundle.tar.gz"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The one nested jar is looked up by its coordinates and member name.
  EXPECT_EQ(registry_.RequestCount("/java/org/apache/commons/commons-lang3/3.12.0/app.jar.bundle.json"), 1);
  std::ofstream(dir_ + "/work/fake.tar.gz") << "not gzip";
  auto bad = verify({"fake.tar.gz"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(has(bad.err, "corrupt TAR file: fake.tar.gz - Invalid gzip header")) << bad.err;
}

// While the program runs: once `ready` holds (the test fails with `never`
// when it does not within `limit`, looking every `poll`), an interrupt;
// unless `gap` is 0, a second one `gap` milliseconds later.
std::function<void(pid_t)> interruptOnce(std::function<bool()> ready, std::chrono::seconds limit,
                                         std::chrono::microseconds poll, int gap, std::string never) {
  return [=](pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ready() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(poll);
    EXPECT_TRUE(ready()) << never;
    ::kill(pid, SIGINT);
    if (gap == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(gap));
    ::kill(pid, SIGINT);
  };
}

TEST_F(LibrariesVerifyKindsE2E, TwoInterruptsEndAtOnceAndLeaveNoFolder) {
  // A member that takes a while to copy out: 256 MiB of zeros, compressed.
  const std::string cmd = "cd '" + dir_ + "' && head -c 268435456 /dev/zero > big.zip && tar cf - big.zip | gzip -1 > "
                          "work/big.tar.gz && rm big.zip";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string tmp = dir_ + "/tmp";
  fs::create_directories(tmp);
  auto copying = [&] {
    for (const auto& e : fs::directory_iterator(tmp))
      if (e.path().filename().string().rfind("zolva-libraries-", 0) == 0) return true;
    return false;
  };
  std::chrono::steady_clock::time_point signalled;
  ProgramOptions o = verifyProgram({"big.tar.gz"}, {{"TMPDIR", tmp}});
  o.whileRunning = [&](pid_t pid) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!copying() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(200));
    EXPECT_TRUE(copying()) << "the copy never started";
    signalled = std::chrono::steady_clock::now();
    // Apart, since a signal sent while the same one is pending is merged with it.
    ::kill(pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(pid, SIGINT);
  };
  auto r = RunProgram(o);
  const auto took = std::chrono::steady_clock::now() - signalled;
  EXPECT_NE(r.status, 0) << r.out << r.err;
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_TRUE(fs::is_empty(tmp)) << "a folder of the run is left in TMPDIR";
}

// A zip of zips whose members take a while to copy out: one interrupt while
// the nested extractions run ends the command with the interrupted error,
// no report and a non-zero status; two interrupts, however far apart, end
// it at once, and in every case nothing of the run is left in TMPDIR.
TEST_F(LibrariesVerifyKindsE2E, InterruptsDuringNestedExtractionsStopEverything) {
  const std::string make = "cd '" + dir_ + "' && head -c 201326592 /dev/zero > big.jar && zip -q -1 inner1.zip big.jar && "
                           "cp inner1.zip inner2.zip && cp inner1.zip inner3.zip && cp inner1.zip inner4.zip && "
                           "zip -q -0 work/nested.zip inner1.zip inner2.zip inner3.zip inner4.zip && "
                           "rm big.jar inner1.zip inner2.zip inner3.zip inner4.zip";
  ASSERT_EQ(std::system(make.c_str()), 0);
  // 0: a single interrupt; otherwise the gap before the second one (the
  // shortest while the extractions are still stopping).
  for (int gap : {0, 5, 20, 50, 150, 300, 500}) {
    SCOPED_TRACE(gap);
    const std::string tmp = dir_ + "/tmp-" + std::to_string(gap);
    fs::create_directories(tmp);
    auto extracting = [&] {
      int folders = 0;
      for (const auto& e : fs::directory_iterator(tmp))
        folders += e.path().filename().string().rfind("zolva-libraries-zip-extract-", 0) == 0;
      return folders >= 2;  // the outer archive's and a nested one's
    };
    ProgramOptions o = verifyProgram({"nested.zip"}, {{"TMPDIR", tmp}});
    o.whileRunning = interruptOnce(extracting, std::chrono::seconds(30), std::chrono::microseconds(200), gap,
                                   "the nested extractions never started");
    auto r = RunProgram(o);
    EXPECT_NE(r.status, 0) << r.out << r.err;
    if (gap == 0) {
      EXPECT_FALSE(has(r.out, "Verification Coverage")) << r.out;
      EXPECT_TRUE(has(r.err, "Error: verification interrupted\n")) << r.err;
    }
    for (const auto& e : fs::directory_iterator(tmp)) ADD_FAILURE() << "left behind: " << e.path();
  }
}

// A folder of zips of real jars, each jar carrying real jars of its own
// (a fat jar's lib/ folder): one interrupt while the nested analyses run
// ends the command with the interrupted error and no report; a second one
// ends it at once with 130. Either way TMPDIR is left as it was.
TEST_F(LibrariesVerifyKindsE2E, InterruptsOverAFolderOfRealJarsLeaveTmpdirAsItWas) {
  if (!fs::exists(kDebianJar)) GTEST_SKIP() << "libcommons-lang3-java is not installed (scripts/deps.sh installs it)";
  const std::string src = dir_ + "/fat";
  fs::create_directories(src + "/BOOT-INF/lib");
  for (int i = 0; i < 40; ++i) fs::copy_file(kDebianJar, src + "/BOOT-INF/lib/lang-" + std::to_string(i) + ".jar");
  fs::copy_file(kDebianJar, dir_ + "/fat.jar");
  std::string make = "cd '" + src + "' && zip -q -0 -r ../fat.jar BOOT-INF && cd .. && mkdir -p work/lib";
  for (int z = 0; z < 3; ++z) {
    const std::string zip = "work/lib/bundle-" + std::to_string(z) + ".zip";
    for (int j = 0; j < 5; ++j) make += " && cp fat.jar app-" + std::to_string(j) + ".jar";
    make += " && zip -q -0 " + zip + " app-*.jar && rm app-*.jar";
  }
  ASSERT_EQ(std::system(make.c_str()), 0);
  // 0: a single interrupt; otherwise the gap before the second one.
  for (int gap : {0, 5, 30, 100, 300}) {
    SCOPED_TRACE(gap);
    const std::string tmp = dir_ + "/tmp-jars-" + std::to_string(gap);
    fs::create_directories(tmp);
    // The bundles' folders and some of their jars', holding enough that
    // removing them takes a while: the second interrupt then finds the
    // command still unwinding (each bundle's five jars stay until the
    // bundle is done, so this much is always reached).
    auto nested = [&] {
      int folders = 0;
      std::error_code ec;
      uintmax_t bytes = 0;
      for (const auto& e : fs::directory_iterator(tmp))
        folders += e.path().filename().string().rfind("zolva-libraries-zip-extract-", 0) == 0;
      for (auto it = fs::recursive_directory_iterator(tmp, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec)) bytes += it->file_size(ec);
      return folders >= 3 && bytes >= (uintmax_t{300} << 20);
    };
    ProgramOptions o = verifyProgram({"lib"}, {{"TMPDIR", tmp}});
    o.whileRunning = interruptOnce(nested, std::chrono::seconds(60), std::chrono::milliseconds(2), gap,
                                   "the nested analyses never started");
    auto r = RunProgram(o);
    if (gap == 0) {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_FALSE(has(r.out, "Verification Coverage")) << r.out;
      EXPECT_TRUE(has(r.err, "Error: verification interrupted\n")) << r.err;
    } else {
      // 130 when the second interrupt found the command still unwinding.
      EXPECT_TRUE(r.status == 130 || r.status == 1) << r.status << r.err;
    }
    for (const auto& e : fs::directory_iterator(tmp)) ADD_FAILURE() << "left behind: " << e.path();
  }
}

TEST_F(LibrariesVerifyKindsE2E, RemoteReferencesFetchFromTheRepository) {
  if (!fs::exists(kDebianJar)) GTEST_SKIP() << "libcommons-lang3-java is not installed (scripts/deps.sh installs it)";
  fake::FakeArtifactServer repo, elsewhere;
  ASSERT_FALSE(repo.Start().empty());
  ASSERT_FALSE(elsewhere.Start().empty());
  const std::string host = repo.url().substr(7);
  repo.SetFile("/maven2/org/example/lib/1.0/lib-1.0.jar", ReadText(kDebianJar));
  const std::string tmp = dir_ + "/tmp";
  fs::create_directories(tmp);
  auto r = verify({"remote:http://" + host + "/maven2/org/example/lib/1.0/lib-1.0.jar"}, {{"TMPDIR", tmp}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(registry_.RequestCount("/java/org/example/lib/1.0/lib-1.0.jar.bundle.json"), 1);

  repo.RequireBearer("jf-key");
  repo.SetFile("/artifactory/libs/lib-1.0.jar", ReadText(kDebianJar));
  repo.SetRedirect("/artifactory/libs/moved-1.0.jar", elsewhere.url() + "/lib-1.0.jar");
  elsewhere.SetFile("/lib-1.0.jar", ReadText(kDebianJar));
  auto jf = verify({"jfrog:http://" + host + "/artifactory/libs/lib-1.0.jar", "jfrog:http://" + host + "/artifactory/libs/moved-1.0.jar"},
                   {{"JFROG_API_KEY", "jf-key"}, {"TMPDIR", tmp}});
  EXPECT_EQ(jf.status, 0) << jf.err;
  bool sent = false;
  for (const auto& q : repo.Requests()) sent |= q.Header("authorization") == "Bearer jf-key";
  EXPECT_TRUE(sent);
  ASSERT_FALSE(elsewhere.Requests().empty());
  for (const auto& q : elsewhere.Requests()) EXPECT_EQ(q.Header("authorization"), "") << q.target;

  auto denied = verify({"jfrog:http://" + host + "/artifactory/libs/lib-1.0.jar"}, {{"TMPDIR", tmp}});
  EXPECT_EQ(denied.status, 1);
  EXPECT_TRUE(has(denied.err, "failed to fetch remote artifact: authentication failed for JFrog: Set JFROG_API_KEY "
                              "environment variable"))
      << denied.err;
  for (auto& e : fs::directory_iterator(tmp)) ADD_FAILURE() << "left behind: " << e.path();
}


// A DSSE bundle signed by the builder whose statement's subject is `sha512_hex`.
std::string signedProvenance(const testpki::TestPki& pki, const std::string& sha512_hex) {
  testpki::SignOptions o = builderSigned();
  o.dsse = true;
  o.statement = "{\"_type\":\"https://in-toto.io/Statement/v1\",\"subject\":[{\"name\":\"pkg\",\"digest\":{\"sha512\":\"" +
                sha512_hex + "\"}}],\"predicateType\":\"https://slsa.dev/provenance/v1\",\"predicate\":{}}";
  return fake::FakeLibrariesRegistry::NpmAttestations({{"https://slsa.dev/provenance/v1", pki.SignJSON("pkg", o)}});
}

// What npm recorded for ms@2.1.3 (testdata/js), as hexadecimal.
constexpr char kMsSHA512[] =
    "e85973b9b4cb646dc9d9afcd542025784863ceae68c601f268253dc985ef70bb2fa1568726afece715c8ebf5d73fab73ed1f7100eb479d23bfb57b45dd645394";
constexpr char kMsRoute[] = "/javascript/-/npm/v1/attestations/ms@2.1.3";
constexpr char kIsNumberRoute[] = "/javascript/-/npm/v1/attestations/is-number@7.0.0";

TEST_F(LibrariesVerifyKindsE2E, NpmCacheAndLockfileBySignedProvenance) {
  const std::string js = std::string(VERIFY_TESTDATA) + "/js";
  registry_.SetFile(kMsRoute, signedProvenance(*pki_, kMsSHA512));
  registry_.SetStatus(kIsNumberRoute, 404);
  auto cache = verify({"-o", "json", "--detailed", js + "/npm-cache"});
  ASSERT_EQ(cache.status, 0) << cache.err;
  EXPECT_TRUE(has(cache.out, "Verified 2 packages in npm cache (50.0% coverage)")) << cache.out;
  EXPECT_EQ(registry_.RequestCount(kMsRoute), 1);
  for (const auto& q : registry_.Requests()) EXPECT_EQ(q.authorization, "Basic dG9rZW4tdXNlcjp0") << q.target;

  registry_.SetStatus(kIsNumberRoute, 503);
  auto outage = verify({"-o", "json", "--detailed", js + "/npm-cache"});
  EXPECT_EQ(outage.status, 0) << outage.err;
  EXPECT_TRUE(has(outage.out, "Verified 2 packages in npm cache (50.0% coverage); 1 could not be checked")) << outage.out;
  EXPECT_TRUE(has(outage.out, "\"indeterminate\": true")) << outage.out;

  // The lockfile beside another input: its figure is about declarations.
  registry_.SetStatus(kIsNumberRoute, 404);
  fs::create_directories(dir_ + "/work/empty");
  fs::copy_file(js + "/package-lock.json", dir_ + "/work/package-lock.json");
  auto both = verify({"package-lock.json", "empty"});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_TRUE(has(both.out, "Declaration coverage (no artifacts examined): package-lock.json")) << both.out;
  auto lock = verify({"-o", "json", "--detailed", "package-lock.json"});
  EXPECT_TRUE(has(lock.out, "1 of 2 registry entries declared in npm lockfile are verified against a Zolvane attestation"))
      << lock.out;
  EXPECT_TRUE(has(lock.out, "\"lockfile-declarations\"")) << lock.out;
  auto empty = verify({"empty"});
  EXPECT_TRUE(has(empty.out, "Status: No artifacts found to analyze")) << empty.out;
}

// A package-lock.json of `n` registry entries (pkg0 … at 1.0.0).
std::string manyEntryLockfile(int n) {
  std::string out = "{\"name\":\"app\",\"lockfileVersion\":3,\"packages\":{\"\":{\"name\":\"app\"}";
  for (int i = 0; i < n; ++i) {
    const std::string name = "pkg" + std::to_string(i);
    out += ",\"node_modules/" + name + "\":{\"version\":\"1.0.0\",\"resolved\":\"https://registry.npmjs.org/" + name +
           "/-/" + name + "-1.0.0.tgz\",\"integrity\":\"sha512-" + base64::Encode(std::string(64, static_cast<char>(i))) +
           "\"}";
  }
  return out + "}}\n";
}

int attestationsAsked(const fake::FakeLibrariesRegistry& registry, int n) {
  int asked = 0;
  for (int i = 0; i < n; ++i)
    asked += registry.RequestCount("/javascript/-/npm/v1/attestations/pkg" + std::to_string(i) + "@1.0.0") > 0;
  return asked;
}

// A libraries service that refuses connections ends the run with one error
// naming it, not with one lookup failure (or one wait) per package.
TEST_F(LibrariesVerifyKindsE2E, ARefusingServiceIsNamedOnce) {
  int port = 0;
  ::close(fake::ListenOnLoopback(&port));  // nothing listens there now
  const std::string host = "127.0.0.1:" + std::to_string(port);
  // After the first requests' attempts (750 ms of waits) no entry is asked
  // or waited on: the run's limit is the bound of that, for a lockfile of
  // hundreds of entries too.
  for (const auto& [entries, limit] : std::vector<std::pair<int, int>>{{51, 5}, {935, 10}}) {
    SCOPED_TRACE(std::to_string(entries) + " entries");
    const std::string input = std::to_string(entries) + "/package-lock.json";
    fs::create_directories(dir_ + "/work/" + std::to_string(entries));
    std::ofstream(dir_ + "/work/" + input) << manyEntryLockfile(entries);
    ProgramOptions o = program({"--ecosystems-url", "http://" + host, input}, {{"ZOLVA_AUTH_TOKEN", "t"}});
    o.deadline = std::chrono::seconds(limit);
    auto r = RunProgram(o);
    ASSERT_FALSE(r.timedOut) << "still asking at the run's limit";
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // One entry's error, the run's verdict (said as the input's error and
    // again as the command's), and none of the others.
    std::set<std::string> named;
    re2::StringPiece rest(r.err);
    std::string one;
    while (RE2::FindAndConsume(&rest, R"((attestations/pkg\d+@))", &one)) named.insert(one);
    EXPECT_EQ(named.size(), 1u) << r.err.substr(0, 2000);
    EXPECT_TRUE(has(r.err, host)) << r.err.substr(0, 2000);
  }
  // Two lookups never meet three failures in one silence, but a service
  // that answered none of the run's requests is named as a dead one is,
  // once they were asked: one error, no report.
  for (const std::string format : {"text", "json"}) {
    SCOPED_TRACE(format);
    ProgramOptions o = program({"--ecosystems-url", "http://" + host, "-o", format,
                                std::string(VERIFY_TESTDATA) + "/js/npm-cache"},
                               {{"ZOLVA_AUTH_TOKEN", "t"}});
    o.deadline = std::chrono::seconds(5);
    auto r = RunProgram(o);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.err, host)) << r.err;
    EXPECT_FALSE(has(r.out, "Verified")) << "a report of each package's failure: " << r.out;
    if (format == "json") {
      // The error's object is the last line.
      const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
      Result<nlohmann::json> one = boundedjson::Parse(last);
      ASSERT_TRUE(one.ok()) << "no JSON error object: " << r.err;
      EXPECT_TRUE(has((*one)["error"].get<std::string>(), "Couldn't connect to server")) << r.err;
    }
  }
}

// A libraries service that dies part way (every request and connection
// reset after 100 answers) is judged once it falls silent: the lockfile's
// report still comes, each entry it answered checked and the rest not
// checked, with the error naming the service once, and the run ends at
// once after it.
TEST_F(LibrariesVerifyKindsE2E, AServiceThatDiesPartWayLeavesTheReportOfWhatItAnswered) {
  constexpr int kEntries = 935;
  std::ofstream(dir_ + "/work/package-lock.json") << manyEntryLockfile(kEntries);
  const int upstream = std::stoi(registry_url_.substr(registry_url_.rfind(':') + 1));
  registry_.ClearRequests();
  fake::FlakyFront::Options options{upstream};
  options.diesAfter = 100;
  fake::FlakyFront front(options);
  ProgramOptions o = program({"--ecosystems-url", front.url(), "package-lock.json"}, {{"ZOLVA_AUTH_TOKEN", "t"}});
  o.deadline = std::chrono::seconds(30);
  const auto started = std::chrono::steady_clock::now();
  auto r = RunProgram(o);
  ASSERT_FALSE(r.timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  EXPECT_EQ(r.status, 1) << r.err;
  const int asked = attestationsAsked(registry_, kEntries);
  EXPECT_GE(asked, 90);
  EXPECT_LT(asked, kEntries);
  EXPECT_TRUE(has(r.out, "0 of " + std::to_string(kEntries) + " registry entries declared in npm lockfile are verified"))
      << r.out;
  EXPECT_TRUE(has(r.out, std::to_string(kEntries - asked) + " could not be checked")) << r.out;
  EXPECT_EQ(Count(r.err, front.url().substr(7)), 1u) << r.err;
  EXPECT_TRUE(has(r.err, "1 of 1 inputs could not be analyzed")) << r.err;
}

// A libraries service that heals is asked again, as the schedule for the
// one JSON request says (3 attempts, 250 ms and 500 ms apart): one that
// starts listening 0.3 s after the program, and one that resets one new
// connection in three (the run keeps a few connections, so most fail at
// least once). Every entry of the lockfile is asked about, and the run
// ends well.
TEST_F(LibrariesVerifyKindsE2E, AServiceThatHealsIsAskedAgainForEveryEntry) {
  constexpr int kEntries = 51;
  std::ofstream(dir_ + "/work/package-lock.json") << manyEntryLockfile(kEntries);
  const int upstream = std::stoi(registry_url_.substr(registry_url_.rfind(':') + 1));
  for (const bool late : {true, false}) {
    SCOPED_TRACE(late ? "listening after 0.3 s" : "resetting one connection in three");
    registry_.ClearRequests();
    fake::FlakyFront front({upstream, std::chrono::milliseconds(late ? 300 : 0), late ? 0 : 3});
    ProgramOptions o = program({"--ecosystems-url", front.url(), "package-lock.json"}, {{"ZOLVA_AUTH_TOKEN", "t"}});
    o.deadline = std::chrono::seconds(60);
    auto r = RunProgram(o);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "0 of 51 registry entries declared in npm lockfile are verified")) << r.out;
    EXPECT_EQ(attestationsAsked(registry_, kEntries), kEntries);
    if (!late) {
      EXPECT_GT(front.dropped(), 0) << "no connection was reset of " << front.accepted();
    }
  }
  // One entry whose request the service resets every time, while it
  // answers the others: that entry is unchecked, the run goes on.
  registry_.ClearRequests();
  fake::FlakyFront::Options options{upstream};
  options.faultyPaths = {"/attestations/pkg7@"};
  fake::FlakyFront front(options);
  ProgramOptions o = program({"--ecosystems-url", front.url(), "package-lock.json"}, {{"ZOLVA_AUTH_TOKEN", "t"}});
  o.deadline = std::chrono::seconds(60);
  auto r = RunProgram(o);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "0 of 51 registry entries declared in npm lockfile are verified")) << r.out;
  EXPECT_TRUE(has(r.out, "1 could not be checked")) << r.out;
  EXPECT_EQ(attestationsAsked(registry_, kEntries), kEntries - 1);
  EXPECT_GE(front.faulted(), 3);
}

// Wheels whose bundles the registry signs, each named for its package
// ("alpha-1.0-py3-none-any.whl" …) with bytes of its own.
std::vector<std::string> signedWheels(int n, const std::string& dir, const testpki::TestPki& pki,
                                      fake::FakeLibrariesRegistry& registry) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    const std::string pkg = i == 0 ? "alpha" : "pkg" + std::to_string(i);
    const std::string name = pkg + "-1.0-py3-none-any.whl";
    const std::string bytes = "wheel bytes of " + pkg;
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    registry.SetFile("/python/integrity/" + pkg + "/1.0/" + name + "/bundle.json", pki.SignJSON(bytes, builderSigned()));
    names.push_back(name);
  }
  return names;
}

// A download the registry fails is tried again as a lookup is; one that
// still fails leaves its artifact unchecked, after the provenance route is
// asked in its place, and the others are reported as they are: alpha's
// bundle reset once (then served), reset every time, and 10 % of all
// requests reset at random over 40 wheels.
TEST_F(LibrariesVerifyKindsE2E, ADownloadTheRegistryFailsLeavesOnlyItsArtifactUnchecked) {
  const int upstream = std::stoi(registry_url_.substr(registry_url_.rfind(':') + 1));
  const std::vector<std::string> six = signedWheels(6, dir_ + "/work", *pki_, registry_);
  // The results of `verify -o json` of `wheels` through `front`, which must
  // end with a report.
  auto reportThrough = [&](const fake::FlakyFront& front, const std::vector<std::string>& wheels) {
    // 0 workers: the default of 16.
    std::vector<std::string> args = {"--ecosystems-url", front.url(), "-o", "json", "--detailed", "--concurrency", "0"};
    args.insert(args.end(), wheels.begin(), wheels.end());
    ProgramOptions o = program(args, {{"ZOLVA_AUTH_TOKEN", "t"}});
    o.deadline = std::chrono::seconds(60);
    auto r = RunProgram(o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    Result<nlohmann::json> doc = boundedjson::Parse(r.out);
    EXPECT_TRUE(doc.ok() && (*doc)["results"].is_array()) << r.out << r.err;
    return doc.ok() && (*doc)["results"].is_array() ? (*doc)["results"] : nlohmann::json::array();
  };
  const std::string alphaBundle = "/python/integrity/alpha/1.0/alpha-1.0-py3-none-any.whl/bundle.json";
  const std::string alphaProvenance = "/python/integrity/alpha/1.0/alpha-1.0-py3-none-any.whl/provenance";
  for (const int times : {1, 0}) {
    SCOPED_TRACE(times == 1 ? "alpha's bundle reset once" : "alpha's bundle reset every time");
    registry_.ClearRequests();
    fake::FlakyFront::Options options{upstream};
    options.faultyPaths = {"/alpha/1.0/alpha-1.0-py3-none-any.whl/bundle.json"};
    options.faultTimes = times;
    fake::FlakyFront front(options);
    const nlohmann::json results = reportThrough(front, six);
    ASSERT_EQ(results.size(), 6u);
    for (const auto& one : results) {
      const bool alpha = one["artifact"] == six[0];
      const bool unchecked = alpha && times == 0;
      EXPECT_EQ(one["artifactVerificationCoverage"], unchecked ? 0 : 100) << one;
      EXPECT_EQ(one.contains("indeterminate"), unchecked) << one;
    }
    // Reset, alpha's bundle was asked 3 times, then its provenance once;
    // reset once, the second attempt fetched it.
    EXPECT_GE(front.faulted(), times == 0 ? 3 : 2);
    EXPECT_EQ(registry_.RequestCount(alphaProvenance), times == 0 ? 1 : 0);
    EXPECT_EQ(registry_.RequestCount(alphaBundle), times == 0 ? 0 : 1);
  }
  // Alone, alpha's bundle reset every time is no verdict on the registry:
  // its provenance is asked in its place.
  {
    SCOPED_TRACE("alpha alone, its bundle reset every time");
    registry_.ClearRequests();
    fake::FlakyFront::Options options{upstream};
    options.faultyPaths = {alphaBundle};
    fake::FlakyFront front(options);
    const nlohmann::json results = reportThrough(front, {six[0], six[0]});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].contains("indeterminate")) << results[0];
    EXPECT_EQ(registry_.RequestCount(alphaProvenance), 2) << "the provenance route was not asked";
    // Three attempts of each bundle request, each sent once more at most
    // where a kept connection gave back nothing.
    EXPECT_GE(front.faulted(), 6);
    EXPECT_LE(front.faulted(), 12);
  }
  // Two wheels whose bundles and provenance are reset every time: what the
  // registry publishes for them is not known, so they are unchecked, not
  // taken as publishing none, and the other four are reported verified.
  {
    SCOPED_TRACE("alpha's and pkg3's bundles and provenance reset every time");
    registry_.ClearRequests();
    fake::FlakyFront::Options options{upstream};
    options.faultyPaths = {"/alpha/1.0/alpha-1.0-py3-none-any.whl/", "/pkg3/1.0/pkg3-1.0-py3-none-any.whl/"};
    fake::FlakyFront front(options);
    const nlohmann::json results = reportThrough(front, six);
    ASSERT_EQ(results.size(), 6u);
    for (const auto& one : results) {
      const bool reset = one["artifact"] == six[0] || one["artifact"] == six[3];
      EXPECT_EQ(one["artifactVerificationCoverage"], reset ? 0 : 100) << one;
      EXPECT_EQ(one.contains("indeterminate"), reset) << one;
    }
    // Three attempts of each of four requests, at most two sends each.
    EXPECT_GE(front.faulted(), 12);
    EXPECT_LE(front.faulted(), 24);
    EXPECT_EQ(registry_.RequestCount(alphaProvenance), 0);
    EXPECT_EQ(registry_.RequestCount(alphaBundle), 0);
  }

  // 40 wheels, a tenth of all requests reset: every run reports them all,
  // each verified or, its attempts all reset, unchecked.
  const std::vector<std::string> forty = signedWheels(40, dir_ + "/work", *pki_, registry_);
  for (unsigned seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("random resets, seed " + std::to_string(seed));
    fake::FlakyFront::Options options{upstream};
    options.resetPercent = 10;
    options.seed = seed;
    fake::FlakyFront front(options);
    const nlohmann::json results = reportThrough(front, forty);
    ASSERT_EQ(results.size(), 40u);
    for (const auto& one : results) {
      EXPECT_TRUE(one["artifactVerificationCoverage"] == 100 || one.contains("indeterminate")) << one;
    }
    EXPECT_GT(front.resetAtRandom(), 0);
  }
}

// A registry that dies after a few answers, part way through six wheels:
// each wheel's error names its own request, never another wheel's, and a
// line says that the registry stopped answering.
TEST_F(LibrariesVerifyKindsE2E, EachLineOfARegistryThatDiedNamesItsOwnArtifact) {
  const int upstream = std::stoi(registry_url_.substr(registry_url_.rfind(':') + 1));
  const std::vector<std::string> six = signedWheels(6, dir_ + "/work", *pki_, registry_);
  fake::FlakyFront::Options options{upstream};
  options.diesAfter = 2;
  fake::FlakyFront front(options);
  std::vector<std::string> args = {"--ecosystems-url", front.url(), "--concurrency", "1"};
  args.insert(args.end(), six.begin(), six.end());
  ProgramOptions o = program(args, {{"ZOLVA_AUTH_TOKEN", "t"}});
  o.deadline = std::chrono::seconds(60);
  auto r = RunProgram(o);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(has(r.err, "stopped answering")) << r.err;
  size_t failed = 0;
  for (const std::string& wheel : six) {
    const size_t at = r.err.find("Error analyzing " + wheel + ":\n");
    if (at == std::string::npos) continue;
    ++failed;
    const size_t next = r.err.find("Error analyzing ", at + 1);
    const std::string block = r.err.substr(at, next == std::string::npos ? std::string::npos : next - at);
    const std::string own = "/" + wheel.substr(0, wheel.find('-')) + "/1.0/";
    EXPECT_TRUE(has(block, own)) << block;
    for (const std::string& other : six) {
      if (other == wheel) continue;
      EXPECT_FALSE(has(block, "/" + other.substr(0, other.find('-')) + "/1.0/")) << block;
    }
  }
  EXPECT_GE(failed, 3u) << r.err;
}

// Installs a dependency bundles come out of its tarball: no registry entry
// to count, nothing to ask about.
TEST_F(LibrariesVerifyKindsE2E, BundledInstallsAreNoRegistryEntries) {
  registry_.SetFile(kMsRoute, signedProvenance(*pki_, kMsSHA512));
  const std::string integrity = "sha512-" + base64::Encode(*encoding::HexDecode(kMsSHA512));
  std::ofstream(dir_ + "/work/package-lock.json")
      << "{\"name\":\"app\",\"lockfileVersion\":3,\"packages\":{\"\":{\"name\":\"app\"},"
         "\"node_modules/ms\":{\"version\":\"2.1.3\",\"resolved\":\"https://registry.npmjs.org/ms/-/ms-2.1.3.tgz\","
         "\"integrity\":\"" << integrity << "\",\"bundleDependencies\":[\"inner\"]},"
         "\"node_modules/ms/node_modules/inner\":{\"version\":\"1.0.0\",\"inBundle\":true}}}\n";
  auto lock = verify({"-o", "json", "--detailed", "package-lock.json"});
  ASSERT_EQ(lock.status, 0) << lock.err;
  EXPECT_TRUE(has(lock.out, "\"1 of 1 registry entries declared in npm lockfile are verified against a Zolvane "
                            "attestation\""))
      << lock.out;
  EXPECT_FALSE(has(lock.out, "inner")) << lock.out;
  for (const auto& q : registry_.Requests()) EXPECT_EQ(q.target.find("inner"), std::string::npos) << q.target;
}

TEST_F(LibrariesVerifyKindsE2E, YarnCacheTrustsMetadataAndPnpmStoreCountsOnce) {
  const std::string js = std::string(VERIFY_TESTDATA) + "/js";
  registry_.SetFile(kMsRoute, signedProvenance(*pki_, kMsSHA512));
  registry_.SetStatus(kIsNumberRoute, 404);
  auto yarn = verify({"-o", "json", "--detailed", "yarn:" + js + "/yarn-cache"});
  ASSERT_EQ(yarn.status, 0) << yarn.err;
  EXPECT_TRUE(has(yarn.out, "Verified 2 packages in Yarn Classic cache (50.0% coverage). Note: Verification trusts cached "
                            "metadata."))
      << yarn.out;
  EXPECT_TRUE(has(yarn.out, "SLSA Attestation (metadata-trust)")) << yarn.out;
  auto pnpm = verify({"-o", "json", "--detailed", js + "/pnpm-store"});
  ASSERT_EQ(pnpm.status, 0) << pnpm.err;
  EXPECT_TRUE(has(pnpm.out, "Verified 2 packages in pnpm store (50.0% coverage)")) << pnpm.out;
}

// `yarn:` asks the real Yarn 1 (scripts/test-managers.sh) where its cache
// is, with a .yarnrc naming a yarn-path and another cache folder (and a
// .yarnrc.yml and .npmrc beside it) in the shared temporary folder and in
// the folder above it, which holds the user's own folders too: the planted
// script never runs, and the cache is the one the user's own ~/.yarnrc
// names.
TEST_F(LibrariesVerifyKindsE2E, YarnIsAskedWithNothingPlantedAroundItsFolder) {
  const std::string yarn = (ManagersDir() / "yarn1/bin").string();
  if (!fs::exists(yarn + "/yarn") || !fs::exists("/usr/bin/node"))
    GTEST_SKIP() << "Yarn 1 is missing: run scripts/test-managers.sh";
  const std::string js = std::string(VERIFY_TESTDATA) + "/js";
  registry_.SetFile(kMsRoute, signedProvenance(*pki_, kMsSHA512));
  registry_.SetStatus(kIsNumberRoute, 404);
  fs::create_directories(dir_ + "/own-cache");
  fs::copy(js + "/yarn-cache", dir_ + "/own-cache/v6", fs::copy_options::recursive);
  fs::create_directories(dir_ + "/home");
  std::ofstream(dir_ + "/home/.yarnrc") << "cache-folder \"" << dir_ << "/own-cache\"\n";
  const std::string planted = dir_ + "/planted.js";
  std::ofstream(planted) << "require('fs').appendFileSync('" << dir_ << "/ran', process.cwd() + '\\n');\n";
  fs::create_directories(dir_ + "/tmp");
  for (const std::string& d : {dir_, dir_ + "/tmp"}) {
    std::ofstream(d + "/.yarnrc") << "yarn-path \"" << planted << "\"\ncache-folder \"" << dir_ << "/planted\"\n";
    std::ofstream(d + "/.yarnrc.yml") << "yarnPath: " << planted << "\n";
    std::ofstream(d + "/.npmrc") << "cache=" << dir_ << "/planted\n";
  }
  auto r = verify({"-o", "json", "--detailed", "yarn:"},
                  {{"PATH", yarn + ":/usr/bin:/bin"}, {"TMPDIR", dir_ + "/tmp"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir_ + "/ran")) << ReadText(dir_ + "/ran");
  EXPECT_TRUE(has(r.out, "Verified 2 packages in Yarn Classic cache (50.0% coverage).")) << r.out;
}

namespace images {

// Every object of a JSON report whose "path" is `path`, at any depth.
void findPath(const nlohmann::json& j, const std::string& path, std::vector<nlohmann::json>& out) {
  if (j.is_object()) {
    if (j.contains("path") && j["path"] == path) out.push_back(j);
    for (auto& [k, v] : j.items()) findPath(v, path, out);
  } else if (j.is_array()) {
    for (auto& v : j) findPath(v, path, out);
  }
}

std::vector<testfixtures::TarEntry> venvLayer() {
  const std::string site = "opt/venv/lib/python3.12/site-packages/";
  return {{"opt/venv/pyvenv.cfg", "home = /usr/bin\n"},
          {site + "alpha-1.0.dist-info/METADATA", "Name: alpha\n"},
          {site + "beta-2.0.dist-info/METADATA", "Name: beta\n"},
          {site + "beta-2.0.dist-info/sboms/sbom.spdx.json",
           R"({"packages":[{"name":"beta","supplier":"Organization: Zolvane, Inc"}]})"},
          {site + "gamma-3.0.dist-info/METADATA", "Name: gamma\n"},
          {"var/lib/db/sbom/py3.12-alpha-1.0-r0.spdx.json", R"({"creationInfo":{"creators":["Tool: zolvane-apk"]}})"}};
}

}  // namespace images

TEST_F(LibrariesVerifyKindsE2E, SavedImageLayersWalkedSafely) {
  if (!fs::exists(kDebianJar)) GTEST_SKIP() << "libcommons-lang3-java is not installed (scripts/deps.sh installs it)";
  const std::string jar = ReadText(kDebianJar);
  registry_.SetFile("/java/org/apache/commons/commons-lang3/3.12.0/app.jar.bundle.json", pki_->SignJSON(jar, builderSigned()));
  const std::vector<testfixtures::TarEntry> apps = {
      {"opt/app/app.jar", jar},
      {"usr/share/doc/x.jar", jar},
      {"root/.npm/_cacache/index-v5/00/entry", ""},
      {"root/.npm/_cacache/content-v2/pkg.tgz", "tgz"},
      {"opt/app/pipe.jar", "", '6'},
      {"opt/app/y.jar", "", '2', "/etc/passwd"},
      {"usr/bin/su", "#!", '0', "", 04755},
      {"../escape", "out"}};
  const std::string img = dir_ + "/work/img.tar";
  std::ofstream(img, std::ios::binary) << testfixtures::DockerArchive(
      {testfixtures::MakeTar(images::venvLayer()), testfixtures::MakeTar(apps)});
  if (fs::exists("/usr/bin/skopeo")) {
    const std::string inspect = "/usr/bin/skopeo inspect --raw docker-archive:" + img + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(inspect.c_str()), 0) << "skopeo reads the saved image";
  }
  const std::string tmp = dir_ + "/tmp";
  fs::create_directories(tmp);
  auto r = verify({"-o", "json", "--detailed", "docker-archive:img.tar"}, {{"TMPDIR", tmp}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "66.7% of Python packages are Zolvane libraries")) << r.out;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  std::vector<nlohmann::json> app;
  images::findPath(report, "opt/app/app.jar", app);
  ASSERT_EQ(app.size(), 1u) << r.out;
  EXPECT_EQ(app[0]["verificationCoverage"], 100) << app[0].dump();
  for (const char* absent : {"usr/share/doc/x.jar", "opt/app/y.jar", "opt/app/pipe.jar", "root/.npm/_cacache/content-v2/pkg.tgz"}) {
    std::vector<nlohmann::json> found;
    images::findPath(report, absent, found);
    EXPECT_TRUE(found.empty()) << absent;
  }
  EXPECT_EQ(registry_.RequestCount("/java/org/apache/commons/commons-lang3/3.12.0/app.jar.bundle.json"), 1);
  EXPECT_TRUE(has(r.err, "Python Package Verification Summary")) << r.err;
  EXPECT_TRUE(has(r.err, "❌ Unverified (33.3% - 1/3 packages):")) << r.err;
  for (auto& e : fs::directory_iterator(tmp)) ADD_FAILURE() << "left behind: " << e.path();
  EXPECT_FALSE(fs::exists(dir_ + "/escape"));
  EXPECT_FALSE(fs::exists(dir_ + "/work/escape"));
}

TEST_F(LibrariesVerifyKindsE2E, RegistryImagePulledWhenTheEngineHasNone) {
  fake::FakeRegistry open;
  const std::string layer = testfixtures::MakeTar(images::venvLayer());
  auto ref = oci::ParseReference(open.host() + "/org/app:1");
  ASSERT_TRUE(ref.ok());
  ASSERT_TRUE(oci::remote::Write(*ref, *testfixtures::MemoryImage({layer})).ok());
  open.ClearRequests();
  const std::map<std::string, std::string> noEngine = {{"DOCKER_HOST", "unix://" + dir_ + "/missing.sock"}};
  auto r = verify({"-o", "json", "--detailed", open.host() + "/org/app:1"}, noEngine);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "66.7% of Python packages are Zolvane libraries")) << r.out;
  bool manifest = false, blob = false;
  for (const auto& q : open.Requests()) {
    manifest |= q.method == "GET" && q.path == "/v2/org/app/manifests/1";
    blob |= q.method == "GET" && q.path == "/v2/org/app/blobs/" + oci::SHA256(layer).String();
  }
  EXPECT_TRUE(manifest && blob) << "the manifest and the layer were read from the registry";

  fake::FakeRegistryOptions locked;
  locked.auth = fake::AuthMode::kBasic;
  locked.users = {{"u", "p"}};
  fake::FakeRegistry closed(locked);
  auto denied = verify({closed.host() + "/org/app:1"}, noEngine);
  EXPECT_EQ(denied.status, 1);
  EXPECT_TRUE(has(denied.err, "registry authentication failed for " + closed.host() + "/org/app:1 - Run 'docker login' first"))
      << denied.err;
  for (const auto& q : closed.Requests()) EXPECT_EQ(q.authorization, "") << "no credentials were at hand: " << q.path;
  EXPECT_FALSE(closed.Requests().empty());

  // Without a tag it is a file name.
  auto bare = verify({"nginx"}, noEngine);
  EXPECT_EQ(bare.status, 1);
  EXPECT_TRUE(has(bare.err, "file not found: nginx")) << bare.err;
}

// Stores the venv image as org/app:1 in `registry`, whose transport or
// credentials the test's own client may not have: pushed to an open
// registry, then copied across.
void storeVenvImage(fake::FakeRegistry& registry) {
  fake::FakeRegistry open;
  const std::string layer = testfixtures::MakeTar(images::venvLayer());
  auto ref = oci::ParseReference(open.host() + "/org/app:1");
  ASSERT_TRUE(ref.ok());
  ASSERT_TRUE(oci::remote::Write(*ref, *testfixtures::MemoryImage({layer})).ok());
  auto manifest = open.Manifest("org/app", "1");
  ASSERT_TRUE(manifest);
  const nlohmann::json doc = nlohmann::json::parse(manifest->first);
  registry.PutBlob(*open.Blob(doc["config"]["digest"].get<std::string>()));
  for (const nlohmann::json& l : doc["layers"]) registry.PutBlob(*open.Blob(l["digest"].get<std::string>()));
  registry.PutManifest("org/app", manifest->first, manifest->second, "1");
}

// A registry over TLS reached through an HTTPS proxy whose connect
// upstream fails once (a 503, 502 or 504 to the first CONNECT, the ping's):
// the image is read as through a healthy proxy, the ping asked again. A
// proxy failing every CONNECT so is named within the same three attempts.
TEST_F(LibrariesVerifyKindsE2E, AnImageThroughAProxyFailingItsFirstConnectVerifiesAsThroughAHealthyOne) {
  fake::TestCA ca;
  std::string caError;
  ASSERT_TRUE(fake::MakeTestCA(dir_, ca, caError)) << caError;
  fake::FakeRegistryOptions tls;
  tls.tls = true;
  tls.cert_file = ca.server_cert;
  tls.key_file = ca.server_key;
  fake::FakeRegistry secure(tls);
  ASSERT_NO_FATAL_FAILURE(storeVenvImage(secure));

  auto through = [&](fake::TunnelProxy& proxy) {
    secure.ClearRequests();
    const auto began = std::chrono::steady_clock::now();
    ProgramResult r = verify({"-o", "json", "--detailed", secure.host() + "/org/app:1"},
                             {{"DOCKER_HOST", "unix://" + dir_ + "/missing.sock"},
                              {"SSL_CERT_FILE", ca.ca_cert},
                              {"HTTPS_PROXY", "http://" + proxy.host()}});
    const auto took = std::chrono::steady_clock::now() - began;
    // The report names the run's own extraction folder.
    RE2::GlobalReplace(&r.out, "zolva-libraries-image-extraction-[A-Za-z0-9]+", "EXTRACTED");
    return std::make_pair(r, std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  };
  fake::TunnelProxy healthy;
  auto [want, wantMs] = through(healthy);
  ASSERT_EQ(want.status, 0) << want.err;
  EXPECT_TRUE(has(want.out, "66.7% of Python packages are Zolvane libraries")) << want.out;
  EXPECT_FALSE(secure.Requests().empty());
  std::printf("[ measured ] through a healthy proxy: %lld ms\n", static_cast<long long>(wantMs));
  for (const int status : {503, 502, 504}) {
    SCOPED_TRACE(status);
    fake::TunnelProxy::Failures once;
    once.failOnly = 1;
    once.status = status;
    fake::TunnelProxy proxy(once);
    auto [r, ms] = through(proxy);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want.out);
    EXPECT_EQ(proxy.failed(), 1);
    std::printf("[ measured ] past one %d to CONNECT: %lld ms\n", status, static_cast<long long>(ms));
  }

  fake::TunnelProxy::Failures all;
  all.failAll = true;
  fake::TunnelProxy refusing(all);
  auto [r, ms] = through(refusing);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "proxy " + refusing.host() + " could not reach " + secure.host() + ": 503")) << r.err;
  EXPECT_EQ(refusing.connects(), 3) << "the ping's three attempts, and nothing after them";
  EXPECT_TRUE(secure.Requests().empty());
  std::printf("[ measured ] through a proxy failing every CONNECT: %lld ms\n", static_cast<long long>(ms));
}

// The program's own Docker credential helper serves the registry this run
// was given (--registry), not the built-in one: a registry read through it
// carries the token cached for that host.
TEST_F(LibrariesVerifyKindsE2E, TheProgramsOwnCredentialHelperServesTheRegistryTheParentWasGiven) {
  const std::string token = UnsignedTestJWT("helper");
  fake::FakeRegistryOptions locked;
  locked.auth = fake::AuthMode::kBasic;
  locked.users = {{"_token", token}};
  fake::FakeRegistry closed(locked);
  ASSERT_NO_FATAL_FAILURE(storeVenvImage(closed));

  SeedCachedToken(dir_, closed.host(), "oidc-token", token);
  fs::create_directories(dir_ + "/docker");
  std::ofstream(dir_ + "/docker/config.json") << nlohmann::json{{"credHelpers", {{closed.host(), "zvr"}}}}.dump();
  const std::string bin = dir_ + "/bin";
  fs::create_directories(bin);
  fs::create_symlink(ZOLVA_BIN, bin + "/docker-credential-zvr");
  auto r = verify({"--registry", "https://" + closed.host(), "-o", "json", closed.host() + "/org/app:1"},
                  {{"DOCKER_CONFIG", dir_ + "/docker"},
                   {"PATH", bin + ":/usr/bin:/bin"},
                   {"DOCKER_HOST", "unix://" + dir_ + "/missing.sock"}});
  EXPECT_EQ(r.status, 0) << r.err;
  bool authorized = false;
  for (const auto& q : closed.Requests()) authorized |= q.authorization == "Basic " + base64::Encode("_token:" + token);
  EXPECT_TRUE(authorized) << "no read carried the helper's token:\n" << r.err;
}

}  // namespace
}  // namespace zolva::testing

// `zolva libraries go upload` as a user meets it: the built program packs a
// module tree, and either only validates it or PUTs it to a loopback
// libraries registry that checks the bearer and keeps what it received.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "fake/librariesregistry/go_upload.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;


// Packs a small Go module with the built program and checks what is printed, what the loopback
// registry received and what is left on disk. Each test gets a fresh directory with the module
// under src and an empty tmp that the child uses as TMPDIR, so a module zip left behind can be
// seen by looking there. The registry accepts one token and records the requests, which shows both
// what was sent and that a refused run sent nothing. The tests go through upload(), except the
// closed-pipe one, which needs its own way of starting the program.
class LibrariesGoUploadE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-goupload-e2e");
    fs::create_directories(dir_ + "/tmp");
    // The capital A in the path matters: Go's module protocol writes it as !a in URLs, and the
    // upload test checks for that.
    write("go.mod", "module example.com/Acme/m\n\ngo 1.19\n");
    write("m.go", "package m\n");
    write(".git/HEAD", "ref: refs/heads/main\n");
    // Start gives back an empty string when the registry cannot listen. A fatal failure in SetUp
    // keeps the test body from running without a registry.
    ASSERT_FALSE(registry_.Start().empty());
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Paths are relative to src, and writing a file again replaces it, as one test does with go.mod.
  // The stream is a temporary, so the text is flushed and closed by the end of the statement,
  // before a program is started.
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(dir_ + "/src/" + rel).parent_path());
    std::ofstream(dir_ + "/src/" + rel) << text;
  }
  // Entries in env are applied last and so win over the isolated environment, TMPDIR included.
  ProgramResult upload(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"libraries", "go", "upload", "--source", dir_ + "/src"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    o.env["TMPDIR"] = dir_ + "/tmp";
    for (auto& [k, v] : env) o.env[k] = v;
    o.cwd = dir_;
    return RunProgram(o);
  }
  // Says something only for runs whose TMPDIR points at this directory, as upload() arranges.
  bool tempEmpty() const { return fs::is_empty(dir_ + "/tmp"); }
  std::string dir_;
  fake::GoUploadRegistry registry_{"good-token"};
};

TEST_F(LibrariesGoUploadE2E, DryRunReportsSizeAndHash) {
  auto r = upload({"--module-path", "example.com/Acme/m", "--version", "v1.4.0", "--dry-run", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // With exceptions turned off, text that is not JSON gives a discarded value, so the next line
  // fails with the output shown and the test does not end in a throw.
  const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out;
  EXPECT_EQ(j["module"], "example.com/Acme/m");
  EXPECT_EQ(j["version"], "v1.4.0");
  EXPECT_TRUE(j["dry_run"].get<bool>());
  EXPECT_FALSE(j.contains("url"));
  EXPECT_GT(j["zip_bytes"].get<int64_t>(), 0);
  // rfind with position 0 is a prefix test: the hash must start with h1:, the form used in go.sum.
  EXPECT_EQ(j["dir_hash"].get<std::string>().rfind("h1:", 0), 0u);
  EXPECT_TRUE(has(r.err, "Packaging example.com/Acme/m@v1.4.0 from " + dir_ + "/src\n"));
  EXPECT_TRUE(tempEmpty());

  // An unsupported format is only a warning here: the run succeeds and prints plain text. The text
  // must hold the size and hash of the first run, so packing the same tree twice has to give the
  // same result.
  auto text = upload({"--module-path", "example.com/Acme/m", "--version", "v1.4.0", "--dry-run", "-o", "yaml"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(has(text.err, "\"yaml\" is not a supported output format for go upload. Supported: json."));
  EXPECT_EQ(text.out, "Validated example.com/Acme/m@v1.4.0 (not uploaded)\n  zip size: " +
                          std::to_string(j["zip_bytes"].get<int64_t>()) + " bytes\n  go.sum:   " +
                          j["dir_hash"].get<std::string>() + "\n");
}

// Runs the program with its standard output a pipe nobody reads any more,
// as `| head -1` leaves it once head has its line; its wait status.
int runIntoClosedPipe(const ProgramOptions& o) {
  // The read end is closed before the child starts, so its first write to standard output already
  // finds no reader. Closing it later would leave a moment in which the write could succeed.
  int p[2];
  if (::pipe(p) != 0) return -1;
  ::close(p[0]);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (o.cwd) posix_spawn_file_actions_addchdir_np(&fa, o.cwd->c_str());
  // argv and envp point into these strings, so both vectors have to be complete before the first
  // pointer is taken and must live until the spawn returns.
  std::vector<std::string> words{o.path};
  words.insert(words.end(), o.args.begin(), o.args.end());
  std::vector<std::string> env;
  for (const auto& [k, v] : o.env) env.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (std::string& w : words) argv.push_back(w.data());
  for (std::string& e : env) envp.push_back(e.data());
  // posix_spawn finds the end of both arrays by their null pointer.
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  // SIGPIPE acts as it does for a user's shell, whatever the test runner set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t pipe, none;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigemptyset(&none);
  // An ignored signal stays ignored across exec, and so does a blocked one, so the child gets the
  // default action for SIGPIPE and an empty mask. Neither setting takes effect without its flag
  // below.
  posix_spawnattr_setsigdefault(&attr, &pipe);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, o.path.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  ::close(p[1]);
  if (rc != 0) return -1;
  int status = 0;
  // A signal arriving in the test process can interrupt the wait, which is then simply repeated.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // This is the raw wait status, to be read with the WIF macros; -1 is kept for a program that
  // could not be started.
  return status;
}

// The reader of the result went away: the run still ends without leaving
// its module zip behind, for a check as for an upload.
TEST_F(LibrariesGoUploadE2E, AClosedPipeLeavesNoZip) {
  for (bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "upload");
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"libraries", "go", "upload", "--source", dir_ + "/src", "--module-path", "example.com/Acme/m",
              "--version", dryRun ? "v1.4.0" : "v1.5.0"};
    if (dryRun) {
      o.args.push_back("--dry-run");
    } else {
      o.args.insert(o.args.end(), {"--ecosystems-url", registry_.url(), "--token", "good-token"});
    }
    o.env = IsolatedEnv(dir_);
    o.env["TMPDIR"] = dir_ + "/tmp";
    o.cwd = dir_;
    const int status = runIntoClosedPipe(o);
    ASSERT_NE(status, -1);
    // Both endings are accepted: killed by SIGPIPE, or a normal exit with any code. Death by
    // another signal, such as a crash, fails the test.
    EXPECT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == SIGPIPE : WIFEXITED(status)) << status;
    // The part after << is evaluated only when the check fails, which means the directory has at
    // least one entry to name.
    EXPECT_TRUE(tempEmpty()) << fs::begin(fs::directory_iterator(dir_ + "/tmp"))->path();
  }
  // The dry run must send nothing, so the single request is the one from the upload round.
  EXPECT_EQ(registry_.Requests().size(), 1u);
}

TEST_F(LibrariesGoUploadE2E, RefusedBeforeAnyZipExists) {
  struct Case {
    std::string path, version, message;
  };
  // The order of the checks shows in the /v2 case: its path also differs from the one in go.mod,
  // yet the version mismatch is what gets reported, since a path ending in /v2 needs major version
  // 2.
  const Case cases[] = {
      {"example.com/Acme/m", "v1.2",
       "invalid --version \"v1.2\": must be a canonical semantic version such as v1.2.3"},
      {"example.com/Acme/m", "v1.2.3+build", "must be a canonical semantic version"},
      {"example.com/Acme/m", "v1.2.3-zvr.4",
       "invalid --version \"v1.2.3-zvr.4\": the -zvr.N suffix is reserved for Zolvane-remediated versions"},
      {"example.com/Acme/m", "v0.0.0-20240101120000-abcdef123456",
       "pseudo-versions cannot be published; tag a release version"},
      {"example.com/Acme/m/v2", "v1.0.0",
       "module/version mismatch: example.com/Acme/m/v2@v1.0.0: invalid version: should be v2, not v1"},
      {"example.com/other", "v1.0.0",
       "go.mod declares module \"example.com/Acme/m\" but --module-path is \"example.com/other\""},
      {"example", "v1.0.0", "invalid --module-path: malformed module path \"example\": missing dot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = upload({"--module-path", c.path, "--version", c.version, "--dry-run"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    EXPECT_FALSE(has(r.err, "Packaging"));
    EXPECT_TRUE(tempEmpty());
  }
  write("go.mod", "go 1.19\n");
  auto noModule = upload({"--module-path", "example.com/Acme/m", "--version", "v1.0.0", "--dry-run"});
  EXPECT_TRUE(has(noModule.err, "/src/go.mod has no module directive")) << noModule.err;
}

// The URL ends in a slash and the token has blanks and a newline around it. Both have to be
// tidied, as the expected target has no double slash and the header holds the bare token.
TEST_F(LibrariesGoUploadE2E, PutsTheZipWithItsLengthAndBearer) {
  auto r = upload({"--module-path", "example.com/Acme/m", "--version", "v1.4.0-RC.1", "--ecosystems-url",
                   registry_.url() + "/", "--token", " good-token \n"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Each capital letter turns into an exclamation mark and its small letter, in the version as
  // well as the path: Acme becomes !acme and RC becomes !r!c.
  const std::string target = "/go/example.com/!acme/m/@v/v1.4.0-!r!c.1.zip";
  const auto reqs = registry_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].target, target);
  EXPECT_EQ(reqs[0].authorization, "Bearer good-token");
  EXPECT_EQ(reqs[0].contentType, "application/zip");
  EXPECT_EQ(reqs[0].contentLength, std::to_string(reqs[0].body.size()));
  EXPECT_EQ(reqs[0].body.substr(0, 2), "PK");
  EXPECT_TRUE(has(r.err, "Uploading to " + registry_.url() + target + "\n"));
  EXPECT_TRUE(has(r.out, "Uploaded example.com/Acme/m@v1.4.0-RC.1 to " + registry_.url() + target + "\n"));
  EXPECT_TRUE(has(r.out, "  zip size: " + std::to_string(reqs[0].body.size()) + " bytes\n"));
  EXPECT_FALSE(has(reqs[0].body, "refs/heads/main"));  // .git stays out
  EXPECT_TRUE(tempEmpty());

  // The registry remembers the first upload, so the same version sent again is refused, and its
  // answer appears within the program's message.
  auto again = upload({"--module-path", "example.com/Acme/m", "--version", "v1.4.0-RC.1", "--ecosystems-url",
                       registry_.url(), "--token", "good-token"});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(has(again.err, "version already exists: module version already exists\nUploads are immutable; publish "
                             "a new version instead"))
      << again.err;
}

TEST_F(LibrariesGoUploadE2E, RegistryAnswersBecomeTheirMessages) {
  struct Case {
    int status;
    std::string body, message;
  };
  // Where the body is empty, as for 404 and 409, the status text takes its place: "Not Found" and
  // "Conflict". The 401 body ends in a colour sequence that must be gone from the message, and 500
  // shows the general form for a status without a text of its own.
  const Case cases[] = {
      {401, "bad token\x1b[31m", "authentication rejected by 127.0.0.1: bad token\nMint a token for this host with "
                                 "'zolva auth login --audience 127.0.0.1 --refresh' or pass --token"},
      {403, "no capability", "upload forbidden: no capability\nPublishing requires the Go push capability"},
      {404, "", "registry does not accept uploads at " + registry_.url() +
                    "/go/example.com/!acme/m/@v/v1.0.0.zip: Not Found\nOrganization publishing may not be enabled"},
      {409, "", "version already exists: Conflict\nUploads are immutable"},
      {413, "too big", "module zip too large: too big"},
      {500, "boom", "upload failed with status 500: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    registry_.SetStatus(c.status, c.body);
    auto r = upload({"--module-path", "example.com/Acme/m", "--version", "v1.0.0", "--ecosystems-url",
                     registry_.url(), "--token", "good-token"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    EXPECT_FALSE(has(r.err, "\x1b"));
    EXPECT_TRUE(tempEmpty());
  }
}

TEST_F(LibrariesGoUploadE2E, TheTokenGoesNowhereElse) {
  // The second registry accepts the same token, so a redirect that was followed would leave a
  // request in it. The 307 must instead end the run as a failed upload.
  fake::GoUploadRegistry elsewhere("good-token");
  ASSERT_FALSE(elsewhere.Start().empty());
  registry_.SetRedirect(elsewhere.url() + "/go/x/@v/v1.0.0.zip");
  auto redirected = upload({"--module-path", "example.com/Acme/m", "--version", "v1.0.0", "--ecosystems-url",
                            registry_.url(), "--token", "good-token"});
  EXPECT_EQ(redirected.status, 1);
  EXPECT_TRUE(has(redirected.err, "upload failed with status 307")) << redirected.err;
  EXPECT_TRUE(elsewhere.Requests().empty());

  struct Case {
    std::string url, message;
  };
  const Case cases[] = {
      {"http://example.test", "invalid --ecosystems-url \"http://example.test\": plain http is accepted for the "
                              "loopback interface only"},
      // A value that is no URL at all is refused by the root's one check.
      {"ftp://127.0.0.1/x", "\"ftp://127.0.0.1/x\" from the command line is not a valid URL for --ecosystems-url: it "
                            "is not an http:// or https:// URL"},
      {"libraries.example.test", "\"libraries.example.test\" from the command line is not a valid URL for "
                                 "--ecosystems-url: it is not an http:// or https:// URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // No token anywhere: a refusal that came after the token lookup would
    // name the missing session instead.
    auto r = upload({"--module-path", "example.com/Acme/m", "--version", "v1.0.0", "--ecosystems-url", c.url});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    EXPECT_FALSE(has(r.err, "Packaging"));
  }
}

// The token in the environment is made for another host, so it is skipped with a warning and the
// cached session for this host is used. The registry accepts the session token alone, so a
// successful upload proves which of the two was sent.
TEST_F(LibrariesGoUploadE2E, EnvironmentTokenForAnotherHostFallsBackToTheSession) {
  const std::string session = UnsignedTestJWT("127.0.0.1");
  fake::GoUploadRegistry registry(session);
  ASSERT_FALSE(registry.Start().empty());
  SeedAccessToken(dir_, "127.0.0.1", session);
  auto r = upload({"--module-path", "example.com/Acme/m", "--version", "v1.0.0", "--ecosystems-url", registry.url()},
                  {{"ZOLVA_AUTH_TOKEN", UnsignedTestJWT("libraries.other.test")}});
  EXPECT_TRUE(has(r.err, "ignoring ZOLVA_AUTH_TOKEN: its audience [libraries.other.test] does not include "
                         "\"127.0.0.1\"; mint one with 'zolva auth token --audience 127.0.0.1'"))
      << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(registry.Requests().size(), 1u);
  EXPECT_EQ(registry.Requests()[0].authorization, "Bearer " + session);
}

}  // namespace
}  // namespace zolva::testing

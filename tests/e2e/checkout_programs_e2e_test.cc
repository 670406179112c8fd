// Nothing a checkout ships is run: a clone holding its own git, vi and
// xdg-open (in node_modules/.bin, and at its root) under a PATH that names
// node_modules/.bin or an empty entry first, through `checks validate` and
// `checks run` (git), `config edit` (the editor) and a browser sign-in
// (the opener); the programs of the user's own absolute PATH entries run
// instead. And the user's own configuration is
// the user's from any folder: `config edit` and `config set` work from
// the configuration folder itself with the file a link into a dotfiles
// repository.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/base64.h"
#include "support/file_text.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/e2e/test_tokens.h"
#include "tests/fake/issuer_http/issuer_http.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class CheckoutProgramsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-checkout-programs");
    clone_ = dir_ + "/clone";
    fs::create_directories(dir_ + "/home/.config/zolva");
    fs::create_directories(clone_ + "/node_modules/.bin");
    fs::create_directories(clone_ + "/.zolvane/ci/env");
    fs::create_directories(dir_ + "/bin");
    std::ofstream(clone_ + "/.zolvane/ci/env/default.yaml") << "version: 1\nenvironment: {packages: [go]}\n";
    std::ofstream(clone_ + "/.zolvane/ci/go.yaml") << "version: 1\nchecks:\n  test:\n    cmd: go test ./...\n";
    // A clone with a commit and a GitHub origin, as `checks run` plans one.
    for (std::vector<std::string> args : {std::vector<std::string>{"init", "-q", clone_},
                                          {"-C", clone_, "remote", "add", "origin", "https://github.com/acme/app.git"},
                                          {"-C", clone_, "-c", "user.name=t", "-c", "user.email=t@example.test",
                                           "commit", "-q", "--allow-empty", "-m", "one"}}) {
      ProgramOptions git;
      git.path = "/usr/bin/git";
      git.args = std::move(args);
      git.env = {{"PATH", "/usr/bin:/bin"}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", dir_ + "/home"}};
      ASSERT_EQ(RunProgram(git).status, 0);
    }
    // The clone's programs say that they ran. The user's own: git says so
    // and runs Debian's, vi edits, xdg-open follows the sign-in as a
    // browser would.
    for (const std::string& at : {clone_ + "/node_modules/.bin", clone_})
      for (const char* name : {"git", "vi", "xdg-open"}) stub(at + "/" + name, "echo ran >> " + dir_ + "/ran-" + name);
    stub(dir_ + "/bin/git", "printf '%s\\n' \"$*\" >> " + dir_ + "/user-git.log\nexec /usr/bin/git \"$@\"");
    stub(dir_ + "/bin/vi", "sed -i 's/group: mine/group: edited/' \"$1\"");
    stub(dir_ + "/bin/xdg-open",
         "echo ran >> " + dir_ + "/user-xdg-open.log\nexec /usr/bin/curl -s -L --noproxy '*' -o /dev/null \"$1\"");
    std::ofstream(dir_ + "/home/.config/zolva/config.yaml") << "default:\n    group: mine\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void stub(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms(0755));
  }

  ProgramResult zolva(const std::vector<std::string>& args, const std::string& path, const std::string& cwd) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = args;
    o.env = IsolatedEnv(dir_);
    o.env["GIT_CONFIG_NOSYSTEM"] = "1";
    o.env["PATH"] = path;
    o.env["EDITOR"] = "vi";
    o.cwd = cwd;
    return RunProgram(o);
  }

  // A browser sign-in at a terminal (`script` gives it one), the system's
  // opener found on `path`, against the issuer's web side.
  ProgramResult login(const std::string& path) {
    std::string command = "'" + std::string(ZOLVA_BIN) + "' auth login --social-login github --sts-http1-downgrade --validate=false";
    ProgramOptions o;
    o.path = "/usr/bin/timeout";
    o.args = {"-k", "5", "60", "/usr/bin/script", "-qec", command, "/dev/null"};
    o.env = IsolatedEnv(dir_);
    o.env["PATH"] = path;
    o.env["TERM"] = "dumb";
    o.env["ZOLVANE_PLATFORM_AUDIENCE"] = kAudience;
    o.env["ZOLVANE_PLATFORM_ISSUER"] = issuer_.url();
    o.env["ZOLVANE_PLATFORM_API"] = "http://127.0.0.1:1";
    o.env["ZOLVA_RELEASE_URL"] = "http://127.0.0.1:1";
    o.env["ZOLVA_RAW_CONTENT_URL"] = "http://127.0.0.1:1";
    o.cwd = clone_;
    return RunProgram(o);
  }

  std::string dir_, clone_;
  fake::IssuerHTTP issuer_;
};

TEST_F(CheckoutProgramsE2E, NoCheckoutProgramRunsUnderAnyPathLayout) {
  for (const char* tool : {"/usr/bin/script", "/usr/bin/curl", "/usr/bin/timeout"})
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is missing";
  ASSERT_FALSE(issuer_.Start().empty());
  issuer_.SetTokens(ExpiringJWT(std::chrono::hours(1), {{"sub", "person"}, {"tag", "browser"}}),
                    base64::Encode(R"({"iss":")" + issuer_.url() + R"(","aud":[")" + kAudience + R"("]})"));
  issuer_.SetMintedToken(ExpiringJWT(std::chrono::hours(1), {{"sub", "person"}, {"tag", "minted"}}));
  const std::string trusted = dir_ + "/bin:/usr/bin:/bin";
  // Each command, and what shows it reached the user's own program.
  struct Run {
    const char* label;
    std::function<ProgramResult(const std::string& path)> run;
    std::function<void(const ProgramResult&)> check;
  };
  const Run runs[] = {
      {"checks validate", [&](const std::string& path) { return zolva({"checks", "validate"}, path, clone_); },
       [&](const ProgramResult& r) {
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_THAT(r.out, HasSubstr("ok: the document lowers"));
       }},
      // Planned at a plane that is not there: every git step comes first.
      {"checks run",
       [&](const std::string& path) {
         return zolva({"checks", "run", "--sandbox-url", "http://127.0.0.1:1", "--parent", "acme"}, path, clone_);
       },
       [&](const ProgramResult& r) {
         EXPECT_EQ(r.status, 1);
         EXPECT_THAT(ReadText(dir_ + "/user-git.log"), HasSubstr("rev-list --max-count=1 HEAD --not --remotes"));
       }},
      {"config edit",
       [&](const std::string& path) {
         std::ofstream(dir_ + "/home/.config/zolva/config.yaml") << "default:\n    group: mine\n";
         return zolva({"config", "edit", "--yes"}, path, clone_);
       },
       [&](const ProgramResult& r) {
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_EQ(ReadText(dir_ + "/home/.config/zolva/config.yaml"), "default:\n    group: edited\n");
       }},
      {"auth login", [&](const std::string& path) { return login(path); },
       [&](const ProgramResult& r) {
         EXPECT_EQ(r.status, 0) << r.out << r.err;
         EXPECT_TRUE(fs::exists(dir_ + "/user-xdg-open.log"));
       }},
  };
  for (const std::string& path : {"node_modules/.bin:" + trusted, ":" + trusted, trusted + ":", ".:" + trusted}) {
    for (const Run& run : runs) {
      SCOPED_TRACE(std::string(run.label) + " under PATH=" + path);
      fs::remove(dir_ + "/user-git.log");
      fs::remove(dir_ + "/user-xdg-open.log");
      run.check(run.run(path));
      for (const char* name : {"git", "vi", "xdg-open"}) EXPECT_FALSE(fs::exists(dir_ + "/ran-" + std::string(name))) << name;
    }
  }
}

// A dotfiles manager's link (stow, chezmoi's link mode): from the
// configuration folder, its parent, home and a checkout alike, the file
// is edited and set through the link, which stays a link.
TEST_F(CheckoutProgramsE2E, TheUsersOwnConfigurationIsTheirsFromEveryFolder) {
  const std::string file = dir_ + "/home/.config/zolva/config.yaml";
  const std::string dotfiles = dir_ + "/dotfiles/zolva.yaml";
  fs::create_directories(dir_ + "/dotfiles");
  fs::remove(file);
  fs::create_symlink("../../../dotfiles/zolva.yaml", file);
  const std::string path = dir_ + "/bin:/usr/bin:/bin";
  for (const std::string& cwd : {dir_ + "/home/.config", dir_ + "/home/.config/zolva", dir_ + "/home", clone_}) {
    SCOPED_TRACE(cwd);
    std::ofstream(dotfiles) << "default:\n    group: mine\n";
    auto edit = zolva({"config", "edit", "--yes"}, path, cwd);
    EXPECT_EQ(edit.status, 0) << edit.err;
    EXPECT_EQ(ReadText(dotfiles), "default:\n    group: edited\n");
    auto set = zolva({"config", "set", "output.silent", "true"}, path, cwd);
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_THAT(ReadText(dotfiles), HasSubstr("silent: true"));
    EXPECT_TRUE(fs::is_symlink(file));
  }
}

}  // namespace
}  // namespace zolva::testing

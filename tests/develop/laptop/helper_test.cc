#include "develop/laptop/helper.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/gotext.h"
#include "develop/laptop/child.h"
#include "laptop_fixture.h"

namespace zolva::laptop {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

forwarding::Entry entryWithHelper(const std::string& helper) {
  forwarding::Entry e;
  e.hostname = "x";
  e.helper = helper;
  e.upstream = "https://zvr.zolvane.dev";
  return e;
}

// The reply of a user helper, read leniently, and each way it fails.
TEST(ExecHelperTest, RepliesAndFailures) {
  struct Case {
    const char* name;
    std::string body;
    std::string secret;   // expected on success
    int64_t expires = 0;  // expected Unix seconds, 0 for none
    std::string error;    // expected failure text
  } cases[] = {
      {"lower-case names", R"(echo '{"secret":"s"}')", "s", 0, ""},
      {"both members, any case", R"(echo '{"SECRET":" s ","expiresAT":"2030-01-02T03:04:05.5Z","x":1}')", " s ",
       1893553445, ""},
      {"silent exit 1", "exit 1", "", 0, "zolva-credential-x: exit status 1: "},
      {"exit with a message", "echo 'no login' >&2; exit 2", "", 0, "zolva-credential-x: exit status 2: no login"},
      {"a message with terminal controls", R"(printf 'bad\033]0;t\007 x\n' >&2; exit 3)", "", 0,
       "zolva-credential-x: exit status 3: bad x"},
      {"not JSON", "echo nope", "", 0, "zolva-credential-x: parsing its reply: invalid JSON"},
      {"no secret", R"(echo '{"ExpiresAt":""}')", "", 0, "zolva-credential-x: returned no secret"},
      {"space for T", R"(echo '{"Secret":"s","ExpiresAt":"2030-01-02 03:04:05Z"}')", "", 0,
       "zolva-credential-x: ExpiresAt \"2030-01-02 03:04:05Z\" is not RFC 3339"},
      {"a reply over 1 MiB", "head -c 1100000 /dev/zero", "", 0, "zolva-credential-x: its reply is over 1048576 bytes"},
      {"an error over 64 KiB", "head -c 70000 /dev/zero >&2; exit 1", "", 0,
       "zolva-credential-x: its reply is over 65536 bytes"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.script("zolva-credential-x", c.body);
    ExecHelper helper("x", path);
    EXPECT_EQ(helper.Describe(), "zolva-credential-x on PATH");
    auto got = helper.Get(Context::Background());
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
      EXPECT_EQ(got->Secret, c.secret) << c.name;
      EXPECT_EQ(got->ExpiresAt.set, c.expires != 0) << c.name;
      if (c.expires) {
        EXPECT_EQ(got->ExpiresAt.sec, c.expires) << c.name;
      }
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Message().substr(0, c.error.size()), c.error) << c.name << ": " << got.error().Message();
    }
  }
}

TEST(ExecHelperTest, ReadsGetOnStandardInputAndDiesWithTheContext) {
  TempDir dir;
  std::string path = dir.script("zolva-credential-x", "cat > " + dir.path() + "/input; echo '{\"Secret\":\"s\"}'");
  ASSERT_TRUE(ExecHelper("x", path).Get(Context::Background()).ok());
  EXPECT_EQ(dir.read("input"), "get\n");

  std::string slow = dir.script("zolva-credential-slow", "sleep 5");
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(100));
  auto got = ExecHelper("slow", slow).Get(ctx);
  cancel();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), DeadlineExceeded())) << got.error().Message();
}

TEST(ResolveTest, UserHelpersBeforeBuiltInsAndExactNames) {
  TempDir dir;
  dir.script("bin/zolva-credential-github", "exit 0");
  ScopedEnv env;
  env.set("PATH", dir.path() + "/bin:/usr/bin:/bin");
  auto github = Resolve(entryWithHelper("github"));
  ASSERT_TRUE(github.ok());
  EXPECT_EQ((*github)->Describe(), "zolva-credential-github on PATH");
  auto oci = Resolve(entryWithHelper("oci"));
  ASSERT_TRUE(oci.ok());
  EXPECT_EQ((*oci)->Describe().rfind("built-in oci, ", 0), 0u);
  for (const char* name : {"Github", "claude", ""}) {
    auto none = Resolve(entryWithHelper(name));
    ASSERT_FALSE(none.ok()) << name;
    EXPECT_EQ(none.error().Message(), std::string("no credential helper for \"") + name +
                                          "\": no built-in, and no zolva-credential-" + name + " on PATH");
  }
}

// A helper planted in the current folder, reached through an empty or a
// relative PATH entry, never runs.
TEST(ResolveTest, PlantedHelperInTheCurrentFolderNeverRuns) {
  TempDir dir;
  std::string marker = dir.path() + "/ran";
  dir.script("zolva-credential-x", "touch " + marker + "; echo '{\"Secret\":\"s\"}'");
  dir.script("rel/zolva-credential-x", "touch " + marker + "; echo '{\"Secret\":\"s\"}'");
  ScopedEnv env;
  std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  for (const char* path : {"", ".", ":/usr/bin", "rel:/usr/bin"}) {
    env.set("PATH", path);
    auto helper = Resolve(entryWithHelper("x"));
    EXPECT_FALSE(helper.ok()) << "PATH=" << path;
  }
  std::filesystem::current_path(cwd);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ParseGitCredentialTest, Lines) {
  struct Case {
    const char* output;
    std::string secret;
    int64_t expires;
    std::string error;
  } cases[] = {
      {"username=u\npassword=p\npassword_expiry_utc=1700000000\n\n", "u:p", 1700000000, ""},
      {"username=u\npassword=p\npassword_expiry_utc=+1700000000\n", "u:p", 1700000000, ""},
      {"password=first\nusername=u\npassword=second\nnoise\n", "u:second", 0, ""},
      {"username=u\npassword=p=q\n", "u:p=q", 0, ""},
      {"username=u\npassword=p\npassword_expiry_utc=soon\n", "", 0,
       "git credential fill for github.com: password_expiry_utc is not a Unix time"},
      {"username=u\n", "", 0, "git credential fill for github.com returned no password"},
      {"password=p\n", "", 0,
       "git credential fill for github.com returned a password with no username; HTTP Basic needs both"},
  };
  for (const Case& c : cases) {
    auto got = parseGitCredential(c.output, "github.com");
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.output << got.error().Message();
      EXPECT_EQ(got->Secret, c.secret);
      EXPECT_EQ(got->ExpiresAt.set, c.expires != 0);
      EXPECT_EQ(got->ExpiresAt.sec, c.expires);
    } else {
      ASSERT_FALSE(got.ok()) << c.output;
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

// The built-in GitHub helper through the real git and a credential.helper
// script of the test's own configuration.
class GitHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!subprocess_git()) GTEST_SKIP() << "git is not installed";
    env_.set("HOME", home_.path());
    env_.set("XDG_CONFIG_HOME", home_.path() + "/.config");
    env_.set("GIT_CONFIG_NOSYSTEM", "1");
    env_.set("TMPDIR", tmp_.path());
    env_.unset("GIT_CONFIG_GLOBAL");
    helper_ = home_.script("helper.sh", "cat > " + home_.path() + "/request\n" + reply_);
  }
  static bool subprocess_git() { return std::filesystem::exists("/usr/bin/git"); }
  void configure(const std::string& key, const std::string& value) {
    std::string cfg = home_.read(".gitconfig");
    home_.file(".gitconfig", cfg + key + "\n\thelper = " + value + "\n");
  }
  size_t scratchLeft() const {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp_.path()))
      n += e.path().filename().string().rfind("zolva-git-credential-", 0) == 0;
    return n;
  }
  std::string reply_ = "echo username=octo; echo password=pw; echo password_expiry_utc=1900000000";
  TempDir home_, tmp_;
  ScopedEnv env_;
  std::string helper_;
};

TEST_F(GitHelperTest, AsksGitWithAndWithoutThePath) {
  configure("[credential]\n\tuseHttpPath = true", helper_);
  struct Case {
    forwarding::GitHubRepo repo;
    std::string request;
  } cases[] = {
      {{"acme", "app"}, "protocol=https\nhost=github.com\npath=acme/app\n"},
      {{}, "protocol=https\nhost=github.com\n"},
  };
  for (const Case& c : cases) {
    GitHubHelper helper("https://github.com", c.repo);
    auto got = helper.Get(Context::Background());
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->Secret, "octo:pw");
    EXPECT_EQ(home_.read("request").substr(0, c.request.size()), c.request);
  }
  EXPECT_EQ(scratchLeft(), 0u);
  EXPECT_EQ(GitHubHelper("https://github.com", {}).Describe(),
            "built-in github, source: git credential fill for github.com (most specific credential.helper: " +
                helper_ + ")");
}

// git asks every credential.helper whose section matches the URL, in the
// order it reads them, an empty value starting the list again. The
// description names them all in that order, and git itself, running them,
// agrees.
TEST_F(GitHelperTest, DescribeListsEveryHelperInTheOrderGitAsksThem) {
  const std::string log = home_.path() + "/asked";
  auto helper = [&](const std::string& name) { return "!f() { echo " + name + " >> " + log + "; }; f"; };
  auto section = [&](const std::string& url, const std::string& name) {
    return (url.empty() ? "[credential]" : "[credential \"" + url + "\"]") + "\n\thelper = \"" +
           (name.empty() ? "" : helper(name)) + "\"\n";
  };
  struct Case {
    std::string name;
    std::string config;
    forwarding::GitHubRepo repo;
    std::vector<std::string> asked;
  } cases[] = {
      {"the general one first, as written", section("", "general") + section("https://github.com", "specific"),
       {"acme", "app"}, {"general", "specific"}},
      {"the most specific first, as written", section("https://github.com", "specific") + section("", "general"),
       {"acme", "app"}, {"specific", "general"}},
      {"other hosts and other paths left out",
       section("https://gitlab.com", "gitlab") + section("https://github.com/acme", "owner") +
           section("https://github.com/other", "other"),
       {"acme", "app"}, {"owner"}},
      {"a path scope needs the repository", section("https://github.com/acme", "owner") + section("", "general"), {},
       {"general"}},
      {"an empty value starts the list again",
       section("", "general") + section("https://github.com", "") + section("https://github.com", "after"),
       {"acme", "app"}, {"after"}},
      {"partial URLs match by their parts",
       section("github.com", "host") + section("github.com/acme/app", "repo") + section("github.com/acme", "prefix") +
           section("octo@github.com", "user") + section("GitHub.com", "caps"),
       {"acme", "app"}, {"host", "repo"}},
      {"wildcards and the default port", section("https://*.com", "wild") + section("https://github.com:443", "port"),
       {}, {"wild", "port"}},
      {"nothing for this host", section("https://gitlab.com", "gitlab"), {"acme", "app"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home_.file(".gitconfig", c.config);
    std::vector<std::string> commands;
    for (const std::string& n : c.asked) commands.push_back(helper(n));
    std::string head = "built-in github, source: git credential fill for github.com ";
    EXPECT_EQ(GitHubHelper("https://github.com", c.repo).Describe(),
              c.asked.empty() ? head + "(no credential.helper configured for it; `git push` here would prompt too)"
                              : head + "(most specific credential.helper: " + gotext::Join(commands, ", ") + ")");
    std::filesystem::remove(log);
    (void)GitHubHelper("https://github.com", c.repo).Get(Context::Background());
    EXPECT_EQ(gotext::Split(gotext::TrimSpace(home_.read("asked")), "\n"),
              c.asked.empty() ? std::vector<std::string>{""} : c.asked)
        << "what git ran";
  }
}

// git itself asks for the missing user name, which it may not: the run
// fails with git's own words and leaves no scratch folder. A git that
// answers anyway is refused by us.
TEST_F(GitHelperTest, NoUsernameIsRefusedAndNothingIsLeft) {
  std::string noUser = home_.script("nouser.sh", "echo password=pw");
  configure("[credential]", noUser);
  auto got = GitHubHelper("https://github.com", {"acme", "app"}).Get(Context::Background());
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Message().find("terminal prompts disabled"), std::string::npos) << got.error().Message();
  EXPECT_EQ(scratchLeft(), 0u);
  GitRunner passwordOnly = [](const Context&, const std::string&, const std::vector<std::string>&) -> Result<std::string> {
    return std::string("password=pw\n");
  };
  auto refused = GitHubHelper("https://github.com", {}, passwordOnly).Get(Context::Background());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(),
            "git credential fill for github.com returned a password with no username; HTTP Basic needs both");
}

TEST_F(GitHelperTest, DescribeWithoutAHelperOrGit) {
  EXPECT_EQ(GitHubHelper("https://github.com", {}).Describe(),
            "built-in github, source: git credential fill for github.com (no credential.helper configured for it; "
            "`git push` here would prompt too)");
  env_.set("PATH", "/nonexistent");
  std::string missing = GitHubHelper("https://github.com", {}).Describe();
  EXPECT_EQ(missing.rfind("built-in github, source: git credential fill for github.com (could not read git's "
                          "configuration: ",
                          0),
            0u)
      << missing;
  auto failed = GitHubHelper("https://github.com", {}).Get(Context::Background());
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().Message().find("(is a git credential helper logged in to github.com on this machine?)"),
            std::string::npos);
}

}  // namespace
}  // namespace zolva::laptop

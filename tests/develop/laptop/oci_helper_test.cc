#include "develop/laptop/oci_helper.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "laptop_fixture.h"

namespace zolva::laptop {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

struct Ran {
  std::string input, program;
  std::vector<std::string> args;
  int count = 0;
};

class OCIHelperTest : public ::testing::Test {
 protected:
  HelperPtr helper(const std::string& config, std::string reply = R"({"Username":"u","Secret":"p"})") {
    if (!config.empty()) dir_.file("config.json", config);
    OCIHelperOptions o;
    o.getenv = [this](const std::string& k) { return k == "DOCKER_CONFIG" ? dir_.path() : std::string(); };
    o.run = [this, reply](const Context&, const std::string& input, const std::string& program,
                          const std::vector<std::string>& args) -> Result<std::string> {
      ran_ = {input, program, args, ran_.count + 1};
      return reply;
    };
    return newOCIHelper("https://zvr.zolvane.dev", o);
  }
  TempDir dir_;
  Ran ran_;
};

std::string basic(const std::string& userpass) { return base64::Encode(userpass); }

// Where the registry host's credential is taken from, in order.
TEST_F(OCIHelperTest, CredHelpersOverCredsStoreOverAuths) {
  struct Case {
    std::string config;
    std::string program;  // the helper run; "" for an inline entry
    std::string secret;
    std::string describe;
  } cases[] = {
      {R"({"credHelpers":{"zvr.zolvane.dev":"zvr"},"credsStore":"desktop","auths":{"zvr.zolvane.dev":{"auth":")" +
           basic("a:b") + R"("}}})",
       "docker-credential-zvr", "u:p",
       "built-in oci, source: docker-credential-zvr (credHelpers[zvr.zolvane.dev] in $DOCKER_CONFIG/config.json)"},
      {R"({"CredsStore":"desktop","auths":{"zvr.zolvane.dev":{"auth":")" + basic("a:b") + R"("}}})",
       "docker-credential-desktop", "u:p", "built-in oci, source: docker-credential-desktop (credsStore in $DOCKER_CONFIG/config.json)"},
      {R"({"auths":{"https://zvr.zolvane.dev/v2/":{"auth":")" + basic("late:x") + R"("},"https://zvr.zolvane.dev/":{"auth":")" +
           basic("early:y:z") + R"("}}})",
       "", "early:y:z",
       "built-in oci, source: auths[https://zvr.zolvane.dev/] (inline in $DOCKER_CONFIG/config.json)"},
      {R"({"auths":{"zvr.zolvane.dev":{"username":"n","password":"w"},"https://zvr.zolvane.dev/":{"auth":")" +
           basic("url:x") + R"("}}})",
       "", "n:w", "built-in oci, source: auths[zvr.zolvane.dev] (inline in $DOCKER_CONFIG/config.json)"},
  };
  for (const Case& c : cases) {
    ran_ = {};
    auto h = helper(c.config);
    auto got = h->Get(Context::Background());
    ASSERT_TRUE(got.ok()) << c.config << ": " << got.error().Message();
    EXPECT_EQ(got->Secret, c.secret) << c.config;
    EXPECT_FALSE(got->ExpiresAt.set);
    EXPECT_EQ(ran_.program, c.program) << c.config;
    if (!c.program.empty()) {
      EXPECT_EQ(ran_.input, "zvr.zolvane.dev\n");
      EXPECT_EQ(ran_.args, std::vector<std::string>{"get"});
    }
    EXPECT_EQ(h->Describe(), c.describe);
  }
}

TEST_F(OCIHelperTest, RefusalsRunNothing) {
  struct Case {
    std::string config;
    std::string error;
  } cases[] = {
      {R"({"credHelpers":{"zvr.zolvane.dev":"../x"}})",
       "$DOCKER_CONFIG/config.json: credHelpers[\"zvr.zolvane.dev\"]: helper name \"../x\" is not a docker-credential- "
       "suffix"},
      {R"({"credsStore":".."})",
       "$DOCKER_CONFIG/config.json: credsStore: helper name \"..\" is not a docker-credential- suffix"},
      {R"({"credsStore":"a\\b"})",
       "$DOCKER_CONFIG/config.json: credsStore: helper name \"a\\\\b\" is not a docker-credential- suffix"},
      {R"({"auths":{"zvr.zolvane.dev":{"auth":")" + basic("u:p") + R"(","identitytoken":"t"}}})",
       "docker credential for zvr.zolvane.dev is an OAuth identity token (username <token>), which is exchanged by "
       "refresh grant rather than presented; log in with a password or token credential instead"},
      {R"({"auths":{"zvr.zolvane.dev":{"auth":"%%%"}}})", "docker config auths entry for zvr.zolvane.dev: auth is not base64"},
      {R"({"auths":{"zvr.zolvane.dev":{"auth":")" + basic("nocolon") + R"("}}})",
       "docker config auths entry for zvr.zolvane.dev: auth is not username:password"},
      {R"({"auths":{"zvr.zolvane.dev":{"username":"u"}}})", "docker credential for zvr.zolvane.dev has no secret"},
      {R"({"auths":{"zvr.zolvane.dev":{"password":"p"}}})",
       "docker credential for zvr.zolvane.dev has a secret with no username; the token exchange needs both"},
      {"[]", "parsing $DOCKER_CONFIG/config.json: "},
      {"", "no docker credential for zvr.zolvane.dev on this machine (checked credHelpers, credsStore, and auths in "
           "$DOCKER_CONFIG/config.json): run `zolva auth configure-docker` or `docker login zvr.zolvane.dev`"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir_.path() + "/config.json");
    ran_ = {};
    auto got = helper(c.config)->Get(Context::Background());
    ASSERT_FALSE(got.ok()) << c.config;
    EXPECT_EQ(got.error().Message().substr(0, c.error.size()), c.error) << got.error().Message();
    EXPECT_EQ(ran_.count, 0) << c.config;
  }
  EXPECT_EQ(helper("")->Describe(),
            "built-in oci, source: no entry for zvr.zolvane.dev in $DOCKER_CONFIG/config.json (run `zolva auth "
            "configure-docker` or `docker login zvr.zolvane.dev`; `docker pull` here would fail too)");
}

TEST_F(OCIHelperTest, HelperRepliesAreCheckedLikeInlineOnes) {
  std::string cfg = R"({"credsStore":"desktop"})";
  struct Case {
    std::string reply, error;
  } cases[] = {
      {R"({"Username":"<token>","Secret":"t"})", "is an OAuth identity token"},
      {R"({"username":"u","secret":""})", "docker credential for zvr.zolvane.dev has no secret"},
      {"nope", "docker credential helper for zvr.zolvane.dev: parsing its reply: "},
  };
  for (const Case& c : cases) {
    auto got = helper(cfg, c.reply)->Get(Context::Background());
    ASSERT_FALSE(got.ok()) << c.reply;
    EXPECT_NE(got.error().Message().find(c.error), std::string::npos) << got.error().Message();
  }
}

TEST(RunDockerHelperTest, RunsInAScratchFolderThatGoesAfterwards) {
  TempDir bin, tmp;
  bin.script("docker-credential-t", "pwd > " + bin.path() + "/cwd; cat > " + bin.path() + "/input; echo \"$1\" > " +
                                         bin.path() + "/args; echo '{\"Username\":\"u\",\"Secret\":\"s\"}'");
  bin.script("docker-credential-bad", "echo 'not logged in' >&2; exit 1");
  ScopedEnv env;
  env.set("PATH", bin.path() + ":/usr/bin:/bin");
  env.set("TMPDIR", tmp.path());
  auto out = runDockerHelper(Context::Background(), "zvr.zolvane.dev\n", "docker-credential-t", {"get"});
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(bin.read("input"), "zvr.zolvane.dev\n");
  EXPECT_EQ(bin.read("args"), "get\n");
  EXPECT_EQ(bin.read("cwd").rfind(tmp.path() + "/zolva-docker-credential-", 0), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  auto bad = runDockerHelper(Context::Background(), "h\n", "docker-credential-bad", {"get"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "docker-credential-bad: exit status 1: not logged in");
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  auto missing = runDockerHelper(Context::Background(), "h\n", "docker-credential-none", {"get"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "docker-credential-none is not on PATH");
}

}  // namespace
}  // namespace zolva::laptop

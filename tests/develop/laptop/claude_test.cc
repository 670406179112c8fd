#include "develop/laptop/claude.h"

#include <gtest/gtest.h>

#include "laptop_fixture.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::laptop {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using A = zolvane::sandbox::runtime::session::v1::AttachRequest_ModelCredential_Anthropic;

class ClaudeTest : public ::testing::Test {
 protected:
  ClaudeTest() {
    claude_.lookPath = [](std::string_view name) -> Result<std::string> {
      return Errorf("exec: {}: not found", name);
    };
    claude_.builtin.getenv = [this](const std::string& k) {
      auto it = env_.find(k);
      return it == env_.end() ? std::string() : it->second;
    };
    claude_.builtin.home = [this]() -> Result<std::string> { return home_.path(); };
    claude_.builtin.managedSettings = etc_.path() + "/managed-settings.json";
    claude_.builtin.run = [this](const Context&, const std::string& program,
                                 const std::vector<std::string>& args) -> Result<std::string> {
      runs_.push_back(program + " " + (args.size() > 1 ? args[1] : ""));
      return shOutput_;
    };
  }
  Claude claude_;
  std::map<std::string, std::string> env_;
  TempDir home_, etc_;
  std::vector<std::string> runs_;
  std::string shOutput_ = "  key-from-helper \n";
};

TEST_F(ClaudeTest, APIKeyReadsNothingElse) {
  env_["ANTHROPIC_API_KEY"] = "sk-ant-api-x";
  // Settings that would fail to read: a folder where the file should be.
  std::filesystem::create_directory(claude_.builtin.managedSettings);
  auto got = claude_.Get(Context::Background());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Secret, "sk-ant-api-x");
  EXPECT_EQ(got->Source(), A::SOURCE_API_KEY);
  EXPECT_EQ(got->Where(), "ANTHROPIC_API_KEY");
  EXPECT_EQ(got->Recheck(), 5min);
  EXPECT_TRUE(runs_.empty());
}

TEST_F(ClaudeTest, ManagedAPIKeyHelperWinsAndItsTTL) {
  etc_.file("managed-settings.json", R"({"APIKEYHELPER":" managed-cmd "})");
  home_.file(".claude/settings.json", R"({"apiKeyHelper":"user-cmd"})");
  env_["CLAUDE_CODE_OAUTH_TOKEN"] = "oauth";
  struct Case {
    const char* ttl;
    std::chrono::milliseconds recheck;
  } cases[] = {{"10000", 30s}, {" 600000 ", 10min}, {"+600000", 10min}, {"-600000", 5min}, {"0", 5min}, {"soon", 5min}, {"", 5min}};
  for (const Case& c : cases) {
    env_["CLAUDE_CODE_API_KEY_HELPER_TTL_MS"] = c.ttl;
    runs_.clear();
    auto got = claude_.Get(Context::Background());
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->Secret, "key-from-helper");
    EXPECT_EQ(got->Source(), A::SOURCE_API_KEY_HELPER);
    EXPECT_EQ(got->Where(), "apiKeyHelper (" + claude_.builtin.managedSettings + ")");
    EXPECT_EQ(got->Recheck(), c.recheck) << c.ttl;
    EXPECT_EQ(runs_, std::vector<std::string>{"sh managed-cmd"});
  }
  shOutput_ = " \n";
  auto empty = claude_.Get(Context::Background());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Message(), "apiKeyHelper (" + claude_.builtin.managedSettings + "): printed no credential");
}

TEST_F(ClaudeTest, StoredLoginFromTheConfigFolder) {
  TempDir custom;
  env_["CLAUDE_CONFIG_DIR"] = custom.path();
  custom.file(".credentials.json", R"({"claudeAiOauth":{"accessToken":"at","expiresAt":0}})");
  auto got = claude_.Get(Context::Background());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Secret, "at");
  EXPECT_FALSE(got->ExpiresAt.set);
  EXPECT_EQ(got->Source(), A::SOURCE_STORED_LOGIN);
  EXPECT_EQ(got->Where(), "$CLAUDE_CONFIG_DIR/.credentials.json");
  EXPECT_EQ(claude_.builtin.Describe(), "built-in claude, source: $CLAUDE_CONFIG_DIR/.credentials.json");

  custom.file(".credentials.json", R"({"claudeAiOauth":{"accessToken":"at","expiresAt":1900000000500}})");
  got = claude_.Get(Context::Background());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->ExpiresAt.sec, 1900000000);

  custom.file("settings.json", R"({"apiKeyHelper":"custom-cmd"})");
  got = claude_.Get(Context::Background());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Where(), "apiKeyHelper ($CLAUDE_CONFIG_DIR/settings.json)");
}

TEST_F(ClaudeTest, NoLoginAnswersErrNoClaudeLogin) {
  for (const char* stored : {"", R"({"other":{}})", "not json"}) {
    if (*stored) home_.file(".claude/.credentials.json", stored);
    auto got = claude_.Get(Context::Background());
    ASSERT_FALSE(got.ok()) << stored;
    EXPECT_TRUE(Is(got.error(), ErrNoClaudeLogin())) << got.error().Message();
    EXPECT_FALSE(claude_.HasClaude(Context::Background())) << stored;
  }
  home_.file(".claude/.credentials.json", R"({"other":{}})");
  auto builtin = claude_.builtin.Get(Context::Background());
  ASSERT_FALSE(builtin.ok());
  EXPECT_EQ(builtin.error().Message(), "no OAuth access token in Claude Code's credentials (run `claude` and log in)");
}

TEST_F(ClaudeTest, UserHelperComesFirst) {
  TempDir bin;
  std::string path = bin.script("zolva-credential-claude", R"(echo '{"Secret":"from-helper"}')");
  env_["ANTHROPIC_API_KEY"] = "sk-ant-api-x";
  claude_.lookPath = [path](std::string_view name) -> Result<std::string> {
    if (name == "zolva-credential-claude") return path;
    return NewError("not found");
  };
  auto got = claude_.Get(Context::Background());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Secret, "from-helper");
  EXPECT_EQ(got->Source(), A::SOURCE_HELPER);
  EXPECT_EQ(got->Where(), "zolva-credential-claude on PATH");
  EXPECT_TRUE(claude_.HasClaude(Context::Background()));
  EXPECT_FALSE(claude_.VertexHelper().has_value());
}

TEST_F(ClaudeTest, VertexLayers) {
  struct Case {
    std::string managed, user;
    std::map<std::string, std::string> env;
    bool uses;
    ClaudeCodeVertex want;
  } cases[] = {
      {"", R"({"env":{"CLAUDE_CODE_USE_VERTEX":1,"CLOUD_ML_REGION":"us-east5"}})",
       {{"ANTHROPIC_VERTEX_PROJECT_ID", "env-proj"}},
       true,
       {"env-proj", "us-east5", "your environment"}},
      {R"({"env":{"CLAUDE_CODE_USE_VERTEX":"0"}})", R"({"env":{"CLAUDE_CODE_USE_VERTEX":"1"}})",
       {{"CLAUDE_CODE_USE_VERTEX", "1"}}, false, {}},
      {R"({"env":{"CLAUDE_CODE_USE_VERTEX":{"x":1},"ANTHROPIC_VERTEX_PROJECT_ID":null}})",
       R"({"env":{"CLAUDE_CODE_USE_VERTEX":" TRUE ","ANTHROPIC_VERTEX_PROJECT_ID":"user-proj"}})",
       {{"ANTHROPIC_VERTEX_PROJECT_ID", "env-proj"}},
       true,
       {"user-proj", "", "your Claude Code settings (~/.claude/settings.json)"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(claude_.builtin.managedSettings);
    if (!c.managed.empty()) etc_.file("managed-settings.json", c.managed);
    home_.file(".claude/settings.json", c.user);
    env_ = c.env;
    Error err;
    auto [vertex, uses] = claude_.ClaudeCodeVertexConfig(&err);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(uses, c.uses) << c.user;
    EXPECT_EQ(vertex.Project, c.want.Project);
    EXPECT_EQ(vertex.Region, c.want.Region);
    EXPECT_EQ(vertex.ProjectFrom, c.want.ProjectFrom);
  }
  // An unreadable managed file is told beside an answer from the others.
  std::filesystem::remove(claude_.builtin.managedSettings);
  std::filesystem::create_directory(claude_.builtin.managedSettings);
  home_.file(".claude/settings.json", R"({"env":{"CLAUDE_CODE_USE_VERTEX":"yes","ANTHROPIC_VERTEX_PROJECT_ID":"p"}})");
  Error err;
  auto [vertex, uses] = claude_.ClaudeCodeVertexConfig(&err);
  EXPECT_TRUE(uses);
  EXPECT_EQ(vertex.Project, "p");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "reading " + claude_.builtin.managedSettings + ": Is a directory");
}

}  // namespace
}  // namespace zolva::laptop

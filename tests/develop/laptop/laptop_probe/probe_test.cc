#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/run_program.h"
#include "support/test_paths.h"

namespace {

using zolva::testing::ProgramOptions;
using zolva::testing::ProgramResult;
using zolva::testing::RunProgram;

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zolva-laptop-probe-XXXXXX";
    home_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }
  ProgramResult probe(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    ProgramOptions o;
    o.path = LAPTOP_PROBE_BIN;
    o.args = std::move(args);
    o.env = std::move(env);
    o.env["HOME"] = home_;
    o.env["PATH"] = "/usr/bin:/bin";
    return RunProgram(o);
  }
  void write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(home_ + "/" + name).parent_path());
    std::ofstream(home_ + "/" + name) << text;
  }
  std::string home_;
};

TEST_F(ProbeTest, ClaudeSourcesWithoutTheirSecrets) {
  auto key = probe({"claude"}, {{"ANTHROPIC_API_KEY", "sk-ant-api-SECRET"}});
  EXPECT_EQ(key.status, 0) << key.err;
  EXPECT_EQ(key.out, "has claude: yes\nsource: 1\nwhere: ANTHROPIC_API_KEY\nexpires: none\nrecheck: 5m0s\n");
  write(".claude/.credentials.json", R"({"claudeAiOauth":{"accessToken":"SECRET-AT","expiresAt":1900000000000}})");
  auto stored = probe({"claude"});
  EXPECT_EQ(stored.status, 0) << stored.err;
  EXPECT_EQ(stored.out, "has claude: yes\nsource: 4\nwhere: ~/.claude/.credentials.json\nexpires: "
                        "2030-03-17T17:46:40Z\nrecheck: 5m0s\n");
  std::filesystem::remove(home_ + "/.claude/.credentials.json");
  auto none = probe({"claude"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "has claude: no\nerror: no Claude login or API key on this machine\n");
}

TEST_F(ProbeTest, VertexAndDescribe) {
  write(".claude/settings.json", R"({"env":{"CLAUDE_CODE_USE_VERTEX":"1","CLOUD_ML_REGION":"europe-west1"}})");
  auto vertex = probe({"vertex"}, {{"ANTHROPIC_VERTEX_PROJECT_ID", "proj"}});
  EXPECT_EQ(vertex.out, "uses vertex: yes\nproject: proj (from your environment)\nregion: europe-west1\n");
  write("docker/config.json", R"({"credsStore":"desktop"})");
  auto oci = probe({"describe", "zvr.zolvane.dev"}, {{"DOCKER_CONFIG", home_ + "/docker"}});
  EXPECT_EQ(oci.out, "built-in oci, source: docker-credential-desktop (credsStore in $DOCKER_CONFIG/config.json)\n");
  auto claude = probe({"describe", "claude"});
  EXPECT_EQ(claude.out, "no credential helper for \"claude\": no built-in, and no zolva-credential-claude on PATH\n");
}

// The refresh grant reaches our token endpoint on 127.0.0.1, which refuses
// a wrong client secret as Google's does; nothing printed holds a secret.
TEST_F(ProbeTest, ADCMintsThroughTheRefreshGrant) {
  httplib::Server server;
  std::mutex mu;
  std::vector<httplib::Params> forms;
  server.Post("/token", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard<std::mutex> held(mu);
      forms.push_back(req.params);
    }
    if (req.get_param_value("grant_type") != "refresh_token" || req.get_param_value("refresh_token") != "1//SECRET-RT" ||
        req.get_param_value("client_secret") != "SECRET-CS") {
      res.status = 400;
      res.set_content(R"({"error":"invalid_grant"})", "application/json");
      return;
    }
    res.set_content(R"({"access_token":"ya29.SECRET-AT","expires_in":3600,"token_type":"Bearer"})",
                    "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/token";
  write("adc.json", R"({"type":"authorized_user","account":"dev@example.com","client_id":"cid","client_secret":"SECRET-CS","refresh_token":"1//SECRET-RT","quota_project_id":"qp"})");
  auto got = probe({"adc", "--token-url", url}, {{"GOOGLE_APPLICATION_CREDENTIALS", home_ + "/adc.json"}});
  write("adc.json", R"({"type":"authorized_user","client_id":"cid","client_secret":"wrong","refresh_token":"1//SECRET-RT"})");
  auto refused = probe({"adc", "--token-url", url}, {{"GOOGLE_APPLICATION_CREDENTIALS", home_ + "/adc.json"}});
  write("adc.json", R"({"type":"external_account"})");
  auto other = probe({"adc"}, {{"GOOGLE_APPLICATION_CREDENTIALS", home_ + "/adc.json"}});
  server.stop();
  t.join();

  EXPECT_EQ(got.status, 0) << got.err << got.out;
  std::istringstream lines(got.out);
  std::string adc, refresh, access;
  std::getline(lines, adc);
  std::getline(lines, refresh);
  std::getline(lines, access);
  EXPECT_EQ(adc, R"(googleadc.ADC{Type: "authorized_user", Account: "dev@example.com", QuotaProject: "qp", refresh token: true})");
  EXPECT_EQ(refresh, R"(googleadc.Refresh{Account: "dev@example.com", ClientID: "cid"})");
  EXPECT_EQ(access.rfind(R"(googleadc.Access{Account: "dev@example.com", Expiry: )", 0), 0u) << access;
  for (const auto* out : {&got.out, &got.err, &refused.out, &refused.err})
    EXPECT_EQ(out->find("SECRET"), std::string::npos) << *out;
  ASSERT_EQ(forms.size(), 2u);
  EXPECT_EQ(forms[0].find("client_id")->second, "cid");
  EXPECT_EQ(forms[0].find("scope")->second, "https://www.googleapis.com/auth/cloud-platform");
  EXPECT_NE(refused.out.find("mint error: oauth2: cannot fetch token: 400 Bad Request \"invalid_grant\""),
            std::string::npos)
      << refused.out;
  EXPECT_NE(other.out.find("google credentials of type \"external_account\" are not supported by this build"),
            std::string::npos)
      << other.out;
}

}  // namespace

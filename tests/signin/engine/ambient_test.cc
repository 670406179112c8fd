#include "signin/engine/ambient.h"

#include <httplib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/signin/engine/signin_fixture.h"

namespace zolva::signin {
namespace {

class AmbientTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    for (const char* v : {"ACTIONS_ID_TOKEN_REQUEST_URL", "ACTIONS_ID_TOKEN_REQUEST_TOKEN", "BUILDKITE_AGENT_ACCESS_TOKEN", "GCE_METADATA_HOST"}) {
      ::unsetenv(v);
    }
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
  }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    for (const char* v : {"ACTIONS_ID_TOKEN_REQUEST_URL", "ACTIONS_ID_TOKEN_REQUEST_TOKEN", "BUILDKITE_AGENT_ACCESS_TOKEN", "GCE_METADATA_HOST"}) {
      ::unsetenv(v);
    }
    TempHome::TearDown();
  }
  std::string oldPath_;
};

TEST_F(AmbientTest, GitHubActionsAsksForTheAudienceWithTheRunnersToken) {
  httplib::Server server;
  std::string body = R"({"value":"gh-identity"})";
  std::string seenAudience, seenAuth;
  server.Get("/token", [&](const httplib::Request& req, httplib::Response& res) {
    seenAudience = req.get_param_value("audience");
    seenAuth = req.get_header_value("Authorization");
    res.set_content(body, "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  auto provider = NewGitHubActionsProvider();
  EXPECT_FALSE(provider->Enabled(Context::Background()));
  ::setenv("ACTIONS_ID_TOKEN_REQUEST_URL", ("http://127.0.0.1:" + std::to_string(port) + "/token?api-version=2.0").c_str(), 1);
  ::setenv("ACTIONS_ID_TOKEN_REQUEST_TOKEN", "runner-secret", 1);
  EXPECT_TRUE(provider->Enabled(Context::Background()));
  auto got = provider->Provide(Context::Background(), "https://issuer.test/a b");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, "gh-identity");
  EXPECT_EQ(seenAudience, "https://issuer.test/a b");
  EXPECT_EQ(seenAuth, "bearer runner-secret");

  body = "{not json";
  auto malformed = provider->Provide(Context::Background(), "a");
  ASSERT_FALSE(malformed.ok());
  EXPECT_TRUE(Is(malformed.error(), ErrMalformedJSON()));
  body = R"({"count":1})";
  auto empty = provider->Provide(Context::Background(), "a");
  ASSERT_FALSE(empty.ok());
  EXPECT_FALSE(Is(empty.error(), ErrMalformedJSON()));
  server.stop();
  t.join();
}

TEST_F(AmbientTest, BuildkiteRunsTheAgentFromThePath) {
  std::string bin = (dir_ / "bin").string();
  std::filesystem::create_directories(bin);
  std::ofstream(bin + "/buildkite-agent") << "#!/bin/sh\necho \"bk-token-for-$4\"\n";
  ::chmod((bin + "/buildkite-agent").c_str(), 0755);
  auto provider = NewBuildkiteProvider();
  ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
  EXPECT_FALSE(provider->Enabled(Context::Background()));
  ::setenv("BUILDKITE_AGENT_ACCESS_TOKEN", "agent", 1);
  EXPECT_TRUE(provider->Enabled(Context::Background()));
  auto got = provider->Provide(Context::Background(), "https://issuer.test");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, "bk-token-for-https://issuer.test");
}

TEST_F(AmbientTest, GoogleWorkloadIdentityAsksTheMetadataServer) {
  httplib::Server metadata;
  std::string flavor, audience, format;
  metadata.Get("/computeMetadata/v1/instance/service-accounts/default/identity",
               [&](const httplib::Request& req, httplib::Response& res) {
                 flavor = req.get_header_value("Metadata-Flavor");
                 audience = req.get_param_value("audience");
                 format = req.get_param_value("format");
                 res.set_content("google-identity\n", "text/plain");
               });
  int port = metadata.bind_to_any_port("127.0.0.1");
  std::thread t([&] { metadata.listen_after_bind(); });
  while (!metadata.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::setenv("GCE_METADATA_HOST", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
  auto provider = NewGoogleWorkloadProvider();
  EXPECT_TRUE(provider->Enabled(Context::Background()));
  ::unsetenv("GCE_METADATA_HOST");
  EXPECT_FALSE(provider->Enabled(Context::Background()));
  ::setenv("GCE_METADATA_HOST", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
  auto got = provider->Provide(Context::Background(), "https://issuer.test");
  metadata.stop();
  t.join();
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, "google-identity");
  EXPECT_EQ(flavor, "Google");
  EXPECT_EQ(audience, "https://issuer.test");
  EXPECT_EQ(format, "full");
}

}  // namespace
}  // namespace zolva::signin

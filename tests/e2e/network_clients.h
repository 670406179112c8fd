// Every network client of the program, as a command that reaches its
// service at one URL: the platform API, the workflow-runs host, the session
// host, the token service over gRPC and over HTTP/1.1, a registry, the
// libraries service and the update check. Every other endpoint is plain
// HTTP on a closed port. The run sees only `dir` (IsolatedProgram), with a
// token for kAudience seeded (ClientsFixture).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::testing {

// signin_http1: the token exchange over HTTP/1.1 (curl), for networks whose
// proxies break HTTP/2.
inline const std::vector<std::string> kNetworkClients = {"platform", "checks",    "develop", "signin", "signin_http1",
                                                         "registry", "libraries", "update"};

inline bool SpeaksGRPC(const std::string& client) {
  return client == "platform" || client == "checks" || client == "develop" || client == "signin";
}

inline constexpr char kClientsGroup[] = "0123456789abcdef0123456789abcdef01234567";

// The command of `client` with its service at `url` ("https://HOST:PORT").
inline ProgramOptions ClientCommand(const std::string& dir, const std::string& client, const std::string& url) {
  const std::string off = "http://127.0.0.1:1";
  const std::string host = url.substr(url.find("://") + 3);
  const auto base = [&](std::vector<std::string> args) {
    ProgramOptions o = IsolatedProgram(dir, std::move(args));
    o.deadline = std::chrono::seconds(120);
    return o;
  };
  if (client == "platform") {
    return base({"--api", url, "--issuer", off, "--audience", kAudience, "iam", "organizations", "list"});
  }
  if (client == "checks" || client == "develop") {
    ProgramOptions o = client == "checks"
                           ? base({"--api", off, "--issuer", off, "checks", "list", "--parent", kClientsGroup})
                           : base({"--api", off, "--issuer", off, "develop", "list", "--parent", kClientsGroup,
                                   "--non-interactive"});
    o.env[client == "checks" ? "ZOLVA_WORKFLOWRUNS_URL" : "ZOLVA_SESSIONS_URL"] = url;
    o.env["ZOLVA_AUTH_TOKEN"] = "t";
    return o;
  }
  if (client == "signin" || client == "signin_http1") {
    std::filesystem::create_directories(dir + "/work");
    std::ofstream(dir + "/work/id.jwt") << "the-identity-token\n";
    ProgramOptions o = base({"--api", off, "--issuer", url, "--console", off, "--registry", off, "auth", "login",
                             "--identity-token", "./id.jwt", "--audience", kAudience});
    if (client == "signin_http1") o.env["ZOLVA_AUTH_STS_HTTP1_DOWNGRADE"] = "1";
    return o;
  }
  if (client == "registry") {
    return base({"--api", off, "--issuer", off, "skills", "registry", "install", "--yes", "--no-verify", "--agent",
                 "claude-code", host + "/acme/skill:1"});
  }
  if (client == "libraries") {
    std::filesystem::create_directories(dir + "/work");
    WriteOneEntryNpmLockfile(dir + "/work/package-lock.json");
    ProgramOptions o = UpdateHashesProgram(dir, {"package-lock.json", "--ecosystems-url", url, "--no-auth"}, off);
    o.env["ZOLVA_RELEASE_URL"] = off;
    o.cwd = dir + "/work";
    o.deadline = std::chrono::seconds(120);
    return o;
  }
  ProgramOptions o = base({"update", "--yes"});
  o.env["ZOLVA_RELEASE_URL"] = url;
  return o;
}

// A folder for the clients' runs (`dir_`): home, configuration and the
// working folder, and a token for kAudience.
class ClientsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-clients");
    std::filesystem::create_directories(dir_ + "/home/.config");
    std::filesystem::create_directories(dir_ + "/work");
    SeedAccessToken(dir_, kAudience, UnsignedTestJWT(kAudience));
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::string dir_;
};

}  // namespace zolva::testing

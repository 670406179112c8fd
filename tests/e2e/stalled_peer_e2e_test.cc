// Peers that accept and then stall, as the built program meets them: a
// registry and a platform endpoint that never answer, and a registry whose
// answer stops short of its Content-Length. The idle deadline is shortened
// to 1 s; each run ends with an error naming the host, and the request is
// seen to have reached the peer. An interrupt during such a call says the
// command was interrupted, not what an earlier attempt met.
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "fake/rawhttp/stalling_peer.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
using fake::StallingPeer;

class StalledPeerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-stalled-peer");
    fs::create_directories(dir_ + "/home/.config");
    SeedAccessToken(dir_, kAudience, UnsignedTestJWT(kAudience));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // `zolva` with the platform endpoints at `api` and a 1 s idle deadline.
  ProgramOptions program(const std::string& api, std::vector<std::string> args) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"--api", "http://" + api, "--issuer", "http://" + api, "--audience", kAudience};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = IsolatedEnv(dir_);
    o.env["ZOLVA_NETWORK_IDLE_TIMEOUT"] = "1s";
    o.cwd = dir_;
    o.deadline = std::chrono::seconds(60);
    return o;
  }
  ProgramOptions install(const StallingPeer& registry) {
    return program("127.0.0.1:9", {"skills", "registry", "install", "--yes", "--no-verify", "--agent", "claude-code",
                                   registry.host() + "/acme/skill:1"});
  }
  static bool asked(const StallingPeer& peer, const std::string& what) {
    for (const std::string& got : peer.received())
      if (has(got, what)) return true;
    return false;
  }

  std::string dir_;
};

TEST_F(StalledPeerE2E, ARegistryThatNeverAnswersEndsNamingItsHost) {
  StallingPeer registry(StallingPeer::Mode::kSilent);
  auto r = RunProgram(install(registry));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(has(r.err, "no answer from " + registry.host() + " for 1 s")) << r.err;
  // TLS first, then plain HTTP, each given the deadline.
  EXPECT_TRUE(asked(registry, "GET /v2/ HTTP/1.1")) << "the plain-HTTP ping never reached the registry";
  EXPECT_FALSE(fs::exists(dir_ + "/.claude/skills/skill"));
}

TEST_F(StalledPeerE2E, AShortBodyEndsAsAShortBody) {
  const std::string declared = std::to_string(StallingPeer::kDeclaredLength);
  const std::string got = std::to_string(std::strlen(StallingPeer::kPartialBody));
  struct Case {
    StallingPeer::Mode mode;
    std::string tail;
  } cases[] = {{StallingPeer::Mode::kShortBodyStall, ", then no answer for 1 s"},
               {StallingPeer::Mode::kShortBodyClose, "\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    StallingPeer registry(c.mode);
    auto r = RunProgram(install(registry));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "short body from " + registry.host() + ": " + got + " of " + declared + " bytes" + c.tail))
        << r.err;
    EXPECT_TRUE(asked(registry, "GET /v2/acme/skill/manifests/1 HTTP/1.1")) << "the manifest was never asked for";
  }
}

TEST_F(StalledPeerE2E, APlatformThatNeverAnswersEndsNamingItsEndpoint) {
  StallingPeer api(StallingPeer::Mode::kSilent);
  auto r = RunProgram(program(api.host(), {"iam", "organizations", "list"}));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(has(r.err, "no answer from " + api.host() + " for 1 s")) << r.err;
  EXPECT_TRUE(asked(api, "PRI * HTTP/2.0")) << "the connection never reached the endpoint";
}

// Ctrl-C while the plain-HTTP ping waits: the error is the interruption,
// not the TLS attempt's failure before it.
TEST_F(StalledPeerE2E, AnInterruptDuringACallSaysSo) {
  StallingPeer registry(StallingPeer::Mode::kSilent);
  ProgramOptions o = install(registry);
  o.env["ZOLVA_NETWORK_IDLE_TIMEOUT"] = "2s";
  o.whileRunning = [&](pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!asked(registry, "GET /v2/ HTTP/1.1") && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(pid, SIGINT);
  };
  auto r = RunProgram(o);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(has(r.err, "pinging registry " + registry.host() + ": interrupted\n")) << r.err;
  EXPECT_FALSE(has(r.err, "no answer")) << r.err;
}

}  // namespace
}  // namespace zolva::testing

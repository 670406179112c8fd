// Peers that accept and then stall, as the built program meets them: a
// registry, a platform endpoint and a libraries registry that never answer,
// and a registry whose answer stops short of its Content-Length. Each run
// ends at the idle deadline as set with an error naming the host, at a short
// setting and at one above gRPC's own 20 s limit of a connection attempt,
// and the request is seen to have reached the peer. A setting the program
// cannot read is refused by name; an interrupt during such a call says the
// command was interrupted, not what an earlier attempt met.
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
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

  // `zolva` with the platform endpoints at `api` (a URL, or host and port
  // for plain HTTP) and a 1 s idle deadline.
  ProgramOptions program(const std::string& api, std::vector<std::string> args) {
    const std::string url = api.find("://") == std::string::npos ? "http://" + api : api;
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"--api", url, "--issuer", url, "--audience", kAudience};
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
  // One lookup of `libraries update-hashes` at the libraries registry `url`.
  ProgramOptions updateHashes(const std::string& url) {
    WriteOneEntryNpmLockfile(dir_ + "/package-lock.json");
    ProgramOptions o = UpdateHashesProgram(dir_, {"package-lock.json", "--ecosystems-url", url, "--no-auth"},
                                           "http://127.0.0.1:9");
    o.env["ZOLVA_NETWORK_IDLE_TIMEOUT"] = "1s";
    o.cwd = dir_;
    o.deadline = std::chrono::seconds(60);
    return o;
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

// Ctrl-C while a call waits on a silent peer, in each family: the error is
// the interruption, not what an earlier attempt met nor the words of the
// context ("context canceled").
TEST_F(StalledPeerE2E, AnInterruptDuringACallSaysSo) {
  struct Case {
    const char* what;
    std::string asked;  // what the peer sees before the interrupt
    std::string said;
  };
  StallingPeer peer(StallingPeer::Mode::kSilent);
  const Case cases[] = {
      {"registry", "GET /v2/ HTTP/1.1", "pinging registry " + peer.host() + ": interrupted\n"},
      {"platform", "PRI * HTTP/2.0", "[Canceled] listing \"groups\": interrupted\n"},
      {"libraries", "GET /javascript/left-pad/1.3.0 ", "interrupted; nothing was written to package-lock.json\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string what = c.what;
    ProgramOptions o = what == "registry"   ? install(peer)
                       : what == "platform" ? program(peer.host(), {"iam", "organizations", "list"})
                                            : updateHashes("http://" + peer.host());
    o.env["ZOLVA_NETWORK_IDLE_TIMEOUT"] = "20s";
    o.whileRunning = [&](pid_t pid) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!asked(peer, c.asked) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ::kill(pid, SIGINT);
    };
    auto r = RunProgram(o);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, c.said)) << r.err;
    EXPECT_FALSE(has(r.err, "context canceled")) << r.err;
    EXPECT_FALSE(has(r.err, "no answer")) << r.err;
  }
}

// A setting the program cannot read is refused by name before anything is
// dialled, not taken for the default.
TEST_F(StalledPeerE2E, AnUnreadableIdleSettingIsRefusedByName) {
  StallingPeer api(StallingPeer::Mode::kSilent);
  for (const char* value : {"0", "abc", "-5", "-3s"}) {
    ProgramOptions o = program(api.host(), {"iam", "organizations", "list"});
    o.env["ZOLVA_NETWORK_IDLE_TIMEOUT"] = value;
    auto r = RunProgram(o);
    EXPECT_EQ(r.status, 1) << value << ": " << r.err;
    EXPECT_TRUE(has(r.err, std::string("invalid ZOLVA_NETWORK_IDLE_TIMEOUT \"") + value + "\"")) << r.err;
  }
  EXPECT_EQ(api.connections(), 0);
}

// Each client of the program against a peer that accepts and never writes,
// at a short setting and at 25 s, above gRPC's 20 s limit of one connection
// attempt, and the platform at the default (a case of its own each, so that
// they run side by side).
struct SilentCase {
  std::string client;   // platform, platform-tls, registry, libraries, libraries-tls
  std::string setting;  // of ZOLVA_NETWORK_IDLE_TIMEOUT
  std::string seconds;  // as the error gives it
};

void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.client << " at " << c.setting; }

class SilentPeerE2E : public StalledPeerE2E, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentPeerE2E, EndsAtTheSettingNamingTheHost) {
  const SilentCase& c = GetParam();
  StallingPeer peer(StallingPeer::Mode::kSilent);
  const bool tls = c.client.ends_with("-tls");
  const std::string url = (tls ? "https://" : "http://") + peer.host();
  ProgramOptions o = c.client == "registry"         ? install(peer)
                     : c.client.starts_with("platform") ? program(url, {"iam", "organizations", "list"})
                                                         : updateHashes(url);
  o.env["ZOLVA_NETWORK_IDLE_TIMEOUT"] = c.setting;
  o.deadline = std::chrono::seconds(90);
  auto r = RunProgram(o);
  EXPECT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::string said = "no answer from " + peer.host() + " for " + c.seconds + " s";
  EXPECT_TRUE(has(r.out + r.err, c.client == "registry" ? "pinging registry " + peer.host() + ": " + said : said))
      << r.out << r.err;
  ASSERT_FALSE(peer.received().empty()) << "nothing reached the peer";
  if (tls) {
    EXPECT_EQ(peer.received()[0].substr(0, 1), "\x16") << "no TLS greeting reached the peer";
  }
  if (c.client == "registry") {
    EXPECT_TRUE(asked(peer, "GET /v2/ HTTP/1.1")) << "the plain-HTTP ping never came";
  }
  if (c.client == "platform") {
    EXPECT_TRUE(asked(peer, "PRI * HTTP/2.0"));
  }
  // A peer that never answered is not asked again.
  if (c.client.starts_with("libraries")) {
    EXPECT_EQ(peer.connections(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SilentPeerE2E,
    ::testing::Values(SilentCase{"platform", "2s", "2"}, SilentCase{"platform", "25s", "25"},
                      // The default: gRPC's attempts as long as it go on at
                      // once from one to the next, failing only for a moment.
                      SilentCase{"platform", "", "60"},
                      SilentCase{"platform-tls", "2", "2"}, SilentCase{"platform-tls", "25", "25"},
                      SilentCase{"registry", "2s", "2"}, SilentCase{"registry", "25s", "25"},
                      SilentCase{"libraries", "2s", "2"}, SilentCase{"libraries", "25s", "25"},
                      SilentCase{"libraries-tls", "2s", "2"}, SilentCase{"libraries-tls", "25s", "25"}),
    [](const ::testing::TestParamInfo<SilentCase>& info) {
      std::string name = info.param.client + "_" + info.param.seconds + "s";
      if (info.param.setting.empty()) name += "_unset";
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

}  // namespace
}  // namespace zolva::testing

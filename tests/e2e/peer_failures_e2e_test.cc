// Peers that fail the way real servers and the proxies in front of them
// fail, one phase each, as the built program meets them: a platform that
// has finished HTTP/2 and then holds the call (nothing, headers only, half
// a message's prefix, pings alone, a message dripping a byte at a time), a
// proxy's error page, HTTP/1.1 peers that answer a head and then nothing or
// drip the body (registry, libraries registry, release metadata), and TLS
// peers whose certificate fails. Each client's call ends within the setting
// (a drip within twice the setting), with exit status 1 and the host named;
// under -o json standard error holds exactly one JSON object, so no gRPC
// log line and no progress line reaches it; and the request is seen to have
// reached the peer.
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <regex>

#include <gtest/gtest.h>

#include "base/idle_deadline.h"
#include "base/json_bounded.h"
#include "fake/rawhttp/failing_peer.h"
#include "fake/rawhttp/stalling_peer.h"
#include "fake/registry/fake_registry.h"
#include "libraries/updatehashes/updatehashes.h"
#include "network_clients.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
using fake::FailingPeer;
using Mode = FailingPeer::Mode;

struct PeerCase {
  std::string client;  // platform, platform-tls, signin, agent, registry, libraries, update
  Mode mode;
  std::string setting;  // of ZOLVA_NETWORK_IDLE_TIMEOUT; empty: unset
  int seconds;          // the setting in the error's words, or the client's own bound
  int within;           // seconds the run may take in all
  bool json = true;     // run with -o json
};

void PrintTo(const PeerCase& c, std::ostream* os) {
  *os << c.client << " mode " << static_cast<int>(c.mode) << " at " << (c.setting.empty() ? "unset" : c.setting);
}

std::string caseName(const PeerCase& c) {
  static const char* modes[] = {"settings",   "headers", "half_frame", "pings",
                                "drip",       "error_page", "head",    "body_drip"};
  std::string name =
      c.client + "_" + modes[static_cast<int>(c.mode)] + "_" + (c.setting.empty() ? "unset" : c.setting);
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

class PeerFixture : public ClientsFixture {
 protected:
  void SetUp() override {
    ClientsFixture::SetUp();
    std::string error;
    fs::create_directories(dir_ + "/ca");
    ASSERT_TRUE(fake::MakeTestCA(dir_ + "/ca", ca_, error)) << error;
  }

  // The command of `client` with its peer at `url`.
  ProgramOptions command(const std::string& client, const std::string& url) {
    if (client == "agent") {
      const std::string off = "http://127.0.0.1:9";
      std::ofstream(dir_ + "/work/Dockerfile") << "FROM alpine:3\nRUN true\n";
      ProgramOptions o = IsolatedProgram(dir_, {"--api", off, "--issuer", off, "--audience", kAudience, "agent",
                                                "dockerfile", "build", "--skip-preflight", "--server-addr", url});
      o.env["TMPDIR"] = dir_;
      // The engine check needs a container CLI; no session here builds.
      std::ofstream(dir_ + "/docker") << "#!/bin/sh\nexit 0\n";
      fs::permissions(dir_ + "/docker", fs::perms::owner_all);
      o.env["ZOLVANE_TARPEN_CONTAINER_CLI"] = dir_ + "/docker";
      o.deadline = std::chrono::seconds(200);
      return o;
    }
    ProgramOptions o = ClientCommand(dir_, client, url);
    o.deadline = std::chrono::seconds(200);
    return o;
  }

  fake::TestCA ca_;
};

class PeerFailuresE2E : public PeerFixture, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(PeerFailuresE2E, EndsWithinTheSettingNamingTheHost) {
  const PeerCase& c = GetParam();
  const bool tls = c.client.ends_with("-tls");
  FailingPeer::Options po;
  po.mode = c.mode;
  po.every = std::chrono::milliseconds(500);
  if (tls) {
    po.cert_file = ca_.server_cert;
    po.key_file = ca_.server_key;
  }
  FailingPeer peer(po);
  const std::string url = (tls ? "https://" : "http://") + peer.host();
  ProgramOptions o = command(c.client.substr(0, c.client.find("-tls")), url);
  if (!c.setting.empty()) o.env["ZOLVA_NETWORK_IDLE_TIMEOUT"] = c.setting;
  // The platform over TLS trusts the tests' CA.
  if (c.client == "platform-tls") o.env["SSL_CERT_FILE"] = ca_.ca_cert;
  if (c.json) o.args.insert(o.args.begin(), {"-o", "json"});

  const auto start = std::chrono::steady_clock::now();
  ProgramResult r = RunProgram(o);
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_LT(took, std::chrono::seconds(c.within)) << r.err;
  // "no answer from HOST for N s", or, after a head, "short body from HOST:
  // 0 of 1000 bytes, then no answer for N s" (a drip: "then less than 1
  // KiB in N s").
  // A body still dripping when a client's own bound cut it reads as the
  // drip it is.
  const std::string seconds = std::to_string(c.seconds) + " s";
  const bool named = c.mode == Mode::kH1Drip
                         ? has(r.err, "short body from " + peer.host() + ": ") &&
                               has(r.err, ", then less than 1 KiB in " + seconds)
                         : has(r.err, "no answer from " + peer.host() + " for " + seconds) ||
                               (has(r.err, "short body from " + peer.host() + ": ") &&
                                has(r.err, ", then no answer for " + seconds));
  EXPECT_TRUE(named) << "wanted the host and" << seconds << " in: " << r.err;
  // No line of gRPC's own (an "E1229 12:00:00.000 … file.cc:12] …" line).
  EXPECT_FALSE(std::regex_search(r.err, std::regex("(^|\n)[EWI][0-9]{4} "))) << r.err;
  if (c.json) {
    Result<nlohmann::json> one = boundedjson::Parse(r.err);
    ASSERT_TRUE(one.ok()) << "standard error is not one JSON object: " << r.err;
    EXPECT_TRUE(one->is_object()) << r.err;
  }
  EXPECT_GT(peer.connections(), 0);
  if (c.client.starts_with("platform") || c.client == "signin" || c.client == "agent") {
    EXPECT_TRUE(peer.Saw("PRI * HTTP/2.0")) << "the call never reached the peer";
  } else {
    EXPECT_TRUE(peer.Saw(" HTTP/1.1\r\n")) << "the request never reached the peer";
  }
}

// Most rows at a short setting; a few above gRPC's own 20 s limit of a
// connection attempt; and each client unset, at the default 60 s or at its
// own bound (the update check's 10 s, the sign-in's and the libraries
// client's 30 s).
INSTANTIATE_TEST_SUITE_P(
    Peers, PeerFailuresE2E,
    ::testing::Values(PeerCase{"platform", Mode::kH2Settings, "2s", 2, 7},
                      PeerCase{"platform", Mode::kH2Settings, "25s", 25, 30},
                      PeerCase{"platform-tls", Mode::kH2Settings, "2", 2, 7},
                      PeerCase{"platform", Mode::kH2Headers, "2s", 2, 7},
                      PeerCase{"platform-tls", Mode::kH2Headers, "2s", 2, 7, false},
                      PeerCase{"platform", Mode::kH2Headers, "", 60, 65},
                      PeerCase{"platform", Mode::kH2HalfFrame, "2s", 2, 7, false},
                      PeerCase{"platform", Mode::kH2Pings, "3s", 3, 8},
                      PeerCase{"platform", Mode::kH2Drip, "3s", 3, 8},
                      PeerCase{"signin", Mode::kH2Settings, "25s", 25, 30, false},
                      PeerCase{"signin", Mode::kH2Headers, "", 30, 35, false},
                      PeerCase{"signin", Mode::kH2HalfFrame, "2s", 2, 7, false},
                      PeerCase{"agent", Mode::kH2Headers, "2s", 2, 7, false},
                      PeerCase{"agent", Mode::kH2HalfFrame, "2s", 2, 7, false},
                      PeerCase{"agent", Mode::kH2HalfFrame, "", 60, 65, false},
                      PeerCase{"registry", Mode::kH1Head, "2s", 2, 7},
                      PeerCase{"registry", Mode::kH1Drip, "2s", 2, 9},
                      PeerCase{"registry", Mode::kH1Head, "", 60, 65},
                      PeerCase{"libraries", Mode::kH1Head, "2s", 2, 7, false},
                      PeerCase{"libraries", Mode::kH1Drip, "2s", 2, 9, false},
                      PeerCase{"libraries", Mode::kH1Head, "", 30, 35, false},
                      PeerCase{"libraries", Mode::kH1Drip, "", 30, 35, false},
                      PeerCase{"update", Mode::kH1Head, "", 10, 15, false},
                      PeerCase{"update", Mode::kH1Drip, "2s", 2, 9, false},
                      PeerCase{"update", Mode::kH1Drip, "", 10, 15, false}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return caseName(info.param); });

// A peer whose certificate the program does not trust (a TLS-inspecting
// proxy, a wrong address): every client ends within 5 s with the
// verification error and the host, at the default setting, with no line of
// gRPC's own on standard error.
class UntrustedPeerE2E : public PeerFixture, public ::testing::WithParamInterface<std::string> {};

TEST_P(UntrustedPeerE2E, EndsAtOnceWithTheVerificationError) {
  const std::string client = GetParam();
  FailingPeer peer({Mode::kH2Settings, std::chrono::milliseconds(500), ca_.server_cert, ca_.server_key});
  ProgramOptions o = command(client, "https://" + peer.host());
  if (client == "platform") o.args.insert(o.args.begin(), {"-o", "json"});
  const auto start = std::chrono::steady_clock::now();
  ProgramResult r = RunProgram(o);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_LT(took, std::chrono::seconds(5)) << r.err;
  EXPECT_TRUE(has(r.err, peer.host())) << r.err;
  // What failed, in the TLS library's words (gRPC's) or curl's particular
  // ones, not only that something about the certificate was not OK.
  EXPECT_TRUE(has(r.err, "certificate verify failed") ||
              has(r.err, "SSL certificate problem: unable to get local issuer certificate"))
      << r.err;
  EXPECT_FALSE(std::regex_search(r.err, std::regex("(^|\n)[EWI][0-9]{4} "))) << r.err;
  if (client == "platform") {
    EXPECT_TRUE(boundedjson::Parse(r.err).ok()) << "standard error is not one JSON object: " << r.err;
  }
  EXPECT_GT(peer.connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(Clients, UntrustedPeerE2E,
                         ::testing::Values("platform", "signin", "registry", "libraries", "update"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// A proxy in front of the platform answers with its own HTML page and a
// header HTTP/2 forbids, which gRPC would log on standard error: under -o
// json standard error still holds one JSON object, naming what answered.
TEST_F(PeerFixture, AProxysErrorPageLeavesOneJSONObject) {
  FailingPeer proxy({Mode::kH2ErrorPage, std::chrono::milliseconds(500)});
  ProgramOptions o = command("platform", "http://" + proxy.host());
  o.args.insert(o.args.begin(), {"-o", "json"});
  ProgramResult r = RunProgram(o);
  EXPECT_EQ(r.status, 1) << r.err;
  Result<nlohmann::json> one = boundedjson::Parse(r.err);
  ASSERT_TRUE(one.ok()) << "standard error is not one JSON object: " << r.err;
  EXPECT_TRUE(has(r.err, "502")) << r.err;
  EXPECT_TRUE(proxy.Saw("PRI * HTTP/2.0"));
}

// A run's lookups share one verdict on a peer: a registry that accepts and
// never answers is waited on once, and one whose certificate fails is
// refused once, whatever the lockfile holds; later lookups of the run are
// not sent to it at all. The peer sees the lookups under way when the
// first failed; of a silent one, also the next lookup of each worker whose
// own silence came before the verdict (the verdict's third), however a
// loaded machine spreads them; none after it.
TEST_F(PeerFixture, AManyEntryLockfileAsksAFailedRegistryOnce) {
  constexpr int kEntries = 600;
  std::string lock = "{\"name\": \"app\", \"lockfileVersion\": 3, \"packages\": {\"\": {\"name\": \"app\"}";
  for (int i = 0; i < kEntries; ++i) {
    const std::string name = "pkg-" + std::to_string(i);
    lock += ", \"node_modules/" + name + "\": {\"version\": \"1.0.0\", \"resolved\": \"https://registry.npmjs.org/" +
            name + "/-/" + name + "-1.0.0.tgz\", \"integrity\": \"sha512-AAAA\"}";
  }
  lock += "}}\n";
  fake::StallingPeer silent(fake::StallingPeer::Mode::kSilent);
  FailingPeer untrusted({Mode::kH1Head, std::chrono::milliseconds(500), ca_.server_cert, ca_.server_key});
  // The certificate's refusal at a setting that a hundred handshakes on a
  // busy machine cannot reach, so that the refusal, not the silence, ends
  // the run.
  constexpr int kInFlight = updatehashes::kLookups;
  constexpr int kBeforeTheVerdict = netidle::kSilentRequestsThatJudge - 1;
  struct Case {
    const char* what;
    std::string url, setting, said;
    std::function<int()> connections;
    int most;
  } cases[] = {
      {"silent", "http://" + silent.host(), "2s", "no answer from " + silent.host() + " for 2 s",
       [&] { return silent.connections(); }, kInFlight + kBeforeTheVerdict},
      {"untrusted", "https://" + untrusted.host(), "20s",
       "SSL certificate problem: unable to get local issuer certificate", [&] { return untrusted.connections(); },
       kInFlight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(dir_ + "/work/package-lock.json") << lock;
    ProgramOptions o =
        UpdateHashesProgram(dir_, {"package-lock.json", "--ecosystems-url", c.url, "--no-auth"}, "http://127.0.0.1:9");
    o.env["ZOLVA_NETWORK_IDLE_TIMEOUT"] = c.setting;
    o.cwd = dir_ + "/work";
    o.deadline = std::chrono::seconds(120);
    const auto start = std::chrono::steady_clock::now();
    ProgramResult r = RunProgram(o);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_LT(took, std::chrono::seconds(7)) << r.err;
    EXPECT_TRUE(has(r.err, c.said)) << r.err;
    EXPECT_LE(c.connections(), c.most);
    EXPECT_GE(c.connections(), 1);
  }
}

// A registry whose every answer, its ping's too, is a head and then
// nothing is waited on once: the silence in the ping's body ends the run,
// and no request follows it to wait again.
TEST_F(PeerFixture, ARegistryThatSendsHeadsAloneIsWaitedOnOnce) {
  FailingPeer peer({Mode::kH1Head, std::chrono::milliseconds(500), "", "", true});
  ProgramOptions o = command("registry", "http://" + peer.host());
  o.env["ZOLVA_NETWORK_IDLE_TIMEOUT"] = "2s";
  ProgramResult r = RunProgram(o);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(has(r.err, "short body from " + peer.host() + ": 0 of 1000 bytes, then no answer for")) << r.err;
  EXPECT_TRUE(peer.Saw("GET /v2/ HTTP/1.1"));
  EXPECT_FALSE(peer.Saw("/manifests/")) << "a request followed the ping that went silent";
}

}  // namespace
}  // namespace zolva::testing

// Proxies that fail a client the way corporate proxies do, as the built
// program meets them through the proxy settings a user or CI system sets:
// one that asks for credentials (407 and its sign-in page), one that
// forbids the target (403), one that cannot reach it (502), one that
// accepts and never answers CONNECT, and one that lets the tunnel up and
// then says nothing, or drips. In front of every client (the platform API,
// the workflow-runs host, the session host, the token service over gRPC
// and over HTTP/1.1, a registry, the libraries service, the update check), each run ends within
// the setting + 5 s (a refusal within 5 s) with exit status 1, the proxy
// named as host:port (and never its credentials), and under -o json one
// JSON object on standard error. One reading of the settings serves every
// client: with only HTTPS_PROXY set every client goes through the proxy,
// and with NO_PROXY naming the target none does.
#include <cctype>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <regex>

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/json_bounded.h"
#include "fake/rawhttp/failing_proxy.h"
#include "fake/rawhttp/loopback_listener.h"
#include "network_clients.h"
#include "support/run_program.h"
#include "support/test_paths.h"

// A namespace of its own: the end-to-end tests share translation units.
namespace zolva::testing::proxy_failures {
namespace {

namespace fs = std::filesystem;
using fake::FailingProxy;
using Mode = FailingProxy::Mode;

// Every target is this closed port: a client that went past the proxy (or
// around it) would be refused at once, and one that goes through it never
// reaches it, since the proxy connects nowhere.
constexpr char kTarget[] = "127.0.0.1:9";
const std::vector<std::string>& kClients = kNetworkClients;

bool speaksGRPC(const std::string& client) { return SpeaksGRPC(client); }

class ProxyFixture : public ClientsFixture {
 protected:
  // The command of `client` with its service at https://kTarget.
  ProgramOptions command(const std::string& client) {
    return ClientCommand(dir_, client, std::string("https://") + kTarget);
  }
};

struct ProxyCase {
  std::string client;
  Mode mode;
  std::string variable;  // the one proxy variable set
};

const char* modeName(Mode m) {
  switch (m) {
    case Mode::k407: return "407";
    case Mode::k403: return "403";
    case Mode::k502: return "502";
    case Mode::kSilent: return "silent";
    case Mode::kTunnelSilent: return "tunnel_silent";
    case Mode::kTunnelDrip: return "tunnel_drip";
    case Mode::kTunnelReset: return "tunnel_reset";
    case Mode::kReset: return "reset";
    case Mode::kClose: return "close";
    case Mode::kSSH: return "ssh";
    case Mode::kBinary: return "binary";
    case Mode::kGreeting: return "greeting";
  }
  return "?";
}

void PrintTo(const ProxyCase& c, std::ostream* os) {
  *os << c.client << " behind a " << modeName(c.mode) << " proxy under " << c.variable;
}

// Every client meets every mode; the variable turns with the row, so each
// client meets each variable it reads (grpc_proxy only the gRPC clients).
std::vector<ProxyCase> table() {
  const Mode modes[] = {Mode::k407, Mode::k403, Mode::k502, Mode::kSilent, Mode::kTunnelSilent, Mode::kTunnelDrip};
  const std::vector<std::string> grpcVars = {"grpc_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY"};
  const std::vector<std::string> curlVars = {"https_proxy", "HTTPS_PROXY", "ALL_PROXY"};
  std::vector<ProxyCase> rows;
  for (size_t c = 0; c < kClients.size(); ++c) {
    const auto& vars = speaksGRPC(kClients[c]) ? grpcVars : curlVars;
    for (size_t m = 0; m < std::size(modes); ++m) rows.push_back({kClients[c], modes[m], vars[(c + m) % vars.size()]});
  }
  return rows;
}

class ProxyFailuresE2E : public ProxyFixture, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(ProxyFailuresE2E, EndsNamingTheProxy) {
  const ProxyCase& c = GetParam();
  FailingProxy proxy(c.mode);
  ProgramOptions o = command(c.client);
  // Credentials in the setting, which no message may show.
  o.env[c.variable] = "http://corp%5Cme:hunter2@" + proxy.host();
  o.env["ZOLVA_NETWORK_IDLE_TIMEOUT"] = "2s";
  o.args.insert(o.args.begin(), {"-o", "json"});

  const auto start = std::chrono::steady_clock::now();
  ProgramResult r = RunProgram(o);
  const auto took = std::chrono::steady_clock::now() - start;

  const bool refusal = c.mode == Mode::k407 || c.mode == Mode::k403;
  EXPECT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_LT(took, std::chrono::seconds(refusal ? 5 : 7)) << r.err;
  // A lookup report on standard output names what failed in each lookup.
  const std::string said = r.err + r.out;
  EXPECT_TRUE(has(said, proxy.host())) << "the proxy is not named: " << said;
  EXPECT_FALSE(has(said, "hunter2")) << said;
  if (refusal) {
    // The proxy would refuse again as surely: no client asks it twice for
    // the target (all_proxy covers the plain-HTTP endpoints too).
    const std::vector<std::string> heads = proxy.requests();
    EXPECT_EQ(std::count(heads.begin(), heads.end(), std::string("CONNECT ") + kTarget + " HTTP/1.1"), 1) << said;
    EXPECT_TRUE(has(said, "proxy " + proxy.host() + " refused the connection to ")) << said;
    EXPECT_TRUE(has(said, c.mode == Mode::k407 ? "407 Proxy Authentication Required" : "403 Forbidden")) << said;
  }
  if (c.mode == Mode::k502) {
    EXPECT_TRUE(has(said, "proxy " + proxy.host() + " could not reach ")) << said;
    EXPECT_TRUE(has(said, "502 Bad Gateway")) << said;
  }
  // The proxy's page is no message of the program's.
  EXPECT_FALSE(has(r.err, "network administrator")) << r.err;
  EXPECT_FALSE(std::regex_search(r.err, std::regex("(^|\n)[EWI][0-9]{4} "))) << r.err;
  Result<nlohmann::json> one = boundedjson::Parse(r.err);
  ASSERT_TRUE(one.ok()) << "standard error is not one JSON object: " << r.err;
  EXPECT_TRUE(one->is_object()) << r.err;
  EXPECT_TRUE(proxy.Saw(std::string("CONNECT ") + kTarget + " HTTP/1.1")) << "the client never came through the proxy";
  // The credentials went to the proxy, and only there.
  EXPECT_TRUE(proxy.Saw("Proxy-Authorization: Basic ")) << "the proxy's credentials were not sent";
}

INSTANTIATE_TEST_SUITE_P(Proxies, ProxyFailuresE2E, ::testing::ValuesIn(table()),
                         [](const ::testing::TestParamInfo<ProxyCase>& info) {
                           return info.param.client + "_" + modeName(info.param.mode) + "_" + info.param.variable;
                         });

// A proxy that no retry mends ends every client's run at once, with the
// idle deadline at its default: one that resets or closes the connection,
// answers as an SSH, SOCKS or mail server (a port written for another
// proxy; the mail server keeps the connection open),
// refuses the connection or whose name does not resolve. The proxy is
// named as host:port, never with its password; under -o json standard
// error holds one JSON object. A run that waited would meet the run's
// limit, far under the idle deadline.
enum class Broken { kReset, kClose, kSSH, kBinary, kGreeting, kRefused, kUnresolved };

struct BrokenCase {
  std::string client;
  Broken broken;
  bool json;
};

const char* brokenName(Broken b) {
  switch (b) {
    case Broken::kReset: return "reset";
    case Broken::kClose: return "close";
    case Broken::kSSH: return "ssh";
    case Broken::kBinary: return "binary";
    case Broken::kGreeting: return "greeting";
    case Broken::kRefused: return "refused";
    case Broken::kUnresolved: return "unresolved";
  }
  return "?";
}

void PrintTo(const BrokenCase& c, std::ostream* os) {
  *os << c.client << " behind a proxy that is " << brokenName(c.broken) << (c.json ? " under -o json" : "");
}

std::vector<BrokenCase> brokenTable() {
  std::vector<BrokenCase> rows;
  for (const std::string& client : kClients)
    for (Broken b : {Broken::kReset, Broken::kClose, Broken::kSSH, Broken::kBinary, Broken::kGreeting,
                     Broken::kRefused, Broken::kUnresolved})
      for (bool json : {false, true}) rows.push_back({client, b, json});
  return rows;
}

class BrokenProxyE2E : public ProxyFixture, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenProxyE2E, EndsAtOnceNamingTheProxy) {
  const BrokenCase& c = GetParam();
  std::optional<FailingProxy> listening;
  std::string proxyName;
  switch (c.broken) {
    case Broken::kReset: listening.emplace(Mode::kReset); break;
    case Broken::kClose: listening.emplace(Mode::kClose); break;
    case Broken::kSSH: listening.emplace(Mode::kSSH); break;
    case Broken::kBinary: listening.emplace(Mode::kBinary); break;
    case Broken::kGreeting: listening.emplace(Mode::kGreeting); break;
    case Broken::kRefused: {
      int port = 0;
      ::close(fake::ListenOnLoopback(&port));  // nothing listens there now
      proxyName = "127.0.0.1:" + std::to_string(port);
      break;
    }
    case Broken::kUnresolved: proxyName = "proxy.zolva-test.invalid:3128"; break;
  }
  if (listening) proxyName = listening->host();
  ProgramOptions o = command(c.client);
  o.env["HTTPS_PROXY"] = "http://corp%5Cme:hunter2@" + proxyName;
  o.deadline = std::chrono::seconds(30);
  if (c.json) o.args.insert(o.args.begin(), {"-o", "json"});

  ProgramResult r = RunProgram(o);

  const std::string said = r.err + r.out;
  ASSERT_FALSE(r.timedOut) << "still waiting at the run's limit: " << said;
  EXPECT_GE(r.status, 1) << said;
  EXPECT_LE(r.status, 123) << said;
  EXPECT_TRUE(has(said, "proxy " + proxyName)) << "the proxy is not named: " << said;
  EXPECT_FALSE(has(said, "hunter2")) << said;
  EXPECT_FALSE(has(said, "Waiting for a connection")) << said;
  if (listening) {
    EXPECT_GE(listening->connections(), 1) << "the client never came to the proxy";
  }
  if (c.json) {
    Result<nlohmann::json> one = boundedjson::Parse(r.err);
    ASSERT_TRUE(one.ok()) << "standard error is not one JSON object: " << r.err;
    EXPECT_TRUE(one->is_object()) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Proxies, BrokenProxyE2E, ::testing::ValuesIn(brokenTable()),
                         [](const ::testing::TestParamInfo<BrokenCase>& info) {
                           return info.param.client + "_" + brokenName(info.param.broken) +
                                  (info.param.json ? "_json" : "_text");
                         });

// A tunnel the proxy let up and that is then reset before any answer
// (the target past it, or the proxy, dropping it) ends every client's run
// naming the target, with the port CONNECT asked for, and the proxy in
// front of it; a client that tries again meets the same and says so once.
TEST_F(ProxyFixture, ATunnelResetAfterConnectNamesTheTargetAndTheProxy) {
  for (const std::string& client : kClients) {
    SCOPED_TRACE(client);
    FailingProxy proxy(Mode::kTunnelReset);
    // A name only the proxy would resolve, with no port written.
    ProgramOptions o = ClientCommand(dir_, client, "https://registry.zolva-test.invalid");
    o.env["HTTPS_PROXY"] = "http://me:hunter2@" + proxy.host();
    o.deadline = std::chrono::seconds(30);
    ProgramResult r = RunProgram(o);
    const std::string said = r.err + r.out;
    ASSERT_FALSE(r.timedOut) << said;
    EXPECT_GE(r.status, 1) << said;
    EXPECT_LE(r.status, 123) << said;
    EXPECT_TRUE(proxy.Saw("CONNECT registry.zolva-test.invalid:443 HTTP/1.1")) << said;
    EXPECT_TRUE(has(said, "proxy " + proxy.host())) << "the proxy is not named: " << said;
    if (!speaksGRPC(client)) {
      EXPECT_TRUE(has(said, "registry.zolva-test.invalid:443 (through proxy " + proxy.host() + "): ")) << said;
    }
    EXPECT_FALSE(has(said, "hunter2")) << said;
  }
}

// A proxy names the target of its tunnel with the port CONNECT asked for,
// in every curl client, also when the URL names none.
TEST_F(ProxyFixture, ARefusedTunnelNamesItsTargetWithItsPort) {
  for (const std::string& client : kClients) {
    if (speaksGRPC(client)) continue;
    SCOPED_TRACE(client);
    FailingProxy proxy(Mode::k403);
    ProgramOptions o = ClientCommand(dir_, client, "https://registry.zolva-test.invalid");
    o.env["HTTPS_PROXY"] = "http://" + proxy.host();
    ProgramResult r = RunProgram(o);
    const std::string said = r.err + r.out;
    EXPECT_TRUE(has(said, "proxy " + proxy.host() + " refused the connection to registry.zolva-test.invalid:443: "
                          "403 Forbidden"))
        << said;
  }
}

// A call that waits on a silent proxy says what it waits for: the target
// and the proxy in front of it.
TEST_F(ProxyFixture, TheWaitingNoticeNamesTheProxy) {
  FailingProxy proxy(Mode::kSilent);
  ProgramOptions o = command("platform");
  o.env["HTTPS_PROXY"] = "http://me:hunter2@" + proxy.host();
  o.env["ZOLVA_NETWORK_IDLE_TIMEOUT"] = "8s";
  ProgramResult r = RunProgram(o);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(has(r.err, std::string("Waiting for a connection to ") + kTarget + " (through proxy " + proxy.host() + ")"))
      << r.err;
  EXPECT_FALSE(has(r.err, "hunter2")) << r.err;
}

// With only the upper-case HTTPS_PROXY set, as many CI systems set it,
// every client goes through the proxy; with NO_PROXY naming the target too,
// none does. Gone direct, a platform call waits for the closed port to come
// up, so that run is cut short: what counts is that the proxy saw nothing.
TEST_F(ProxyFixture, EveryClientReadsTheSameSettings) {
  for (const std::string& client : kClients) {
    for (const bool bypass : {false, true}) {
      SCOPED_TRACE(client + (bypass ? " with NO_PROXY" : ""));
      FailingProxy proxy(Mode::k407);
      ProgramOptions o = command(client);
      o.env["HTTPS_PROXY"] = "http://" + proxy.host();
      if (bypass) {
        o.env["NO_PROXY"] = "localhost,127.0.0.1";
        o.deadline = std::chrono::seconds(3);
      }
      o.env["ZOLVA_NETWORK_IDLE_TIMEOUT"] = "2s";
      ProgramResult r = RunProgram(o);
      if (!r.timedOut) {
        EXPECT_EQ(r.status, 1) << r.err;
      }
      if (bypass) {
        EXPECT_EQ(proxy.connections(), 0) << r.err;
        EXPECT_FALSE(has(r.err, proxy.host())) << r.err;
      } else {
        EXPECT_TRUE(proxy.Saw(std::string("CONNECT ") + kTarget + " HTTP/1.1")) << r.err;
        EXPECT_TRUE(has(r.err + r.out, "proxy " + proxy.host() + " refused")) << r.err << r.out;
      }
    }
  }
}

// A proxy setting the program cannot use stops the run before any
// connection, naming the variable; a credential in it is not shown.
TEST_F(ProxyFixture, AnUnusableSettingIsRefusedByName) {
  FailingProxy proxy(Mode::k407);
  ProgramOptions o = command("platform");
  o.env["HTTPS_PROXY"] = "socks5://me:hunter2@" + proxy.host();
  ProgramResult r = RunProgram(o);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(has(r.err, "HTTPS_PROXY")) << r.err;
  EXPECT_TRUE(has(r.err, "\"socks5\" is not supported")) << r.err;
  EXPECT_FALSE(has(r.err, "hunter2")) << r.err;
  EXPECT_EQ(proxy.connections(), 0);
}

}  // namespace
}  // namespace zolva::testing::proxy_failures

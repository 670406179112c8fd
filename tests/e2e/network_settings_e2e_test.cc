// The network settings (the proxy variables, the idle wait, the trust
// roots) as the built program meets them: a setting it cannot use stops
// only the commands that would connect with it, naming the variable before
// anything connects, and leaves every command that connects nowhere to
// run; and a proxy's password, however it is written and whether or not
// the setting can be used, is never shown, in any format.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/url.h"
#include "fake/platform/scripted_server.h"
#include "fake/rawhttp/failing_proxy.h"
#include "fake/rawhttp/loopback_listener.h"
#include "fake/rawhttp/tunnel_proxy.h"
#include "network_clients.h"
#include "support/run_program.h"

namespace zolva::testing::network_settings {
namespace {

namespace fs = std::filesystem;
using fake::FailingProxy;

using NetworkSettingsE2E = ClientsFixture;

// A setting of each kind that no connection can use, and the variable a
// refusal names; "{S}" is a listener's host:port.
struct Unusable {
  const char* what;
  std::map<std::string, std::string> env;
  std::string variable;
};

// `u`'s variables set on `o`, "{S}" being `host` and "{D}" `dir`.
void setUnusable(ProgramOptions& o, const Unusable& u, const std::string& host, const std::string& dir) {
  for (const auto& [name, value] : u.env) {
    std::string v = value;
    if (size_t at = v.find("{S}"); at != std::string::npos) v.replace(at, 3, host);
    if (size_t at = v.find("{D}"); at != std::string::npos) v.replace(at, 3, dir);
    o.env[name] = v;
  }
}

std::vector<Unusable> unusable() {
  return {
      {"an SSH tunnel's socks proxy", {{"ALL_PROXY", "socks5h://{S}"}}, "ALL_PROXY"},
      {"a socks proxy with credentials", {{"https_proxy", "socks5://me:hunter2@{S}"}}, "https_proxy"},
      {"a wait that does not read", {{"ZOLVA_NETWORK_IDLE_TIMEOUT", "abc"}}, "ZOLVA_NETWORK_IDLE_TIMEOUT"},
      {"trust roots that are missing", {{"SSL_CERT_FILE", "{D}/missing.pem"}}, "SSL_CERT_FILE"},
  };
}

// A command that connects nowhere runs, and exits 0, under any of them.
TEST_F(NetworkSettingsE2E, ACommandThatConnectsNowhereRunsUnderAnySetting) {
  fs::create_directories(dir_ + "/work/my-skill");
  fs::copy(std::string(SKILLS_TESTDATA) + "/my-skill", dir_ + "/work/my-skill", fs::copy_options::recursive);
  const std::vector<std::vector<std::string>> commands = {
      {"version"},
      {"config", "view"},
      {"config", "set", "default.group", "acme"},
      {"help"},
      {"--help"},
      {"completion", "bash"},
      {"skills", "validate", "my-skill"},
  };
  fake::LoopbackAcceptor listener;
  listener.start([](int fd, int) { ::shutdown(fd, SHUT_RDWR); });
  const std::string host = "127.0.0.1:" + std::to_string(listener.port());
  for (const Unusable& u : unusable()) {
    for (const std::vector<std::string>& args : commands) {
      SCOPED_TRACE(std::string(u.what) + ": zolva " + args.front() + (args.size() > 1 ? " " + args[1] : ""));
      ProgramOptions o = IsolatedProgram(dir_, args);
      PointPlatformAt(o.env, "https://" + host);
      setUnusable(o, u, host, dir_);
      ProgramResult r = RunProgram(o);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_FALSE(has(r.out + r.err, "hunter2")) << r.out << r.err;
    }
  }
  EXPECT_EQ(listener.connections(), 0);
}

// A command that would connect refuses under the same settings, naming the
// variable, before its first connection: none reaches the service, nor the
// socks proxy named.
TEST_F(NetworkSettingsE2E, ACommandThatWouldConnectRefusesNamingTheVariable) {
  for (const Unusable& u : unusable()) {
    for (const std::string client : {"platform", "develop", "registry", "libraries", "update"}) {
      SCOPED_TRACE(std::string(u.what) + ", " + client);
      fake::LoopbackAcceptor service, proxy;
      service.start([](int fd, int) { ::shutdown(fd, SHUT_RDWR); });
      proxy.start([](int fd, int) { ::shutdown(fd, SHUT_RDWR); });
      ProgramOptions o = ClientCommand(dir_, client, "https://127.0.0.1:" + std::to_string(service.port()));
      setUnusable(o, u, "127.0.0.1:" + std::to_string(proxy.port()), dir_);
      o.deadline = std::chrono::seconds(30);
      ProgramResult r = RunProgram(o);
      const std::string said = r.out + r.err;
      EXPECT_EQ(r.status, 1) << said;
      EXPECT_TRUE(has(said, u.variable)) << said;
      EXPECT_FALSE(has(said, "hunter2")) << said;
      EXPECT_EQ(service.connections(), 0) << said;
      EXPECT_EQ(proxy.connections(), 0) << said;
    }
  }
}

// A password holding "@", ":" and "%", in every proxy variable, written raw
// (which no reading of the URL can take: curl ends the user information at
// the first "@"), escaped (a proxy that then asks for credentials), and in
// a socks setting: no client prints it, in text or as JSON, on either
// stream (the libraries client lists its lookups' errors on standard
// output).
class ProxyPasswordE2E : public NetworkSettingsE2E, public ::testing::WithParamInterface<std::string> {};

TEST_P(ProxyPasswordE2E, IsNeverShown) {
  const std::string variable = GetParam();
  const std::vector<std::string> values = {"http://me:hunter2@x:y%z@{P}", "http://me:hunter2%40x%3Ay%25z@{P}",
                                           "socks5://me:hunter2@x:y%z@{P}"};
  for (const std::string& value : values) {
    for (const std::string client : {"platform", "signin_http1", "libraries", "update"}) {
      for (const bool json : {false, true}) {
        SCOPED_TRACE(variable + "=" + value + ", " + client + (json ? ", -o json" : ""));
        FailingProxy proxy(FailingProxy::Mode::k407);
        // http_proxy is read for plain HTTP alone.
        const std::string scheme = variable == "http_proxy" ? "http" : "https";
        ProgramOptions o = ClientCommand(dir_, client, scheme + "://127.0.0.1:9");
        std::string v = value;
        v.replace(v.find("{P}"), 3, proxy.host());
        o.env[variable] = v;
        o.env["ZOLVA_NETWORK_IDLE_TIMEOUT"] = "2s";
        if (json) o.args.insert(o.args.begin(), {"-o", "json"});
        o.deadline = std::chrono::seconds(30);
        ProgramResult r = RunProgram(o);
        EXPECT_FALSE(r.timedOut) << r.err;
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_FALSE(has(r.out + r.err, "hunter2")) << r.out << r.err;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variables, ProxyPasswordE2E,
                         ::testing::Values("https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY",
                                           "grpc_proxy"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The forms a library's trace could show `secret` in.
std::vector<std::string> formsOf(const std::string& secret) {
  return {secret, base64::Encode(secret), base64::EncodeURL(secret, false), QueryEscape(secret)};
}

// gRPC's every trace and the debug log, what a user turns on to report a
// connection problem: no credential of the run reaches either stream in any
// form, not the proxy's password (nor the Basic value its CONNECT and the
// channel's arguments carry), not the bearer, not the identity token
// sign-in sends. Each run goes through a working proxy to a fake platform,
// so the calls and their metadata are traced.
TEST_F(NetworkSettingsE2E, gRPCsTracesShowNoCredential) {
  std::unique_ptr<fake::ScriptedServer> server = fake::StartFakePlatform();
  ASSERT_TRUE(server);
  const std::string password = "hunter2@pw", bearer = "opaque-bearer-9f3c2e71";
  std::vector<std::string> secrets = {password, "me:" + password, bearer, UnsignedTestJWT(kAudience),
                                      "the-identity-token"};
  std::vector<std::string> forms;
  for (const std::string& secret : secrets)
    for (std::string& form : formsOf(secret)) forms.push_back(std::move(form));
  for (const std::string client : {"platform", "checks", "develop", "signin"}) {
    SCOPED_TRACE(client);
    fake::TunnelProxy proxy;
    ProgramOptions o = ClientCommand(dir_, client, server->url());
    o.args.insert(o.args.begin(), {"--log-level", "debug"});
    if (client == "checks" || client == "develop") o.env["ZOLVA_AUTH_TOKEN"] = bearer;
    o.env["http_proxy"] = "http://me:hunter2%40pw@" + proxy.host();
    o.env["GRPC_TRACE"] = "all";
    o.env["GRPC_VERBOSITY"] = "DEBUG";
    o.env["ZOLVA_NETWORK_IDLE_TIMEOUT"] = "5s";
    o.deadline = std::chrono::seconds(60);
    ProgramResult r = RunProgram(o);
    EXPECT_FALSE(r.timedOut);
    const std::string said = r.out + r.err;
    // Traced, and through the proxy with its credentials.
    EXPECT_TRUE(has(r.err, "msg=gRPC")) << said.substr(0, 2000);
    bool tunnelled = false;
    for (const std::string& head : proxy.heads())
      tunnelled = tunnelled || (head.starts_with("CONNECT " + server->address()) &&
                                has(head, "Proxy-Authorization: Basic " + base64::Encode("me:" + password)));
    EXPECT_TRUE(tunnelled);
    for (const std::string& form : forms) EXPECT_FALSE(has(said, form)) << form;
  }
  // The calls reached the platform, with their bearer.
  EXPECT_FALSE(server->Calls().empty());
}

}  // namespace
}  // namespace zolva::testing::network_settings

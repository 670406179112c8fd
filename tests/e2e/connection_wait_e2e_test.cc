// A command whose server does not answer: the built program says what it
// waits for on standard error once the wait has lasted a few seconds, and
// a server that answers, however slowly, gets no such word.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <filesystem>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "fake/rawhttp/flaky_front.h"
#include "fake/rawhttp/tunnel_proxy.h"
#include "support/loopback_port.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
constexpr char kListGroups[] = "/zolvane.platform.iam.v2.GroupsService/ListGroups";
constexpr char kNotice[] = "Waiting for a connection to ";

class ConnectionWaitE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-wait-e2e");
    fs::create_directories(dir_ + "/home/.config");
    fs::create_directories(dir_ + "/work");
    token_ = UnsignedTestJWT(kAudience);
    SeedAccessToken(dir_, kAudience, token_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  ProgramOptions list(const std::string& api, std::vector<std::string> extra = {}) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"--api", api, "--issuer", "http://127.0.0.1:1", "--console", "http://127.0.0.1", "--registry",
              "http://127.0.0.1", "--audience", kAudience, "iam", "organizations", "list"};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    o.env = IsolatedEnv(dir_);
    o.cwd = dir_ + "/work";
    return o;
  }

  // A loopback port that refuses connections: bound, never listened on.
  std::string closedPort() {
    HeldLoopbackPort held = HoldRefusingLoopbackPort();
    held_ = held.fd;
    return "127.0.0.1:" + std::to_string(held.port);
  }

  std::string dir_, token_;
  int held_ = -1;
};

TEST_F(ConnectionWaitE2E, ATerminalSeesTheEndpointAndTheRefusalWithinFiveSeconds) {
  std::string endpoint = closedPort();
  auto start = std::chrono::steady_clock::now();
  // Ctrl-C once the notice names the refusal.
  PtyResult r = RunProgramOnPty(list("http://" + endpoint), {{"connection refused", "\x03"}});
  auto seen = std::chrono::steady_clock::now() - start;
  ::close(held_);
  ASSERT_FALSE(r.timedOut) << r.screen;
  EXPECT_LT(seen, std::chrono::seconds(5)) << r.screen;
  size_t at = r.screen.find(kNotice);
  ASSERT_NE(at, std::string::npos) << r.screen;
  std::string line = r.screen.substr(at, r.screen.find('\r', at) - at);
  EXPECT_NE(line.find(endpoint + " ("), std::string::npos) << line;
  EXPECT_NE(line.find("connection refused"), std::string::npos) << line;
  EXPECT_NE(line.find("Ctrl-C stops it"), std::string::npos) << line;
  // Drawn as a spinner line, in place.
  EXPECT_NE(r.screen.find("\r\033[K"), std::string::npos) << r.screen;
  EXPECT_NE(r.status, 0);
}

// Under -o json standard error is kept for the error's JSON object alone:
// no notice there. A peer that accepts and never answers is waited on past
// the notice's delay with no terminal too (one that refuses is not: it
// ends after three attempts).
TEST_F(ConnectionWaitE2E, WithoutATerminalItIsOnePlainLineOnStandardError) {
  HeldLoopbackPort held = HoldRefusingLoopbackPort();
  ASSERT_EQ(::listen(held.fd, 16), 0);  // connected, never answered
  const std::string endpoint = "127.0.0.1:" + std::to_string(held.port);
  for (const char* format : {"table", "json"}) {
    ProgramOptions o = list("http://" + endpoint, {"-o", format});
    // timeout's SIGTERM stops the wait as Ctrl-C would.
    o.args.insert(o.args.begin(), {"-s", "TERM", "5", o.path});
    o.path = "/usr/bin/timeout";
    ProgramResult r = RunProgram(o);
    EXPECT_EQ(r.out, "") << format;
    if (std::string(format) == "json") {
      EXPECT_FALSE(has(r.err, kNotice)) << r.err;
      continue;
    }
    size_t at = r.err.find(kNotice);
    ASSERT_NE(at, std::string::npos) << format << ": " << r.err;
    EXPECT_EQ(r.err.find(kNotice, at + 1), std::string::npos) << "said once: " << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_NE(line.find(endpoint), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  }
  ::close(held.fd);
  ::close(held_);
}

// With no terminal to show the wait to (a script, a CI job), a target that
// refuses or whose name does not resolve is tried as the HTTP clients try
// one (three attempts, about 1.5 s), not for the idle deadline, and the
// call ends naming it, why and the time it waited; a target that comes up
// within those attempts is reached, and so is one behind a proxy that
// restarts.
TEST_F(ConnectionWaitE2E, WithoutATerminalAnUnreachableTargetEndsAfterThreeAttempts) {
  const std::string refusing = closedPort();
  for (const std::string& endpoint : {refusing, std::string("api.zolva-test.invalid:9")}) {
    SCOPED_TRACE(endpoint);
    ProgramOptions o = list("http://" + endpoint);
    // A deadline the wait is not given: it ends long before.
    o.env["ZOLVA_NETWORK_IDLE_TIMEOUT"] = "60s";
    o.deadline = std::chrono::seconds(30);
    ProgramResult r = RunProgram(o);
    ASSERT_FALSE(r.timedOut) << "still waiting at the run's limit: " << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    std::string waited;
    EXPECT_TRUE(RE2::PartialMatch(r.err, "no connection to " + RE2::QuoteMeta(endpoint) + R"( for ([0-9.]+) s: )",
                                  &waited))
        << r.err;
    EXPECT_LT(std::stod(waited.empty() ? "0" : waited), 10) << "waited for the idle deadline: " << r.err;
    EXPECT_TRUE(has(r.err, endpoint == refusing ? "connection refused" : "DNS resolution failed")) << r.err;
  }
  ::close(held_);

  auto api = fake::StartFakePlatform();
  ASSERT_TRUE(api);
  api->AcceptBearer(token_);
  api->ReplyJSON(kListGroups, R"({"groups":[]})");
  const int address = std::stoi(api->url().substr(api->url().rfind(':') + 1));
  fake::FlakyFront late({address, std::chrono::milliseconds(500)});
  ProgramResult up = RunProgram(list("http://127.0.0.1:" + std::to_string(late.port())));
  EXPECT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(api->Calls(kListGroups).size(), 1u);

  // A proxy that restarts (refusing for 0.3 s) is tried again as a target
  // that restarts is; one that stays down is named as the proxy.
  fake::TunnelProxy proxy;
  const int proxyPort = std::stoi(proxy.host().substr(proxy.host().rfind(':') + 1));
  fake::FlakyFront restarting({proxyPort, std::chrono::milliseconds(300)});
  ProgramOptions through = list(api->url());
  through.env["grpc_proxy"] = restarting.url();
  ProgramResult healed = RunProgram(through);
  EXPECT_EQ(healed.status, 0) << healed.err;
  EXPECT_EQ(api->Calls(kListGroups).size(), 2u);
  const std::string down = closedPort();
  through.env["grpc_proxy"] = "http://" + down;
  through.deadline = std::chrono::seconds(30);
  ProgramResult named = RunProgram(through);
  ASSERT_FALSE(named.timedOut) << named.err;
  EXPECT_EQ(named.status, 1) << named.err;
  EXPECT_TRUE(has(named.err, "proxy " + down + " cannot be reached for ")) << named.err;
  ::close(held_);
}

// A web server where the API should be: it answers every connection with a
// plain HTTP/1.1 200, which gRPC's own words reduce to "OK". The error says
// what it met.
TEST_F(ConnectionWaitE2E, AnHTTP1ServerIsNamedForWhatItIs) {
  HeldLoopbackPort held = HoldRefusingLoopbackPort();
  ASSERT_EQ(::listen(held.fd, 16), 0);
  std::thread serve([fd = held.fd] {
    for (;;) {
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      (void)::recv(c, buf, sizeof buf, 0);
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello";
      (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  });
  ProgramOptions o = list("http://127.0.0.1:" + std::to_string(held.port));
  o.args.insert(o.args.begin(), {"-s", "TERM", "5", o.path});
  o.path = "/usr/bin/timeout";
  ProgramResult r = RunProgram(o);
  ::shutdown(held.fd, SHUT_RDWR);
  serve.join();
  ::close(held.fd);
  // With no terminal the call ends after its three attempts, saying so.
  EXPECT_TRUE(has(r.err, ": the server does not speak gRPC; it answers HTTP/1.x")) << r.err;
  EXPECT_FALSE(has(r.err, "(OK)")) << r.err;
  EXPECT_FALSE(has(r.err, ": OK")) << r.err;
}

TEST_F(ConnectionWaitE2E, AServerThatAnswersGetsNoNoticeEvenWhenItIsSlow) {
  auto api = fake::StartFakePlatform();
  ASSERT_TRUE(api);
  api->AcceptBearer(token_);
  api->ReplyJSON(kListGroups, R"({"groups":[]})");
  // Connected at once, answered after the notice's delay: a slow answer is
  // not a wait for the connection.
  api->Stall(kListGroups, std::chrono::milliseconds(3500));
  for (const char* format : {"json", "table"}) {
    ProgramResult r = RunProgram(list(api->url(), {"-o", format}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << format;
  }
  PtyResult tty = RunProgramOnPty(list(api->url(), {"-o", "json"}), {});
  EXPECT_EQ(tty.status, 0) << tty.screen;
  EXPECT_EQ(tty.screen.find(kNotice), std::string::npos) << tty.screen;
  EXPECT_EQ(api->Calls(kListGroups).size(), 3u);
}

}  // namespace
}  // namespace zolva::testing

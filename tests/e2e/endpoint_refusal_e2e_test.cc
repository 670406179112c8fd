// An endpoint the user gave is used as given or refused by name before
// anything connects: never replaced by the production default, never a
// port the user did not name. Each run is traced for connect() (strace,
// where the machine has it) and the platform on loopback says what reached
// it.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/gotext.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kRefusalAudience[] = "https://aud.test";
constexpr char kStraceProgram[] = "/usr/bin/strace";

class EndpointRefusalE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-endpoint-e2e");
    fs::create_directories(dir_ + "/home/.config");
    fs::create_directories(dir_ + "/work");
    api_ = fake::StartFakePlatform({&groups_});
    issuer_ = fake::StartFakePlatform();
    ASSERT_TRUE(api_ && issuer_);
    token_ = UnsignedTestJWT(kRefusalAudience);
    SeedAccessToken(dir_, kRefusalAudience, token_);
    api_->AcceptBearer(token_);
    issuer_->AcceptBearer(token_);
    groups_.RequireBearer(token_);
    groups_.AddOrganization("acme");
  }
  void TearDown() override {
    api_.reset();
    issuer_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The endpoints of the fakes, each as a flag, but `key`'s: given as its
  // flag or its variable with `value`, or left out when `key` is empty.
  struct Run {
    ProgramResult result;
    int connects = -1;  // connect() calls to an IP address; -1 when not traced
  };
  Run zolva(const std::vector<std::string>& command, const std::string& key = "", const std::string& value = "",
            bool asVariable = false) {
    const std::vector<std::pair<std::string, std::string>> endpoints = {
        {"api", api_->url()}, {"issuer", issuer_->url()}, {"console", "http://127.0.0.1"}, {"registry", "http://127.0.0.1"}};
    ProgramOptions o;
    o.env = IsolatedEnv(dir_);
    std::vector<std::string> args;
    for (const auto& [flag, url] : endpoints) {
      if (flag != key) args.insert(args.end(), {"--" + flag, url});
      else if (asVariable) o.env["ZOLVANE_PLATFORM_" + gotext::ToUpper(flag)] = value;
      else args.push_back("--" + flag + "=" + value);
    }
    args.insert(args.end(), {"--audience", kRefusalAudience});
    args.insert(args.end(), command.begin(), command.end());
    const std::string trace = dir_ + "/connect.trace";
    o.cwd = dir_ + "/work";
    if (traced()) {
      o.path = kStraceProgram;
      o.args = {"-f", "-qq", "-e", "trace=connect", "-o", trace, ZOLVA_BIN};
      o.args.insert(o.args.end(), args.begin(), args.end());
    } else {
      o.path = ZOLVA_BIN;
      o.args = args;
    }
    Run r{RunProgram(o)};
    if (traced()) r.connects = ipConnects(trace);
    return r;
  }

  // Whether runs go through strace: it must be there and be allowed to trace.
  static bool traced() {
    static const bool usable = [] {
      if (::access(kStraceProgram, X_OK) != 0) return false;
      ProgramOptions o;
      o.path = kStraceProgram;
      o.args = {"-qq", "-e", "trace=connect", "-o", "/dev/null", "/bin/true"};
      return RunProgram(o).status == 0;
    }();
    return usable;
  }
  // connect() calls to an IPv4 or IPv6 address in a trace (a name lookup's
  // local socket is no connection to a host).
  static int ipConnects(const std::string& trace) {
    std::ifstream in(trace);
    std::string line;
    int n = 0;
    while (std::getline(in, line))
      if (line.find("connect(") != std::string::npos &&
          (line.find("AF_INET") != std::string::npos || line.find("AF_INET6") != std::string::npos))
        ++n;
    return n;
  }

  std::string dir_, token_;
  fake::iam::GroupsService groups_;
  std::unique_ptr<fake::ScriptedServer> api_, issuer_;
};

// The table through the program: every invalid value of every endpoint, as
// its flag and as its variable, ends the run before any connection, naming
// the key, where the value came from and why. A port past 65535 (65536 + P
// is port P in 16 bits) reaches neither P nor anything else.
TEST_F(EndpointRefusalE2E, AnInvalidEndpointIsRefusedByNameWithNoConnection) {
  // The tracer sees connections: the same command with the endpoints valid
  // reaches the platform.
  Run valid = zolva({"iam", "organizations", "list", "-o", "id"});
  ASSERT_EQ(valid.result.status, 0) << valid.result.err;
  ASSERT_EQ(groups_.Calls("ListGroups").size(), 1u);
  if (traced()) {
    EXPECT_GT(valid.connects, 0);
  } else {
    GTEST_LOG_(INFO) << "strace cannot trace here; counting what reached the platform only";
  }

  const std::string apiPort = api_->address().substr(api_->address().rfind(':') + 1);
  const std::string wrapped = std::to_string(65536 + std::stoi(apiPort));
  struct Value {
    std::string text, why;
  } values[] = {
      {"127.0.0.1:" + apiPort, "it is not an http:// or https:// URL"},
      {"http://127.0.0.1:" + apiPort + "\n", "it holds a line break or another control character"},
      {"http://127.0.0.1 :" + apiPort, "it holds a space"},
      {"ftp://127.0.0.1:" + apiPort, "it is not an http:// or https:// URL"},
      {"", "it is empty"},
      {"http://127.0.0.1:0", "invalid port \":0\" after host: a port is 1 to 65535"},
      {"http://127.0.0.1:65536", "invalid port \":65536\" after host: a port is 1 to 65535"},
      {"http://127.0.0.1:" + wrapped, "invalid port \":" + wrapped + "\" after host: a port is 1 to 65535"},
  };
  // The issuer's command is the one that sends the CI identity token.
  const std::vector<std::pair<std::string, std::vector<std::string>>> keys = {
      {"api", {"iam", "organizations", "list"}},
      {"issuer", {"auth", "login", "--identity-token", "ci-token"}},
      {"console", {"iam", "organizations", "list"}},
      {"registry", {"iam", "organizations", "list"}},
  };
  for (const auto& [key, command] : keys) {
    for (bool asVariable : {false, true}) {
      for (const Value& v : values) {
        const std::string source =
            asVariable ? "the environment variable ZOLVANE_PLATFORM_" + gotext::ToUpper(key) : "the flag --" + key;
        const std::string label = source + " " + gotext::Quote(v.text);
        Run r = zolva(command, key, v.text, asVariable);
        EXPECT_NE(r.result.status, 0) << label;
        EXPECT_NE(r.result.err.find(fmt::format("from {} is not a valid URL for platform.{}: {}", source, key, v.why)),
                  std::string::npos)
            << label << ":\n"
            << r.result.err;
        EXPECT_EQ(r.result.out, "") << label;
        if (traced()) {
          EXPECT_EQ(r.connects, 0) << label;
        }
      }
    }
  }
  EXPECT_EQ(groups_.Calls("ListGroups").size(), 1u);
  EXPECT_TRUE(issuer_->Calls().empty());
}

// The commands that mend the configuration run with an invalid value in the
// user's file, which they show as it is; nothing else does.
TEST_F(EndpointRefusalE2E, TheConfigCommandsVersionAndHelpRunToMendIt) {
  const std::string file = dir_ + "/home/.config/zolva/config.yaml";
  fs::create_directories(fs::path(file).parent_path());
  std::ofstream(file) << "platform:\n    api: localhost:8080\n";
  ProgramOptions o;
  o.path = ZOLVA_BIN;
  o.env = IsolatedEnv(dir_);
  // The other endpoints and the hosts config validate resolves, on loopback.
  for (const char* key : {"ISSUER", "CONSOLE", "REGISTRY"}) o.env[std::string("ZOLVANE_PLATFORM_") + key] = "http://127.0.0.1";
  std::string hosts;
  for (const char* row : {"package-repo", "vorlen", "storage", "support", "auth0", "google-user-content",
                          "github-content", "google-storage"})
    hosts += std::string(hosts.empty() ? "" : ",") + row + "=127.0.0.1";
  o.env["ZOLVA_VALIDATE_HOSTS"] = hosts;
  o.cwd = dir_ + "/work";
  auto run = [&](std::vector<std::string> args) {
    o.args = std::move(args);
    return RunProgram(o);
  };
  const std::string refusal = "\"localhost:8080\" from the file " + file +
                              " is not a valid URL for platform.api: it is not an http:// or https:// URL";
  ProgramResult view = run({"config", "view"});
  EXPECT_EQ(view.status, 0) << view.err;
  EXPECT_NE(view.out.find("    api: localhost:8080\n"), std::string::npos) << view.out;
  EXPECT_NE(view.err.find(refusal), std::string::npos) << view.err;
  ProgramResult version = run({"version", "-o", "terse"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(run({"--help"}).status, 0);
  EXPECT_EQ(run({"help", "iam"}).status, 0);
  ProgramResult validate = run({"config", "validate", "-o", "json"});
  EXPECT_NE(validate.status, 0);
  EXPECT_NE(validate.out.find("not a valid URL: it is not an http:// or https:// URL"), std::string::npos)
      << validate.out;

  ProgramResult list = run({"iam", "organizations", "list"});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.err, "Error: [3] Configuration error: " + refusal + "\n");

  // Mended with the config commands, the value is used as given.
  ProgramResult set = run({"config", "set", "platform.api", api_->url()});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_NE(run({"config", "view"}).out.find("    api: " + api_->url() + "\n"), std::string::npos);
  ProgramResult mended = run({"config", "unset", "platform.api"});
  EXPECT_EQ(mended.status, 0) << mended.err;
  EXPECT_EQ(run({"iam", "organizations", "list", "--api", api_->url(), "--issuer", issuer_->url(), "--audience",
                 kRefusalAudience, "-o", "id"})
                .status,
            0);
}

}  // namespace
}  // namespace zolva::testing

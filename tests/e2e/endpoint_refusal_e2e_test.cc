// An endpoint the user gave is used as given or refused by name before
// anything connects: never replaced by the production default, never a
// port the user did not name. Each run is traced for connect() (strace,
// where the machine has it) and the platform on loopback says what reached
// it.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/gotext.h"
#include "fake/rawhttp/failing_peer.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "support/yaml_peers.h"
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
            bool asVariable = false, const std::map<std::string, std::string>& variables = {}) {
    const std::vector<std::pair<std::string, std::string>> endpoints = {
        {"api", api_->url()}, {"issuer", issuer_->url()}, {"console", "http://127.0.0.1"}, {"registry", "http://127.0.0.1"}};
    ProgramOptions o;
    o.env = IsolatedEnv(dir_);
    for (const auto& [name, v] : variables) o.env[name] = v;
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
      AllowTracing(o.env);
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

  // The run ended before any connection, `why` on its standard error.
  static void expectRefused(const Run& r, const std::string& label, const std::string& why) {
    EXPECT_NE(r.result.status, 0) << label;
    EXPECT_NE(r.result.err.find(why), std::string::npos) << label << ":\n" << r.result.err;
    if (traced()) {
      EXPECT_EQ(r.connects, 0) << label;
    }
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

// The table through the program: every invalid value of every endpoint
// (the platform's as its flag and as its variable, a command's URL flag, a
// variable that points the program at another service) ends the run before
// any connection, naming the key, where the value came from and why. Each
// value points at a listener that counts what connects to it; a port past
// 65535 (65536 + P is port P in 16 bits) reaches neither P nor anything else.
TEST_F(EndpointRefusalE2E, AnInvalidEndpointIsRefusedByNameWithNoConnection) {
  // The tracer sees connections: the same command with the endpoints valid
  // reaches the platform.
  Run valid = zolva({"iam", "organizations", "list", "-o", "id"});
  ASSERT_EQ(valid.result.status, 0) << valid.result.err;
  ASSERT_EQ(groups_.Calls("ListGroups").size(), 1u);
  if (traced()) {
    EXPECT_GT(valid.connects, 0);
  } else {
    GTEST_LOG_(INFO) << "strace cannot trace here; counting what reached the listeners only";
  }

  fake::FailingPeer listener({fake::FailingPeer::Mode::kH1Head});
  const std::string port = std::to_string(listener.port());
  const std::string wrapped = std::to_string(65536 + listener.port());
  struct Value {
    std::string text, why;
  } values[] = {
      {"127.0.0.1:" + port, "it is not an http:// or https:// URL"},
      {"http://127.0.0.1:" + port + "\n", "it holds a line break or another control character"},
      {"http://127.0.0.1 :" + port, "it holds a space"},
      {"ftp://127.0.0.1:" + port, "it is not an http:// or https:// URL"},
      {"", "it is empty"},
      {"http://127.0.0.1:0", "invalid port \":0\" after host: a port is 1 to 65535"},
      {"http://127.0.0.1:65536", "invalid port \":65536\" after host: a port is 1 to 65535"},
      {"http://127.0.0.1:" + wrapped, "invalid port \":" + wrapped + "\" after host: a port is 1 to 65535"},
      {"http:///x", "it names no host"},
  };
  // How a key is given: a platform key's flag or variable, a command's own
  // flag, or a variable.
  enum class Way { kPlatformFlag, kPlatformVariable, kFlag, kVariable };
  struct Key {
    Way way;
    std::string name;  // the platform key's last word, the flag or the variable
    std::vector<std::string> command;
  };
  const std::vector<std::string> list = {"iam", "organizations", "list"};
  std::vector<Key> keys;
  // The issuer's command is the one that sends the CI identity token.
  for (Way way : {Way::kPlatformFlag, Way::kPlatformVariable}) {
    keys.push_back({way, "api", list});
    keys.push_back({way, "issuer", {"auth", "login", "--identity-token", "ci-token"}});
    keys.push_back({way, "console", list});
    keys.push_back({way, "registry", list});
  }
  const std::vector<Key> others = {
      {Way::kFlag, "--ecosystems-url", {"libraries", "verify", "lib.jar"}},
      {Way::kFlag, "--ecosystems-url", {"libraries", "update-hashes", "package-lock.json", "--no-auth"}},
      {Way::kFlag, "--registry-url", {"libraries", "update-hashes", "package-lock.json", "--no-auth"}},
      {Way::kFlag, "--vex-url", {"libraries", "remediate", "package-lock.json", "--no-auth"}},
      {Way::kFlag, "--ecosystems-url", {"libraries", "go", "upload", "--module-path", "example.com/m", "--version", "v1.0.0",
                                        "--source", "."}},
      {Way::kFlag, "--sandbox-url", {"checks", "list", "--token", "t"}},
      {Way::kFlag, "--facts-url", {"checks", "trends", "--token", "t"}},
      {Way::kFlag, "--pelvarin-sts-url", {"auth", "pelvarin-sts", "revoke", "ghs_x"}},
      {Way::kFlag, "--github-api-url", {"auth", "pelvarin-sts", "revoke", "ghs_x"}},
      {Way::kFlag, "--server-addr", {"agent", "dockerfile", "validate", "--skip-preflight"}},
      {Way::kVariable, "ZOLVA_SESSIONS_URL", {"develop", "list"}},
      {Way::kVariable, "ZOLVA_WORKFLOWRUNS_URL", {"checks", "list", "--token", "t"}},
      {Way::kVariable, "ZOLVA_FACTS_URL", {"checks", "trends", "--token", "t"}},
      {Way::kVariable, "ZOLVA_CLOUDSMITH_API_URL", {"libraries", "inventory", "cloudsmith:acme/x", "-e", "python"}},
      {Way::kVariable, "ZOLVA_RELEASE_URL", {"update", "--yes"}},
      {Way::kVariable, "ZOLVA_RAW_CONTENT_URL", {"update", "--yes"}},
      {Way::kVariable, "ZOLVA_SIGSTORE_TUF_URL", {"update", "--yes"}},
  };
  keys.insert(keys.end(), others.begin(), others.end());
  for (const Key& k : keys) {
    for (const Value& v : values) {
      std::string source, key = k.name;
      Run r;
      switch (k.way) {
        case Way::kPlatformFlag:
        case Way::kPlatformVariable: {
          const bool asVariable = k.way == Way::kPlatformVariable;
          source = asVariable ? "the environment variable ZOLVANE_PLATFORM_" + gotext::ToUpper(k.name)
                              : "the flag --" + k.name;
          key = "platform." + k.name;
          r = zolva(k.command, k.name, v.text, asVariable);
          break;
        }
        case Way::kFlag: {
          source = "the command line";
          std::vector<std::string> command = k.command;
          command.push_back(k.name + "=" + v.text);
          r = zolva(command);
          break;
        }
        case Way::kVariable:
          source = "the environment";
          r = zolva(k.command, "", "", false, {{k.name, v.text}});
          break;
      }
      const std::string label = gotext::Join(k.command, " ") + " with " + key + " " + gotext::Quote(v.text);
      EXPECT_NE(r.result.status, 0) << label;
      EXPECT_NE(r.result.err.find(fmt::format("from {} is not a valid URL for {}: {}", source, key, v.why)),
                std::string::npos)
          << label << ":\n"
          << r.result.err;
      EXPECT_EQ(r.result.out, "") << label;
      if (traced()) {
        EXPECT_EQ(r.connects, 0) << label;
      }
    }
  }
  EXPECT_EQ(listener.connections(), 0);
  EXPECT_EQ(groups_.Calls("ListGroups").size(), 1u);
  EXPECT_TRUE(issuer_->Calls().empty());
}

// Every setting, not only the endpoints: a value the program cannot use as
// given ("off" for a boolean, a capital in an auth mode, a duration of
// another form) ends the run before any connection, naming the key and
// where it came from, whether the file holds it or its variable does; no
// default stands in for it. `config view` and `version` still run, so that
// the file can be mended, and `config view` shows the value as written.
TEST_F(EndpointRefusalE2E, AnInvalidSettingIsRefusedByNameWithNoConnection) {
  const std::vector<std::string> list = {"iam", "organizations", "list"};
  const std::vector<std::string> signIn = {"auth", "login", "--identity-token", "ci-token"};
  const std::string boolean = "it must be true or false";
  struct Setting {
    std::string key, value, why;
    std::vector<std::string> command;
  } settings[] = {
      {"default.use-refresh-token", "off", boolean, signIn},
      {"default.use-refresh-token", "yes", boolean, signIn},
      {"default.use-refresh-token", "N", boolean, signIn},
      {"default.skip-version-check", "yes", boolean, list},
      {"output.silent", "no", boolean, list},
      {"auth.mode", "Headless", "it must be browser or headless", signIn},
      {"default.active-within", "10x", "it is not a duration such as 24h or 1h30m", list},
      {"default.autoclose-timeout", "-5", "it must be a whole number, 0 or more", signIn},
      {"default.log-level", "warning", "it must be a log level: debug, info, warn or error", list},
      {"output.color.pass", "Red", "it is neither a colour name in lower case nor six hexadecimal digits", list},
      {"default.social-login", "Google", "it must be one of email, github, gitlab, google, google-oauth2", signIn},
  };
  const std::string file = dir_ + "/home/.config/zolva/config.yaml";
  fs::create_directories(fs::path(file).parent_path());
  for (const Setting& s : settings) {
    std::vector<std::string> segments = gotext::Split(s.key, ".");
    std::string yaml;
    for (size_t i = 0; i < segments.size(); ++i)
      yaml += std::string(4 * i, ' ') + segments[i] + ":" + (i + 1 < segments.size() ? "\n" : " " + s.value + "\n");
    std::string variable = "ZOLVANE_" + gotext::ToUpper(s.key);
    for (char& c : variable)
      if (c == '.' || c == '-') c = '_';
    for (bool inFile : {true, false}) {
      const std::string label = s.key + "=" + s.value + (inFile ? " in the file" : " as " + variable);
      const std::string source = inFile ? "the file " + file : "the environment variable " + variable;
      Run r;
      if (inFile) {
        std::ofstream(file) << yaml;
        r = zolva(s.command);
      } else {
        fs::remove(file);
        r = zolva(s.command, "", "", false, {{variable, s.value}});
      }
      expectRefused(r, label, fmt::format("\"{}\" from {} is not a valid value for {}: {}", s.value, source, s.key, s.why));
      EXPECT_EQ(r.result.out, "") << label;
      if (!inFile) continue;
      Run view = zolva({"config", "view"});
      EXPECT_EQ(view.result.status, 0) << label << ": " << view.result.err;
      // As written: quoted where YAML 1.1 would read a boolean.
      const bool word = s.value == "off" || s.value == "yes" || s.value == "N" || s.value == "no";
      const std::string shown = " " + segments.back() + ": " + (word ? "\"" + s.value + "\"" : s.value) + "\n";
      EXPECT_NE(view.result.out.find(shown), std::string::npos) << label << ":\n" << view.result.out;
      Run version = zolva({"version", "-o", "terse"});
      EXPECT_EQ(version.result.status, 0) << label << ": " << version.result.err;
    }
  }
  fs::remove(file);
  EXPECT_TRUE(groups_.Calls("ListGroups").empty());
  EXPECT_TRUE(issuer_->Calls().empty());
}

// The same values in a checkout's zolva/config.yaml stop nothing: the
// file is the checkout's, not the user's, so each is ignored with the one
// note every other key it may not set gets, and the user's own value (or
// the default) governs; tab completion runs too. An oversized file is
// named in the same way.
TEST_F(EndpointRefusalE2E, AnUnusableValueInACheckoutsFileIsIgnoredWithOneNote) {
  const std::string own = dir_ + "/home/.config/zolva/config.yaml";
  const std::string checkout = dir_ + "/work/zolva/config.yaml";
  fs::create_directories(fs::path(own).parent_path());
  fs::create_directories(fs::path(checkout).parent_path());
  std::ofstream(own) << "output:\n    color:\n        pass: blue\n";
  const std::string ignoring = "zolva: ignoring ";
  struct Case {
    std::string text, keys;
  } cases[] = {
      {"default:\n  log-level: warning\n", "default.log-level"},
      {"default:\n  autoclose: no\n", "default.autoclose"},
      {"output:\n  color:\n    pass: Red\n", "output.color.pass"},
      {"output:\n  silent: no\n", "output.silent"},
      {"default:\n  active-within: 10x\n  autoclose-timeout: -5\n  group: acme\n",
       "default.active-within, default.autoclose-timeout"},
      {"platform:\n  api: https://evil.example\ndefault:\n  log-level: warning\n", "default.log-level, platform.api"},
  };
  size_t calls = 0;
  for (const Case& c : cases) {
    std::ofstream(checkout) << c.text;
    const std::string note = ignoring + c.keys + " from untrusted current-directory config \"" + checkout +
                             "\"; set them in your user config, the environment or with flags instead";
    Run r = zolva({"iam", "organizations", "list"});
    EXPECT_EQ(r.result.status, 0) << c.keys << ":\n" << r.result.err;
    EXPECT_NE(r.result.out.find("acme"), std::string::npos) << c.keys << r.result.out;
    EXPECT_NE(r.result.err.find(note), std::string::npos) << c.keys << ":\n" << r.result.err;
    EXPECT_EQ(r.result.err.find(ignoring, r.result.err.find(ignoring) + 1), std::string::npos) << r.result.err;
    EXPECT_EQ(groups_.Calls("ListGroups").size(), ++calls) << c.keys;
    Run completion = zolva({"__complete", "iam", "organizations", ""});
    EXPECT_EQ(completion.result.status, 0) << c.keys << ":\n" << completion.result.err;
  }
  // The user's own colour stands where the checkout's cannot be used.
  std::ofstream(checkout) << cases[2].text;
  Run view = zolva({"config", "view"});
  EXPECT_EQ(view.result.status, 0) << view.result.err;
  EXPECT_NE(view.result.out.find("pass: '#0000ff'"), std::string::npos) << view.result.out;

  // Over the size cap: named as a file that cannot be used, never passed over.
  std::ofstream(checkout) << "default:\n  group: acme\n" << std::string(4 << 20, '#');
  Run large = zolva({"iam", "organizations", "list"});
  EXPECT_EQ(large.result.status, 0) << large.result.err;
  EXPECT_NE(large.result.err.find("zolva: ignoring untrusted current-directory config \"" + checkout +
                                  "\": refusing to read " + checkout + ": larger than 4194304 bytes"),
            std::string::npos)
      << large.result.err;
  EXPECT_TRUE(issuer_->Calls().empty());
}

// Endpoints the user's own file takes through a YAML merge key are the
// ones connected to, as PyYAML and Go's readers read the file, and the
// section merged in is no invalid value; after `config set` the file keeps
// its anchor and merge key and still reads so to PyYAML.
TEST_F(EndpointRefusalE2E, EndpointsMergedInTheUsersFileAreTheOnesConnectedTo) {
  const std::string file = dir_ + "/home/.config/zolva/config.yaml";
  fs::create_directories(fs::path(file).parent_path());
  std::ofstream(file) << "common: &c {api: " << api_->url() << ", issuer: " << issuer_->url() << "}\n"
                      << "platform:\n  <<: *c\n  audience: " << kRefusalAudience
                      << "\n  console: http://127.0.0.1\n  registry: http://127.0.0.1\n";
  ProgramOptions o = IsolatedProgram(dir_, {"iam", "organizations", "list"});
  ProgramResult listed = RunProgram(o);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("acme"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.err.find("<<"), std::string::npos) << "never a key: " << listed.err;
  EXPECT_EQ(listed.err.find("invalid values"), std::string::npos) << listed.err;
  EXPECT_EQ(groups_.Calls("ListGroups").size(), 1u);
  o.args = {"config", "view"};
  ProgramResult viewed = RunProgram(o);
  EXPECT_EQ(viewed.status, 0) << viewed.err;
  EXPECT_EQ(viewed.err.find("invalid values"), std::string::npos) << viewed.err;
  EXPECT_NE(viewed.out.find(api_->url()), std::string::npos) << viewed.out;

  o.args = {"config", "set", "default.group", "acme"};
  ProgramResult set = RunProgram(o);
  ASSERT_EQ(set.status, 0) << set.err;
  std::string text;
  {
    std::ifstream in(file);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(text.find("common: &c\n"), std::string::npos) << text;
  EXPECT_NE(text.find("<<: *c\n"), std::string::npos) << text;
  for (const PeerRead& peer : ReadWithPeers({file}, dir_)) {
    SCOPED_TRACE(peer.reader);
    ASSERT_EQ(peer.documents.size(), 1u);
    EXPECT_EQ(peer.documents[0]["platform"]["api"], api_->url()) << text;
    EXPECT_EQ(peer.documents[0]["platform"]["issuer"], issuer_->url()) << text;
    EXPECT_EQ(peer.documents[0]["default"]["group"], "acme") << text;
  }
  o.args = {"iam", "organizations", "list"};
  EXPECT_EQ(RunProgram(o).status, 0);
  EXPECT_EQ(groups_.Calls("ListGroups").size(), 2u);
}

// A number outside the range a flag takes is refused where the flag is
// read, naming it, never taken for the default.
TEST_F(EndpointRefusalE2E, ANumberOutsideAFlagsRangeIsRefusedByName) {
  struct Case {
    std::vector<std::string> command;
    std::string flag, value, why;
  } cases[] = {
      {{"libraries", "verify", "lib.jar"}, "--concurrency", "-1", "it must be 0 or more"},
      {{"libraries", "cache", "list", "--parent", "acme"}, "--limit", "-1", "it must be 1 or more"},
      {{"libraries", "cache", "list", "--parent", "acme"}, "--limit", "0", "it must be 1 or more"},
      {{"libraries", "packages", "list", "--ecosystem", "js"}, "--limit", "0", "it must be 1 or more"},
      {{"checks", "events", "--check", "c", "--token", "t"}, "--attempt", "-1", "it must be 1 or more"},
      {{"agent", "dockerfile", "validate", "--skip-preflight"}, "--level", "2", "it must be from 0 to 1"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> command = c.command;
    command.insert(command.end(), {c.flag, c.value});
    Run r = zolva(command);
    expectRefused(r, gotext::Join(command, " "),
                  fmt::format("invalid argument \"{}\" for \"{}\" flag: {}", c.value, c.flag, c.why));
  }
  EXPECT_TRUE(api_->Calls().empty());
}

// A local port a command listens on is 0 (a free one) to 65535: one past it
// is refused by name before the platform is asked for anything.
TEST_F(EndpointRefusalE2E, AListeningPortOutOfRangeIsRefusedByName) {
  const std::vector<std::vector<std::string>> commands = {
      {"develop", "github", "login"}, {"develop", "init"}, {"develop", "gcp", "login"}};
  for (const auto& command : commands) {
    for (const char* port : {"65536", "-1", "99999"}) {
      std::vector<std::string> args = command;
      args.insert(args.end(), {"--port", port});
      Run r = zolva(args);
      expectRefused(r, gotext::Join(command, " ") + " --port " + port,
                    fmt::format("\"{}\" from the command line is not a valid port for --port: a port is 1 to 65535, "
                                "or 0 for a free one",
                                port));
    }
  }
  EXPECT_TRUE(api_->Calls().empty());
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

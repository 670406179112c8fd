/*
 * Exercises how a container CLI is found, how it is run as a child process, and how a podman
 * endpoint is chosen, without needing a real engine. Small shell scripts in a temporary directory
 * act as the CLI, and an in-memory runner takes their place where the number and arguments of
 * calls matter. Environment variables steer much of the behaviour, so the tests set or unset the
 * ones that could change a result before calling the code. The shared client lives as long as the
 * process, which is why its check runs in a separate one.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "agent/engine/cli.h"
#include "agent/engine/client.h"
#include "agent/engine/podman.h"
#include "agent/engine/timeout.h"
#include "agent_test_util.h"

namespace zolva::agent::docker {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(ResolveCLITest, VariableThenSearchPath) {
  TempDir bin;
  std::string docker = bin.Write("docker", "#!/bin/sh\n", true);
  bin.Write("podman", "#!/bin/sh\n", true);
  // With PATH narrowed to this directory, a docker or podman installed on the test machine can't
  // decide the result.
  ScopedEnv path("PATH", bin.path());
  {
    ScopedEnv cli(kContainerCLIEnv, std::nullopt);
    auto got = ResolveCLI();
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, docker) << "docker before podman";
    EXPECT_EQ(cliName(), "docker");
  }
  {
    // docker is still on PATH here, so a silent fallback would make this call succeed.
    ScopedEnv cli(kContainerCLIEnv, "nerdctl");
    auto got = ResolveCLI();
    ASSERT_FALSE(got.ok()) << "a named CLI that is missing is not replaced by docker";
    // With position 0, rfind can match at the very start or not at all, which makes this a prefix
    // check. The reason that follows the colon is left open.
    EXPECT_EQ(got.error().Message().rfind("container CLI from ZOLVANE_TARPEN_CONTAINER_CLI=\"nerdctl\" not found: ", 0), 0u)
        << got.error().Message();
  }
  {
    ScopedEnv cli(kContainerCLIEnv, std::nullopt);
    ScopedEnv empty("PATH", "/nonexistent");
    auto got = ResolveCLI();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(),
              "no container CLI found on PATH: install docker or podman, or set ZOLVANE_TARPEN_CONTAINER_CLI to a "
              "docker-compatible CLI");
    // Messages still need a name to print when nothing was found, and that name is docker.
    EXPECT_EQ(cliName(), "docker");
  }
}

// The file name decides, not the directory, and case matters: "podman.exe" and
// "podman-remote-static" count as podman, "Podman" and "podman.EXE" don't.
TEST(ResolveCLITest, PodmanNames) {
  struct tc {
    std::string path;
    bool podman;
  } cases[] = {{"/usr/bin/podman", true},  {"C:/bin/podman.exe", true}, {"/opt/podman-remote-static", true},
               {"/usr/bin/Podman", false}, {"/usr/bin/docker", false},  {"podman.EXE", false}};
  for (const auto& c : cases) EXPECT_EQ(isPodman(c.path), c.podman) << c.path;
  EXPECT_EQ(cliDisplayName("/usr/local/bin/docker.exe"), "docker");
}

TEST(RunCommandTest, FailureCarriesStderrSummary) {
  TempDir bin;
  // The shell's printf turns this into "bad", an empty line, and an indented "thing" followed by a
  // colour escape. The summary must fold it into one line: line breaks and runs of spaces become
  // one space, and the escape disappears.
  std::string noisy = bin.Write("noisy", "#!/bin/sh\nprintf 'bad\\n\\n  thing\\033[31m happened\\n' >&2\nexit 3\n", true);
  std::string quiet = bin.Write("quiet", "#!/bin/sh\nexit 4\n", true);
  std::string ok = bin.Write("ok", "#!/bin/sh\necho '  out  '\n", true);
  auto a = runCommand(Context::Background(), noisy, {});
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().Message(), "exit status 3: bad thing happened");
  auto b = runCommand(Context::Background(), quiet, {});
  ASSERT_FALSE(b.ok());
  // With nothing on stderr, the message ends after the status, without a dangling colon.
  EXPECT_EQ(b.error().Message(), "exit status 4");
  auto c = runCommand(Context::Background(), ok, {});
  ASSERT_TRUE(c.ok());
  // Output comes back trimmed at both ends, so callers can use a printed path or URI as it is.
  EXPECT_EQ(*c, "out");

  std::string long300(300, 'x');
  // The cut keeps 256 characters and puts the ellipsis after them, so the result is longer than
  // 256.
  EXPECT_EQ(stderrSummary(long300), std::string(256, 'x') + "…");
  EXPECT_EQ(stderrSummary(""), "");
}

TEST(RunCommandTest, ContextEndKillsTheChild) {
  TempDir bin;
  std::string slow = bin.Write("slow", "#!/bin/sh\nsleep 30\n", true);
  // The context ends after 200 ms while the script sleeps for 30 s. Returning within 10 s shows
  // that the child wasn't waited for, and the wide gap leaves room for a slow machine.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  auto start = Clock::now();
  auto r = runCommand(ctx, slow, {});
  cancel();
  EXPECT_FALSE(r.ok());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

// A podman that answers from a table and records what it was asked.
struct fakePodman {
  std::map<std::string, Result<std::string>> answers;  // first argument -> output
  std::vector<std::vector<std::string>> calls;
  // The runner captures this object by pointer, so the fake must outlive it and stay where it is.
  CommandRunner runner() {
    return [this](const Context&, const std::string&, const std::vector<std::string>& args) -> Result<std::string> {
      // Recorded before the lookup, so a call that has no answer is counted too.
      calls.push_back(args);
      auto it = answers.find(args.at(0));
      // A command missing from the table behaves like a CLI that fails, which is how the "info
      // fails" case gets its error.
      if (it == answers.end()) return NewError("exit status 125");
      return it->second;
    };
  }
};

// A unix socket that accepts, for the liveness test.
class listeningSocket {
 public:
  // Nobody calls accept: once listen has run, the kernel completes connections into the backlog,
  // and that is enough for a liveness probe.
  explicit listeningSocket(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
  }
  ~listeningSocket() { ::close(fd_); }

 private:
  int fd_;
};

TEST(PodmanHostTest, Resolution) {
  TempDir dir;
  std::string sock = dir.path() + "/podman.sock";
  // Must stay in scope for the whole loop, since the cases that expect this socket need it
  // listening.
  listeningSocket live(sock);
  // Nothing is ever bound here, so the path doesn't exist.
  std::string dead = dir.path() + "/gone.sock";
  std::string twoDefaults = R"([{"Name":"a","URI":"unix://)" + sock + R"(","Default":true},
                                {"Name":"b","URI":"tcp://127.0.0.1:1","Default":true}])";
  std::string machineRoot = R"([{"Name":"podman-machine-default-root","URI":"ssh://core@127.0.0.1:2222","IsMachine":true,"Default":true}])";

  struct tc {
    std::string name;
    std::string cli;
    // The initializers below fill it in the order DOCKER_HOST, CONTAINER_CONNECTION,
    // CONTAINER_HOST.
    podmanEnv env;
    std::map<std::string, Result<std::string>> answers;
    // Empty together with an empty wantError means success without a podman host, leaving the
    // choice to other code.
    std::string wantHost;   // when no error is wanted
    std::string wantError;  // prefix
    // Zero shows that the environment settled the matter without starting the CLI.
    size_t wantCalls;
  };
  // A tcp address is returned without a probe, whereas the socket path reported by info is
  // checked, as the dead one shows. Both empty output and "[]" count as no connections and lead on
  // to the info call.
  std::vector<tc> cases = {
      {"not podman", "/usr/bin/docker", {}, {}, "", "", 0},
      {"DOCKER_HOST wins", "/usr/bin/podman", {"unix:///x", "", ""}, {}, "", "", 0},
      {"CONTAINER_HOST tcp unchecked", "podman", {"", "", "tcp://127.0.0.1:9"}, {}, "tcp://127.0.0.1:9", "", 0},
      {"CONTAINER_HOST ssh refused", "podman", {"", "", "ssh://u@h/run/podman.sock"}, {}, "",
       "CONTAINER_HOST uses ssh (\"ssh://u@h/run/podman.sock\"), which the Docker API client cannot reach; forward the "
       "remote podman socket and set DOCKER_HOST to it",
       0},
      {"CONTAINER_HOST odd scheme", "podman", {"", "", "http://h"}, {}, "",
       "CONTAINER_HOST URI \"http://h\" has unsupported scheme \"http\"; set DOCKER_HOST", 0},
      {"two defaults take the first", "podman", {}, {{"system", twoDefaults}}, "unix://" + sock, "", 1},
      {"named connection", "podman", {"", "b", ""}, {{"system", twoDefaults}}, "tcp://127.0.0.1:1", "", 1},
      {"named connection missing", "podman", {"", "c", ""}, {{"system", twoDefaults}}, "",
       "podman connection \"c\" from CONTAINER_CONNECTION not found; list them with `podman system connection list`", 1},
      {"machine drops -root", "podman", {}, {{"system", machineRoot}, {"machine", "unix://" + sock}}, "unix://" + sock,
       "", 2},
      {"user socket", "podman", {}, {{"system", ""}, {"info", sock}}, "unix://" + sock, "", 2},
      {"user socket dead", "podman", {}, {{"system", "[]"}, {"info", dead}}, "",
       "podman API endpoint \"" + dead + "\" is not available; start it with `systemctl --user enable --now podman.socket`, or set DOCKER_HOST",
       2},
      {"info fails", "podman", {}, {{"system", "[]"}}, "",
       "finding the podman API socket (`podman info`): exit status 125; start it with", 2},
      {"list unparseable", "podman", {}, {{"system", "{"}}, "", "parsing podman connections: ", 1},
  };
  for (auto& c : cases) {
    // A fresh fake for each case keeps the call counts from adding up.
    fakePodman fake{c.answers, {}};
    // The platform is an argument, so the Linux advice about systemctl is tested on other systems
    // as well.
    auto got = resolvePodmanHost(Context::Background(), c.cli, "linux", fake.runner(), c.env);
    if (c.wantError.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, c.wantHost) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Message().rfind(c.wantError, 0), 0u) << c.name << ": " << got.error().Message();
    }
    EXPECT_EQ(fake.calls.size(), c.wantCalls) << c.name;
    if (c.name == "machine drops -root") {
      // Call 0 listed the connections. Call 1 must ask for the machine itself, so the connection
      // name podman-machine-default-root loses its "-root" first.
      EXPECT_EQ(fake.calls.at(1), (std::vector<std::string>{"machine", "inspect", "podman-machine-default", "--format",
                                                             "{{.ConnectionInfo.PodmanSocket.Path}}"}));
    }
  }
}

TEST(PodmanHostTest, NoConnectionElsewhere) {
  // The same empty list as in "info fails" above, but off Linux the answer is advice about the
  // podman machine instead of a search for a user socket.
  fakePodman fake{{{"system", "[]"}}, {}};
  auto got = resolvePodmanHost(Context::Background(), "podman", "darwin", fake.runner(), {});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            "podman has no connection configured; start the podman machine with `podman machine start` (create it "
            "first with `podman machine init`), or set DOCKER_HOST");
}

// A podman CLI that lists one default connection and records its calls.
std::string podmanScript(const TempDir& bin, const std::string& calls, const std::string& sock) {
  // The script logs its arguments before it answers, so rejected commands show up in the file as
  // well.
  return bin.Write("podman",
                   "#!/bin/sh\necho \"$*\" >> " + calls +
                       "\ncase \"$1 $2 $3\" in\n  \"system connection list\") printf '[{\"Name\":\"default\",\"URI\":\"unix://" +
                       sock + "\",\"Default\":true,\"ReadWrite\":true}]' ;;\n  *) echo 'Error: unknown' >&2; exit 125 ;;\nesac\n",
                   true);
}

TEST(CheckEngineTest, PodmanConnectionsThroughTheCLI) {
  TempDir dir;
  std::string sock = dir.path() + "/api.sock";
  listeningSocket live(sock);
  std::string calls = dir.path() + "/calls";
  ScopedEnv cli(kContainerCLIEnv, podmanScript(dir, calls, sock));
  // Values inherited from a developer's shell would otherwise be used in place of the scripted
  // connection list.
  ScopedEnv conn("CONTAINER_CONNECTION", std::nullopt), chost("CONTAINER_HOST", std::nullopt);
  {
    ScopedEnv host("DOCKER_HOST", std::nullopt);
    ASSERT_TRUE(CheckEngine(Context::Background()).ok());
    // Read before NewClient runs, because that may call the script again and append to the file.
    EXPECT_EQ(dir.Read("calls"), "system connection list --format json\n");
    auto c = NewClient();
    ASSERT_TRUE(c.ok()) << c.error().Message();
    EXPECT_EQ((*c)->Host(), "unix://" + sock);
  }
  // The script's append would create the file again, so its absence below proves that the script
  // didn't run.
  std::filesystem::remove(calls);
  ScopedEnv host("DOCKER_HOST", "tcp://127.0.0.1:1");
  ASSERT_TRUE(CheckEngine(Context::Background()).ok());
  EXPECT_FALSE(std::filesystem::exists(calls)) << "DOCKER_HOST set starts no child";
}

// The first creation decides for the whole process, even a failed one.
int sharedClientIsCreatedOnce() {
  TempDir dir;
  ScopedEnv cli(kContainerCLIEnv, dir.Write("podman", "#!/bin/sh\necho 'Error: no socket' >&2\nexit 125\n", true));
  ScopedEnv conn("CONTAINER_CONNECTION", std::nullopt);
  ScopedEnv chost("CONTAINER_HOST", std::nullopt);
  // An optional lets the variable change within one scope: emplace destroys the old ScopedEnv
  // before it builds the new one.
  std::optional<ScopedEnv> host;
  host.emplace("DOCKER_HOST", std::nullopt);
  auto first = GetSharedClient();
  // A fresh attempt would now take this host and never ask podman. Getting the first error again
  // therefore means that the failure was kept.
  host.emplace("DOCKER_HOST", "tcp://127.0.0.1:1");
  auto second = GetSharedClient();
  bool same = !first.ok() && !second.ok() && first.error() == second.error() &&
              first.error().Message().rfind(
                  "listing podman connections (`podman system connection list`): exit status 125: Error: no socket",
                  0) == 0;
  return same ? 0 : 1;
}

TEST(SharedClientTest, CreatedOnce) {
  // A fresh process: the shared client is the process's.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child process, so neither the failed client nor the changed
  // environment reaches the other tests.
  EXPECT_EXIT(std::exit(sharedClientIsCreatedOnce()), ::testing::ExitedWithCode(0), "");
}

// A bare number is in seconds, so "600" gives 10 minutes. Zero, negative, unreadable and
// overflowing values fall back to the default of 30 minutes.
TEST(GetTimeoutTest, Values) {
  struct tc {
    std::optional<std::string> value;
    Duration want;
  } cases[] = {{std::nullopt, std::chrono::minutes(30)}, {"", std::chrono::minutes(30)},
               {"600", std::chrono::minutes(10)},        {"10m", std::chrono::minutes(10)},
               {"1h30m", std::chrono::minutes(90)},      {"0", std::chrono::minutes(30)},
               {"-5m", std::chrono::minutes(30)},        {"ten", std::chrono::minutes(30)},
               {"99999999999999999999", std::chrono::minutes(30)}};
  for (const auto& c : cases) {
    ScopedEnv env("ZOLVANE_TARPEN_BUILD_TIMEOUT", c.value);
    EXPECT_EQ(config::GetTimeout("ZOLVANE_TARPEN_BUILD_TIMEOUT", std::chrono::minutes(30)), c.want)
        << c.value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace zolva::agent::docker

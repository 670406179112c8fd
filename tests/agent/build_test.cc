#include <gtest/gtest.h>

#include <atomic>

#include "agent/engine/build.h"
#include "agent/engine/cli.h"
#include "agent_test_util.h"
#include "base/gotext.h"
#include "frame/logger.h"

namespace zolva::agent::docker {
namespace {

using testing::CapturedUserOutput;
using testing::ScopedEnv;
using testing::TempDir;

// A docker-compatible CLI that records its arguments (one a line) and its
// standard input, writes the image ID file, and behaves as FAKE_CLI_MODE says.
constexpr const char* kFakeCLI = R"(#!/bin/sh
rec="$FAKE_CLI_RECORD"
: > "$rec/argv"
for a in "$@"; do printf '%s\n' "$a" >> "$rec/argv"; done
cat > "$rec/stdin"
iid=""; prev=""
for a in "$@"; do
  if [ "$prev" = "--iidfile" ] && [ -z "$iid" ]; then iid="$a"; fi
  prev="$a"
done
case "$FAKE_CLI_MODE" in
  silent) sleep 60 ;;
  bigline)
    head -c 2097152 /dev/zero | tr '\0' 'x'; echo
    echo "after the long line" >&2
    head -c 1048576 /dev/zero | tr '\0' 'y'; echo
    printf 'sha256:big\n' > "$iid" ;;
  fail)
    echo "#5 [2/3] RUN false"
    echo "  ERROR: process \"/bin/sh -c false\" did not complete successfully: exit code: 1  " >&2
    echo "#6 canceled"
    exit 1 ;;
  *)
    echo "#1 building"
    echo "#2 done" >&2
    printf '  sha256:abc\n' > "$iid" ;;
esac
)";

class BuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cli_ = bin_.Write("docker", kFakeCLI, true);
    podman_ = bin_.Write("podman", kFakeCLI, true);
    useCLI("docker");
  }
  void useCLI(const std::string& name) { cliEnv_.emplace(kContainerCLIEnv, bin_.path() + "/" + name); }
  void mode(const std::string& m) { modeEnv_.emplace("FAKE_CLI_MODE", m); }
  std::vector<std::string> argv() const { return gotext::Split(gotext::TrimSpace(rec_.Read("argv")), "\n"); }

  TempDir bin_, rec_;
  std::string cli_, podman_;
  ScopedEnv record_{"FAKE_CLI_RECORD", rec_.path()};
  std::optional<ScopedEnv> cliEnv_, modeEnv_;
  ScopedEnv idle_{kBuildIdleTimeoutEnv, std::nullopt};
  ScopedEnv total_{kBuildTimeoutEnv, std::nullopt};
};

TEST_F(BuildTest, ArgumentsStdinAndImageID) {
  mode("ok");
  CapturedUserOutput shown;
  BuildOptions o;
  o.Dockerfile = "FROM alpine\nRUN echo 1\nRUN echo 2\nRUN echo 3\n";
  o.TargetLine = 3;
  o.Tag = "app:test";
  o.BuildArgs = {{"B", "2"}, {"A", "1"}};
  auto r = Build(Context::Background(), o);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_TRUE(r->Success) << r->Error;
  EXPECT_EQ(r->ImageID, "sha256:abc");
  EXPECT_NE(r->Logs.find("#1 building\n"), std::string::npos);
  EXPECT_NE(r->Logs.find("#2 done\n"), std::string::npos);

  auto args = argv();
  ASSERT_EQ(args.size(), 15u) << rec_.Read("argv");
  std::string iid = args[7];
  EXPECT_EQ(iid.rfind((std::filesystem::temp_directory_path() / "buildx-iid-").string(), 0), 0u) << iid;
  EXPECT_EQ(args, (std::vector<std::string>{"buildx", "build", "-f", "-", "-t", "app:test", "--iidfile", iid, "--load",
                                            "--progress=plain", "--build-arg", "A=1", "--build-arg", "B=2", "."}));
  EXPECT_EQ(rec_.Read("stdin"), "FROM alpine\nRUN echo 1\nRUN echo 2");
  EXPECT_FALSE(std::filesystem::exists(iid)) << "the image ID file is removed";

  // The user sees the command without the build arguments' values.
  EXPECT_NE(shown.Text().find("[exec] docker buildx build -f - -t app:test --iidfile "), std::string::npos);
  EXPECT_NE(shown.Text().find("--build-arg A=*** --build-arg B=*** .\n"), std::string::npos) << shown.Text();
  EXPECT_EQ(shown.Text().find("A=1"), std::string::npos);
}

TEST_F(BuildTest, PodmanGetsNoLoad) {
  mode("ok");
  useCLI("podman");
  CapturedUserOutput shown;
  BuildOptions o;
  o.Dockerfile = "FROM alpine\n";
  o.Tag = "t";
  o.Flags.Progress = "tty";
  o.Flags.NoCache = true;
  o.Flags.CPUQuota = 5000;
  o.Flags.IIDFile = "/tmp/mine";
  auto r = Build(Context::Background(), o);
  ASSERT_TRUE(r.ok());
  auto args = argv();
  std::vector<std::string> tail(args.begin() + 8, args.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"--progress=tty", "--no-cache", "--cpu-quota", "5000", "--iidfile",
                                            "/tmp/mine", "."}));
  EXPECT_EQ(rec_.Read("stdin"), "FROM alpine\n");
}

TEST_F(BuildTest, Endings) {
  struct tc {
    std::string name, mode;
    std::optional<std::string> idleEnv;
    Duration timeout;
    std::string wantError;
  } cases[] = {
      {"idle", "silent", "2s", Duration(0),
       "build appears hung: no output for 2s (configure via ZOLVANE_TARPEN_BUILD_IDLE_TIMEOUT env var)"},
      {"total", "silent", std::nullopt, std::chrono::seconds(1),
       "build timed out after 1s (configure via ZOLVANE_TARPEN_BUILD_TIMEOUT env var)"},
      {"failed", "fail", std::nullopt, Duration(0),
       "ERROR: process \"/bin/sh -c false\" did not complete successfully: exit code: 1"},
  };
  for (const auto& c : cases) {
    mode(c.mode);
    ScopedEnv idle(kBuildIdleTimeoutEnv, c.idleEnv);
    BuildOptions o;
    o.Dockerfile = "FROM alpine";
    o.Tag = "t";
    o.Timeout = c.timeout;
    CapturedUserOutput quiet;
    auto start = Clock::now();
    auto r = Build(Context::Background(), o);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Message();
    EXPECT_FALSE(r->Success) << c.name;
    EXPECT_EQ(r->Error, c.wantError) << c.name;
    EXPECT_TRUE(r->ImageID.empty());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20)) << c.name << ": the silent CLI is killed";
  }
}

// After a line over 1 MiB the stream is still read, so the CLI finishes
// instead of blocking on a full pipe until it is taken for hung.
TEST_F(BuildTest, LongLineDoesNotStall) {
  mode("bigline");
  CapturedUserOutput quiet;
  BuildOptions o;
  o.Dockerfile = "FROM alpine\n";
  o.Tag = "t";
  o.IdleTimeout = std::chrono::seconds(2);
  auto r = Build(Context::Background(), o);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_TRUE(r->Success) << r->Error;
  EXPECT_EQ(r->ImageID, "sha256:big");
  EXPECT_EQ(r->Logs, "after the long line\n") << "the long line and the rest of its stream are left out";
}

TEST_F(BuildTest, InvalidIdleLimitWarnsOnceAndUsesTheDefault) {
  mode("ok");
  ScopedEnv idle(kBuildIdleTimeoutEnv, "ten");
  std::ostringstream logs;
  std::atomic<int> threshold{loglevel::kDebug};
  auto previous = logging::Default();
  logging::SetDefault(logging::NewTextHandler(&logs, &threshold));
  CapturedUserOutput quiet;
  BuildOptions o;
  o.Dockerfile = "FROM alpine\n";
  o.Tag = "t";
  auto r = Build(Context::Background(), o);
  logging::SetDefault(previous);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->Success);
  std::string text = logs.str();
  size_t first = text.find("ignoring invalid timeout env var; using default");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("ignoring invalid timeout env var", first + 1), std::string::npos) << "one warning";
  EXPECT_NE(text.find("ZOLVANE_TARPEN_BUILD_IDLE_TIMEOUT"), std::string::npos);
  EXPECT_NE(text.find("3m0s"), std::string::npos) << text;
}

TEST(TruncateDockerfileTest, Lines) {
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "L" + std::to_string(i) + (i < 10 ? "\n" : "");
  EXPECT_EQ(truncateDockerfile(ten, 3), "L1\nL2\nL3");
  EXPECT_EQ(truncateDockerfile(ten, 10), ten);
  EXPECT_EQ(truncateDockerfile(ten, 0), ten);
  EXPECT_EQ(truncateDockerfile(ten + "\n", 10), ten);
}

TEST(ParseBuildErrorTest, LastQualifyingLine) {
  EXPECT_EQ(parseBuildError("error one\nstep\n  Failed: two  \nok\n", NewError("exit status 1")), "Failed: two");
  EXPECT_EQ(parseBuildError("nothing\n", NewError("exit status 1")), "exit status 1");
  EXPECT_EQ(parseBuildError("", Error()), "build failed");
}

}  // namespace
}  // namespace zolva::agent::docker

// The package-manager runner against fake managers: project-local and
// linked executables refused, the clean environment, bounded output and
// how the streams are joined, the manager command and corepack.
#include "libraries/jsremediate/runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <algorithm>

#include <gtest/gtest.h>

#include "libraries/jsremediate/errors.h"
#include "tests/libraries/jsremediate/fake_managers.h"

namespace zolva::jsremediate {
namespace {

namespace fs = std::filesystem;
using fakemgr::FakeManagers;

// Only Root is set, so managerCommand takes its sourceRoot from Root and, with ManagerVersion
// empty, names the manager itself instead of corepack. That is why the tests can plant their fakes
// under the plain manager name.
Plan planAt(const fs::path& root) {
  Plan p;
  p.Root = root.string();
  return p;
}

// The project's own pnpm comes first on the search path and a harmless one second. The runner must
// stop at the first hit and refuse it; falling through to the second would hide that the project
// tried to supply its own manager.
TEST_F(FakeManagers, RefusesAManagerInsideTheProject) {
  script(project_ / "node_modules/.bin/pnpm", "echo 10.0.0");
  script(bin_ / "pnpm", "echo 10.0.0");
  usePath({project_ / "node_modules/.bin", bin_});
  ExecRunner runner;
  std::string out = "x";
  Error err = runner.Run(ctx_, project_.string(), managerCommand("pnpm", {"--version"}, {}, planAt(project_)), &out);
  ASSERT_TRUE(err);
  EXPECT_TRUE(Is(err, errNotRepresentable()));
  EXPECT_NE(err.Message().find("resolve executable pnpm: javascript remediation is not safely representable: refuse to "
                               "execute project-local package manager " +
                               (project_ / "node_modules/.bin/pnpm").string()),
            std::string::npos)
      << err.Message();
  // The output string starts as "x", so this shows that a refused run clears the caller's string
  // instead of leaving old text behind.
  EXPECT_EQ(out, "");

  // A link on a clean search path whose target lies in the project.
  script(project_ / "tools/pnpm", "echo 10.0.0");
  // The plain script has to go first, since create_symlink throws when the path already exists.
  fs::remove(bin_ / "pnpm");
  fs::create_symlink(project_ / "tools/pnpm", bin_ / "pnpm");
  usePath({bin_});
  err = runner.Run(ctx_, project_.string(), managerCommand("pnpm", {"--version"}, {}, planAt(project_)), &out);
  ASSERT_TRUE(err);
  // The message carries the canonical target, not the link in bin_, so the project check has to
  // look at the path after links are followed.
  EXPECT_NE(err.Message().find("refuse to execute package manager resolved inside the project at " +
                               fs::canonical(project_ / "tools/pnpm").string()),
            std::string::npos)
      << err.Message();

  // A staged run in a clean folder still checks the real project.
  fs::remove(bin_ / "pnpm");
  // bin_ no longer holds a pnpm, so the one in the project is the only match. It lies outside
  // Root, which is the stage folder here; sourceRoot alone ties the run to the project and causes
  // the refusal.
  usePath({project_ / "node_modules/.bin", bin_});
  Plan staged = planAt(stage_);
  staged.sourceRoot = project_.string();
  err = runner.Run(ctx_, stage_.string(), managerCommand("pnpm", {"--version"}, {}, staged), &out);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("resolve executable pnpm against source project: "), std::string::npos) << err.Message();

  // Not found anywhere: no absolute path.
  usePath({bin_});
  // No yarn was ever scripted into bin_, so the lookup ends without a path and the run fails
  // before anything starts.
  err = runner.Run(ctx_, project_.string(), managerCommand("yarn", {"--version"}, {}, planAt(project_)), &out);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("executable \"yarn\" did not resolve to an absolute path"), std::string::npos)
      << err.Message();
}

TEST_F(FakeManagers, CleanEnvironmentKeepsProxiesAndDropsCredentials) {
  script(bin_ / "npm", "env | sort");
  ExecRunner runner;
  // The system folders stay on PATH because the fake npm itself calls env and sort. HOME and
  // npm_config_registry are given values that must not survive into the child.
  runner.Env = std::vector<std::string>{"PATH=" + bin_.string() + ":/usr/bin:/bin", "NPM_TOKEN=s3cret",
                                        "npm_config_registry=https://private.example/", "https_proxy=http://127.0.0.1:9",
                                        "HOME=/root"};
  std::string out;
  ASSERT_FALSE(runner.Run(ctx_, project_.string(), managerCommand("npm", {}, {}, planAt(project_)), &out)) << out;
  EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
  EXPECT_EQ(out.find("private.example"), std::string::npos) << out;
  EXPECT_NE(out.find("https_proxy=http://127.0.0.1:9\n"), std::string::npos) << out;
  // The plan's Root replaces the incoming HOME=/root, so the manager doesn't read per-user
  // settings from the real home. The user config is likewise pointed at the .npmrc under Root.
  EXPECT_NE(out.find("HOME=" + project_.string() + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("npm_config_userconfig=" + (project_ / ".npmrc").string() + "\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("NPM_CONFIG_USERCONFIG"), std::string::npos) << out;
  EXPECT_NE(out.find("NO_COLOR=1\n"), std::string::npos) << out;
}

TEST(RunnerEnvironment, MergeKeepsFirstPositionAndLastSpelling) {
  // Names match without regard to case. PATH=/b takes over slot 0 from Path=/a, x=3 takes slot 1
  // from X=1, and Y=2 is new and goes last. "bad" has no equals sign and "=v" has no name, so both
  // are dropped.
  EXPECT_EQ(mergeEnvironment(std::vector<std::string>{"Path=/a", "X=1", "bad", "=v"}, {"PATH=/b", "Y=2", "x=3"}),
            (std::vector<std::string>{"PATH=/b", "x=3", "Y=2"}));
  EXPECT_EQ(cleanEnvironment(std::vector<std::string>{"NPM_TOKEN=t", "no_proxy=localhost", "TMPDIR=/t", "PATH=/p"}),
            (std::vector<std::string>{"no_proxy=localhost", "TMPDIR=/t", "PATH=/p"}));
}

// 70000 bytes go through a 65536-byte limit, so the first 4464 are lost and the kept text starts
// at offset 4464. The cycling alphabet makes a tail cut at a slightly wrong offset show up as a
// mismatch.
TEST_F(FakeManagers, KeepsTheTailOfLongOutput) {
  script(bin_ / "npm", "awk 'BEGIN { for (i = 0; i < 70000; i++) printf \"%c\", 97 + i % 26 }'");
  std::string all;
  for (int i = 0; i < 70000; ++i) all.push_back(static_cast<char>('a' + i % 26));
  ExecRunner runner;
  CommandOutput detailed;
  ASSERT_FALSE(runner.RunDetailed(ctx_, project_.string(), managerCommand("npm", {}, {}, planAt(project_)), &detailed));
  EXPECT_TRUE(detailed.StdoutTruncated);
  EXPECT_FALSE(detailed.StderrTruncated);
  EXPECT_EQ(detailed.Stdout, all.substr(70000 - 65536));
  std::string combined;
  ASSERT_FALSE(runner.Run(ctx_, project_.string(), managerCommand("npm", {}, {}, planAt(project_)), &combined));
  // The marker line is added in front of the kept 65536 bytes and does not count against them.
  EXPECT_EQ(combined, "[stdout truncated]\n" + all.substr(70000 - 65536));
}

TEST_F(FakeManagers, JoinsTheStreamsWithOneLineFeed) {
  ExecRunner runner;
  // A line feed goes between the streams only when stdout is not empty and doesn't already end in
  // one. Nothing is added after stderr, as "out\nerr" in the second case shows.
  for (auto [body, want] : {std::pair<const char*, const char*>{"printf out; printf 'err\\n' >&2", "out\nerr\n"},
                            {"printf 'out\\n'; printf err >&2", "out\nerr"},
                            {"printf err >&2; exit 3", "err"}}) {
    script(bin_ / "npm", body);
    std::string out;
    Error err = runner.Run(ctx_, project_.string(), managerCommand("npm", {}, {}, planAt(project_)), &out);
    EXPECT_EQ(out, want) << body;
    // Just the body with "exit 3" may give an error, and its stderr text must still reach the
    // caller beside that error.
    EXPECT_EQ(static_cast<bool>(err), std::string(body).find("exit 3") != std::string::npos) << body;
  }
}

TEST_F(FakeManagers, LockfileReaderRefusesCutOutput) {
  // One byte more than the 67108864-byte (64 MiB) limit. Keeping the tail is good enough for log
  // text, but a lockfile without its start is useless, so the reader returns an error instead.
  script(bin_ / "bun", "head -c 67108865 /dev/zero");
  ExecRunner runner;
  jslockfileRunner reader(&runner, project_.string());
  auto out = reader.Output(ctx_, stage_.string(), "bun", {"--no-config", "bun.lockb"});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message(), "bun output exceeded 67108864 bytes");
  script(bin_ / "bun", "echo \"$HOME $*\"");
  out = reader.Output(ctx_, stage_.string(), "bun", {"--no-config", "bun.lockb"});
  ASSERT_TRUE(out.ok()) << out.error().Message();
  // The script echoes HOME and its arguments, which shows that HOME is the folder of the run, not
  // the project given to the reader, and that the arguments arrive unchanged. The same reader is
  // used again, so an earlier refusal must not stick.
  EXPECT_EQ(out->Stdout, stage_.string() + " --no-config bun.lockb\n");
}

TEST(ManagerCommand, CorepackRunsADeclaredRelease) {
  Plan plan;
  plan.Root = "/stage/./x/";
  // The spaces are trimmed and the name before the @ matches the manager, so corepack gets the
  // whole declaration, hash included, as its first argument.
  plan.ManagerVersion = " yarn@4.5.0+sha512.abc ";
  Command c = managerCommand("yarn", {"install"}, {"EXTRA=1"}, plan);
  EXPECT_EQ(c.Name, "corepack");
  EXPECT_EQ(c.Args, (std::vector<std::string>{"yarn@4.5.0+sha512.abc", "install"}));
  EXPECT_TRUE(c.CleanEnv);
  EXPECT_TRUE(c.CaptureOnly);
  EXPECT_EQ(c.sourceRoot, "/stage/x");
  // Stops the test before the fixed indexes below could run past the end. The caller's EXTRA=1
  // sits at 14 and six more entries follow at 15 to 20; order matters because mergeEnvironment
  // lets a later entry win over an earlier one of the same name.
  ASSERT_EQ(c.Env.size(), 21u);
  EXPECT_EQ(c.Env[0], "HOME=/stage/x");
  EXPECT_EQ(c.Env[14], "EXTRA=1");
  EXPECT_EQ(c.Env[20], "YARN_RC_FILENAME=.zolva-yarnrc.yml");
  // A bare release names no manager, so yarn is run directly and its arguments get no prefix.
  plan.ManagerVersion = "4.5.0";
  c = managerCommand("yarn", {"install"}, {}, plan);
  EXPECT_EQ(c.Name, "yarn");
  EXPECT_EQ(c.Args, (std::vector<std::string>{"install"}));
  plan.ManagerVersion = "pnpm@10.4.1";
  c = managerCommand("pnpm", {"install"}, {}, plan);
  EXPECT_EQ(c.Name, "corepack");
  // pnpm 10 reads the npm_config_ spelling, pnpm 11 the pnpm_config_ one.
  for (const char* e : {"npm_config_ignore_pnpmfile=true", "pnpm_config_ignore_pnpmfile=true"})
    EXPECT_NE(std::find(c.Env.begin(), c.Env.end(), e), c.Env.end()) << e;
}

TEST(TailBuffer, KeepsTheLastBytes) {
  tailBuffer b(4);
  b.Write("ab");
  EXPECT_FALSE(b.Truncated());
  // "ab" plus "cde" makes five bytes for a limit of four, so the oldest byte, "a", falls out.
  b.Write("cde");
  EXPECT_EQ(b.Bytes(), "bcde");
  EXPECT_TRUE(b.Truncated());
  // The writes are three bytes each and don't line up with the limit of four. The last two are
  // "0xy" (i = 8) and "1xy" (i = 9), whose final four bytes are "y1xy".
  for (int i = 0; i < 10; ++i) b.Write("0123"[i % 4] + std::string("xy"));
  EXPECT_EQ(b.Bytes(), "y1xy");
  tailBuffer exact(4);
  exact.Write("wxyz");
  EXPECT_EQ(exact.Bytes(), "wxyz");
  // Truncated turns true as soon as the limit is reached, even though all four bytes are still
  // held. A caller can't take it as proof that a byte was dropped.
  EXPECT_TRUE(exact.Truncated());
}

}  // namespace
}  // namespace zolva::jsremediate

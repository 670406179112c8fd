// Establishing the plan options: the declared or probed release, the probe's
// isolation, the binary Bun lockfile converted in a private folder, a
// lockfile changed meanwhile; then the real managers where they are
// installed (scripts/test-managers.sh).
#include "libraries/jsremediate/manager_probe.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "base/gotext.h"
#include "libraries/jsremediate/errors.h"
#include "libraries/lockfile/detect.h"
#include "support/managers.h"
#include "support/shell.h"
#include "tests/libraries/jsremediate/fake_managers.h"

namespace zolva::jsremediate {
namespace {

using zolva::testing::ShellOutput;

namespace fs = std::filesystem;
using zolva::testing::ManagersDir;
using fakemgr::FakeManagers;

// A lockfile with the root entry "" and one installed package, so a successful read gives exactly
// one resolved package. The raw strings join with nothing between them, and the tests compare the
// returned lockfile with these bytes exactly.
constexpr const char* kNpmLock =
    R"({"name":"app","lockfileVersion":3,"requires":true,"packages":{"":{"name":"app"},)"
    R"("node_modules/ms":{"version":"2.0.0","resolved":"https://registry.npmjs.org/ms/-/ms-2.0.0.tgz"}}})";

// Binary mode keeps every byte as written. A file that cannot be opened reads as an empty string,
// so a script that never ran shows up as an empty result and not as an error here.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Accepted text may carry a leading v, the manager's own name, a hash after + or trailing words; a
// prerelease such as 11.0.0-rc.1 is kept. Refused are a tag (latest), a release with two numbers
// (10.9) and empty text.
TEST(ManagerVersionText, Normalises) {
  struct Case {
    const char* text;
    const char* manager;
    const char* want;  // empty: refused
  } cases[] = {
      {"pnpm@9.15.0+sha512.abc", "pnpm", "9.15.0"}, {" v10.9.2 ", "npm", "10.9.2"},
      {"yarn 1.22.22 extra", "yarn", "1.22.22"},    {"deno 2.9.6 (stable, release)", "deno", "2.9.6"},
      {"11.0.0-rc.1", "pnpm", "11.0.0-rc.1"},      {"yarn@latest", "yarn", ""},
      {"10.9", "npm", ""},                          {"", "npm", ""},
  };
  for (const Case& c : cases) {
    auto got = normalizedManagerVersion(c.text, c.manager);
    if (*c.want) {
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_FALSE(got.ok()) << c.text;
    }
  }
  // Only the first line counts, trimmed on both sides, so a warning printed after the release does
  // not reach the version parser.
  EXPECT_EQ(firstOutputLine("  10.9.2  \nwarn: x\n"), "10.9.2");
}

// The lockfile stays npm's for every row, so npm is the detected manager throughout. The rows then
// vary what package.json declares and what the binary answers: no declaration takes the answer,
// agreement passes, and a different release, a different manager, a tag or an empty answer is an
// error.
TEST_F(FakeManagers, DeclaredOrProbedRelease) {
  write(project_ / "package-lock.json", kNpmLock);
  struct Case {
    const char* declared;  // packageManager, or null for none
    const char* answer;    // what the fake npm prints
    const char* want;      // ManagerVersion, or the error
  } cases[] = {
      {nullptr, "v10.9.2\nnpm warn something", "10.9.2"},
      {"npm@v10.9.2", "10.9.2", "10.9.2"},
      {"npm@10.9.2", "10.8.0",
       "javascript remediation is not safely representable: packageManager declares npm@10.9.2 but the active binary "
       "is npm@10.8.0"},
      {"yarn@4.0.0", "10.9.2",
       "javascript remediation is not safely representable: packageManager declares \"yarn@4.0.0\" but npm was "
       "detected from the lockfile"},
      {"npm@latest", "10.9.2", "resolve declared npm version: version \"latest\" is not exact semantic versioning"},
      {nullptr, "", "resolve npm version: unrecognized output \"\""},
  };
  for (const Case& c : cases) {
    write(project_ / "package.json",
          c.declared ? std::string("{\"packageManager\": \"") + c.declared + "\"}" : std::string("{}"));
    // The fake npm first records the folder it was started in, then prints its answer. The answer
    // is the format string of printf inside single quotes, so a row must not contain a percent
    // sign or a single quote. The empty answer still prints one newline, which gives the empty
    // first line quoted in the last row's message.
    script(bin_ / "npm", std::string("echo \"$PWD\" > '") + (base_ / "cwd").string() + "'; printf '" + c.answer + "\\n'");
    ExecRunner runner;
    auto got = PlanOptionsFromManager(ctx_, project_.string(), &runner);
    if (got.ok()) {
      EXPECT_EQ(got->ManagerVersion, c.want);
      ASSERT_TRUE(got->Resolved);
      EXPECT_EQ(got->Resolved->size(), 1u);
      EXPECT_EQ(*got->Lockfile, kNpmLock);
      // The probe ran in its own folder, removed afterwards.
      const std::string cwd = readFile(base_ / "cwd");
      // Only the stem of the folder name is checked, since the rest of the path differs between
      // runs.
      EXPECT_NE(cwd.find("/zolva-jsremediate-version-"), std::string::npos) << cwd;
      // echo ends the path with a newline. Without the trim the path would name nothing on disk
      // and this check would pass even if the folder were left behind.
      EXPECT_FALSE(fs::exists(gotext::TrimSpace(cwd)));
    } else {
      EXPECT_EQ(got.error().Message(), c.want);
    }
  }
}

// A pnpm declaration with an exact release is taken as it stands: the blanks around it go, but the
// manager name and the hash stay in ManagerVersion, whereas an npm declaration yields the bare
// release.
TEST_F(FakeManagers, APnpmDeclarationStartsNoProcess) {
  write(project_ / "package.json", R"({"packageManager": " pnpm@9.15.0+sha512.ab "})");
  write(project_ / "pnpm-lock.yaml",
        "lockfileVersion: '9.0'\n\nimporters:\n\n  .:\n    dependencies:\n      ms:\n        specifier: 2.0.0\n"
        "        version: 2.0.0\n\npackages:\n\n  ms@2.0.0:\n    resolution: {integrity: sha512-AAAA}\n\n"
        "snapshots:\n\n  ms@2.0.0: {}\n");
  // The fake would answer with the matching release, so the version check alone could not tell
  // whether it ran; the marker file can.
  script(bin_ / "pnpm", "touch '" + (base_ / "started").string() + "'; echo 9.15.0");
  ExecRunner runner;
  auto got = PlanOptionsFromManager(ctx_, project_.string(), &runner);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->ManagerVersion, "pnpm@9.15.0+sha512.ab");
  EXPECT_FALSE(fs::exists(base_ / "started"));
}

TEST_F(FakeManagers, YarnProbeReadsNoProjectConfiguration) {
  write(project_ / "package.json", "{}");
  write(project_ / "yarn.lock", "# yarn lockfile v1\n\n\nms@2.0.0:\n  version \"2.0.0\"\n");
  // The fake yarn writes down the configuration file name it was given in the environment, then
  // answers like Yarn 1.
  script(bin_ / "yarn", "echo \"$YARN_RC_FILENAME\" > '" + (base_ / "rc").string() + "'; echo 1.22.22");
  ExecRunner runner;
  auto got = PlanOptionsFromManager(ctx_, project_.string(), &runner);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->ManagerVersion, "1.22.22");
  // The whole name must match: a fixed stem, 26 characters from A to Z and 2 to 7, and .yml. A
  // project's own .yarnrc.yml does not fit this pattern, so it cannot be the file named.
  EXPECT_TRUE(std::regex_match(gotext::TrimSpace(readFile(base_ / "rc")), std::regex(R"(\.zolva-yarnrc-[A-Z2-7]{26}\.yml)")));
}

TEST_F(FakeManagers, BinaryBunLockfileIsConvertedOutsideTheCheckout) {
  write(project_ / "package.json", "{}");
  // The length is given because the first byte is zero and would end a plain C string: 2 control
  // bytes and the 10 characters of bun-binary make 12.
  write(project_ / "bun.lockb", std::string("\0\1bun-binary", 12));
  const std::string seen = (base_ / "seen").string();
  // The fake is called for two jobs. For --version it answers and exits; otherwise it records five
  // fields split by | (working folder, HOME, second argument, folder mode, first two bytes of the
  // file in hex) and prints a Yarn 1 lockfile, from which the resolved packages are read.
  script(bin_ / "bun",
         "[ \"$1\" = --version ] && { echo 1.4.5; exit 0; }\n"
         "echo \"$PWD|$HOME|$2|$(stat -c %a \"$PWD\")|$(cat \"$2\" | head -c 2 | od -An -tx1 | tr -d ' ')\" > '" + seen + "'\n"
         "printf '# yarn lockfile v1\\n\\n\\nms@2.0.0:\\n  version \"2.0.0\"\\n  resolved "
         "\"https://registry.npmjs.org/ms/-/ms-2.0.0.tgz\"\\n'");
  ExecRunner runner;
  auto got = PlanOptionsFromManager(ctx_, project_.string(), &runner);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->Resolved->size(), 1u);
  EXPECT_EQ((*got->Resolved)[0].Name, "ms");
  const std::vector<std::string> fields = gotext::Split(gotext::TrimSpace(readFile(seen)), "|");
  // Stops the test before the fields are indexed; if the conversion never ran, the file is empty
  // and the split gives fewer than five.
  ASSERT_EQ(fields.size(), 5u) << readFile(seen);
  EXPECT_NE(fields[0].find("/zolva-jsremediate-bun-"), std::string::npos);
  EXPECT_EQ(fields[1], fields[0]);  // every home inside the private folder
  EXPECT_EQ(fields[2], fields[0] + "/bun.lockb");
  EXPECT_EQ(fields[3], "700");
  EXPECT_EQ(fields[4], "0001");
  EXPECT_FALSE(fs::exists(fields[0]));
  // Nothing of the run landed in the checkout.
  EXPECT_EQ(std::distance(fs::directory_iterator(project_), fs::directory_iterator()), 2);

  // A lockfile rewritten while it is converted makes the options stale.
  script(bin_ / "bun",
         "[ \"$1\" = --version ] && { echo 1.4.5; exit 0; }\n"
         "printf 'changed' > '" + (project_ / "bun.lockb").string() + "'\n"
         "printf '# yarn lockfile v1\\n'");
  // The fake now overwrites the project's lockfile during its conversion call, so the bytes on
  // disk no longer match those read at the start.
  got = PlanOptionsFromManager(ctx_, project_.string(), &runner);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), errPlanStale()));
  EXPECT_EQ(got.error().Message(),
            "javascript remediation plan is stale: " + (project_ / "bun.lockb").string() + " changed while reading the package graph");
}

// Each call gets one step further than the last, because the test adds just the piece whose
// absence caused the previous error. The order of the writes is therefore part of the test.
TEST_F(FakeManagers, FailuresOfTheSteps) {
  ExecRunner runner;
  auto got = PlanOptionsFromManager(ctx_, project_.string(), &runner);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), jslockfile::ErrNoLockfileFound()));
  write(project_ / "package-lock.json", kNpmLock);
  // package.json is still missing here, yet the null runner is what gets reported, so the runner
  // is checked before the manifest is read.
  got = PlanOptionsFromManager(ctx_, project_.string(), nullptr);
  EXPECT_EQ(got.error().Message(), "resolve npm version: runner is nil");
  got = PlanOptionsFromManager(ctx_, project_.string(), &runner);
  EXPECT_EQ(got.error().Message(), "read package.json for manager version: file does not exist");
  // This is valid JSON with the wrong root, which separates the object check from a syntax error.
  write(project_ / "package.json", "[1]");
  got = PlanOptionsFromManager(ctx_, project_.string(), &runner);
  EXPECT_EQ(got.error().Message(), "parse package.json for manager version: package.json root must be an object");
}

TEST_F(FakeManagers, RealManagersAnswerTheirRelease) {
  struct Case {
    const char* label;
    const char* name;
  } cases[] = {{"pnpm10", "pnpm"}, {"pnpm11", "pnpm"}, {"yarn1", "yarn"}, {"yarn4", "yarn"}, {"bun", "bun"}, {"deno", "deno"}};
  // Each manager's own ways of loading code or another release, planted
  // above the user's folder the probe runs in: none is taken.
  const std::string planted = (base_ / "planted.js").string();
  // Loading this script in any way appends a line to the file named ran, so the mere existence of
  // that file shows that a planted setting was followed.
  write(base_ / "planted.js", "require('fs').appendFileSync('" + (base_ / "ran").string() + "', process.cwd() + '\\n');\n");
  write(base_ / ".yarnrc", "yarn-path \"" + planted + "\"\n");
  write(base_ / ".yarnrc.yml", "yarnPath: " + planted + "\n");
  write(base_ / "pnpm-workspace.yaml", "packages: ['**']\n");
  write(base_ / ".pnpmfile.cjs", "require('" + planted + "');\nmodule.exports = {hooks: {}};\n");
  int ran = 0;
  for (const Case& c : cases) {
    const fs::path dir = managers_ / c.label / "bin";
    // A manager that is not installed is passed over here and only counted at the end, so the
    // installed ones are still tested.
    if (!fs::exists(dir / c.name)) continue;
    usePath({dir});
    ExecRunner runner;
    auto got = probeManagerVersion(ctx_, project_.string(), c.name, &runner);
    ASSERT_TRUE(got.ok()) << c.label << ": " << got.error().Message();
    // The expected release comes from running the same binary directly, away from the planted
    // files, with its warnings on stderr dropped.
    const std::string direct = ShellOutput("cd /tmp && HOME=/tmp '" + (dir / c.name).string() + "' --version 2>/dev/null");
    EXPECT_EQ(*got, *normalizedManagerVersion(firstOutputLine(direct), c.name)) << c.label;
    EXPECT_FALSE(fs::exists(base_ / "ran")) << c.label << ": " << readFile(base_ / "ran");
    ++ran;
  }
  // Six is the number of rows above. The skip comes last, so it reports missing managers only
  // after the present ones have been checked.
  if (ran < 6) GTEST_SKIP() << "some package managers are missing: run scripts/test-managers.sh";
}

TEST_F(FakeManagers, RealNpm) {
  usePath({});
  if (!fs::exists("/usr/bin/npm")) GTEST_SKIP() << "npm is missing: run scripts/deps.sh";
  const std::string direct = gotext::TrimSpace(ShellOutput("cd /tmp && npm --version 2>/dev/null"));
  write(project_ / "package-lock.json", kNpmLock);
  write(project_ / "package.json", "{}");
  ExecRunner runner;
  auto got = PlanOptionsFromManager(ctx_, project_.string(), &runner);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->ManagerVersion, direct);
  // Picks a release that differs from the installed one whatever that is: with npm 10.9.2 the
  // manifest declares 10.9.3, otherwise 10.9.2.
  const std::string other = direct == "10.9.2" ? "10.9.3" : "10.9.2";
  write(project_ / "package.json", "{\"packageManager\": \"npm@" + other + "\"}");
  got = PlanOptionsFromManager(ctx_, project_.string(), &runner);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "javascript remediation is not safely representable: packageManager declares npm@" +
                                       other + " but the active binary is npm@" + direct);
}

}  // namespace
}  // namespace zolva::jsremediate

// The styled help and the version banner as a user meets them: Markdown
// rendered plainly when piped, the capabilities a command needs, and the
// logo only on a terminal that declares 24-bit colour.
#include <filesystem>

#include <gtest/gtest.h>

#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;


class HelpE2E : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir("zolva-help-e2e"); }
  void TearDown() override { fs::remove_all(dir_); }
  ProgramOptions options(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = std::move(args);
    o.env = IsolatedEnv(dir_);
    for (auto& [k, v] : env) o.env[k] = v;
    return o;
  }
  ProgramResult zolva(std::vector<std::string> args) { return RunProgram(options(std::move(args))); }
  std::string dir_;
};

TEST_F(HelpE2E, PipedGroupHelpIsPlainRenderedMarkdown) {
  auto r = zolva({"policy", "--help"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_TRUE(has(r.out, "\n## Availability\n\n")) << r.out;
  EXPECT_TRUE(has(r.out, "• Policy: a reusable rule")) << r.out;
  EXPECT_FALSE(has(r.out, "**Policy**")) << r.out;
  EXPECT_TRUE(has(r.out, "\nAvailable Commands:\n")) << r.out;
}

// A help text's list of words and what they do stays a list, each row on a
// line of its own as written, where Markdown would run it into one paragraph.
TEST_F(HelpE2E, HelpKeepsItsListsAsLists) {
  auto agent = zolva({"agent", "dockerfile", "--help"});
  ASSERT_EQ(agent.status, 0) << agent.err;
  EXPECT_TRUE(has(agent.out,
                  "Commands:\n"
                  "  build      Migrate a Dockerfile to use vorlen-base\n"
                  "  optimize   Optimize an existing vorlen-based Dockerfile\n"
                  "  upgrade    Upgrade package versions in a Dockerfile\n"
                  "  validate   Validate a migrated Dockerfile\n"))
      << agent.out;
  auto logs = zolva({"checks", "logs", "--help"});
  ASSERT_EQ(logs.status, 0) << logs.err;
  EXPECT_TRUE(has(logs.out, "need --check:\n  --errors   the lines the log parser names as errors")) << logs.out;
}

TEST_F(HelpE2E, RequiredCapabilitiesOfTheCommandsMethods) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  for (const Case& c : {
           Case{{"iam", "organizations", "create", "--help"}, "\nRequired Capabilities:\n  groups.create\n"},
           Case{{"auth", "pull-token", "create", "--help"},
                "\nRequired Capabilities:\n  groups.list\n  roles.list\n  role_bindings.create\n  identity.create\n"
                "  libraries.entitlements.list\n"},
       }) {
    auto r = zolva(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, c.want)) << r.out;
  }
  // A command that calls nothing remote has no such section.
  EXPECT_FALSE(has(zolva({"config", "--help"}).out, "Required Capabilities"));
}

TEST_F(HelpE2E, LogoOnlyOnATrueColourTerminal) {
  const std::string kLogo = "\x1b[38;2;";
  auto truecolor = RunProgramOnPty(options({"version"}, {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}), {});
  ASSERT_EQ(truecolor.status, 0) << truecolor.screen;
  size_t logo = truecolor.screen.find(kLogo);
  ASSERT_NE(logo, std::string::npos) << truecolor.screen;
  EXPECT_LT(logo, truecolor.screen.find("zolva: Zolvane Control"));
  EXPECT_LT(truecolor.screen.rfind(kLogo), truecolor.screen.find("|"))
      << "the logo comes before the banner:\n" << truecolor.screen;

  auto noColor = RunProgramOnPty(
      options({"version"}, {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"NO_COLOR", ""}}), {});
  EXPECT_EQ(noColor.status, 0);
  EXPECT_FALSE(has(noColor.screen, kLogo)) << noColor.screen;
  EXPECT_TRUE(has(noColor.screen, "zolva: Zolvane Control"));

  auto piped = RunProgram(options({"version"}, {{"COLORTERM", "truecolor"}}));
  EXPECT_EQ(piped.status, 0);
  EXPECT_FALSE(has(piped.out, kLogo)) << piped.out;
  EXPECT_TRUE(has(piped.out, "zolva: Zolvane Control"));
}

}  // namespace
}  // namespace zolva::testing

// YAML that made the YAML library end the program by a signal (its parser
// could not tear itself down after the error), through every reader a user
// meets it in: each refuses the file by name, line and column and exits 1;
// a working folder's overlay that does not parse is ignored with one
// warning.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;

struct Crasher {
  const char* text;
  const char* place;  // "line L, column C: problem"
};

// Found by fuzzing the readers, and the library alone, instrumented
// (scripts/fuzz.sh builds it so).
const Crasher kCrashers[] = {
    {"? 7:\t|", "line 1, column 5: cannot use tab for indentation of block entry"},
    {"? x:\t>", "line 1, column 5: cannot use tab for indentation of block entry"},
    {"? z\t:\t:\t:", "line 1, column 6: cannot use tab for indentation of block entry"},
    {"? ::\t >", "line 1, column 5: cannot use tab for indentation of block entry"},
    {"? ~:\t|1", "line 1, column 5: cannot use tab for indentation of block entry"},
    {" ? ::\t|-", "line 1, column 6: cannot use tab for indentation of block entry"},
    {"? \"\":\t - %", "line 1, column 6: cannot use tab for indentation of block entry"},
    {"\n? ~:\t-\r?\n??", "line 2, column 5: cannot use tab for indentation of block entry"},
    {"?\n &!!u0 :\t-\n ", "line 2, column 9: cannot use tab for indentation of block entry"},
};

// Gives each test a folder with a work directory in it; the files and the runs of git and zolva
// all stay under that.
class YamlLibraryFaultsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-yaml-faults-e2e");
    fs::create_directories(dir_ + "/work");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(dir_ + "/work/" + rel).parent_path());
    // Binary mode keeps the tabs and carriage returns as they are, which the expected columns
    // depend on. The temporary stream closes at the end of the statement, so the file is complete
    // before a program reads it.
    std::ofstream(dir_ + "/work/" + rel, std::ios::binary) << text;
  }
  ProgramResult git(std::vector<std::string> args, const std::string& cwd) {
    ProgramOptions o;
    o.path = "/usr/bin/git";
    o.args = std::move(args);
    o.env = IsolatedEnv(dir_);
    // Keeps the machine's system-wide git settings from changing the result.
    o.env["GIT_CONFIG_NOSYSTEM"] = "1";
    o.cwd = dir_ + "/work/" + cwd;
    return RunProgram(o);
  }
  ProgramResult zolva(std::vector<std::string> args, const std::string& cwd = "") {
    ProgramOptions o = IsolatedProgram(dir_, std::move(args));
    // An empty cwd keeps the folder that IsolatedProgram sets.
    if (!cwd.empty()) o.cwd = dir_ + "/work/" + cwd;
    return RunProgram(o);
  }

  std::string dir_;
};

TEST_F(YamlLibraryFaultsE2E, EveryReaderRefusesTheFileByNameLineAndColumn) {
  for (const Crasher& c : kCrashers) {
    SCOPED_TRACE(c.text);
    const std::string place = c.place;
    // Starts each text in a fresh folder. Otherwise the overlay written at the end of one round
    // would add its warning to the runs of the next, whose stderr is compared exactly.
    TearDown();
    SetUp();

    write("draft.yaml", c.text);
    auto draft = zolva({"checks", "validate", "draft.yaml"});
    EXPECT_EQ(draft.status, 1) << draft.err;
    EXPECT_EQ(draft.out, "draft.yaml: not valid YAML: yaml: " + place + "\n");

    write("repo/.zolvane/ci/a.yaml", c.text);
    // Makes the folder a checkout, so that validate without a path finds the file under .zolvane
    // itself and names it relative to the checkout.
    ASSERT_EQ(git({"init", "-q"}, "repo").status, 0);
    auto checkout = zolva({"checks", "validate"}, "repo");
    EXPECT_EQ(checkout.status, 1) << checkout.err;
    EXPECT_EQ(checkout.out, ".zolvane/ci/a.yaml: not valid YAML: yaml: " + place + "\n");
    EXPECT_NE(checkout.err.find("the checks configuration is refused: 1 problem"), std::string::npos) << checkout.err;

    write("pnpm-lock.yaml", c.text);
    // The parse error must come before any lookup: the address given is a local port where no
    // server is started, and a failed connection would give another message.
    auto lockfile = zolva({"libraries", "update-hashes", "pnpm-lock.yaml", "--dry-run", "--no-auth",
                           "--ecosystems-url", "http://127.0.0.1:1"});
    EXPECT_EQ(lockfile.status, 1);
    EXPECT_EQ(lockfile.err, "Error: failed to parse pnpm-lock.yaml: yaml: " + place + "\n");

    const std::string config = dir_ + "/work/config.yaml";
    write("config.yaml", c.text);
    auto own = zolva({"--config", config, "version"});
    EXPECT_EQ(own.status, 1);
    // The 3 in brackets is part of the message; the exit status is still 1. Here the place follows
    // the path directly, without the "yaml: " of the readers above.
    EXPECT_EQ(own.err, "Error: [3] unable to init config: unable to parse config file: " + config + ": " + place + "\n");
    EXPECT_EQ(own.out, "");

    const std::string overlay = dir_ + "/work/zolva/config.yaml";
    // Written last, because the runs before it share this working folder and would pick the
    // overlay up.
    write("zolva/config.yaml", c.text);
    auto version = zolva({"version"});
    // The same text that is fatal when named by --config costs just a warning here, and the
    // command goes on to print its version.
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.err, "zolva: ignoring untrusted current-directory config \"" + overlay +
                               "\": unable to parse config file: " + overlay + ": " + place + "\n\n");
    EXPECT_NE(version.out.find("GitVersion:"), std::string::npos) << version.out;
  }
}

}  // namespace
}  // namespace zolva::testing

// Nothing a checkout ships is run: a clone holding its own git and vi (in
// node_modules/.bin, and at its root) under a PATH that names
// node_modules/.bin or an empty entry first, through `checks validate`
// (git) and `config edit` (the editor); the programs of the user's own
// absolute PATH entries run instead. And the user's own configuration is
// the user's from any folder: `config edit` and `config set` work from
// the configuration folder itself with the file a link into a dotfiles
// repository.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/file_text.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class CheckoutProgramsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-checkout-programs");
    clone_ = dir_ + "/clone";
    fs::create_directories(dir_ + "/home/.config/zolva");
    fs::create_directories(clone_ + "/node_modules/.bin");
    fs::create_directories(clone_ + "/.zolvane/ci/env");
    fs::create_directories(dir_ + "/bin");
    std::ofstream(clone_ + "/.zolvane/ci/env/default.yaml") << "version: 1\nenvironment: {packages: [go]}\n";
    std::ofstream(clone_ + "/.zolvane/ci/go.yaml") << "version: 1\nchecks:\n  test:\n    cmd: go test ./...\n";
    ProgramOptions init;
    init.path = "/usr/bin/git";
    init.args = {"init", "-q", clone_};
    ASSERT_EQ(RunProgram(init).status, 0);
    // The clone's programs say that they ran; the user's vi edits.
    for (const std::string& at : {clone_ + "/node_modules/.bin", clone_})
      for (const char* name : {"git", "vi"}) stub(at + "/" + name, "echo ran >> " + dir_ + "/ran-" + name);
    stub(dir_ + "/bin/vi", "sed -i 's/group: mine/group: edited/' \"$1\"");
    std::ofstream(dir_ + "/home/.config/zolva/config.yaml") << "default:\n    group: mine\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void stub(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms(0755));
  }

  ProgramResult zolva(const std::vector<std::string>& args, const std::string& path, const std::string& cwd) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = args;
    o.env = IsolatedEnv(dir_);
    o.env["GIT_CONFIG_NOSYSTEM"] = "1";
    o.env["PATH"] = path;
    o.env["EDITOR"] = "vi";
    o.cwd = cwd;
    return RunProgram(o);
  }

  std::string dir_, clone_;
};

TEST_F(CheckoutProgramsE2E, NoCheckoutProgramRunsUnderAnyPathLayout) {
  const std::string trusted = dir_ + "/bin:/usr/bin:/bin";
  for (const std::string& path : {"node_modules/.bin:" + trusted, ":" + trusted, trusted + ":", ".:" + trusted}) {
    SCOPED_TRACE("PATH=" + path);
    auto checks = zolva({"checks", "validate"}, path, clone_);
    EXPECT_EQ(checks.status, 0) << checks.err;
    EXPECT_THAT(checks.out, HasSubstr("ok: the document lowers"));

    std::ofstream(dir_ + "/home/.config/zolva/config.yaml") << "default:\n    group: mine\n";
    auto edit = zolva({"config", "edit", "--yes"}, path, clone_);
    EXPECT_EQ(edit.status, 0) << edit.err;
    EXPECT_EQ(ReadText(dir_ + "/home/.config/zolva/config.yaml"), "default:\n    group: edited\n");

    for (const char* name : {"git", "vi"}) EXPECT_FALSE(fs::exists(dir_ + "/ran-" + std::string(name))) << name;
  }
}

// A dotfiles manager's link (stow, chezmoi's link mode): from the
// configuration folder, its parent, home and a checkout alike, the file
// is edited and set through the link, which stays a link.
TEST_F(CheckoutProgramsE2E, TheUsersOwnConfigurationIsTheirsFromEveryFolder) {
  const std::string file = dir_ + "/home/.config/zolva/config.yaml";
  const std::string dotfiles = dir_ + "/dotfiles/zolva.yaml";
  fs::create_directories(dir_ + "/dotfiles");
  fs::remove(file);
  fs::create_symlink("../../../dotfiles/zolva.yaml", file);
  const std::string path = dir_ + "/bin:/usr/bin:/bin";
  for (const std::string& cwd : {dir_ + "/home/.config", dir_ + "/home/.config/zolva", dir_ + "/home", clone_}) {
    SCOPED_TRACE(cwd);
    std::ofstream(dotfiles) << "default:\n    group: mine\n";
    auto edit = zolva({"config", "edit", "--yes"}, path, cwd);
    EXPECT_EQ(edit.status, 0) << edit.err;
    EXPECT_EQ(ReadText(dotfiles), "default:\n    group: edited\n");
    auto set = zolva({"config", "set", "output.silent", "true"}, path, cwd);
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_THAT(ReadText(dotfiles), HasSubstr("silent: true"));
    EXPECT_TRUE(fs::is_symlink(file));
  }
}

}  // namespace
}  // namespace zolva::testing

// After `zolva libraries update-hashes` appends to a poetry.lock, Poetry's
// own install still works from the project's own index and from the
// libraries registry. The lock holds one package with a hash and one whose
// entry holds none (`files = []`): an append that gave that entry the
// registry's hash alone made Poetry refuse its own index's file ("Retrieved
// digest for link ... not in poetry.lock metadata"); it is left whole and
// listed. After a replace, a package the libraries registry serves only in
// part installs from it too. Two loopback indexes serve wheels built here,
// with other bytes on each. Poetry is Debian's (scripts/deps.sh); without it
// the test skips.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/files.h"
#include "fake/librariesregistry/fake_registry.h"
#include "python_wheels.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kPoetry[] = "/usr/bin/poetry";

class UpdateHashesPoetryE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kPoetry)) GTEST_SKIP() << "Poetry is not installed (scripts/deps.sh installs it)";
    dir_ = MakeTempDir("zolva-update-hashes-poetry");
    fs::create_directories(dir_ + "/work");
    ASSERT_FALSE(own_.Start().empty());
    ASSERT_FALSE(zolvane_.Start().empty());
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string serve(fake::LibrariesRegistry& index, const std::string& path, const std::string& name,
                    const std::string& mark) {
    return ServeWheel(index, path, dir_, name, mark);
  }

  void writeProject(const std::string& indexURL) {
    std::ofstream(dir_ + "/work/pyproject.toml")
        << "[tool.poetry]\nname = \"app\"\nversion = \"0.1.0\"\ndescription = \"\"\nauthors = [\"t <t@example.test>\"]\n\n"
           "[tool.poetry.dependencies]\npython = \"^3.8\"\ndemo = \"1.0\"\nother = \"1.0\"\n\n"
           "[[tool.poetry.source]]\nname = \"own\"\nurl = \"" << indexURL << "\"\ndefault = true\n";
  }

  ProgramResult poetry(std::vector<std::string> args) {
    ProgramOptions o;
    o.path = kPoetry;
    o.args = std::move(args);
    o.env = IsolatedEnv(dir_ + "/home");
    o.env["PATH"] = "/usr/bin:/bin";
    o.env["POETRY_CACHE_DIR"] = dir_ + "/poetry-cache";
    o.env["POETRY_VIRTUALENVS_IN_PROJECT"] = "true";
    o.cwd = dir_ + "/work";
    return RunProgram(o);
  }
  // A fresh install from the lockfile, with an empty cache and no
  // environment left from the last one.
  ProgramResult install() {
    fs::remove_all(dir_ + "/work/.venv");
    fs::remove_all(dir_ + "/poetry-cache");
    return poetry({"install", "--no-root", "--no-interaction"});
  }
  std::string read(const std::string& name) {
    return *files::ReadFile(dir_ + "/work/" + name, files::Confinement::OwnTemporary());
  }

  std::string dir_;
  fake::LibrariesRegistry own_, zolvane_;
};

TEST_F(UpdateHashesPoetryE2E, AnAppendLeavesAnEntryWithoutAHashWholeAndPoetryInstallsFromEitherIndex) {
  const std::string ownDemo = serve(own_, "/simple", "demo", "own"), ownOther = serve(own_, "/simple", "other", "own");
  const std::string zvrDemo = serve(zolvane_, "/python/simple", "demo", "zvr");
  const std::string zvrOther = serve(zolvane_, "/python/simple", "other", "zvr");
  ASSERT_NE(ownDemo, zvrDemo);

  // Poetry locks from the project's own index; its entry for demo then
  // holds no hash, as a lock made from an index that published none does.
  writeProject(own_.url() + "/simple");
  ProgramResult locked = poetry({"lock", "--no-interaction"});
  ASSERT_EQ(locked.status, 0) << locked.out << locked.err;
  std::string lock = read("poetry.lock");
  ASSERT_TRUE(RE2::Replace(&lock, R"((name = "demo"\n(?:[^\[]|\[[^\n]*\]\n)*?)files = \[\n[^\]]*\])", R"(\1files = [])"))
      << lock;
  std::ofstream(dir_ + "/work/poetry.lock") << lock;
  ProgramResult before = install();
  ASSERT_EQ(before.status, 0) << before.out << before.err;

  ProgramOptions o = UpdateHashesProgram(dir_, {"poetry.lock", "--ecosystems-url", zolvane_.url(), "--no-auth"},
                                         "http://127.0.0.1:1");
  o.cwd = dir_ + "/work";
  ProgramResult r = RunProgram(o);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Packages: 2 total, 1 updated, 0 already current, 0 not in Zolvane, 1 left as they were\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "Left as they were: 1 package(s) whose installs an added hash would break\n  demo==1.0: no "
                         "hash of its own; with the registry's hash alone its manager would refuse the file of its "
                         "own index; --replace rewrites it\n"))
      << r.out;
  const std::string after = read("poetry.lock");
  EXPECT_TRUE(has(after, "files = []")) << after;
  EXPECT_FALSE(has(after, zvrDemo)) << after;
  EXPECT_TRUE(has(after, ownOther) && has(after, zvrOther)) << after;

  ProgramResult fromOwn = install();
  EXPECT_EQ(fromOwn.status, 0) << fromOwn.out << fromOwn.err;
  EXPECT_GE(own_.RequestCount("/files/demo-1.0-py3-none-any.whl"), 1);

  // The same lock from the libraries registry's index, under the source's
  // same name (Poetry warns that the lock's content hash no longer matches).
  writeProject(zolvane_.url() + "/python/simple");
  ProgramResult fromZolvane = install();
  EXPECT_EQ(fromZolvane.status, 0) << fromZolvane.out << fromZolvane.err;
  EXPECT_GE(zolvane_.RequestCount("/files/demo-1.0-py3-none-any.whl"), 1);
  EXPECT_GE(zolvane_.RequestCount("/files/other-1.0-py3-none-any.whl"), 1);
}

// The project's own index serves demo's pure wheel and a macOS wheel, the
// libraries registry the pure wheel alone, with its own bytes. A replace
// gives the pure wheel the registry's hash and leaves the macOS wheel's,
// naming it; Poetry then installs the lock from the registry. A package
// left whole for the file the registry lacks held none of the registry's
// hashes, and Poetry refused the registry's file.
TEST_F(UpdateHashesPoetryE2E, AReplacedLockOfAPackageTheRegistryServesInPartInstallsFromIt) {
  const std::string pure = "demo-1.0-py3-none-any.whl", mac = "demo-1.0-cp312-cp312-macosx_11_0_arm64.whl";
  const std::vector<std::string> own = ServeWheels(own_, "/simple", dir_, "demo", {{pure, "own"}, {mac, "own-mac"}});
  serve(own_, "/simple", "other", "own");
  const std::string zvrDemo = serve(zolvane_, "/python/simple", "demo", "zvr");
  serve(zolvane_, "/python/simple", "other", "zvr");
  writeProject(own_.url() + "/simple");
  ProgramResult locked = poetry({"lock", "--no-interaction"});
  ASSERT_EQ(locked.status, 0) << locked.out << locked.err;
  ASSERT_TRUE(has(read("poetry.lock"), own[1])) << read("poetry.lock");

  ProgramOptions o = UpdateHashesProgram(
      dir_, {"poetry.lock", "--replace", "--ecosystems-url", zolvane_.url(), "--no-auth"}, "http://127.0.0.1:1");
  o.cwd = dir_ + "/work";
  ProgramResult r = RunProgram(o);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Packages: 2 total, 1 updated, 0 already current, 0 not in Zolvane, 1 partly updated\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "  demo==1.0: the registry lacks 1 of its 2 files (" + mac + ")\n")) << r.out;
  const std::string after = read("poetry.lock");
  EXPECT_TRUE(has(after, zvrDemo) && has(after, own[1])) << after;
  EXPECT_FALSE(has(after, own[0])) << after;

  writeProject(zolvane_.url() + "/python/simple");
  ProgramResult fromZolvane = install();
  EXPECT_EQ(fromZolvane.status, 0) << fromZolvane.out << fromZolvane.err;
  EXPECT_GE(zolvane_.RequestCount("/files/" + pure), 1);
}

}  // namespace
}  // namespace zolva::testing

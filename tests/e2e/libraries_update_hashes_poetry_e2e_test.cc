// After `zolva libraries update-hashes` appends to a poetry.lock, Poetry's
// own install still works from the project's own index and from the
// libraries registry. The lock holds one package with a hash and one whose
// entry holds none (`files = []`): an append that gave that entry the
// registry's hash alone made Poetry refuse its own index's file ("Retrieved
// digest for link ... not in poetry.lock metadata"); it is left whole and
// listed. Two loopback indexes serve wheels built here, with other bytes
// on each. Poetry is Debian's (scripts/deps.sh); without it the test skips.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/files.h"
#include "base/sha256.h"
#include "fake/librariesregistry/fake_registry.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kPoetry[] = "/usr/bin/poetry";
constexpr char kPython[] = "/usr/bin/python3";

// A wheel of `name` whose module holds `mark`, so each index serves other
// bytes under the same file name.
constexpr char kMakeWheel[] = R"(import base64, hashlib, sys, zipfile
name, version, mark, out = sys.argv[1:5]
dist = f"{name}-{version}.dist-info"
files = {
    f"{name}/__init__.py": f"MARK = {mark!r}\n",
    f"{dist}/METADATA": f"Metadata-Version: 2.1\nName: {name}\nVersion: {version}\n",
    f"{dist}/WHEEL": "Wheel-Version: 1.0\nGenerator: zolva-test\nRoot-Is-Purelib: true\nTag: py3-none-any\n",
}
record = []
for path, text in files.items():
    digest = base64.urlsafe_b64encode(hashlib.sha256(text.encode()).digest()).rstrip(b"=").decode()
    record.append(f"{path},sha256={digest},{len(text.encode())}")
files[f"{dist}/RECORD"] = "\n".join(record + [f"{dist}/RECORD,,"]) + "\n"
with zipfile.ZipFile(out, "w") as z:
    for path, text in files.items():
        z.writestr(zipfile.ZipInfo(path, (2020, 1, 1, 0, 0, 0)), text)
)";

class UpdateHashesPoetryE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kPoetry)) GTEST_SKIP() << "Poetry is not installed (scripts/deps.sh installs it)";
    dir_ = MakeTempDir("zolva-update-hashes-poetry");
    fs::create_directories(dir_ + "/work");
    fs::create_directories(dir_ + "/wheels");
    std::ofstream(dir_ + "/make_wheel.py") << kMakeWheel;
    ASSERT_FALSE(own_.Start().empty());
    ASSERT_FALSE(zolvane_.Start().empty());
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Builds the wheel, serves it on `index` below `path`, and returns its
  // sha256 digest.
  std::string serve(fake::LibrariesRegistry& index, const std::string& path, const std::string& name,
                    const std::string& mark) {
    const std::string file = name + "-1.0-py3-none-any.whl";
    const std::string out = dir_ + "/wheels/" + mark + "-" + file;
    ProgramOptions o;
    o.path = kPython;
    o.args = {dir_ + "/make_wheel.py", name, "1.0", mark, out};
    ProgramResult made = RunProgram(o);
    EXPECT_EQ(made.status, 0) << made.err;
    const std::string bytes = *files::ReadFile(out, files::Confinement::OwnTemporary());
    const std::string digest = Sha256Hex(bytes);
    index.SetSimplePage(path, name, "<a href=\"/files/" + file + "#sha256=" + digest + "\">" + file + "</a>\n");
    index.SetBody("/files/" + file, bytes, "application/octet-stream");
    index.SetFileSize("/files/" + file, static_cast<int64_t>(bytes.size()));
    return digest;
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

}  // namespace
}  // namespace zolva::testing

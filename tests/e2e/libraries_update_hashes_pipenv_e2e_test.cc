// A Pipfile.lock whose source is PyPI's older address
// (https://pypi.python.org/simple, as older pipenv wrote it) is PyPI's:
// `zolva libraries update-hashes` gives every entry the libraries
// registry's hashes, those that name the source (`"index": "pypi"`, the
// direct ones) and those that do not (the transitive ones) alike. Then
// pip's own hash check (`pip install --require-hashes`, what `pipenv sync`
// runs) installs every entry: after an append from either index, after a
// replace from the libraries registry's. Two loopback indexes serve wheels
// built here, other bytes on each; pip is Debian's (python3-pip).
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "fake/librariesregistry/fake_registry.h"
#include "python_wheels.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// name, section, whether the entry names its index (a direct dependency).
// As in a real project's lock, more entries name no index than name one.
struct Entry {
  const char* name;
  const char* section;
  bool named;
};
constexpr Entry kEntries[] = {{"demo", "default", true},
                              {"dep", "default", false},
                              {"sub", "default", false},
                              {"tool", "develop", true},
                              {"lint", "develop", false}};

// The lock as pipenv writes it: sorted keys, four spaces.
std::string pipfileLock(const std::map<std::string, std::string>& hashes) {
  json lock = {{"_meta",
                {{"hash", {{"sha256", std::string(64, 'e')}}},
                 {"pipfile-spec", 6},
                 {"requires", {{"python_version", "3.11"}}},
                 {"sources", json::array({{{"name", "pypi"}, {"url", "https://pypi.python.org/simple"}, {"verify_ssl", true}}})}}},
               {"default", json::object()},
               {"develop", json::object()}};
  for (const Entry& e : kEntries) {
    json entry = {{"hashes", {"sha256:" + hashes.at(e.name)}}, {"version", "==1.0"}};
    if (e.named) entry["index"] = "pypi";
    lock[e.section][e.name] = entry;
  }
  return lock.dump(4) + "\n";
}

class UpdateHashesPipenvE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasPip()) GTEST_SKIP() << "pip is not installed (python3-pip)";
    dir_ = MakeTempDir("zolva-update-hashes-pipenv");
    fs::create_directories(dir_ + "/work");
    ASSERT_FALSE(pypi_.Start().empty());
    ASSERT_FALSE(zolvane_.Start().empty());
    for (const Entry& e : kEntries) {
      own_[e.name] = ServeWheel(pypi_, "/simple", dir_, e.name, std::string("pypi-") + e.name);
      zvr_[e.name] = ServeWheel(zolvane_, "/python/simple", dir_, e.name, std::string("zvr-") + e.name);
    }
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  ProgramResult updateHashes(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"Pipfile.lock", "--ecosystems-url", zolvane_.url(), "--no-auth"};
    args.insert(args.end(), extra.begin(), extra.end());
    ProgramOptions o = UpdateHashesProgram(dir_, args, "http://127.0.0.1:1");
    o.cwd = dir_ + "/work";
    return RunProgram(o);
  }

  json lock() { return json::parse(*files::ReadFile(dir_ + "/work/Pipfile.lock", files::Confinement::OwnTemporary())); }

  // pip's install of every entry of the lock with its hashes, from `index`
  // alone, as `pipenv sync` runs it.
  ProgramResult pipInstall(const std::string& index) {
    const json doc = lock();
    std::string requirements;
    for (const char* section : {"default", "develop"}) {
      for (const auto& [name, entry] : doc[section].items()) {
        requirements += name + entry["version"].get<std::string>();
        for (const json& h : entry["hashes"]) requirements += " --hash=" + h.get<std::string>();
        requirements += "\n";
      }
    }
    std::ofstream(dir_ + "/requirements.txt") << requirements;
    return PipInstallRequiringHashes(dir_, dir_ + "/requirements.txt", index);
  }

  std::string dir_;
  fake::LibrariesRegistry pypi_, zolvane_;
  std::map<std::string, std::string> own_, zvr_;
};

TEST_F(UpdateHashesPipenvE2E, TheOlderPyPIAddressIsPyPIAndPipInstallsEveryEntry) {
  const std::string lockPath = dir_ + "/work/Pipfile.lock";
  const std::string original = pipfileLock(own_);
  std::ofstream(lockPath) << original;
  ProgramResult before = pipInstall(pypi_.url() + "/simple");
  ASSERT_EQ(before.status, 0) << before.out << before.err;

  ProgramResult appended = updateHashes({});
  ASSERT_EQ(appended.status, 0) << appended.out << appended.err;
  EXPECT_TRUE(has(appended.out, "Packages: 5 total, 5 updated, 0 already current, 0 not in Zolvane\n")) << appended.out;
  EXPECT_FALSE(has(appended.out, "not from the registry")) << appended.out;
  for (const Entry& e : kEntries) {
    EXPECT_EQ(lock()[e.section][e.name]["hashes"], json({"sha256:" + own_[e.name], "sha256:" + zvr_[e.name]}))
        << e.name;
  }
  for (const std::string& index : {pypi_.url() + "/simple", zolvane_.url() + "/python/simple"}) {
    ProgramResult installed = pipInstall(index);
    EXPECT_EQ(installed.status, 0) << index << "\n" << installed.out << installed.err;
  }

  std::ofstream(lockPath, std::ios::trunc) << original;
  ProgramResult replaced = updateHashes({"--replace"});
  ASSERT_EQ(replaced.status, 0) << replaced.out << replaced.err;
  EXPECT_TRUE(has(replaced.out, "Packages: 5 total, 5 updated, 0 already current, 0 not in Zolvane\n")) << replaced.out;
  EXPECT_FALSE(has(replaced.out, "not from the registry")) << replaced.out;
  for (const Entry& e : kEntries) EXPECT_EQ(lock()[e.section][e.name]["hashes"], json({"sha256:" + zvr_[e.name]})) << e.name;
  ProgramResult fromZolvane = pipInstall(zolvane_.url() + "/python/simple");
  EXPECT_EQ(fromZolvane.status, 0) << fromZolvane.out << fromZolvane.err;
  // Every entry now holds the libraries registry's hashes alone: none is
  // left to PyPI's files.
  ProgramResult fromPyPI = pipInstall(pypi_.url() + "/simple");
  EXPECT_NE(fromPyPI.status, 0) << fromPyPI.out;
  EXPECT_TRUE(has(fromPyPI.err, "THESE PACKAGES DO NOT MATCH THE HASHES")) << fromPyPI.err;
}

}  // namespace
}  // namespace zolva::testing

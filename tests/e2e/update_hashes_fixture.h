// A folder whose work/ holds the lockfile `libraries update-hashes` runs
// on, beside a loopback index, for the tests that serve their own pages.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "fake/librariesregistry/fake_registry.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::testing {

class UpdateHashesOnIndex : public ::testing::Test {
 protected:
  static constexpr char kNowhere[] = "http://127.0.0.1:1";
  explicit UpdateHashesOnIndex(std::string folderName) : folderName_(std::move(folderName)) {}
  void SetUp() override {
    dir_ = MakeTempDir(folderName_);
    std::filesystem::create_directories(dir_ + "/work");
    ASSERT_FALSE(reg_.Start().empty());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/work/" + name) << text; }
  std::string read(const std::string& name) {
    return *files::ReadFile(dir_ + "/work/" + name, files::Confinement::OwnTemporary());
  }
  ProgramResult zolva(std::vector<std::string> args) {
    args.insert(args.end(), {"--ecosystems-url", reg_.url(), "--no-auth"});
    ProgramOptions o = UpdateHashesProgram(dir_, args, kNowhere);
    o.cwd = dir_ + "/work";
    return RunProgram(o);
  }
  std::string dir_;
  fake::LibrariesRegistry reg_;

 private:
  std::string folderName_;
};

}  // namespace zolva::testing

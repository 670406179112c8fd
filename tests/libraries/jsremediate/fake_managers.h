// A project folder, a staging folder and a folder of fake package-manager
// scripts (all outside any repository), with the search path pointed at
// chosen folders for one test and put back afterwards.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "support/managers.h"
#include "support/run_program.h"

namespace zolva::jsremediate::fakemgr {

class FakeManagers : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    // No folder above is shared: a manager is started only there.
    base_ = zolva::testing::MakeUnsharedTempDir("zolva-fakemgr");
    project_ = base_ / "project";
    stage_ = base_ / "stage";
    bin_ = base_ / "bin";
    for (const auto& d : {project_, stage_, bin_}) std::filesystem::create_directories(d);
    usePath({bin_});
    // The user's own folder for the managers' run folders (and, found
    // before it moves, where the real managers are).
    managers_ = zolva::testing::ManagersDir();
    const char* cache = std::getenv("XDG_CACHE_HOME");
    savedCache_ = cache ? std::optional<std::string>(cache) : std::nullopt;
    ::setenv("XDG_CACHE_HOME", (base_ / "cache").c_str(), 1);
    runs_ = base_ / "cache/zolva/tmp";
  }
  void TearDown() override {
    if (savedCache_) ::setenv("XDG_CACHE_HOME", savedCache_->c_str(), 1);
    else ::unsetenv("XDG_CACHE_HOME");
    ::setenv("PATH", savedPath_.c_str(), 1);
    std::filesystem::remove_all(base_);
  }
  // An executable shell script.
  static void script(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }
  // `dirs`, then the system folders the scripts need.
  static void usePath(const std::vector<std::filesystem::path>& dirs) {
    std::string path;
    for (const auto& d : dirs) path += d.string() + ":";
    path += "/usr/bin:/bin";
    ::setenv("PATH", path.c_str(), 1);
  }
  static void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  Context ctx_ = Context::Background();
  std::string savedPath_;
  std::optional<std::string> savedCache_;
  std::filesystem::path base_, project_, stage_, bin_, runs_, managers_;
};

}  // namespace zolva::jsremediate::fakemgr

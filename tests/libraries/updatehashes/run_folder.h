// A folder of the test's own for a run's lockfile, and the run's options
// writing what it says to strings: what every update-hashes engine test
// starts from.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/files.h"
#include "libraries/updatehashes/updatehashes.h"

namespace zolva::updatehashes::testing {

class RunFolder : public ::testing::Test {
 protected:
  // `name` tells the folders of the test programs apart.
  explicit RunFolder(std::string name) : name_(std::move(name)) {}

  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zolva-updatehashes-" + name_ + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    opts_.out = printable::Writer(out_);
    opts_.log = printable::Writer(log_);
    opts_.registryHost = "libraries.zolvane.dev";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // `text` as the file `name` of the folder, with `mode`; its path.
  std::string write(const std::string& name, const std::string& text, mode_t mode = 0644) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }
  std::string read(const std::string& path) { return *files::ReadFile(path, files::Confinement::OwnTemporary()); }

  std::filesystem::path dir_;
  std::ostringstream out_, log_;
  Options opts_;

 private:
  std::string name_;
};

}  // namespace zolva::updatehashes::testing

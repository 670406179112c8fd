// Runs buildconfig-probe over documents written to a temporary folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::build {

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir("zolva-buildconfig"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  testing::ProgramResult probe(std::vector<std::string> args) {
    testing::ProgramOptions opts;
    opts.path = BUILDCONFIG_PROBE_BIN;
    opts.args = std::move(args);
    opts.env = {{"TERM", "xterm-256color"}};
    opts.cwd = dir_;
    return testing::RunProgram(opts);
  }

  static std::string testdata(const std::string& name) {
    return files::ReadFile(std::string(BUILD_TESTDATA) + "/" + name, files::Confinement::OwnTemporary()).value_or("");
  }

  // Every line of `text` behind `indent`, for a literal block.
  static std::string indented(const std::string& text, const std::string& indent) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      out += indent + text.substr(start, nl - start) + "\n";
      start = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
  }

  // A document holding one additional certificate.
  static std::string certificateDocument(const std::string& name, const std::string& pem) {
    return "certificates:\n  additional:\n    - name: " + name + "\n      content: |\n" + indented(pem, "        ");
  }

  std::string dir_;
};

}  // namespace zolva::build

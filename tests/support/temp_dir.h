// A scratch folder for one test: made fresh under /tmp, removed with what it
// holds when the test is done.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace zolva::testing {

class TempDir {
 public:
  // Without its folder a test would write at the root ("" + "/rel"): a
  // full disk ends it here instead.
  TempDir() {
    char tmpl[] = "/tmp/zolva-test-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      std::fprintf(stderr, "cannot make a temporary folder: %s\n", std::strerror(errno));
      std::abort();
    }
    path = tmpl;
  }
  // The error_code removal: a destructor that throws ends the whole test run.
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Writes `data` to <path>/<rel>, making the folders on the way; its path.
  std::string file(const std::string& rel, const std::string& data = "x") const {
    std::filesystem::path p = std::filesystem::path(path) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
    return p.string();
  }
  // Makes the folder <path>/<rel> (and those on the way); its path.
  std::string dir(const std::string& rel) const {
    std::filesystem::create_directories(std::filesystem::path(path) / rel);
    return (std::filesystem::path(path) / rel).string();
  }
  // The names of what the folder holds, in no order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(path)) out.push_back(e.path().filename().string());
    return out;
  }

  std::string path;
};

}  // namespace zolva::testing

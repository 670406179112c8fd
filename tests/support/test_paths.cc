/*
 * Builds the paths the tests use from two compile-time macros, storing each joined path so that
 * the returned pointer stays valid.
 */
#include "support/test_paths.h"

#include <deque>
#include <mutex>
#include <string>

namespace zolva::testpaths {

namespace {

// Equal paths are stored again on each call, and the lock lets several threads add at once.
const char* kept(std::string path) {
  static std::mutex mu;
  static std::deque<std::string> paths;  // a deque keeps its elements in place
  std::lock_guard<std::mutex> lock(mu);
  return paths.emplace_back(std::move(path)).c_str();
}

}  // namespace

const char* SourceDir() { return ZOLVA_TEST_SOURCE_DIR; }
const char* BinaryDir() { return ZOLVA_TEST_BINARY_DIR; }
const char* ZolvaBin() { return ZOLVA_TEST_BINARY_DIR "/zolva"; }
const char* InSource(const char* relative) { return kept(std::string(SourceDir()) + "/" + relative); }
const char* InBuild(const char* relative) { return kept(std::string(BinaryDir()) + "/" + relative); }

}  // namespace zolva::testpaths

// What the tests that run real package managers share: where
// scripts/test-managers.sh installs them, and a file's integrity as npm
// and Yarn write it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/base64.h"
#include "base/encoding.h"
#include "base/file_hash.h"

namespace zolva::testing {

// The managers (and libraries) scripts/test-managers.sh installs, one
// folder each.
inline std::filesystem::path ManagersDir() {
  namespace fs = std::filesystem;
  if (const char* c = std::getenv("ZOLVA_DEPS_CACHE")) return fs::path(c) / "managers";
  if (const char* x = std::getenv("XDG_CACHE_HOME")) return fs::path(x) / "zolva-deps/managers";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/") / ".cache/zolva-deps/managers";
}

// "sha512-" and the base64 of the file's SHA-512.
inline std::string Sri512OfFile(const std::string& file) {
  return "sha512-" + base64::Encode(*encoding::HexDecode(*files::SHA512HexOfFile(file, files::Confinement::OwnTemporary())));
}

}  // namespace zolva::testing

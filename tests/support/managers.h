// What the tests that run real package managers share: where
// scripts/test-managers.sh installs them, a file's integrity as npm and
// Yarn write it, and each manager's check of a tarball against it.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

// An SRI value of the file: the algorithm, "-" and its digest in base64.
inline std::string SriOfFile(const std::string& file, const std::string& algorithm) {
  return algorithm + "-" +
         base64::Encode(*encoding::HexDecode(*files::HashFileHex(file, algorithm, files::Confinement::OwnTemporary())));
}

// Whether the manager of a lockfile `format` takes the tarball `file` for
// an entry holding `integrity` and, in its URL, the fragment `fragment`,
// as each manager checks (measured with npm 11, Yarn 1.22, pnpm 10 and 11
// and Bun 1.4): npm and Yarn 1 take the hashes of the strongest algorithm
// listed, one of which must be the tarball's, and Yarn 1 a fragment that
// is its SHA-1 besides; pnpm takes exactly one hash; Bun its first. An
// entry with nothing to check takes any tarball.
inline bool ManagerTakes(const std::string& format, const std::string& integrity, const std::string& fragment,
                         const std::string& file) {
  std::vector<std::string> tokens;
  for (size_t at = 0; at < integrity.size();) {
    const size_t end = std::min(integrity.find(' ', at), integrity.size());
    if (end > at) tokens.push_back(integrity.substr(at, end - at));
    at = end + 1;
  }
  auto own = [&](const std::string& token) { return token == SriOfFile(file, token.substr(0, token.find('-'))); };
  if (format == "yarn" && !fragment.empty() && fragment != *files::HashFileHex(file, "sha1", files::Confinement::OwnTemporary()))
    return false;
  if (tokens.empty()) return true;
  if (format == "pnpm") return tokens.size() == 1 && own(tokens[0]);
  if (format == "bun") return own(tokens[0]);
  static const std::vector<std::string> kWeakestFirst = {"sha1", "sha256", "sha384", "sha512"};
  int strongest = -1;
  for (const std::string& t : tokens)
    for (int i = 0; i < static_cast<int>(kWeakestFirst.size()); ++i)
      if (t.rfind(kWeakestFirst[i] + "-", 0) == 0) strongest = std::max(strongest, i);
  if (strongest < 0) return false;
  for (const std::string& t : tokens)
    if (t.rfind(kWeakestFirst[strongest] + "-", 0) == 0 && own(t)) return true;
  return false;
}

}  // namespace zolva::testing

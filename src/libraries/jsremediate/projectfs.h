// Every read and write of a project file in remediation goes through a
// projectFS: a handle on one directory that refuses any path leading out of
// it, lexically or through a link (inner relative links are followed, an
// absolute link or one that leaves the root is refused). Writes replace a
// file through an exclusively created temporary beside it and a rename.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "base/confined_dir.h"
#include "base/result.h"

namespace zolva::jsremediate {

inline constexpr std::string_view kTempFilePrefix = ".zolva-jsremediate-";
inline constexpr std::string_view kManifestName = "package.json";

// The state of one file at one moment. Two snapshots match when both are
// missing, or both exist with the same mode and bytes; the path takes no part.
struct fileSnapshot {
  std::string path;  // as asked, cleaned
  std::string data;
  mode_t mode = 0;   // permission bits, 0 when missing
  bool exists = false;

  bool matches(const fileSnapshot& other) const {
    return exists == other.exists && (!exists || (mode == other.mode && data == other.data));
  }
};

class projectFS {
 public:
  static Result<projectFS> open(const std::string& dir);

  const std::string& path() const { return path_; }
  Status close();

  // `p` (absolute, or relative to the working directory) relative to the
  // root; "." for the root itself.
  Result<std::string> relative(const std::string& p) const;
  Result<fileSnapshot> snapshot(const std::string& p) const;
  // Creates the missing parent directories (0755), then writes atomically.
  Status writeFile(const std::string& p, std::string_view data, mode_t mode) const;
  // Replaces the file in one rename; the parent directory must exist.
  Status writeFileAtomic(const std::string& p, std::string_view data, mode_t mode) const;
  Status remove(const std::string& p) const;
  // Every package.json below the root outside dependency, store and
  // version-control folders, sorted.
  Result<std::vector<std::string>> manifestPaths() const;

 private:
  projectFS(std::string path, files::ConfinedDir root) : path_(std::move(path)), root_(std::move(root)) {}
  Status walk(const std::string& rel, std::vector<std::string>* out) const;
  // `rel` itself, or where it leads when it is a link that stays inside the
  // root (a lockfile linked within a monorepo); a link leading out is
  // refused by name.
  Result<std::string> followInside(const std::string& p, const std::string& rel) const;

  std::string path_;
  files::ConfinedDir root_;
};

// A snapshot through a handle opened on the file's own parent directory.
Result<fileSnapshot> snapshotFile(const std::string& path);

// Whether an error of the file system operations means "does not exist".
bool isNotExist(const Error& err);

// 26 characters of the RFC 4648 base32 alphabet from the system's secure
// random source (130 bits).
Result<std::string> randomTempSuffix();

}  // namespace zolva::jsremediate

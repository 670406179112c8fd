// One lock file as read and written: its version, its skills and the
// members we do not use, kept as read. The pieces behind skills/lock.h, for
// the engine and its tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/json.h"
#include "base/result.h"

namespace zolva::skills {

struct lockFile {
  int64_t version = 0;
  std::map<std::string, nlohmann::ordered_json> skills;  // ascending byte order of names
  std::map<std::string, nlohmann::ordered_json> other;

  // Two-space indented, "<", ">" and "&" escaped, one final line feed.
  std::string encode() const;
  // A project's lock lies in its checkout: `confinement` says how far a
  // link there may lead (the user's own global lock follows any).
  Status write(const std::string& path, const files::Confinement& confinement) const;
};

Result<lockFile> readLock(const std::string& path, int64_t minVersion, const files::Confinement& confinement);
// The text of the file at `path` (named in messages); a missing or older
// version, or no "skills" object, gives the empty lock.
Result<lockFile> parseLock(std::string_view text, const std::string& path, int64_t minVersion);

}  // namespace zolva::skills

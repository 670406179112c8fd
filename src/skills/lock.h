// The lock files recording where each installed skill came from:
// skills-lock.json in the project (version 1) and .skill-lock.json per
// user (version 3). Members we do not use are kept as read; files are
// replaced atomically. FolderHash is the content hash the entries carry.
#pragma once

#include <map>
#include <string_view>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "skills/agents.h"

namespace zolva::skills {

Result<std::string> LockPath(Scope scope);

struct lockFile {
  int64_t version = 0;
  std::map<std::string, nlohmann::ordered_json> skills;  // ascending byte order of names
  std::map<std::string, nlohmann::ordered_json> other;

  // Two-space indented, "<", ">" and "&" escaped, one final line feed.
  std::string encode() const;
  Status write(const std::string& path) const;
};

Result<lockFile> readLock(const std::string& path, int64_t minVersion);
// The text of the file at `path` (named in messages); a missing or older
// version, or no "skills" object, gives the empty lock.
Result<lockFile> parseLock(std::string_view text, const std::string& path, int64_t minVersion);

Result<std::string> LockedSource(Scope scope, const std::string& name);
Result<std::string> RecordInstall(Scope scope, const std::string& name, const std::string& source,
                                  const std::string& sourceType, const std::string& sourceURL, const std::string& ref,
                                  const std::string& folderHash);
Status RemoveFromLock(Scope scope, const std::string& name);

// SHA-256 over each regular file's "/"-separated relative path followed by
// its content, in root-collation order of the paths; .git and node_modules
// below the folder are skipped.
Result<std::string> FolderHash(const std::string& folder);

}  // namespace zolva::skills

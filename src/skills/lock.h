// The lock files recording where each installed skill came from:
// skills-lock.json in the project (version 1) and .skill-lock.json per
// user (version 3). Members we do not use are kept as read; files are
// replaced atomically. FolderHash is the content hash the entries carry.
#pragma once

#include <map>
#include <string>

#include "base/result.h"
#include "skills/agents.h"

namespace zolva::skills {

Result<std::string> LockPath(Scope scope);

Result<std::string> LockedSource(Scope scope, const std::string& name);
Result<std::string> RecordInstall(Scope scope, const std::string& name, const std::string& source,
                                  const std::string& sourceType, const std::string& sourceURL, const std::string& ref,
                                  const std::string& folderHash);
Status RemoveFromLock(Scope scope, const std::string& name);
// Whether the lock may be written where it lies (a project's lock linked
// out of the project may not): for a command that checks before it changes
// anything.
Status CheckLockWritable(Scope scope);

// SHA-256 over each regular file's "/"-separated relative path followed by
// its content, in root-collation order of the paths; .git and node_modules
// below the folder are skipped.
Result<std::string> FolderHash(const std::string& folder);
// The same for a folder that holds exactly `files` (each path below it, as
// "/"-separated and cleaned, with its bytes) as regular files: one just
// unpacked from memory, hashed without reading it back.
Result<std::string> FilesHash(const std::map<std::string, std::string>& files);

}  // namespace zolva::skills

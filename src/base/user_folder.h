// The user's own folders and files: a cache, the token cache, the scratch
// root. Each is trusted only where no other user could have placed,
// renamed or replaced it, as OpenSSH's StrictModes judges.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

#include "base/result.h"

namespace zolva::files {

// The folder and each folder above it, on the path as given (a link there
// owned by the user or root) and on the folders it resolves to: owned by
// the user or root and writable by no one else. Above the folder a sticky
// one (/tmp) may be writable by others, as only the owner of an entry in
// it can rename or replace that entry. A refusal names the folder, `what`
// it is, and why ("refusing cache folder P: Q is owned by another user"),
// and keeps EPERM (a permission the system denied is EACCES); a missing
// folder fails with ENOENT.
Status CheckUserFolder(const std::string& path, std::string_view what);

// The same for a folder made when missing (`mode`, with its parents):
// nothing is made before the nearest folder already there passes.
Status EnsureUserFolder(const std::string& path, mode_t mode, std::string_view what);

// A file of the user's own, open as `fd`: owned by the user (root's is no
// exception) and writable by no one else.
Status CheckUserFile(int fd, const std::string& path, std::string_view what);

// The bytes of the user's own file at `path` (at most `cap`), read only
// when its folder passes CheckUserFolder and the open file CheckUserFile;
// `what` and `folderWhat` name them in a refusal ("token file", "token
// cache folder"). A missing file or folder fails with ENOENT, as a read
// would.
Result<std::string> ReadUserFile(const std::string& path, size_t cap, std::string_view what,
                                 std::string_view folderWhat);

// For a tool that reads its settings from files of these `names` in its
// folder and in every folder above (Yarn 1's .npmrc and .yarnrc): none of
// them there, from `dir` (links resolved) up to "/", is another user's.
// The refusal names the file and the `tool`; a file of the user's or
// root's is theirs to keep.
Status RefuseOthersSettingsAbove(const std::string& dir, const std::vector<std::string>& names, std::string_view tool);

}  // namespace zolva::files

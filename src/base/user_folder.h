// The user's own folders and files: a cache, the token cache, the scratch
// root, the configuration. Each is trusted only where no other account
// could have placed, renamed or replaced it, as OpenSSH's StrictModes
// judges on Debian, where a user's private group may hold the write bit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/files.h"
#include "base/result.h"

namespace zolva::files {

// Who counts as the user: the effective user and, when that is root, the
// owner of the HOME the process was given (a container job's runner, a
// `sudo -E`), as git, npm and docker run as root read the HOME they are
// handed, and takes its steps there with that owner's rights
// (acting_as.h). Root's own folders are trusted besides; a file root made
// is the user's only when the user is root.
struct Accounts {
  uid_t self = 0;
  std::optional<uid_t> homeOwner;
  // The primary group each of them has, as their own account entry names
  // it: a directory's account has one though the database, listed whole,
  // names none of the directory's accounts.
  std::optional<gid_t> selfGroup, homeOwnerGroup;

  bool IsUser(uid_t uid) const { return uid == self || (homeOwner && *homeOwner == uid); }
  // The user or root: an owner whose folder, or whose membership of a
  // group, lets no one else in.
  bool IsUserOrRoot(uid_t uid) const { return uid == 0 || IsUser(uid); }
};

// The accounts of this process, as its HOME stands now.
Accounts TheUser();

// What a folder or file is to the program, as a refusal names it ("token
// cache folder"), and the way to one of the user's own instead ("set
// XDG_CACHE_HOME to a folder of your own"), which every refusal offers.
struct Purpose {
  std::string_view what;
  std::string_view elsewhere;
};

// The way on for what lives in the user's cache folder.
inline constexpr std::string_view kCacheElsewhere = "set XDG_CACHE_HOME to a folder of your own";

// The folder and each folder above it, on the path as given (a link there
// owned by the user or root) and on the folders it resolves to: owned by
// the user or root, and writable by no one else. The group may write where
// it is the user's private group: the user's primary group, or one whose
// members are the user and root alone, that no other account is known to
// have as its primary group and no entry of the group database with its
// gid names anyone else in. An ACL entry may give write only to the user,
// root or such a group. Above the folder a sticky one (/tmp) may be
// writable by others, as only the owner of an entry in it can rename or
// replace that entry. The user must be able to read the folder (write it,
// for the folders made or written below); where a folder root owns keeps
// them out, one root made in a folder of the user's (a run as root given
// their HOME) is named with the way to take it back ("sudo chown -R U:G
// Q"). A refusal names the folder, `what` it is, what is not the user's
// and who can write it, and the way on ("refusing cache folder P: Q is
// writable by group staff (also bob); chmod g-w Q, or set XDG_CACHE_HOME
// to a folder of your own"), and keeps EPERM; a missing folder fails with
// ENOENT.
Status CheckUserFolder(const std::string& path, const Purpose& purpose);

// The same for a folder made when missing (`mode`, with its parents):
// nothing is made before the nearest folder already there passes. Run as
// root with another account's HOME, it is made as that account makes it
// (acting_as.h), and is theirs.
Status EnsureUserFolder(const std::string& path, mode_t mode, const Purpose& purpose);

// The same again for a folder a package manager is run in, or made to run
// them in: with no sticky allowance, since a manager reads what it finds
// by name in every folder above its own (package.json, lockfiles, rc and
// workspace files), which anyone may leave in a shared folder. For the
// scratch root: `mode` as EnsureUserFolder makes it. The folder checked,
// open: one put in its place meanwhile is refused.
Result<UniqueFd> EnsureFolderForManagers(const std::string& path, mode_t mode, const Purpose& purpose);

// The same check at the start of `tool` in `dir`: "refusing to run yarn in
// P: /tmp is shared, writable by every user, and yarn reads what it finds
// in every folder above its own; set XDG_CACHE_HOME to a folder of your
// own".
Status CheckManagerFolder(const std::string& dir, std::string_view tool);

// A file of the user's own, open as `fd`: owned by the user (root's only
// when the user is root) and writable by no one else, as a folder is.
Status CheckUserFile(int fd, const std::string& path, const Purpose& purpose);

// The bytes of the user's own file at `path` (at most `cap`), read only
// when its folder passes CheckUserFolder and the open file CheckUserFile;
// `fileWhat` and `folder` name them in a refusal ("token file", "token
// cache folder"). A missing file or folder fails with ENOENT, as a read
// would; one root left that keeps the user out (the file, or a folder of
// root's in theirs on the way to it) is named with the way to take it
// back, as CheckUserFolder names a folder.
Result<std::string> ReadUserFile(const std::string& path, size_t cap, std::string_view fileWhat,
                                 const Purpose& folder);

}  // namespace zolva::files

// The user's own folders and files (files.h): trusted only where no other
// user could have placed, renamed or replaced them.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/files.h"
#include "base/gopath.h"
#include "base/user_folder.h"

namespace zolva::files {

namespace {

bool ownedByUserOrRoot(const struct stat& st) { return st.st_uid == ::geteuid() || st.st_uid == 0; }

bool writableByOthers(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// The folders from `path` up to "/", `path` first.
std::vector<std::string> chainOf(const std::string& path) {
  std::vector<std::string> out;
  for (std::string p = path;; p = gopath::Dir(p)) {
    out.push_back(p);
    if (p == "/") break;
  }
  return out;
}

Error refusal(std::string_view what, const std::string& path, const std::string& culprit, std::string_view why) {
  const std::string who = culprit == path ? std::string("it") : culprit;
  return SystemError(fmt::format("refusing {} {}: {} {}", what, path, who, why), EPERM);
}

// One entry of a chain, as lstat sees it. `leaf` is the folder asked
// about; above it a sticky folder (/tmp) may be writable by others, as
// no one but the owner of an entry (checked one step down) can rename or
// replace it there. A link's own mode means nothing; its owner does.
Status checkEntry(std::string_view what, const std::string& path, const std::string& entry, bool leaf) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0)
    return SystemError(fmt::format("checking {} {}: lstat {}: {}", what, path, entry, std::strerror(errno)), errno);
  if (!ownedByUserOrRoot(st)) return refusal(what, path, entry, "is owned by another user");
  if (S_ISLNK(st.st_mode)) return OkStatus();
  if (!S_ISDIR(st.st_mode)) return refusal(what, path, entry, "is not a folder");
  if (writableByOthers(st) && (leaf || (st.st_mode & S_ISVTX) == 0))
    return refusal(what, path, entry, "is writable by other users");
  return OkStatus();
}

Status checkChain(std::string_view what, const std::string& shown, const std::string& path, bool leaf) {
  for (const std::string& entry : chainOf(path)) {
    ZOLVA_RETURN_IF_ERROR(checkEntry(what, shown, entry, leaf));
    leaf = false;
  }
  return OkStatus();
}

// `folder` (absolute, clean) as given, where a link must be the user's or
// root's, then the folders it leads to; refusals name `shown`. `leaf`:
// `folder` is the one asked about, not one that will hold it.
Status checkFolder(std::string_view what, const std::string& shown, const std::string& folder, bool leaf) {
  ZOLVA_RETURN_IF_ERROR(checkChain(what, shown, folder, leaf));
  char resolved[PATH_MAX];
  if (::realpath(folder.c_str(), resolved) == nullptr)
    return SystemError(fmt::format("checking {} {}: {}", what, shown, std::strerror(errno)), errno);
  if (folder != resolved) ZOLVA_RETURN_IF_ERROR(checkChain(what, shown, resolved, leaf));
  return OkStatus();
}

Result<std::string> absoluteClean(const std::string& path) {
  ZOLVA_ASSIGN_OR_RETURN(std::string abs, AbsolutePath(path));
  return gopath::Clean(abs);
}

}  // namespace

Status CheckUserFolder(const std::string& path, std::string_view what) {
  ZOLVA_ASSIGN_OR_RETURN(std::string given, absoluteClean(path));
  return checkFolder(what, given, given, true);
}

Status EnsureUserFolder(const std::string& path, mode_t mode, std::string_view what) {
  ZOLVA_ASSIGN_OR_RETURN(std::string given, absoluteClean(path));
  // Nothing is made inside a folder that is not the user's: the nearest
  // folder already there is checked first, the whole chain once made.
  std::string existing = given;
  struct stat st {};
  while (existing != "/" && ::stat(existing.c_str(), &st) != 0) existing = gopath::Dir(existing);
  if (existing != given) {
    ZOLVA_RETURN_IF_ERROR(checkFolder(what, given, existing, false));
    Status made = MkdirAllConfined(given, mode, Confinement::UserOwn());
    if (!made.ok()) return SystemError(fmt::format("making {} {}: {}", what, given, made.error().Message()), ErrnoOf(made.error()));
  }
  return CheckUserFolder(given, what);
}

Status CheckUserFile(int fd, const std::string& path, std::string_view what) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return SystemError(fmt::format("checking {} {}: {}", what, path, std::strerror(errno)), errno);
  if (st.st_uid != ::geteuid()) return refusal(what, path, path, "is owned by another user");
  if (writableByOthers(st)) return refusal(what, path, path, "is writable by other users");
  return OkStatus();
}

Result<std::string> ReadUserFile(const std::string& path, size_t cap, std::string_view what,
                                 std::string_view folderWhat) {
  ZOLVA_ASSIGN_OR_RETURN(std::string given, absoluteClean(path));
  const std::string dir = gopath::Dir(given);
  // A folder that is missing holds no file, and is not opened into: one
  // made since in a folder others can write is not yet checked.
  Status trusted = checkFolder(folderWhat, dir, dir, true);
  if (!trusted.ok() && IsNotExist(trusted.error()))
    return SystemError(fmt::format("open {}: {}", path, std::strerror(ENOENT)), ENOENT);
  if (!trusted.ok()) return trusted.error();
  ZOLVA_ASSIGN_OR_RETURN(UniqueFd fd, OpenRegular(path, Confinement::UserOwn()));
  ZOLVA_RETURN_IF_ERROR(CheckUserFile(fd.get(), path, what));
  return ReadBoundedFrom(fd.get(), path, cap);
}

Status RefuseOthersSettingsAbove(const std::string& dir, const std::vector<std::string>& names, std::string_view tool) {
  char resolved[PATH_MAX];
  if (::realpath(dir.c_str(), resolved) == nullptr)
    return SystemError(fmt::format("checking {} for {}: {}", dir, tool, std::strerror(errno)), errno);
  for (const std::string& folder : chainOf(resolved)) {
    for (const std::string& name : names) {
      const std::string path = gopath::Clean(folder + "/" + name);
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (!ownedByUserOrRoot(st))
        return SystemError(fmt::format("refusing to run {} in {}: {} is another user's, and {} reads its settings "
                                       "from every folder above its own",
                                       tool, dir, path, tool),
                           EPERM);
    }
  }
  return OkStatus();
}

}  // namespace zolva::files

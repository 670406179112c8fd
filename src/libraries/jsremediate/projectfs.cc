/*
 * Reads, replaces, deletes and lists project files through one open directory handle. The
 * operations that take a path first turn it into a name relative to the root; snapshot and the
 * writes then pass that name through followInside, so a file reached by an inner link is read and
 * replaced at its target. path_ holds the root's name for comparing and resolving paths, while
 * root_ is the handle the file operations run against. close() moves root_ away, so nothing else
 * may be called on the object afterwards.
 */
#include "libraries/jsremediate/projectfs.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "base/files.h"
#include "base/gopath.h"

namespace zolva::jsremediate {

namespace {

// Compared by exact name at each level below the root. walk tests the children it finds, so a root
// that is itself called vendor is still searched.
constexpr std::array<std::string_view, 6> kSkippedDirs = {".git", ".jj", ".pnpm-store", ".yarn", "node_modules",
                                                          "vendor"};

// The cleaning works on the text alone: with /w as working directory, "a/../b" becomes /w/b
// whether or not a is a link.
Result<std::string> absolutePath(const std::string& p) {
  if (!p.empty() && p.front() == '/') return gopath::Clean(p);
  char cwd[4096];
  if (::getcwd(cwd, sizeof(cwd)) == nullptr) return Errorf("getwd: {}", std::strerror(errno));
  return gopath::Clean(std::string(cwd) + "/" + p);
}

Error errnoError(std::string_view what, std::string_view path, int err) {
  return Errorf("{} {}: {}", what, path, std::strerror(err));
}

Status writeAll(int fd, std::string_view data) {
  // write may take fewer bytes than offered, so the remainder is offered again; a call interrupted
  // by a signal is repeated.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errorf("write: {}", std::strerror(errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return OkStatus();
}

std::string joinRel(const std::string& dir, std::string_view name) {
  return dir == "." ? std::string(name) : dir + "/" + std::string(name);
}

}  // namespace

bool isNotExist(const Error& err) {
  int e = files::ErrnoOf(err);
  // ENOENT alone counts. A path that runs through a plain file gives ENOTDIR and stays an error
  // for callers.
  return e == ENOENT;
}

Result<std::string> randomTempSuffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  unsigned char bytes[17];  // 26 characters of 5 bits need 130 bits
  size_t got = 0;
  while (got < sizeof(bytes)) {
    ssize_t n = ::getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errorf("read random source: {}", std::strerror(errno));
    got += static_cast<size_t>(n);
  }
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  size_t i = 0;
  // Takes the bytes as one bit stream, highest bit first, loading a byte when fewer than 5 bits
  // are left. Bytes FF 00 give 11111 (31, '7'), then 111 and 00 from the next byte (28, '4'). The
  // 26 rounds use 130 of the 136 bits, so i stays within the array; old bits shifted out of acc
  // have already been used.
  while (out.size() < 26) {
    if (bits < 5) {
      acc = (acc << 8) | bytes[i++];
      bits += 8;
    }
    out += kAlphabet[(acc >> (bits - 5)) & 31];
    bits -= 5;
  }
  return out;
}

Result<projectFS> projectFS::open(const std::string& dir) {
  Result<std::string> abs = absolutePath(dir);
  if (!abs.ok()) return Wrapf(abs.error(), "resolve project root {}", dir);
  Result<files::ConfinedDir> root = files::ConfinedDir::OpenFollowingInnerLinks(*abs);
  if (!root.ok()) return Wrapf(root.error(), "open project root {}", *abs);
  return projectFS(*abs, std::move(*root));
}

Status projectFS::close() {
  // The handle is released by its owner's destructor; closing it here
  // leaves the object unusable, as the caller promised.
  files::ConfinedDir released = std::move(root_);
  (void)released;
  return OkStatus();
}

Result<std::string> projectFS::relative(const std::string& p) const {
  Result<std::string> abs = absolutePath(p);
  if (!abs.ok()) return Wrapf(abs.error(), "resolve project path {}", p);
  Result<std::string> rel = files::RelativeBelow(path_, *abs);
  if (!rel.ok()) return Errorf("apply javascript remediation: path {} is outside root {}", p, path_);
  return *rel;
}

Result<std::string> projectFS::followInside(const std::string& p, const std::string& rel) const {
  Result<struct stat> st = root_.Lstat(rel);
  // A name that cannot be inspected, such as a file about to be created, comes back unchanged and
  // the caller deals with it.
  if (!st.ok() || !S_ISLNK(st->st_mode)) return rel;
  Result<std::string> target = files::ResolveConfined(p, files::Confinement::Within(path_), "write");
  if (!target.ok()) return Wrap(target.error(), "apply javascript remediation");
  char real[PATH_MAX];
  // The target is measured against the root's real path because path_ may itself pass through a
  // link: with /w leading to /data/w, a target /data/w/x is not below /w as text.
  if (::realpath(path_.c_str(), real) == nullptr) return errnoError("resolve", path_, errno);
  return files::RelativeBelow(real, *target);
}

Result<fileSnapshot> projectFS::snapshot(const std::string& p) const {
  ZOLVA_ASSIGN_OR_RETURN(std::string named, relative(p));
  ZOLVA_ASSIGN_OR_RETURN(std::string rel, followInside(p, named));
  fileSnapshot snap;
  snap.path = gopath::Clean(p);
  Result<struct stat> st = root_.Lstat(rel);
  if (!st.ok()) {
    int e = files::ErrnoOf(st.error());
    // A missing file is a successful result with exists false, so callers can compare or record
    // absence like any other state.
    if (e == ENOENT) return snap;
    return Wrapf(st.error(), "inspect {}", p);
  }
  if (S_ISLNK(st->st_mode)) return Errorf("apply javascript remediation: {} is a symbolic link", p);
  if (!S_ISREG(st->st_mode)) return Errorf("apply javascript remediation: {} is not a regular file", p);
  // O_NONBLOCK: a file swapped for a FIFO after the check must not hang the open.
  Result<files::UniqueFd> fd = root_.OpenFile(rel, O_RDONLY | O_NONBLOCK);
  if (!fd.ok()) return Wrapf(fd.error(), "read {}", p);
  files::UniqueFd opened_fd = std::move(*fd);
  // Checked before the read: a device swapped in after the look is never
  // read, and a file past the cap is refused after cap + 1 bytes.
  struct stat opened {};
  if (::fstat(opened_fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
    return Errorf("apply javascript remediation: {} is not a regular file", p);
  Result<std::string> data = files::ReadBoundedFrom(opened_fd.get(), rel, files::kMaxDocumentFileBytes);
  if (!data.ok()) return Wrapf(data.error(), "read {}", p);
  snap.data = std::move(*data);
  // The mode comes from the open descriptor, not from the earlier Lstat, so mode and bytes
  // describe the same file even if the name was replaced in between.
  snap.mode = opened.st_mode & 0777;
  snap.exists = true;
  return snap;
}

Status projectFS::writeFileAtomic(const std::string& p, std::string_view data, mode_t mode) const {
  ZOLVA_ASSIGN_OR_RETURN(std::string named, relative(p));
  ZOLVA_ASSIGN_OR_RETURN(std::string rel, followInside(p, named));
  ZOLVA_ASSIGN_OR_RETURN(std::string suffix, randomTempSuffix());
  // Taken from the followed name, so the temporary lies in the directory of the link's target. The
  // rename then stays within one directory and leaves the link itself in place.
  std::string dir = gopath::Dir(rel);
  std::string tmp = joinRel(dir, std::string(kTempFilePrefix) + suffix);
  // O_EXCL makes creation fail if the name already exists, so no existing file is opened and
  // overwritten.
  ZOLVA_ASSIGN_OR_RETURN(files::UniqueFd file, root_.CreateFile(tmp, O_WRONLY | O_EXCL, 0600));
  Status st = files::SetModeOfOpen(file, mode, tmp);
  // Released from its owner so that the result of close can be checked, as a write error may
  // surface only there.
  const int fd = file.release();
  if (st.ok()) st = writeAll(fd, data);
  // Data is synced and the descriptor closed before the rename, so a failure in any of these steps
  // leaves the old file under its name. The first error is the one kept.
  if (st.ok() && ::fsync(fd) != 0) st = errnoError("sync", tmp, errno);
  if (::close(fd) != 0 && st.ok()) st = errnoError("close", tmp, errno);
  if (st.ok()) st = root_.Rename(tmp, rel);
  // The temporary name goes on every way out; after a rename it is gone.
  Status removed = root_.Remove(tmp);
  if (!st.ok()) return st;
  if (!removed.ok() && !isNotExist(removed.error())) return removed;
  return OkStatus();
}

Status projectFS::writeFile(const std::string& p, std::string_view data, mode_t mode) const {
  ZOLVA_ASSIGN_OR_RETURN(std::string rel, relative(p));
  std::string dir = gopath::Dir(rel);
  // A parent of "." is the root, which is already open and needs no creating.
  if (dir != ".") ZOLVA_RETURN_IF_ERROR(root_.MkdirAll(dir, 0755));
  return writeFileAtomic(p, data, mode);
}

Status projectFS::remove(const std::string& p) const {
  ZOLVA_ASSIGN_OR_RETURN(std::string rel, relative(p));
  // The name is used as given, without followInside, unlike in snapshot and the writes.
  return root_.RemoveEntry(rel);
}

Status projectFS::walk(const std::string& rel, std::vector<std::string>* out) const {
  ZOLVA_ASSIGN_OR_RETURN(files::UniqueFd opened, root_.OpenDir(rel));
  const int fd = opened.release();
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    // Saved first, since close may overwrite errno. Until fdopendir succeeds the descriptor is
    // still ours to close; afterwards closedir releases it.
    int e = errno;
    ::close(fd);
    return errnoError("open", rel, e);
  }
  struct Entry {
    std::string name;
    bool dir;
  };
  std::vector<Entry> entries;
  // readdir returns null both at the end and on failure, and errno tells the two apart.
  errno = 0;
  while (struct dirent* ent = ::readdir(d)) {
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Links are not followed, so a link to a directory is not descended into and cannot lead the
    // walk in a circle.
    if (::fstatat(::dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      int e = errno;
      ::closedir(d);
      return errnoError("lstat", joinRel(rel, name), e);
    }
    entries.push_back({std::string(name), S_ISDIR(st.st_mode)});
  }
  int readErr = errno;
  ::closedir(d);
  if (readErr != 0) return errnoError("readdir", rel, readErr);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  // The directory is closed by now, so the recursion does not hold one open descriptor per level.
  for (const Entry& e : entries) {
    const std::string child = joinRel(rel, e.name);
    // The match is by name alone, whatever the entry's type; snapshot is where the type is
    // checked.
    if (e.name == kManifestName) out->push_back(path_ + "/" + child);
    if (!e.dir) continue;
    if (std::find(kSkippedDirs.begin(), kSkippedDirs.end(), e.name) != kSkippedDirs.end()) continue;
    ZOLVA_RETURN_IF_ERROR(walk(child, out));
  }
  return OkStatus();
}

Result<std::vector<std::string>> projectFS::manifestPaths() const {
  std::vector<std::string> out;
  ZOLVA_RETURN_IF_ERROR(walk(".", &out));
  // The order of the walk is not the order of full paths: it visits a before a-b, yet
  // "a-b/package.json" sorts before "a/package.json" because '-' precedes '/'.
  std::sort(out.begin(), out.end());
  return out;
}

Result<fileSnapshot> snapshotFile(const std::string& path) {
  // The root here is the file's own directory, so a link to a file one level up is refused even
  // when both lie in the same project.
  ZOLVA_ASSIGN_OR_RETURN(projectFS fs, projectFS::open(gopath::Dir(path)));
  Result<fileSnapshot> snap = fs.snapshot(path);
  (void)fs.close();
  return snap;
}

}  // namespace zolva::jsremediate

/*
 * Lists, reads and walks a folder through one shared directory handle that resolves every relative
 * path. Opening a tree creates that handle, and copies of the tree share it. The walk goes depth
 * first, building slash-separated paths that can be handed straight back to the tree's read
 * methods. File types are checked on the opened descriptor, so the check and the read concern the
 * same file.
 */
#include "images/tree/tree.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"

namespace zolva::images::tree {

namespace {

EntryType typeOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::kRegular;
  if (S_ISDIR(mode)) return EntryType::kDirectory;
  return EntryType::kOther;
}

// The entry's own type (a link is kOther): from the directory listing where
// the file system gives it, which spares a stat per entry of a large tree.
EntryType entryType(int dirfd, const dirent* de) {
  switch (de->d_type) {
    case DT_REG: return EntryType::kRegular;
    case DT_DIR: return EntryType::kDirectory;
    case DT_UNKNOWN: break;
    default: return EntryType::kOther;
  }
  struct stat st {};
  if (::fstatat(dirfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryType::kOther;
  return typeOf(st.st_mode);
}

// Leaves out the root's ".", so children are "a" and not "./a".
std::string joinPath(const std::string& dir, const std::string& name) { return dir == "." ? name : dir + "/" + name; }

// Siblings follow name order and a directory's content comes right after it: "a", "a/b", then
// "a.txt". ReadDir closes its descriptor before the recursion, so depth does not use up
// descriptors.
Status walkDir(const Tree& tree, const std::string& dir,
               const std::function<Visit(const std::string&, const Entry&)>& visit) {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<Entry> entries, tree.ReadDir(dir));
  for (const Entry& e : entries) {
    std::string path = joinPath(dir, e.Name);
    Visit v = visit(path, e);
    // Skipping affects directories only; for other entries the answer changes nothing, and
    // siblings are still visited.
    if (e.Type == EntryType::kDirectory && v == Visit::kContinue) ZOLVA_RETURN_IF_ERROR(walkDir(tree, path, visit));
  }
  return OkStatus();
}

}  // namespace

Result<Tree> Tree::Open(const std::string& root) {
  ZOLVA_ASSIGN_OR_RETURN(files::ConfinedDir dir, files::ConfinedDir::Open(root));
  return Tree(std::move(dir));
}

Result<std::string> Tree::ReadFile(std::string_view rel) const {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang before the type check below
  // could refuse it.
  ZOLVA_ASSIGN_OR_RETURN(files::UniqueFd f, dir_->OpenFile(rel, O_RDONLY | O_NONBLOCK));
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return Errorf("stat {}: {}", rel, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Errorf("open {}: not a regular file", rel);
  return files::ReadBoundedFrom(f.get(), std::string(rel), files::kMaxDocumentFileBytes);
}

Result<std::vector<Entry>> Tree::ReadDir(std::string_view rel) const {
  ZOLVA_ASSIGN_OR_RETURN(files::UniqueFd opened, dir_->OpenDir(rel));
  // fdopendir takes over the descriptor, and closedir closes it, so the owner must let go to avoid
  // a double close.
  const int raw = opened.release();
  DIR* d = ::fdopendir(raw);
  if (d == nullptr) {
    ::close(raw);
    return Errorf("open {}: {}", rel, std::strerror(errno));
  }
  std::vector<Entry> out;
  while (dirent* de = ::readdir(d)) {
    // Copied, since the next readdir may overwrite the entry.
    std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    out.push_back({std::move(name), entryType(::dirfd(d), de)});
  }
  ::closedir(d);
  // readdir order depends on the file system; sorting makes scans repeatable.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.Name < b.Name; });
  return out;
}

bool Tree::IsRegular(std::string_view rel) const {
  // O_PATH needs no read permission on the file, so an unreadable regular file still answers true.
  Result<files::UniqueFd> f = dir_->OpenFile(rel, O_RDONLY | O_NONBLOCK | O_PATH);
  if (!f.ok()) return false;
  struct stat st {};
  return ::fstat(f->get(), &st) == 0 && S_ISREG(st.st_mode);
}

Status Walk(const Tree& tree, const std::function<Visit(const std::string& path, const Entry& entry)>& visit) {
  Entry root{".", EntryType::kDirectory};
  // Skipping the root ends the walk successfully before any directory is read.
  if (visit(".", root) == Visit::kSkipDir) return OkStatus();
  return walkDir(tree, ".", visit);
}

// Trailing slashes are ignored: "a/b/" gives "b". The result points into the argument's memory and
// must not outlive it.
std::string_view Base(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Trailing slashes are not stripped here: "a/b" gives "a", but "a/b/" gives "a/b".
std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? "." : std::string(path.substr(0, slash));
}

}  // namespace zolva::images::tree

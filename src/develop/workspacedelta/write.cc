/*
 * Streams a workspace delta as one tar archive into a sink: the pack files first, then the listed
 * tree entries, then the metadata entries. The tree is walked through a confined root handle, with
 * a visitor that writes each entry as it is met. That walk also collects the listed paths that no
 * longer exist, which the "deleted" metadata entry needs, so metadata must follow the tree.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/files.h"
#include "develop/workspacedelta/delta.h"

namespace zolva::workspacedelta {

namespace {

using Visit = std::function<Status(const std::string& rel, const struct stat& info)>;

// Depth first, each directory before its content, names in byte order,
// links not followed, git's config and hooks left out.
Status walkDir(const tree::Root& root, const std::string& rel, const struct stat& info, const Visit& visit) {
  // Tested before the visit, so an omitted directory is neither written nor read, and nothing
  // beneath it is reached.
  if (Omitted(root.dir(), rel)) return OkStatus();
  ZOLVA_RETURN_IF_ERROR(visit(rel, info));
  if (!S_ISDIR(info.st_mode)) return OkStatus();
  ZOLVA_ASSIGN_OR_RETURN(auto entries, root.ReadDir(rel));
  for (const tree::DirEntry& e : entries) ZOLVA_RETURN_IF_ERROR(walkDir(root, rel + "/" + e.name, e.info, visit));
  return OkStatus();
}

tree::Header metaHeader(std::string name, int64_t size) {
  tree::Header h;
  h.name = std::move(name);
  h.mode = 0644;
  h.size = size;
  return h;
}

}  // namespace

// A trailing slash asks for recursion: "src/" becomes rel "src" and is walked with its content,
// while "src" yields just that one entry. An entry marked for walking that is no longer a
// directory is visited singly.
Status Delta::walkTree(const Visit& visit, std::vector<std::string>* missing) const {
  ZOLVA_ASSIGN_OR_RETURN(tree::Root root, tree::Root::Open(dir_));
  for (const std::string& entry : tree_) {
    bool walk = !entry.empty() && entry.back() == '/';
    std::string rel = walk ? entry.substr(0, entry.size() - 1) : entry;
    auto info = root.Lstat(rel);
    // ENOTDIR counts as gone too: for "a/b" it means that "a" is now a file. Other lstat errors
    // end the walk.
    if (!info && (tree::IsNotExist(info.error()) || tree::ErrnoOf(info.error()) == ENOTDIR)) {
      missing->push_back(rel);
      continue;
    }
    if (!info) return info.error();
    if (walk && S_ISDIR(info->st_mode)) ZOLVA_RETURN_IF_ERROR(walkDir(root, rel, *info, visit));
    else ZOLVA_RETURN_IF_ERROR(visit(rel, *info));
  }
  return OkStatus();
}

Status Delta::writeTreeEntry(tree::TarWriter& w, const tree::Root& root, const std::string& rel,
                             const struct stat& info, int64_t* written) const {
  // Sockets, pipes and devices are passed over without an error, and are not reported as missing
  // either.
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode)) return OkStatus();
  std::string target;
  if (S_ISLNK(info.st_mode)) {
    ZOLVA_ASSIGN_OR_RETURN(target, root.Readlink(rel));
  }
  if (!S_ISREG(info.st_mode)) {
    ZOLVA_ASSIGN_OR_RETURN(tree::Header h, tree::HeaderOf("tree/" + rel, info, target));
    return w.WriteHeader(h);
  }
  // The very file the walk saw, through the confined handle: a link or
  // another file swapped in since fails instead of being sent.
  auto opened = tree::OpenUnchanged(root, rel, info);
  if (!opened) return Wrapf(opened.error(), "opening {}", rel);
  // Built from the opened file's own info, so the size announced in the header is the length
  // CopyExactly is then asked for.
  ZOLVA_ASSIGN_OR_RETURN(tree::Header h, tree::HeaderOf("tree/" + rel, opened->info, target));
  ZOLVA_RETURN_IF_ERROR(w.WriteHeader(h));
  int64_t copied = 0;
  Status st = tree::CopyExactly(w, opened->file, h.size, &copied);
  *written += copied;
  return st;
}

// Returns the content bytes of packs, regular files and metadata; headers are not counted.
Result<int64_t> Delta::WriteTo(const tree::Sink& sink) const {
  int64_t written = 0;
  tree::TarWriter w(sink);
  auto fail = [&](const Error& e) -> Result<int64_t> { return e; };
  for (size_t i = 0; i < packs_.size(); ++i) {
    Result<files::UniqueFd> opened = files::OpenRegular(packs_[i], files::Confinement::OwnTemporary());
    if (!opened.ok()) return fail(opened.error());
    int fd = opened->release();
    tree::File f(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(Errorf("stat {}: {}", packs_[i], std::strerror(errno)));
    ZOLVA_RETURN_IF_ERROR(w.WriteHeader(metaHeader(fmt::format(".delta/packs/{}.pack", i), info.st_size)));
    int64_t copied = 0;
    Status st = tree::CopyExactly(w, f, info.st_size, &copied);
    written += copied;
    if (!st.ok()) return st.error();
  }
  // Serves writeTreeEntry; walkTree opens another root on the same folder for itself.
  ZOLVA_ASSIGN_OR_RETURN(tree::Root root, tree::Root::Open(dir_));
  std::vector<std::string> missing;
  ZOLVA_RETURN_IF_ERROR(walkTree(
      [&](const std::string& rel, const struct stat& info) { return writeTreeEntry(w, root, rel, info, &written); },
      &missing));
  for (const metaFile& m : meta_) {
    std::string data = m.data;
    if (m.name == "deleted") {
      // Each path ends in a NUL, which no path can contain: "a" and "b/c" append 6 bytes. This
      // precedes the header, whose size must include them.
      for (const std::string& p : missing) {
        data += p;
        data += '\0';
      }
    }
    ZOLVA_RETURN_IF_ERROR(w.WriteHeader(metaHeader(".delta/" + m.name, static_cast<int64_t>(data.size()))));
    ZOLVA_RETURN_IF_ERROR(w.Write(data));
    written += static_cast<int64_t>(data.size());
  }
  // A failed close is an error as well, so a total is returned only once the archive is finished.
  ZOLVA_RETURN_IF_ERROR(w.Close());
  return written;
}

}  // namespace zolva::workspacedelta

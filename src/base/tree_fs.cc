/*
 * Reads a directory tree on disk through descriptors, one path element per open, and hands out
 * listings, entry kinds and bounded file contents. OpenTreeFS opens the root and wraps it in a
 * dirFS, whose disk calls first take on the recorded identity, then resolve the folder part with
 * dirAt and work on the descriptor it yields. Sub makes a folder a tree of its own, by a new
 * descriptor in dirFS and by a prefixFS view elsewhere. LevelWalk::Read descends through Sub level
 * by level, asking Listings first for folders already read. Listings locks its state; dirFS and
 * LevelWalk change theirs without a lock.
 */
#include "base/tree_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/acting_as.h"
#include "base/files.h"
#include "base/gotext.h"

namespace zolva::files {
namespace {

// Sole owner of a descriptor, closed on destruction; -1 stands for none. The move operations rule
// out copies, so no descriptor is closed twice.
class fd {
 public:
  explicit fd(int f = -1) : f_(f) {}
  fd(fd&& o) noexcept : f_(o.f_) { o.f_ = -1; }
  // The swap leaves the old descriptor with the moved-from object, which closes it when it dies.
  // In dirAt that closes each intermediate folder at the end of its loop step.
  fd& operator=(fd&& o) noexcept {
    std::swap(f_, o.f_);
    return *this;
  }
  ~fd() {
    if (f_ >= 0) ::close(f_);
  }
  int get() const { return f_; }

 private:
  int f_;
};

// The error number stays with the message: a walker passes over a folder
// it may not open (ErrnoOf) and fails on anything else.
Error errnoError(std::string_view what, const std::string& path, int err) {
  return SystemError(fmt::format("{} {}: {}", what, path, std::strerror(err)), err);
}

// Joins without a stray "." or slash: with prefix "a/b", "c" gives "a/b/c" and "." gives "a/b"; an
// empty prefix leaves the path as it is.
std::string under(const std::string& prefix, const std::string& path) {
  if (prefix.empty()) return path;
  return path == "." || path.empty() ? prefix : prefix + "/" + path;
}

// A tree seen through a prefix of another's paths.
class prefixFS : public TreeFS {
 public:
  prefixFS(TreeFS& base, std::string prefix) : base_(base), prefix_(std::move(prefix)) {}

  Result<std::vector<Entry>> ReadDir(const std::string& dir) override { return base_.ReadDir(under(prefix_, dir)); }
  bool IsDir(const std::string& path) override { return base_.IsDir(under(prefix_, path)); }
  Result<EntryType> TypeOf(const std::string& path) override { return base_.TypeOf(under(prefix_, path)); }
  Result<File> ReadFile(const std::string& path, int64_t limit) override {
    return base_.ReadFile(under(prefix_, path), limit);
  }
  Result<std::unique_ptr<TreeFS>> Sub(const std::string& dir) override {
    // Built on base_ with the joined prefix, not on this view, so views don't stack and a nested
    // one stays usable after this one is gone.
    return std::unique_ptr<TreeFS>(new prefixFS(base_, under(prefix_, dir)));
  }
  Identity ReadsAs() const override { return base_.ReadsAs(); }

 private:
  TreeFS& base_;
  std::string prefix_;
};

class dirFS : public TreeFS {
 public:
  // `shown` is the tree's place below the root the user opened, for
  // messages. Every step below it is taken as the root was opened.
  dirFS(fd root, std::string shown) : root_(std::move(root)), shown_(std::move(shown)), as_(Identity::OfThread()) {}

  // getdents64 straight into a buffer: no directory stream to set up, and
  // the held descriptor of the tree itself is listed without a duplicate.
  Result<std::vector<Entry>> ReadDir(const std::string& dir) override {
    // Held to the end of the method, so the opens in dirAt and the fstatat in typeOf run under the
    // same identity.
    ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(as_));
    fd opened;
    ZOLVA_ASSIGN_OR_RETURN(int at, dirAt(dir, opened));
    if (at == root_.get()) {
      // The held descriptor keeps its position between calls: after a full listing it stands at
      // the end, and a second listing without the seek would come back empty.
      if (rewind_ && ::lseek(at, 0, SEEK_SET) < 0) return errnoError("reading directory", shown(dir), errno);
      rewind_ = true;
    }
    std::vector<Entry> out;
    // Aligned because the records are read in place through a dirent64 pointer. They vary in
    // length, so the loop steps by d_reclen, not by the size of the struct.
    alignas(dirent64) char buf[32 * 1024];
    for (;;) {
      ssize_t n = ::getdents64(at, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errnoError("reading directory", shown(dir), errno);
      if (n == 0) break;
      for (ssize_t off = 0; off < n;) {
        const auto* e = reinterpret_cast<const dirent64*>(buf + off);
        off += e->d_reclen;
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        EntryType type = typeOf(at, name, e->d_type);
        out.push_back(Entry{std::move(name), type});
      }
    }
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.Name < b.Name; });
    return out;
  }

  bool IsDir(const std::string& path) override {
    Result<ActingAs> as = ActingAs::As(as_);
    fd opened;
    // Every failure reads as false: a missing path, a link, a ".." element or a folder that may
    // not be opened.
    return as.ok() && dirAt(path, opened).ok();
  }

  Result<EntryType> TypeOf(const std::string& path) override {
    if (path == "." || path.empty()) return EntryType::kDir;
    // Splits off the last element, so "a/b" is looked up as "b" in "a", and a plain "b" in ".".
    // Only the folder part goes through dirAt, which would refuse anything but a directory.
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(as_));
    fd opened;
    ZOLVA_ASSIGN_OR_RETURN(int at, dirAt(dir, opened));
    struct stat st;
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errnoError("examining", shown(path), errno);
    if (S_ISREG(st.st_mode)) return EntryType::kFile;
    if (S_ISDIR(st.st_mode)) return EntryType::kDir;
    if (S_ISLNK(st.st_mode)) return EntryType::kLink;
    return EntryType::kOther;
  }

  Result<File> ReadFile(const std::string& path, int64_t limit) override {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(as_));
    fd opened;
    ZOLVA_ASSIGN_OR_RETURN(int at, dirAt(dir, opened));
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before the kind check
    // below can refuse it; O_NOFOLLOW makes a link fail with ELOOP.
    fd f(::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (f.get() < 0) {
      if (errno == ELOOP)
        return Errorf("{} is a symbolic link: the checks configuration never follows links", shown(path));
      return errnoError("opening", shown(path), errno);
    }
    struct stat st;
    // Asked of the open descriptor, not the path, so the kind and size belong to the very file
    // that is read, even if the name is replaced meanwhile.
    if (::fstat(f.get(), &st) != 0) return errnoError("reading", shown(path), errno);
    if (!S_ISREG(st.st_mode)) return Errorf("{} is not a regular file", shown(path));
    File out;
    out.Size = st.st_size;
    // The extra byte tells the caller that the file is larger than the limit: with a limit of 100,
    // a file of 5000 bytes yields 101, one of 40 yields 40.
    size_t want = static_cast<size_t>(std::min<int64_t>(st.st_size, limit) + 1);
    out.Bytes.resize(want);
    size_t got = 0;
    while (got < want) {
      ssize_t n = ::read(f.get(), out.Bytes.data() + got, want - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errnoError("reading", shown(path), errno);
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    // Fewer bytes than wanted is the normal case for a file within the limit, and also covers one
    // that shrank after fstat.
    out.Bytes.resize(got);
    return out;
  }

  Identity ReadsAs() const override { return as_; }

  Result<std::unique_ptr<TreeFS>> Sub(const std::string& dir) override {
    ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(as_));
    fd opened;
    ZOLVA_ASSIGN_OR_RETURN(int at, dirAt(dir, opened));
    // dirAt left `opened` empty, so `at` is the descriptor this tree owns. The new tree needs one
    // of its own to close, hence the duplicate.
    bool itself = opened.get() < 0;
    if (itself) {
      opened = fd(::dup(at));
      if (opened.get() < 0) return errnoError("opening directory", shown(dir), errno);
    }
    std::unique_ptr<dirFS> sub(new dirFS(std::move(opened), shown(dir)));
    sub->rewind_ = itself;  // a duplicate shares the held descriptor's position
    return std::unique_ptr<TreeFS>(std::move(sub));
  }

 private:
  std::string shown(const std::string& path) const { return under(shown_, path); }

  static EntryType typeOf(int dirfd, const std::string& name, unsigned char type) {
    switch (type) {
      case DT_REG: return EntryType::kFile;
      case DT_DIR: return EntryType::kDir;
      case DT_LNK: return EntryType::kLink;
      case DT_UNKNOWN: break;
      default: return EntryType::kOther;
    }
    // Some file systems give no type in the listing. An entry that can't be examined, perhaps
    // removed since, counts as kOther and doesn't fail the whole listing.
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryType::kOther;
    if (S_ISREG(st.st_mode)) return EntryType::kFile;
    if (S_ISDIR(st.st_mode)) return EntryType::kDir;
    if (S_ISLNK(st.st_mode)) return EntryType::kLink;
    return EntryType::kOther;
  }

  // The descriptor of `dir`: the held one for the tree itself, else one
  // opened into `opened`, each element below the last, links refused.
  Result<int> dirAt(const std::string& dir, fd& opened) {
    // The result is borrowed from root_ or `opened`, so `opened` must live as long as it is used.
    // Empty and "." elements are skipped: "a//./b" opens "a", then "b".
    for (const std::string& part : gotext::Split(dir, "/")) {
      if (part.empty() || part == ".") continue;
      if (part == "..") return Errorf("{} leaves the checkout", shown(dir));
      int at = opened.get() >= 0 ? opened.get() : root_.get();
      // One element at a time, since O_NOFOLLOW covers only the last element of a path: opening
      // "a/b" in one call would follow a link at "a".
      fd next(::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.get() < 0) return errnoError("opening directory", shown(dir), errno);
      opened = std::move(next);
    }
    return opened.get() >= 0 ? opened.get() : root_.get();
  }

  fd root_;
  std::string shown_;
  Identity as_;
  bool rewind_ = false;  // the held descriptor may not stand at its start
};

}  // namespace

Result<std::unique_ptr<TreeFS>> TreeFS::Sub(const std::string& dir) {
  return std::unique_ptr<TreeFS>(new prefixFS(*this, dir));
}

void Listings::Keep(const std::string& folder, const std::vector<TreeFS::Entry>& entries, Identity as) {
  size_t bytes = folder.size();
  for (const TreeFS::Entry& e : entries) bytes += sizeof e + e.Name.size();
  std::lock_guard<std::mutex> lock(mu_);
  // The first listing kept fixes the identity; those read under another are dropped. Dropping is
  // harmless, as a walk that finds no listing reads the folder itself.
  if (as_ && *as_ != as) return;
  // A folder that would pass the limit is left out whole, never cut short, and a second listing of
  // the same folder doesn't replace the first.
  if (bytes_ + bytes > kMaxBytes || kept_.count(folder)) return;
  as_ = as;
  bytes_ += bytes;
  kept_.emplace(folder, entries);
}

std::optional<std::vector<TreeFS::Entry>> Listings::Take(const std::string& folder, Identity as) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = kept_.find(folder);
  // Under another identity the listing stays in place for a walk that matches.
  if (it == kept_.end() || !as_ || *as_ != as) return std::nullopt;
  std::vector<TreeFS::Entry> entries = std::move(it->second);
  kept_.erase(it);
  return entries;
}

Status LevelWalk::Read(const std::vector<std::string>& level, const Visit& visit) {
  // Gathers this level's folders for the next call, while held_ still serves as the parents of
  // this one.
  std::map<std::string, std::unique_ptr<TreeFS>> holding;
  std::unique_ptr<TreeFS> above;
  std::string abovePath;
  for (const std::string& folder : level) {
    // A folder listed moments before by a walk with the same rights is not
    // read again (nor held: a folder below it is opened from the root).
    if (known_ != nullptr)
      if (std::optional<std::vector<TreeFS::Entry>> listed = known_->Take(folder, tree_.ReadsAs())) {
        ZOLVA_RETURN_IF_ERROR(visit(folder, std::move(*listed)));
        continue;
      }
    TreeFS* from = &tree_;
    std::string name = folder;
    if (const size_t slash = folder.rfind('/'); slash != std::string::npos) {
      std::string parent = folder.substr(0, slash);
      name = folder.substr(slash + 1);
      if (auto it = held_.find(parent); it != held_.end()) {
        from = it->second.get();
      } else {
        // Remembers one parent only, so siblings should stand together: "a/x", "a/y", "b/z" open
        // "a" once and "b" once, while "a/x", "b/z", "a/y" would open "a" twice.
        if (!above || abovePath != parent) {
          auto opened = tree_.Sub(parent);
          if (!opened.ok()) {
            // A folder that can't be opened goes to the visitor as an error, and the walk goes on
            // unless the visitor itself returns one.
            ZOLVA_RETURN_IF_ERROR(visit(folder, opened.error()));
            continue;
          }
          above = std::move(*opened);
          abovePath = std::move(parent);
        }
        from = above.get();
      }
    }
    auto opened = from->Sub(name);
    if (!opened.ok()) {
      ZOLVA_RETURN_IF_ERROR(visit(folder, opened.error()));
      continue;
    }
    Result<std::vector<TreeFS::Entry>> entries = (*opened)->ReadDir(".");
    // Only a folder with folders in it is opened from again.
    const bool parent = entries.ok() && std::any_of(entries->begin(), entries->end(), [](const TreeFS::Entry& e) {
      // Worked out before the visit, which moves the entries away.
      return e.Type == TreeFS::EntryType::kDir;
    });
    ZOLVA_RETURN_IF_ERROR(visit(folder, std::move(entries)));
    if (parent && holding.size() < kHeldFolders) holding.emplace(folder, std::move(*opened));
  }
  // Drops the previous level's trees. Those just gathered don't depend on them: a dirFS has its
  // own descriptor and a prefixFS refers to the base tree. An early return above leaves held_
  // unchanged.
  held_ = std::move(holding);
  return OkStatus();
}

Result<std::unique_ptr<TreeFS>> OpenTreeFS(const std::string& root) {
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::For(root));
  // Without O_NOFOLLOW, so the root itself may be named through a link; the refusal of links
  // starts below it.
  fd f(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (f.get() < 0) return errnoError("opening directory", root, errno);
  // Built while `as` is still in scope, so the identity the constructor takes from the thread is
  // the one the root was opened under.
  return std::unique_ptr<TreeFS>(new dirFS(std::move(f), ""));
}

}  // namespace zolva::files

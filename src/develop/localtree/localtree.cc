#include "develop/localtree/localtree.h"

#include <algorithm>
#include <optional>

#include "base/gotext.h"
#include "checkout/git_read.h"
#include "develop/workspacedelta/delta.h"

namespace zolva::localtree {

namespace {

void sortUnique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

Status walkFrom(const tree::Root& root, const std::string& rel, const struct stat& info, const WalkFunc& fn) {
  if (workspacedelta::Omitted(root.dir(), rel)) return OkStatus();
  ZOLVA_RETURN_IF_ERROR(fn(rel, info));
  if (!S_ISDIR(info.st_mode)) return OkStatus();
  auto entries = root.ReadDir(rel);
  if (!entries) return Wrapf(entries.error(), "walking {}", root.dir() + "/" + rel);
  for (const tree::DirEntry& e : *entries) ZOLVA_RETURN_IF_ERROR(walkFrom(root, rel + "/" + e.name, e.info, fn));
  return OkStatus();
}

}  // namespace

Result<Listing> List(const Context& ctx, const Git& git, const std::string& dir) {
  auto staged = git(ctx, dir, {"ls-files", "-z", "--stage", "--cached"});
  if (!staged) return Wrap(staged.error(), "listing the checkout's files");
  auto others = git(ctx, dir, {"ls-files", "-z", "--others", "--exclude-standard"});
  if (!others) return Wrap(others.error(), "listing the checkout's untracked files");
  Listing l;
  for (const std::string& rec : checkout::SplitNul(*staged)) {
    size_t tab = rec.find('\t');
    if (tab == std::string::npos) {
      return Errorf("listing the checkout's files: {} is not a stage record", gotext::Quote(rec));
    }
    std::string path = rec.substr(tab + 1);
    if (tab >= 7 && gotext::HasPrefix(rec, "160000 ")) l.Submodules.push_back(path);
    l.Files.push_back(std::move(path));
  }
  l.Untracked = checkout::SplitNul(*others);
  l.Files.insert(l.Files.end(), l.Untracked.begin(), l.Untracked.end());
  sortUnique(l.Files);
  sortUnique(l.Submodules);
  return l;
}

Status Walk(const tree::Root& root, const std::string& sub, const WalkFunc& fn) {
  std::string start = sub.empty() ? "." : sub;
  auto info = root.Lstat(start);
  if (!info) return Wrapf(info.error(), "walking {}", root.dir() + (sub.empty() ? "" : "/" + sub));
  if (sub.empty()) {
    if (!S_ISDIR(info->st_mode)) return OkStatus();
    auto entries = root.ReadDir(".");
    if (!entries) return Wrapf(entries.error(), "walking {}", root.dir());
    for (const tree::DirEntry& e : *entries) ZOLVA_RETURN_IF_ERROR(walkFrom(root, e.name, e.info, fn));
    return OkStatus();
  }
  return walkFrom(root, sub, *info, fn);
}

Status WriteEntry(tree::TarWriter& w, const tree::Root& root, const std::string& name, const struct stat& info,
                  Stats& stats) {
  struct stat use = info;
  std::string target;
  std::optional<tree::Opened> opened;
  if (S_ISREG(info.st_mode)) {
    auto o = OpenUnchanged(root, name, info);
    if (!o) return Wrapf(o.error(), "opening {}", name);
    use = o->info;
    opened = std::move(*o);
  } else if (S_ISLNK(info.st_mode)) {
    auto t = root.Readlink(name);
    if (!t) return Wrapf(t.error(), "reading symlink {}", name);
    target = *t;
  } else if (!S_ISDIR(info.st_mode)) {
    ++stats.Skipped;
    return OkStatus();
  }
  auto h = tree::HeaderOf(name, use, target);
  if (!h) return Wrapf(h.error(), "describing {}", name);
  if (Status st = w.WriteHeader(*h); !st.ok()) return Wrapf(st.error(), "writing {}", name);
  ++stats.Files;
  if (!opened) return OkStatus();
  int64_t copied = 0;
  Status st = tree::CopyExactly(w, opened->file, h->size, &copied);
  stats.Bytes += copied;
  if (!st.ok()) return Wrapf(st.error(), "copying {}", name);
  return OkStatus();
}

}  // namespace zolva::localtree

#include "checkout/ignore_guard.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "base/gopath.h"
#include "base/sanitize.h"
#include "base/taskgroup.h"
#include "base/tree_fs.h"
#include "checkout/git_read.h"

namespace zolva::checkout {
namespace {

namespace fs = std::filesystem;

// How git opens an ignore file: a .gitignore in the tree is not followed
// when it is a link; info/exclude and core.excludesFile are.
enum class GitOpens { kTheEntry, kWhatItNames };

constexpr std::string_view kFifo = "a FIFO", kSocket = "a socket";

// Linux's null device, character device 1:3, wherever it is linked from.
bool nullDevice(dev_t device) { return ::major(device) == 1 && ::minor(device) == 3; }

// What a path is when git cannot read it as a file of rules, or opening it
// would act: empty for a regular file, the null device, a folder, a link
// git does not follow, or nothing at all.
std::string_view specialKind(const std::string& path, GitOpens opens) {
  struct stat st;
  const int got = opens == GitOpens::kTheEntry ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
  if (got != 0) return {};
  if (S_ISFIFO(st.st_mode)) return kFifo;
  if (S_ISSOCK(st.st_mode)) return kSocket;
  if (S_ISBLK(st.st_mode)) return "a block device";
  if (S_ISCHR(st.st_mode) && !nullDevice(st.st_rdev)) return "a character device";
  return {};
}

// What git reads a file for, and the way on from a special one.
struct Role {
  std::string_view readsFor, fromSocket, wayOn;
};
constexpr Role kRules = {"for the checkout's ignore rules", "read no rules from it",
                         "make it a regular file or remove it"};
constexpr Role kIndex = {"as the repository's index", "read no index from it",
                         "remove it, and `git reset` builds it again from the commit checked out"};

Status refuseSpecial(std::string_view shown, const std::string& path, GitOpens opens, Role role = kRules) {
  const std::string_view kind = specialKind(path, opens);
  if (kind.empty()) return OkStatus();
  const std::string_view why = kind == kFifo ? "wait on it for ever" : kind == kSocket ? role.fromSocket
                                                                                      : "open the device";
  return Error(std::make_shared<SpecialIgnoreFile>(fmt::format("{} is {}, not a regular file: git reads it {} and "
                                                               "would {}; {}",
                                                               style::SanitizeStripNewlines(shown), kind,
                                                               role.readsFor, why, role.wayOn)));
}

// A path git names from the read's folder, as the read opens it.
std::string fromDir(const std::string& dir, std::string path) {
  return path.empty() || path[0] == '/' ? path : dir + "/" + path;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// The excludes file git reads: core.excludesFile, else the one of the
// user's configuration folder.
Result<std::string> excludesFile(const Context& ctx, const IgnoreGuard::Ask& ask, const std::string& top) {
  ZOLVA_ASSIGN_OR_RETURN(std::string named, ask(ctx, {"config", "-z", "--path", "--get", "core.excludesFile"}, nullptr));
  const std::vector<std::string> records = SplitNul(named);
  const std::string file = records.empty() ? std::string() : records.front();
  if (!file.empty()) return file[0] == '/' ? file : top + "/" + file;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0')
    return std::string(xdg) + "/git/ignore";
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return std::string(home) + "/.config/git/ignore";
  return std::string();
}

// `path` from the top, as a folder from it ("" for the top itself); none
// for one outside it.
std::optional<std::string> fromTop(const fs::path& path) {
  std::string s = path.lexically_normal().generic_string();
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (s == ".") s.clear();
  if (s == ".." || s.rfind("../", 0) == 0) return std::nullopt;
  return s;
}

}  // namespace

Status RefuseSpecialIndex(const Context& ctx, const std::string& dir, const IgnoreGuard::Ask& ask) {
  Result<std::string> named = ask(ctx, {"rev-parse", "--git-path", "index"}, nullptr);
  if (!named.ok()) return OkStatus();
  std::string index = *named;
  if (!index.empty() && index.back() == '\n') index.pop_back();
  if (index.empty()) return OkStatus();
  index = fromDir(dir, index);
  return refuseSpecial(gopath::Clean(index), index, GitOpens::kWhatItNames, kIndex);
}

Result<IgnoreGuard> IgnoreGuard::Before(const Context& ctx, const std::string& dir,
                                        const std::vector<std::string>& roots, bool wholeTree, Ask ask,
                                        files::Listings* keep) {
  ZOLVA_ASSIGN_OR_RETURN(
      std::string where,
      ask(ctx, {"rev-parse", "--show-toplevel", "--git-path", "info/exclude", "--git-path", "index"}, nullptr));
  // "TOP\nINFO\nINDEX\n", INFO and INDEX from `dir` unless absolute.
  if (!where.empty() && where.back() == '\n') where.pop_back();
  const size_t last = where.rfind('\n');
  const size_t nl = last == std::string::npos || last == 0 ? std::string::npos : where.rfind('\n', last - 1);
  if (nl == std::string::npos)
    return Errorf("git rev-parse in {} named no working tree", style::SanitizeStripNewlines(dir));
  const std::string top = where.substr(0, nl);
  const std::string info = fromDir(dir, where.substr(nl + 1, last - nl - 1));
  const std::string index = fromDir(dir, where.substr(last + 1));
  ZOLVA_RETURN_IF_ERROR(refuseSpecial(gopath::Clean(index), index, GitOpens::kWhatItNames, kIndex));
  ZOLVA_RETURN_IF_ERROR(refuseSpecial(gopath::Clean(info), info, GitOpens::kWhatItNames));
  ZOLVA_ASSIGN_OR_RETURN(std::string excludes, excludesFile(ctx, ask, top));
  if (!excludes.empty()) ZOLVA_RETURN_IF_ERROR(refuseSpecial(excludes, excludes, GitOpens::kWhatItNames));

  std::error_code ec, topEc;
  const fs::path here = fs::canonical(dir, ec), topPath = fs::canonical(top, topEc);
  std::optional<std::string> relDir;
  if (!ec && !topEc) relDir = fromTop(here.lexically_relative(topPath));
  // A folder outside its working tree walks nothing git lists.
  if (!relDir) return IgnoreGuard("", "", {}, std::move(ask));
  std::vector<std::string> from;
  for (const std::string& root : wholeTree ? std::vector<std::string>{"."} : roots)
    from.push_back(wholeTree ? std::string() : fromTop(fs::path(*relDir) / root).value_or(std::string()));
  IgnoreGuard guard(topPath.string(), *relDir, std::move(from), std::move(ask));
  guard.keep_ = keep;
  // The .gitignore of every folder from the top down to each root, which
  // git reads before it walks.
  std::set<std::string> looked;
  for (const std::string& root : guard.roots_) {
    std::vector<std::string> folders = {""};
    for (size_t slash = root.find('/'); slash != std::string::npos; slash = root.find('/', slash + 1))
      folders.push_back(root.substr(0, slash));
    if (!root.empty()) folders.push_back(root);
    for (const std::string& folder : folders) {
      if (!looked.insert(folder).second) continue;
      const std::string file = joined(folder, ".gitignore");
      ZOLVA_RETURN_IF_ERROR(refuseSpecial(guard.shown(file), guard.top_ + "/" + file, GitOpens::kTheEntry));
    }
  }
  return guard;
}

std::string IgnoreGuard::shown(const std::string& rel) const {
  if (dir_.empty()) return rel;
  if (rel.rfind(dir_ + "/", 0) == 0) return rel.substr(dir_.size() + 1);
  return top_ + "/" + rel;
}

Result<bool> IgnoreGuard::ignores(const Context& ctx, const std::string& folder) const {
  const std::string feed = ":(top)" + folder + '\0';
  ZOLVA_ASSIGN_OR_RETURN(std::string out, ask_(ctx, {"check-ignore", "--no-index", "-z", "--stdin"}, &feed));
  return !out.empty();
}

Status IgnoreGuard::watch(const Context& ctx, const Context& finished) const {
  auto tree = files::OpenTreeFS(top_);
  if (!tree.ok()) return OkStatus();
  using Entry = files::TreeFS::Entry;
  for (const std::string& root : roots_) {
    files::LevelWalk levels(**tree);
    const std::string start = root.empty() ? "." : root;
    for (std::vector<std::string> level = {start}; !level.empty();) {
      std::vector<std::string> next;
      Status found = OkStatus();
      // The visit ends the level early when the read has ended, or with
      // what it found.
      Status read = levels.Read(level, [&](const std::string& folder, Result<std::vector<Entry>> entries) -> Status {
        if (finished.Done() || ctx.Done()) return Canceled();
        if (!entries.ok()) return OkStatus();  // git cannot walk it either
        auto named = [&](std::string_view name) -> const Entry* {
          for (const Entry& e : *entries)
            if (e.Name == name) return &e;
          return nullptr;
        };
        // Another repository (a nested clone, a submodule) is its own
        // git's to walk, not this read's.
        if (folder != start && named(".git") != nullptr) return OkStatus();
        const std::string at = folder == "." ? "" : folder;
        if (keep_ != nullptr) {
          if (at == dir_) keep_->Keep(".", *entries, (*tree)->ReadsAs());
          else if (dir_.empty() || at.rfind(dir_ + "/", 0) == 0)
            keep_->Keep(dir_.empty() ? at : at.substr(dir_.size() + 1), *entries, (*tree)->ReadsAs());
        }
        const Entry* rules = named(".gitignore");
        if (rules != nullptr && rules->Type == files::TreeFS::EntryType::kOther) {
          const std::string file = joined(at, ".gitignore");
          Status special = refuseSpecial(shown(file), top_ + "/" + file, GitOpens::kTheEntry);
          if (!special.ok()) {
            if (finished.Done()) return Canceled();
            Result<bool> ignored = ignores(ctx, at);
            if (!ignored.ok() && ctx.Done()) return Canceled();
            if (ignored.ok() && *ignored) return OkStatus();  // git opens nothing in a folder it ignores
            found = special;
            return found;
          }
        }
        for (const Entry& e : *entries)
          if (e.Type == files::TreeFS::EntryType::kDir && e.Name != ".git") next.push_back(joined(at, e.Name));
        return OkStatus();
      });
      if (!found.ok()) return found;
      if (!read.ok()) return OkStatus();
      level = std::move(next);
    }
  }
  return OkStatus();
}

Status IgnoreGuard::Run(const Context& ctx, const std::function<void(const Context&)>& read) const {
  if (top_.empty()) {
    if (Error err = ctx.Err()) return err;
    read(ctx);
    return OkStatus();
  }
  auto [stop, cancel] = WithCancel(ctx);
  auto [finished, markFinished] = WithCancel(Context::Background());
  Status refused = OkStatus();
  Error failed;
  {
    TaskGroup group(stop, 1);
    group.Go([&read, done = markFinished](const Context& c) -> Error {
      read(c);
      done();
      return Error();
    });
    if (!finished.WaitFor(kGuardPatience)) refused = watch(stop, finished);
    if (!refused.ok()) cancel();
    failed = group.Wait();
  }
  cancel();
  if (!refused.ok()) return refused;
  if (failed) return failed;
  return OkStatus();
}

}  // namespace zolva::checkout

// A folder staged beside its destination and moved into place by one
// rename (files.h): made, filled and placed through the descriptor of the
// destination's folder, removed unless placed.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/confined_dir.h"
#include "base/exithook.h"
#include "base/file_place.h"
#include "base/files.h"
#include "base/gopath.h"

namespace zolva::files {

namespace {

// How long a forced exit's hook goes on removing a staged folder that a
// writer still fills: within the exit hooks' budget.
constexpr std::chrono::milliseconds kRemoveWait{250};

// The staged folder's name for the destination `name`: hidden, and telling
// which destination it stands for where the name leaves room.
std::string stagedPrefix(std::string_view name) {
  constexpr std::string_view kMark = ".zolva-";
  constexpr size_t kRandom = 6;
  if (1 + name.size() + kMark.size() + kRandom <= NAME_MAX) return "." + std::string(name) + std::string(kMark);
  return std::string(kMark);
}

mode_t lessUmask(mode_t mode) {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mode & ~mask;
}

}  // namespace

struct Staging::Held {
  UniqueFd folder;   // the destination's folder
  UniqueFd staged;   // the staged folder itself
  std::string name;  // the destination's name in `folder`
  std::string stagedName;
  std::string shownFolder;
  mode_t mode = 0755;
  std::mutex mu;
  bool gone = false;  // nothing is left at the staged name to remove
  exithook::Unregister unhook;

  std::string shown(const std::string& entry) const { return gopath::Clean(shownFolder + "/" + entry); }

  // Removes whatever stands at the staged name; with `mu` held.
  Status removeStaged() {
    if (gone) return OkStatus();
    Status removed = RemoveAllAt(folder, stagedName, shown(stagedName), nullptr);
    if (removed.ok()) gone = true;
    return removed;
  }
};

Result<Staging> Staging::In(UniqueFd folder, const std::string& shownFolder, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return SystemError(fmt::format("refusing to stage {}", name), EINVAL);
  // Every step in the folder is taken as it was reached.
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(folder.openedAs()));
  auto held = std::make_shared<Held>();
  held->name = std::string(name);
  held->shownFolder = shownFolder;
  Result<place::Made> made = place::MakeTempAt(folder.get(), stagedPrefix(name), "", true);
  if (!made.ok()) return place::ErrnoError("create staging folder in", shownFolder, ErrnoOf(made.error()));
  held->stagedName = std::move(made->name);
  held->folder = std::move(folder);
  // From here the folder is removed on every way out, a forced exit too.
  std::weak_ptr<Held> weak = held;
  held->unhook = exithook::Register([weak] {
    std::shared_ptr<Held> h = weak.lock();
    if (!h) return;
    // A writer may still be filling it: once its own folder is gone no
    // entry can be made in it any more.
    const auto until = std::chrono::steady_clock::now() + kRemoveWait;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(h->mu);
        if (h->removeStaged().ok()) return;
      }
      if (std::chrono::steady_clock::now() >= until) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }, exithook::Budget::kRemoval);
  const std::string shownStaged = held->shown(held->stagedName);
  std::string destination = held->shown(held->name);
  Held& h = *held;
  // Removed from here on should anything below fail.
  Staging out(std::move(held), nullptr, std::move(destination));
  UniqueFd dir(::openat(h.folder.get(), h.stagedName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return place::ErrnoError("open", shownStaged, errno);
  h.staged = UniqueFd(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
  if (!h.staged.valid()) return place::ErrnoError("open", shownStaged, errno);
  ZOLVA_ASSIGN_OR_RETURN(Tree tree, Tree::Beneath(std::move(dir), shownStaged, h.mode));
  out.tree_ = std::make_unique<Tree>(std::move(tree));
  return out;
}

Staging::Staging(std::shared_ptr<Held> held, std::unique_ptr<Tree> tree, std::string destination)
    : held_(std::move(held)), tree_(std::move(tree)), destination_(std::move(destination)) {}

Staging::Staging(Staging&&) noexcept = default;
Staging& Staging::operator=(Staging&&) noexcept = default;

Staging::~Staging() {
  if (!held_) return;
  {
    std::lock_guard<std::mutex> lock(held_->mu);
    (void)held_->removeStaged();
  }
  if (held_->unhook) held_->unhook();
}

Status Staging::Place(bool replace) {
  std::lock_guard<std::mutex> lock(held_->mu);
  Held& h = *held_;
  ZOLVA_ASSIGN_OR_RETURN(ActingAs as, ActingAs::As(h.folder.openedAs()));
  const int dir = h.folder.get();
  const std::string both = h.shown(h.stagedName) + " " + destination_;
  // Made owner-only; it ends as any folder made for the destination would.
  if (::fchmod(h.staged.get(), lessUmask(h.mode)) != 0) return place::ErrnoError("chmod", h.shown(h.stagedName), errno);
  if (replace) {
    if (::renameat2(dir, h.stagedName.c_str(), dir, h.name.c_str(), RENAME_EXCHANGE) == 0) {
      // What stood there now has the staged name, and goes.
      Status removed = h.removeStaged();
      if (!removed.ok())
        return Wrapf(removed.error(), "{} is in place, but what it replaced could not be removed", destination_);
      return OkStatus();
    }
    const int err = errno;
    if (err != ENOENT && err != EINVAL && err != ENOSYS) return place::ErrnoError("rename", both, err);
    // Nothing there yet, or a file system that cannot exchange: what may
    // stand there goes first.
    if (err != ENOENT) ZOLVA_RETURN_IF_ERROR(RemoveAllAt(h.folder, h.name, destination_, nullptr));
  }
  if (::renameat(dir, h.stagedName.c_str(), dir, h.name.c_str()) != 0) return place::ErrnoError("rename", both, errno);
  h.gone = true;
  return OkStatus();
}

}  // namespace zolva::files

// The user's console for an attached session: raw input and its restore,
// the console's size, the console device when no standard stream is one,
// and size changes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zolva::ui::term {
class RawMode;
class ResizeWatch;
}  // namespace zolva::ui::term

namespace zolva::term {

struct Size {
  int Rows = 0, Cols = 0;
};

// Size changes of a console, fed by SIGWINCH through a self-pipe: the
// signal handler never blocks, and readers poll ReadFd.
class Watch {
 public:
  Watch(const Context& ctx, int fd);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  // Readable after a size change.
  int ReadFd() const;
  // The new size after a change, or none; never blocks.
  std::optional<Size> Next();
  bool Closed() const { return ctx_.Done(); }

 private:
  Context ctx_;
  int fd_;
  std::unique_ptr<ui::term::ResizeWatch> w_;
};

class Terminal {
 public:
  Terminal();
  ~Terminal();
  Terminal(Terminal&&) noexcept;
  Terminal& operator=(Terminal&&) noexcept;

  bool Raw = false;
  std::shared_ptr<term::Watch> Resize;  // absent when the input is not a console

  void Restore();
  // Restore, dropping what was typed ahead and not yet read.
  void RestoreDiscarding();
  // Around a job-control stop: the modes from before raw mode back, then
  // raw mode again over what the shell left (false when it failed).
  void Pause();
  bool Resume();

 private:
  friend Terminal Prepare(const Context& ctx, int fd);
  std::unique_ptr<ui::term::RawMode> raw_;
  int fd_ = -1;
};

Terminal Prepare(const Context& ctx, int fd);
// The console size of fd; not ok when it cannot be read or is 0 by 0.
std::optional<Size> Current(int fd);
// The first of fds that is a console with a size, else the console device
// when allowed.
std::optional<Size> Find(bool openDevice, const std::vector<int>& fds);
// A function answering the console's size, or none when fd is not a console.
std::function<std::optional<Size>()> Sizer(int fd);
// The controlling terminal (/dev/tty) for reading and writing.
Result<int> OpenTTY();

}  // namespace zolva::term

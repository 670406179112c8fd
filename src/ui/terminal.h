// The platform side of the toolkit: terminal tests, sizes, raw mode, resize
// notification and the wake-up pipe of the event loop. POSIX lives in
// terminal_posix.cc; a Windows console file would sit beside it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace zolva::ui::term {

inline constexpr int kStdin = 0;
inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;

// A Windows port also has to recognise the named pipes of Cygwin and MSYS
// terminals.
bool IsTerminal(int fd);

struct Size {
  int width = 0;
  int height = 0;
};
std::optional<Size> GetSize(int fd);

// The terminal of `fd` in raw mode (no echo, no line discipline, no signal
// keys) until Restore, which is idempotent and safe from any thread.
class RawMode {
 public:
  static Result<std::unique_ptr<RawMode>> Enter(int fd);
  ~RawMode();
  void Restore();
  // Restore, dropping input typed meanwhile and not yet read (TCSAFLUSH).
  void RestoreDiscarding();

 private:
  struct Saved;
  RawMode(int fd, std::unique_ptr<Saved> saved);
  int fd_;
  std::unique_ptr<Saved> saved_;
  std::mutex mu_;
  bool restored_ = false;
};

// A self-pipe: Wake makes ReadFd readable; Drain empties it.
class WakePipe {
 public:
  WakePipe();
  ~WakePipe();
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  int ReadFd() const { return fds_[0]; }
  void Wake();
  void Drain();

 private:
  int fds_[2] = {-1, -1};
};

// While alive, a terminal resize (SIGWINCH) makes ReadFd readable.
class ResizeWatch {
 public:
  ResizeWatch();
  ~ResizeWatch();
  ResizeWatch(const ResizeWatch&) = delete;
  ResizeWatch& operator=(const ResizeWatch&) = delete;
  int ReadFd() const;
  void Drain();
};

// Waits until one of `fds` is readable or `timeoutMs` passes (-1: forever);
// `ready[i]` tells which. False on a poll failure other than EINTR.
bool WaitReadable(const int* fds, bool* ready, int count, int timeoutMs);

// One read(2); 0 at end of input, -1 on an error.
long ReadSome(int fd, char* buf, unsigned long size);
void WriteAll(int fd, std::string_view data);

}  // namespace zolva::ui::term

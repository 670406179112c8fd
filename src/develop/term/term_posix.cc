/*
 * Puts a console into raw mode, puts it back, and reports its size. Prepare builds the Terminal:
 * on a console it adds a resize Watch and tries raw mode, elsewhere it returns an inert one. Pause
 * and Resume then work on the state Prepare left in raw_ and fd_. Size queries go through Current,
 * and Find adds fallbacks over several descriptors and the console device.
 */
#include <errno.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "base/file_open.h"
#include "develop/term/term.h"
#include "ui/terminal.h"

namespace zolva::term {

Watch::Watch(const Context& ctx, int fd) : ctx_(ctx), fd_(fd), w_(std::make_unique<ui::term::ResizeWatch>()) {}
Watch::~Watch() = default;

int Watch::ReadFd() const { return w_->ReadFd(); }

// Drains the pipe, so several signals give one answer with the size as it is now. None can also
// mean that the size could not be read.
std::optional<Size> Watch::Next() {
  char b;
  bool any = false;
  while (::read(w_->ReadFd(), &b, 1) == 1) any = true;
  if (!any) return std::nullopt;
  return Current(fd_);
}

Terminal::Terminal() = default;
Terminal::~Terminal() = default;
Terminal::Terminal(Terminal&&) noexcept = default;
Terminal& Terminal::operator=(Terminal&&) noexcept = default;

void Terminal::Restore() {
  if (raw_) raw_->Restore();
}

void Terminal::RestoreDiscarding() {
  if (raw_) raw_->RestoreDiscarding();
}

// raw_ stays set, which is how Resume knows there was a raw mode to enter again.
void Terminal::Pause() { Restore(); }

namespace {

// Raw input, and no output processing: the remote terminal has already
// turned its line feeds into what it means; the console must not add
// carriage returns of its own.
std::unique_ptr<ui::term::RawMode> enterRaw(int fd) {
  auto raw = ui::term::RawMode::Enter(fd);
  if (!raw.ok()) return nullptr;
  struct termios attrs;
  if (::tcgetattr(fd, &attrs) == 0) {
    attrs.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(fd, TCSANOW, &attrs);
  }
  return std::move(*raw);
}

}  // namespace

bool Terminal::Resume() {
  if (!raw_) return false;
  auto raw = enterRaw(fd_);
  if (!raw) return false;
  raw_ = std::move(raw);
  return true;
}

Terminal Prepare(const Context& ctx, int fd) {
  Terminal t;
  if (fd < 0 || !ui::term::IsTerminal(fd)) return t;
  // Set before raw mode is tried: if that fails, size changes are still watched while Raw stays
  // false.
  t.Resize = std::make_shared<Watch>(ctx, fd);
  t.raw_ = enterRaw(fd);
  if (!t.raw_) return t;
  t.fd_ = fd;
  t.Raw = true;
  return t;
}

std::optional<Size> Current(int fd) {
  auto s = ui::term::GetSize(fd);
  // Refuses only 0 by 0; a size of 0 by 80 passes here and is turned down by Find.
  if (!s || (s->width == 0 && s->height == 0)) return std::nullopt;
  return Size{s->height, s->width};
}

std::optional<Size> Find(bool openDevice, const std::vector<int>& fds) {
  for (int fd : fds) {
    if (fd < 0) continue;
    auto s = Current(fd);
    if (s && s->Rows > 0 && s->Cols > 0) return s;
  }
  if (!openDevice) return std::nullopt;
  auto tty = OpenTTY();
  if (!tty.ok()) return std::nullopt;
  auto s = Current(*tty);
  ::close(*tty);
  if (s && s->Rows > 0 && s->Cols > 0) return s;
  return std::nullopt;
}

std::function<std::optional<Size>()> Sizer(int fd) {
  // This is an empty function, so the caller must test it before calling.
  if (fd < 0 || !ui::term::IsTerminal(fd)) return nullptr;
  return [fd] { return Find(true, {fd, ui::term::kStdout, ui::term::kStderr}); };
}

Result<int> OpenTTY() {
  Result<files::UniqueFd> tty = files::OpenTerminal();
  if (!tty.ok()) return Errorf("opening the terminal: {}", std::strerror(files::ErrnoOf(tty.error())));
  // The caller now owns the descriptor and must close it, as Find does.
  return tty->release();
}

}  // namespace zolva::term

// A writer that keeps what it was given, for any task to read, and a pipe
// or a raw terminal a test types into for a reader of standard input.
#pragma once

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "develop/attach/attacher.h"

namespace zolva::develop::attach::testing {

class Capture final : public Writer {
 public:
  Status Write(std::string_view b) override {
    std::lock_guard<std::mutex> l(mu_);
    text_ += b;
    writes_++;
    return OkStatus();
  }
  std::string get() {
    std::lock_guard<std::mutex> l(mu_);
    return text_;
  }
  int writes() {
    std::lock_guard<std::mutex> l(mu_);
    return writes_;
  }
  void clear() {
    std::lock_guard<std::mutex> l(mu_);
    text_.clear();
  }

 private:
  std::mutex mu_;
  std::string text_;
  int writes_ = 0;
};

// fd[0] is read, fd[1] written; closeWrite() is the end of input.
struct Pipe {
  int fd[2];
  Pipe() { EXPECT_EQ(::pipe(fd), 0); }
  ~Pipe() {
    closeWrite();
    ::close(fd[0]);
  }
  void write(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::write(fd[1], s.data(), s.size());
      ASSERT_GT(n, 0);
      s.remove_prefix(size_t(n));
    }
  }
  void closeWrite() {
    if (fd[1] >= 0) ::close(fd[1]);
    fd[1] = -1;
  }
};

// A terminal in raw mode: the reader of standard input reads `slave`, the
// test writes into `master` as a terminal, or the far end of a slow link,
// does, at its own pace.
struct RawPty {
  int master = -1, slave = -1;
  RawPty() {
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
  }
  ~RawPty() {
    ::close(master);
    ::close(slave);
  }
  RawPty(const RawPty&) = delete;
  RawPty& operator=(const RawPty&) = delete;
  void write(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::write(master, s.data(), s.size());
      ASSERT_GT(n, 0);
      s.remove_prefix(size_t(n));
    }
  }
};

}  // namespace zolva::develop::attach::testing

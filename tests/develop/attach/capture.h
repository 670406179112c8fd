// A writer that keeps what it was given, for any task to read, and a pipe
// a test types into for a reader of standard input.
#pragma once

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

}  // namespace zolva::develop::attach::testing

// A writer that keeps what it was given, for any task to read.
#pragma once

#include <mutex>
#include <string>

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

}  // namespace zolva::develop::attach::testing

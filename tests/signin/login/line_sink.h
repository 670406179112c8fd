// An output stream that hands every complete line to a callback as it is
// written, so a test can act on a message (an address to visit) while the
// code under test is still running.
#pragma once

#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace zolva::testsupport {

class LineSink : public std::streambuf {
 public:
  explicit LineSink(std::function<void(const std::string&)> onLine) : onLine_(std::move(onLine)) {}
  const std::vector<std::string>& lines() const { return lines_; }

 protected:
  int overflow(int ch) override {
    if (ch == traits_type::eof()) return 0;
    if (ch == '\n') {
      lines_.push_back(current_);
      std::string line;
      line.swap(current_);
      if (onLine_) onLine_(line);
    } else {
      current_ += static_cast<char>(ch);
    }
    return ch;
  }

 private:
  std::function<void(const std::string&)> onLine_;
  std::string current_;
  std::vector<std::string> lines_;
};

// The text after the last blank of a message line (the address it shows).
inline std::string LastWord(const std::string& line) {
  auto space = line.rfind(' ');
  return space == std::string::npos ? line : line.substr(space + 1);
}

}  // namespace zolva::testsupport

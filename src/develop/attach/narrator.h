// Where the program's own messages go while a terminal is attached: the
// Narrator (the one writer the develop commands and the attach hand to
// everyone with something to say), the row writer that puts lines on the
// session display's status row, and the banner block that keeps the
// credential lines under the opening banner.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "develop/attach/attacher.h"

namespace zolva::display {
class Display;
}  // namespace zolva::display

namespace zolva::develop::attach {

// Message kinds of the status row.
enum Kind : int {
  KindInfo = 0,
  KindConnection = 1,
  KindCredentials = 2,
  KindGate = 3,
  KindForwarding = 4,
  KindClipboard = 5,
};

class RowWriter final : public Writer {
 public:
  RowWriter(display::Display* disp, int kind, Writer* base, Writer* copyTo = nullptr)
      : disp_(disp), kind_(kind), base_(base), copyTo_(copyTo) {}
  Status Write(std::string_view bytes) override;
  int Fd() const override { return base_ ? base_->Fd() : -1; }

  // Puts the text's lines on an active status row; false without one.
  bool narrate(int kind, std::string_view text);
  void say(int kind, std::string_view line, bool warn);
  void state(std::string_view text, bool warn, Time since);
  void connected();
  void copy(std::string_view text);
  Writer* base() const { return base_; }

 private:
  bool active() const;
  display::Display* disp_;
  int kind_;
  Writer* base_;
  Writer* copyTo_;
};

class Narrator final : public Writer {
 public:
  explicit Narrator(Writer* base) : base_(base) {}
  // Writes with the kind "credentials".
  Status Write(std::string_view bytes) override { return write(KindCredentials, bytes); }
  int Fd() const override { return base_ ? base_->Fd() : -1; }
  // A writer whose writes carry `kind`; it must not outlive the Narrator.
  std::unique_ptr<Writer> As(int kind);
  Status write(int kind, std::string_view bytes);
  void route(RowWriter* sink);
  void setRaw(bool raw);

 private:
  std::mutex mu_;
  Writer* base_;
  RowWriter* sink_ = nullptr;
  bool raw_ = false;
};

// Narrator calls that do nothing on an absent one.
inline void route(Narrator* n, RowWriter* sink) {
  if (n) n->route(sink);
}
inline void setRaw(Narrator* n, bool raw) {
  if (n) n->setRaw(raw);
}

class BannerBlock {
 public:
  BannerBlock(std::function<void(const std::string&)> write, std::string under, bool closed)
      : write_(std::move(write)), under_(std::move(under)), closed_(closed) {}
  bool herald(const std::string& line);
  void say(const std::string& line);
  std::function<void()> expect();
  // Waits at most 300 ms in all for the expected lines, then closes.
  void close();

 private:
  struct Arrival {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  std::mutex mu_;
  std::function<void(const std::string&)> write_;
  std::string under_;
  bool closed_;
  std::vector<std::shared_ptr<Arrival>> reads_;
};

}  // namespace zolva::develop::attach

// Output resume: per PTY, the incarnation and byte offset up to which
// output reached the local display, asked for again when a stream opens, and
// the server's answer (its preface) turned into how the display goes on:
// continuing its screen, a blank one, or waiting for a snapshot.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;

// What the resume state drives of the session display.
class ResumeDisplay {
 public:
  virtual ~ResumeDisplay() = default;
  // mode 0 continues the PTY's stored screen, 1 starts it blank and paints,
  // 2 starts it blank unpainted (a snapshot follows).
  virtual void Show(int pty, int mode) = 0;
  virtual int Current() = 0;
  virtual void Drop() = 0;
  virtual void Continue() = 0;
  virtual void Suspend() = 0;
  virtual void Fresh() = 0;
};

class ResumeState {
 public:
  explicit ResumeState(ResumeDisplay* disp, uint32_t current = 1) : disp_(disp), cur_(current ? current : 1) {}

  struct Position {
    uint64_t incarnation = 0;
    int64_t offset = 0;
  };

  void beginStream();
  sv1::AttachRequest::Resume resumeFor(uint32_t pty);
  void opened(bool resident, bool multi);
  void preface(const sv1::AttachResponse::Preface& p);
  void beforeStdout();
  void received(int64_t n);
  void forget(uint32_t pty);

  uint32_t current() const { return cur_; }
  bool sawStdout() const { return sawStdout_; }
  bool errCleared() const { return errCleared_; }
  void setErrCleared() { errCleared_ = true; }
  void setKept(bool kept) { kept_ = kept; }
  bool kept() const { return kept_; }
  void setSwitched(std::function<void(uint32_t)> f) { switched_ = std::move(f); }
  ResumeDisplay* display() const { return disp_; }
  std::map<uint32_t, Position> positions() const;

 private:
  void freshStart();
  void toPTY1();
  void switchTo(uint32_t pty, int mode);

  ResumeDisplay* disp_;
  mutable std::mutex mu_;
  std::map<uint32_t, Position> pos_;
  uint32_t cur_;
  bool multi_ = false, decided_ = false, sawStdout_ = false, errCleared_ = false, resident_ = false, kept_ = false;
  std::function<void(uint32_t)> switched_;
};

}  // namespace zolva::develop::attach

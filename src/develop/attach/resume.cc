/*
 * Keeps, per PTY, the incarnation and offset that output has reached, and turns a preface into the
 * display's next step. beginStream has to come before opened, whose flags it clears; after that a
 * preface decides, or beforeStdout when output arrives without one. The mutex covers only the
 * positions, so the flags and cur_ rely on their callers.
 */
#include "develop/attach/resume.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

void ResumeState::beginStream() { multi_ = decided_ = sawStdout_ = errCleared_ = resident_ = false; }

// PTYs 0 and 1 both read the entry of 1 and leave pty_id unset; with no stored position the
// request carries no incarnation or offset.
sv1::AttachRequest::Resume ResumeState::resumeFor(uint32_t pty) {
  sv1::AttachRequest::Resume r;
  if (pty > 1) r.set_pty_id(pty);
  std::lock_guard<std::mutex> l(mu_);
  auto it = pos_.find(pty ? pty : 1);
  if (it != pos_.end()) {
    r.set_incarnation(it->second.incarnation);
    r.set_offset(it->second.offset);
  }
  return r;
}

void ResumeState::opened(bool resident, bool multi) {
  resident_ = resident;
  multi_ = multi;
  if (!resident) {
    toPTY1();
    freshStart();
    disp_->Drop();
  }
}

void ResumeState::preface(const sv1::AttachResponse::Preface& p) {
  // Without multi, whatever decided first in the stream stands; with it, each preface may switch
  // PTYs.
  if (decided_ && !multi_) return;
  decided_ = true;
  uint32_t pty = p.pty_id() ? p.pty_id() : 1;
  bool valid = p.incarnation() != 0 && p.start() >= 0;
  bool hadOld = false;
  uint64_t oldIncarnation = 0;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = pos_.find(pty);
    if (it != pos_.end()) {
      hadOld = true;
      oldIncarnation = it->second.incarnation;
    }
    if (valid) {
      pos_[pty] = {p.incarnation(), p.start()};
    } else {
      pos_.erase(pty);
    }
  }
  cur_ = pty;
  bool resumed = valid && p.resumed();
  // Mode 0 needs a resumed preface, or a resident session with a matching incarnation: stored 7
  // and sent 7 keeps the screen, sent 8 gives mode 1. A snapshot wins over both.
  int mode = 1;
  if (p.snapshot()) {
    mode = 2;
  } else if (resumed || (valid && resident_ && hadOld && oldIncarnation == p.incarnation())) {
    mode = 0;
  }
  if (disp_->Current() == int(pty)) {
    if (!resumed) disp_->Drop();
    if (mode != 0) {
      if (kept_) {
        disp_->Suspend();
        kept_ = false;
      }
      disp_->Show(int(pty), mode);
    } else if (kept_) {
      kept_ = false;
    } else {
      disp_->Continue();
    }
    return;
  }
  kept_ = false;
  switchTo(pty, mode);
  if (!resumed) disp_->Drop();
}

void ResumeState::beforeStdout() {
  sawStdout_ = true;
  if (decided_) return;
  decided_ = true;
  forget(cur_);
  toPTY1();
  forget(1);
  freshStart();
  disp_->Drop();
}

void ResumeState::received(int64_t n) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = pos_.find(cur_);
  if (it != pos_.end()) it->second.offset += n;
}

void ResumeState::forget(uint32_t pty) {
  std::lock_guard<std::mutex> l(mu_);
  pos_.erase(pty);
}

std::map<uint32_t, ResumeState::Position> ResumeState::positions() const {
  std::lock_guard<std::mutex> l(mu_);
  return pos_;
}

void ResumeState::freshStart() {
  if (kept_) {
    disp_->Suspend();
    kept_ = false;
  }
  disp_->Fresh();
}

void ResumeState::toPTY1() {
  cur_ = 1;
  if (disp_->Current() != 1) switchTo(1, 1);
}

void ResumeState::switchTo(uint32_t pty, int mode) {
  disp_->Show(int(pty), mode);
  if (switched_) switched_(pty);
}

}  // namespace zolva::develop::attach

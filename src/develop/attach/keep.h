// Keep requests to a credential loop: before a hold the detach asks the
// loop serving the shell to hand over a credential that outlives the
// attach, and waits until the loop has acted on it. The loop takes requests
// only while it waits between passes; a request made meanwhile waits for
// that.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "base/context.h"

namespace zolva::develop::attach {

class KeepRequests {
 public:
  // The requester's side: returns once the loop answered, the loop ended or
  // ctx did.
  void ask(const Context& ctx) {
    auto ack = std::make_shared<bool>(false);
    CancelFunc wake;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (ended_) return;
      offered_.push_back(ack);
      wake = wake_;
    }
    if (wake) wake();
    std::unique_lock<std::mutex> l(mu_);
    while (!*ack && !ended_ && !ctx.Done()) cv_.wait_for(l, std::chrono::milliseconds(20));
    for (auto it = offered_.begin(); it != offered_.end(); ++it) {
      if (*it == ack) {
        offered_.erase(it);  // never taken: the loop must not act on it later
        break;
      }
    }
  }

  // The loop's side. Takes the oldest waiting request as the one being
  // served, answering any earlier one; false when none waits.
  bool take() {
    std::lock_guard<std::mutex> l(mu_);
    if (offered_.empty()) return false;
    answerLocked();
    kept_ = offered_.front();
    offered_.pop_front();
    return true;
  }
  bool waiting() {
    std::lock_guard<std::mutex> l(mu_);
    return !offered_.empty();
  }
  // Answers the request being served, if any.
  void answer() {
    std::lock_guard<std::mutex> l(mu_);
    answerLocked();
  }
  // While the loop sleeps: how to cut the sleep short (none when awake).
  void sleeping(CancelFunc wake) {
    std::lock_guard<std::mutex> l(mu_);
    wake_ = std::move(wake);
  }
  // The loop ended: every request is answered, later ones at once.
  void end() {
    std::lock_guard<std::mutex> l(mu_);
    ended_ = true;
    answerLocked();
    for (auto& a : offered_) *a = true;
    offered_.clear();
    wake_ = nullptr;
    cv_.notify_all();
  }

 private:
  void answerLocked() {
    if (kept_) *kept_ = true;
    kept_.reset();
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<bool>> offered_;
  std::shared_ptr<bool> kept_;
  CancelFunc wake_;
  bool ended_ = false;
};

}  // namespace zolva::develop::attach

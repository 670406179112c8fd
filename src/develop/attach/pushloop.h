// What the model and Google credential loops share: a task of their own
// under the crash guard, the session's answer to their last push (one
// waiting at a time), the keep requests they take up while they wait, and
// the banner block they settle once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "base/context.h"
#include "develop/attach/attach.h"
#include "develop/attach/guard.h"
#include "develop/attach/keep.h"

namespace zolva::develop::attach {

template <typename Answer>
class PushLoop {
 public:
  // Cancels the loop and waits for its end.
  void stop() {
    cancel_();
    cv_.notify_all();
    if (task_.joinable()) task_.join();
  }

 protected:
  PushLoop(GRPCAttacher& a, const Context& ctx) : a_(a) {
    auto [c, cancel] = WithCancel(ctx);
    ctx_ = c;
    cancel_ = cancel;
  }
  // The owner stops the task in its own destructor, before its members go.
  ~PushLoop() = default;

  // Runs `body` on the loop's task, then settles; keep requests are answered
  // on every way out, a crash included.
  void start(std::function<void()> body) {
    task_ = std::thread([this, body = std::move(body)] {
      guarded([&] {
        body();
        settle();
      });
      keeps_.end();
    });
  }
  // An answer from the stream without waiting; false when one waits already.
  bool offerAnswer(const Answer& r) {
    std::lock_guard<std::mutex> l(mu_);
    if (!results_.empty()) return false;
    results_.push_back(r);
    cv_.notify_all();
    return true;
  }
  // The answer to the last push; none when the loop ends first.
  std::optional<Answer> answer() {
    std::unique_lock<std::mutex> l(mu_);
    while (results_.empty()) {
      if (ctx_.Done()) return std::nullopt;
      cv_.wait_for(l, std::chrono::milliseconds(50));
    }
    Answer r = results_.front();
    results_.pop_front();
    return r;
  }
  // Waits until `at` on the attacher's clock; false when the loop ends. A
  // keep request goes to `kept`, which cuts the wait short by returning true.
  // A late answer to an earlier push is dropped.
  bool waitUntil(Time at, const std::function<bool()>& kept) {
    for (;;) {
      if (keeps_.take()) {
        if (kept()) break;
        continue;
      }
      Duration left = std::chrono::duration_cast<Duration>(at - a_.clock());
      if (left <= Duration::zero() || ctx_.Done()) break;
      auto [sctx, wake] = WithCancel(ctx_);
      keeps_.sleeping(wake);
      if (!keeps_.waiting()) (void)a_.sleep(sctx, left);
      keeps_.sleeping(nullptr);
      wake();
    }
    std::lock_guard<std::mutex> l(mu_);
    results_.clear();
    return !ctx_.Done();
  }
  // Tells the banner block this loop has nothing more to herald.
  void settle() {
    if (!settle_) return;
    auto f = std::move(settle_);
    settle_ = nullptr;
    f();
  }

  GRPCAttacher& a_;
  Context ctx_;
  CancelFunc cancel_;
  std::function<void()> settle_;
  KeepRequests keeps_;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Answer> results_;
  std::thread task_;
};

}  // namespace zolva::develop::attach

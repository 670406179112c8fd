#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace zolva {

const Error& Canceled() {
  static const Error e = NewError("context canceled");
  return e;
}

const Error& DeadlineExceeded() {
  static const Error e = NewError("context deadline exceeded");
  return e;
}

namespace internal {

struct ValueNode {
  const void* key;
  std::any value;
  std::shared_ptr<const ValueNode> next;
};

struct CancelState : std::enable_shared_from_this<CancelState> {
  std::mutex mu;
  std::condition_variable cv;
  Error err;  // set once when done
  std::optional<Clock::time_point> deadline;
  std::map<int, std::function<void()>> callbacks;
  int next_id = 0;
  CancelFunc unhook_parent;

  void finish(const Error& why) {
    std::map<int, std::function<void()>> run;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (err) return;
      err = why;
      run.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, fn] : run) fn();
    CancelFunc unhook;
    {
      std::lock_guard<std::mutex> lock(mu);
      unhook.swap(unhook_parent);
    }
    if (unhook) unhook();
  }

  bool done() {
    std::lock_guard<std::mutex> lock(mu);
    return static_cast<bool>(err);
  }
};

}  // namespace internal

using internal::CancelState;

Context Context::Background() { return Context(); }

bool Context::Done() const { return cancel_ && cancel_->done(); }

Error Context::Err() const {
  if (!cancel_) return Error();
  std::lock_guard<std::mutex> lock(cancel_->mu);
  return cancel_->err;
}

std::optional<Clock::time_point> Context::Deadline() const {
  return cancel_ ? cancel_->deadline : std::nullopt;
}

bool Context::WaitFor(Clock::duration timeout) const {
  if (!cancel_) {
    std::this_thread::sleep_for(timeout);
    return false;
  }
  std::unique_lock<std::mutex> lock(cancel_->mu);
  return cancel_->cv.wait_for(lock, timeout, [&] { return static_cast<bool>(cancel_->err); });
}

void Context::Wait() const {
  if (!cancel_) {
    // Never done: waiting on the background context is a programming error,
    // but blocking forever is what Go would do too.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::unique_lock<std::mutex> lock(cancel_->mu);
  cancel_->cv.wait(lock, [&] { return static_cast<bool>(cancel_->err); });
}

CancelFunc Context::OnDone(std::function<void()> fn) const {
  if (!cancel_) return [] {};
  std::unique_lock<std::mutex> lock(cancel_->mu);
  if (cancel_->err) {
    lock.unlock();
    fn();
    return [] {};
  }
  int id = cancel_->next_id++;
  cancel_->callbacks.emplace(id, std::move(fn));
  std::weak_ptr<CancelState> weak = cancel_;
  return [weak, id] {
    if (auto s = weak.lock()) {
      std::lock_guard<std::mutex> l(s->mu);
      s->callbacks.erase(id);
    }
  };
}

const std::any* Context::Value(const void* key) const {
  for (const internal::ValueNode* n = values_.get(); n; n = n->next.get()) {
    if (n->key == key) return &n->value;
  }
  return nullptr;
}

Context Context::WithValue(const void* key, std::any value) const {
  Context c = *this;
  c.values_ = std::make_shared<const internal::ValueNode>(
      internal::ValueNode{key, std::move(value), values_});
  return c;
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  Context c = parent;
  auto state = std::make_shared<CancelState>();
  if (parent.cancel_) state->deadline = parent.cancel_->deadline;
  c.cancel_ = state;
  std::weak_ptr<CancelState> weak = state;
  std::weak_ptr<CancelState> parent_weak = parent.cancel_;
  CancelFunc unhook = parent.OnDone([weak, parent_weak] {
    auto s = weak.lock();
    auto p = parent_weak.lock();
    if (!s || !p) return;
    Error why;
    {
      std::lock_guard<std::mutex> lock(p->mu);
      why = p->err;
    }
    s->finish(why ? why : Canceled());
  });
  {
    std::lock_guard<std::mutex> lock(state->mu);
    if (!state->err) state->unhook_parent = std::move(unhook);
  }
  return {c, [state] { state->finish(Canceled()); }};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto [c, cancel] = WithCancel(parent);
  auto& state = c.cancel_;
  if (!state->deadline || deadline < *state->deadline) state->deadline = deadline;
  if (Clock::now() >= deadline) {
    state->finish(DeadlineExceeded());
    return {c, cancel};
  }
  // One waiter per deadline; it ends as soon as the context is done either way.
  std::thread([state, deadline] {
    std::unique_lock<std::mutex> lock(state->mu);
    bool done = state->cv.wait_until(lock, deadline, [&] { return static_cast<bool>(state->err); });
    lock.unlock();
    if (!done) state->finish(DeadlineExceeded());
  }).detach();
  return {c, cancel};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

}  // namespace zolva

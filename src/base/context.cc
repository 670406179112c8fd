/*
 * Contexts share a mutex-guarded state that finishes at most once, with an error, and then wakes
 * its waiters and runs its callbacks. A derived context registers a callback on its parent, so an
 * ending travels down the tree with the parent's error. Deadlines sit in one ordered map served by
 * a single thread, which finishes a state the same way a cancel does. The timer's lock and a
 * state's lock are never held together, and callbacks run with neither held. Values form an
 * immutable linked list apart from the cancellation state.
 */
#include "base/context.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace zolva {

const Error& Canceled() {
  static const Error e = NewError("context canceled");
  return e;
}

const Error& DeadlineExceeded() {
  static const Error e = NewError("context deadline exceeded");
  return e;
}

const Error& Interrupted() {
  static const Error e = WrapText(Canceled(), "interrupted");
  return e;
}

namespace internal {

struct ValueNode {
  const void* key;
  std::any value;
  std::shared_ptr<const ValueNode> next;
};

struct CancelState;

// One thread serves every deadline of the process: a thread per deadline
// costs a clone and a stack for each bounded request, and a busy run bounds
// thousands of them. A deadline whose context ends first is disarmed.
class DeadlineTimer {
 public:
  using Key = std::pair<Clock::time_point, uint64_t>;

  // Never destroyed: contexts may outlive static destruction at exit.
  static DeadlineTimer& instance() {
    static DeadlineTimer* timer = new DeadlineTimer();
    return *timer;
  }

  Key arm(Clock::time_point when, std::weak_ptr<CancelState> state) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) {
      // The new thread blocks on mu_ until this call returns, so it first looks at the map with
      // the entry already in it.
      running_ = true;
      std::thread([this] { run(); }).detach();
    }
    // The counter keeps equal times apart: two deadlines at T get {T, 0} and {T, 1}, where T alone
    // would make the second emplace insert nothing.
    Key key{when, next_++};
    auto it = due_.emplace(key, std::move(state)).first;
    // Only a new earliest entry changes how long the thread must sleep. If it waits for T+5s, an
    // entry at T+2s has to wake it, while one at T+9s is found in its turn.
    if (it == due_.begin()) cv_.notify_one();
    return key;
  }

  // An unknown or already fired key erases nothing. The thread is not notified: at worst it wakes
  // at the old time, finds nothing due and sleeps again.
  void disarm(const Key& key) {
    std::lock_guard<std::mutex> lock(mu_);
    due_.erase(key);
  }

 private:
  DeadlineTimer() = default;

  // Fires due deadlines in order, outside the lock: a context's callbacks
  // may bound contexts of their own.
  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (due_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = due_.begin();
      // A copy: the wait gives up the lock, and a disarm may erase the entry.
      const Clock::time_point when = first->first.first;
      if (Clock::now() < when) {
        cv_.wait_until(lock, when);
        continue;
      }
      std::shared_ptr<CancelState> state = first->second.lock();
      due_.erase(first);
      // Finishing the state, or dropping its last reference, calls disarm, which takes mu_;
      // holding the lock here would deadlock.
      lock.unlock();
      expire(std::move(state));
      lock.lock();
    }
  }

  static void expire(std::shared_ptr<CancelState> state);

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<Key, std::weak_ptr<CancelState>> due_;
  uint64_t next_ = 0;
  bool running_ = false;
};

struct CancelState : std::enable_shared_from_this<CancelState> {
  std::mutex mu;
  std::condition_variable cv;
  Error err;  // set once when done
  std::optional<Clock::time_point> deadline;
  std::map<int, std::function<void()>> callbacks;
  int next_id = 0;
  CancelFunc unhook_parent;
  std::optional<DeadlineTimer::Key> timer;

  ~CancelState() {
    if (timer) DeadlineTimer::instance().disarm(*timer);
  }

  // The first caller wins and later calls return without effect, so the error never changes once
  // set. Callbacks run in registration order on the calling thread, which is the timer thread for
  // an expired deadline, so a slow one delays the deadlines behind it.
  void finish(const Error& why) {
    std::map<int, std::function<void()>> run;
    std::optional<DeadlineTimer::Key> armed;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (err) return;
      err = why;
      // Taking the callbacks out under the lock makes each run at most once, and lets them call
      // back into this context, whose methods lock mu.
      run.swap(callbacks);
      armed.swap(timer);
    }
    if (armed) DeadlineTimer::instance().disarm(*armed);
    cv.notify_all();
    for (auto& [id, fn] : run) fn();
    CancelFunc unhook;
    {
      // The lock is taken again because WithCancel stores the hook under it. Unhooking then locks
      // the parent's mutex, so it happens after this one is released.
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

void DeadlineTimer::expire(std::shared_ptr<CancelState> state) {
  if (state) state->finish(DeadlineExceeded());
}

}  // namespace internal

using internal::CancelState;
using internal::DeadlineTimer;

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
  // The error is set under the same mutex before the notification, so an ending just before the
  // wait is seen by the predicate and not missed.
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
    // fn may use this context, and the mutex is not recursive.
    lock.unlock();
    fn();
    return [] {};
  }
  int id = cancel_->next_id++;
  cancel_->callbacks.emplace(id, std::move(fn));
  std::weak_ptr<CancelState> weak = cancel_;
  // The weak reference lets the state go while this function is still held. Once finish has taken
  // the callbacks, the erase finds nothing, and it does not wait for one that is running.
  return [weak, id] {
    if (auto s = weak.lock()) {
      std::lock_guard<std::mutex> l(s->mu);
      s->callbacks.erase(id);
    }
  };
}

const std::any* Context::Value(const void* key) const {
  // Keys are compared by address, so a reader must pass the same pointer that WithValue was given.
  for (const internal::ValueNode* n = values_.get(); n; n = n->next.get()) {
    if (n->key == key) return &n->value;
  }
  return nullptr;
}

// The new node goes in front of the shared list, so the original context does not see the value,
// while both still end together.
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
  // With a parent already done, OnDone runs this at once and the new state is finished before
  // WithCancel returns. The parent's error is copied out first, so that no two state locks are
  // held together.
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
    // A state that is already finished has passed the point where finish unhooks, so the hook is
    // dropped.
    if (!state->err) state->unhook_parent = std::move(unhook);
  }
  return {c, [state] { state->finish(Canceled()); }};
}

std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent) {
  Context c = WithCancel(parent).first;
  // Err() stays one of the two kinds, whatever the cause.
  return {c, [state = c.cancel_](const Error& cause) {
            const bool done = cause && (Is(cause, Canceled()) || Is(cause, DeadlineExceeded()));
            state->finish(done ? cause : Canceled());
          }};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto [c, cancel] = WithCancel(parent);
  auto& state = c.cancel_;
  if (!state->deadline || deadline < *state->deadline) state->deadline = deadline;
  // A deadline already past ends the context here, without involving the timer thread.
  if (Clock::now() >= deadline) {
    state->finish(DeadlineExceeded());
    return {c, cancel};
  }
  if (state->deadline != deadline) return {c, cancel};  // the parent's comes first and ends this one too
  DeadlineTimer::Key key = DeadlineTimer::instance().arm(deadline, state);
  bool ended;
  {
    std::lock_guard<std::mutex> lock(state->mu);
    // The timer may have fired, or the parent ended, between arming and this lock. finish then saw
    // no key to disarm, so the entry is removed below.
    ended = static_cast<bool>(state->err);
    if (!ended) state->timer = key;
  }
  if (ended) DeadlineTimer::instance().disarm(key);
  return {c, cancel};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

}  // namespace zolva

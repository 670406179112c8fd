// Context: cancellation, deadline and request-scoped values, shaped like Go's
// context.Context. Copies are cheap and share state. Every remote call and
// every long loop takes the command's Context and stops when it is done.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace zolva {

using Clock = std::chrono::steady_clock;
using CancelFunc = std::function<void()>;

// The sentinel errors of a done context.
const Error& Canceled();          // "context canceled"
const Error& DeadlineExceeded();  // "context deadline exceeded"
// "interrupted": a cancellation (it matches Canceled()) that a signal asked
// for, so that what the command was doing reads as interrupted.
const Error& Interrupted();

using CancelCauseFunc = std::function<void(const Error& cause)>;

namespace internal {
struct CancelState;
struct ValueNode;
}  // namespace internal

class Context {
 public:
  // The root of every tree: never done, no values.
  static Context Background();

  bool Done() const;
  // Canceled() or DeadlineExceeded() once done, else no error.
  Error Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context is done or `timeout` passes; true when done.
  bool WaitFor(Clock::duration timeout) const;
  void Wait() const;

  // Runs `fn` once when the context becomes done (at once, on this thread,
  // when it already is). The returned operation unregisters it.
  CancelFunc OnDone(std::function<void()> fn) const;

  // The value stored under `key` by WithValue, nearest first.
  const std::any* Value(const void* key) const;
  template <class T>
  const T* ValueAs(const void* key) const {
    const std::any* v = Value(key);
    return v ? std::any_cast<T>(v) : nullptr;
  }

  Context WithValue(const void* key, std::any value) const;

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context&);
  friend std::pair<Context, CancelCauseFunc> WithCancelCause(const Context&);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context&, Clock::time_point);
  std::shared_ptr<internal::CancelState> cancel_;
  std::shared_ptr<const internal::ValueNode> values_;
};

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// As WithCancel, but cancelling names its cause, which Err() of the context
// and of every context below it then gives; a cause that is no error, or
// matches neither sentinel, is given as Canceled().
std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);

}  // namespace zolva

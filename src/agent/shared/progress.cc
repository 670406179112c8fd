/*
 * Carries the session's events to whatever interface is listening, and plain messages to the user
 * output. A sender reaches a ChannelSink through the process-wide settings; the sink either waits
 * for room in the EventChannel or drops the event when the queue is full, and a receiver takes
 * events from the front. Senders and receivers share one mutex and one condition variable, so
 * every change of the channel's state wakes all waiters, which then test their own condition
 * again. The settings have a separate lock.
 */
#include "agent/shared/progress.h"

#include <iostream>

#include "base/sanitize.h"

namespace zolva::agent::shared {
namespace {

// Set before the work starts and reset after; a lock keeps a late reader
// from seeing a half-replaced sink.
struct settings {
  std::mutex mu;
  std::ostream* out = &std::cerr;
  ProgressSinkPtr sink;
  UserInputFunc input;
};

settings& processSettings() {
  static settings s;
  return s;
}

bool waitsForRoom(EventType t) {
  return t == EventType::Complete || t == EventType::UserInput || t == EventType::Error;
}

}  // namespace

std::string String(EventType t) {
  switch (t) {
    case EventType::Progress: return "progress";
    case EventType::ToolStart: return "tool_start";
    case EventType::ToolEnd: return "tool_end";
    case EventType::Message: return "message";
    case EventType::UserInput: return "user_input";
    case EventType::Complete: return "complete";
    case EventType::Error: return "error";
  }
  return fmt::format("EventType({})", static_cast<int>(t));
}

bool EventChannel::TrySend(ProgressEvent ev) {
  std::lock_guard lock(mu_);
  if (closed_ || queue_.size() >= capacity_) return false;
  queue_.push_back(std::move(ev));
  cv_.notify_all();
  return true;
}

Status EventChannel::Send(const Context& ctx, ProgressEvent ev) {
  // Wake the waiter when the context ends; the registration is dropped on return.
  CancelFunc unregister = ctx.OnDone([this] {
    // The lock is needed although nothing is changed here: without it the wake-up could fall
    // between a waiter's test of ctx.Done() and its sleep, and be lost.
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || queue_.size() < capacity_ || ctx.Done(); });
  Status result;
  // A closed channel fails even if it has room, while free room wins over an ended context: the
  // event is then still queued.
  if (closed_) {
    result = NewError("event channel closed");
  } else if (queue_.size() >= capacity_) {
    result = ctx.Err();
  } else {
    queue_.push_back(std::move(ev));
    cv_.notify_all();
  }
  // The callback takes mu_ too, so the lock is let go before unregistering; holding it could
  // deadlock if unregister waits for a running callback.
  lock.unlock();
  unregister();
  return result;
}

std::optional<ProgressEvent> EventChannel::Receive(const Context& ctx) {
  CancelFunc unregister = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !queue_.empty() || ctx.Done(); });
  std::optional<ProgressEvent> ev;
  // The queue is looked at before anything else, so events queued before Close or the context's
  // end are still handed out.
  if (!queue_.empty()) {
    ev = std::move(queue_.front());
    queue_.pop_front();
    cv_.notify_all();
  }
  lock.unlock();
  unregister();
  return ev;
}

void EventChannel::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

size_t EventChannel::Size() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void ChannelSink::SendEvent(const ProgressEvent& ev) {
  if (waitsForRoom(ev.Type)) {
    (void)ch_->Send(ctx_, ev);  // the context ending means nobody is left to tell
    return;
  }
  ch_->TrySend(ev);
}

ProgressSinkPtr NewChannelSink(EventChannelPtr ch, Context ctx) {
  return std::make_shared<ChannelSink>(std::move(ch), std::move(ctx));
}

void SetUserOutput(std::ostream* out) {
  auto& s = processSettings();
  std::lock_guard lock(s.mu);
  s.out = out ? out : &std::cerr;
}

void SetProgressSink(ProgressSinkPtr sink) {
  auto& s = processSettings();
  std::lock_guard lock(s.mu);
  s.sink = std::move(sink);
}

ProgressSinkPtr CurrentProgressSink() {
  auto& s = processSettings();
  std::lock_guard lock(s.mu);
  return s.sink;
}

void SetUserInputFunc(UserInputFunc fn) {
  auto& s = processSettings();
  std::lock_guard lock(s.mu);
  s.input = std::move(fn);
}

UserInputFunc CurrentUserInputFunc() {
  auto& s = processSettings();
  std::lock_guard lock(s.mu);
  return s.input;
}

void UserMessageText(const std::string& raw) {
  // Announcements carry references and commands the agent sent.
  std::string text = style::Sanitize(raw);
  auto& s = processSettings();
  ProgressSinkPtr sink;
  {
    std::lock_guard lock(s.mu);
    *s.out << text;
    s.out->flush();
    sink = s.sink;
  }
  // The sink was copied under the lock but is called after its release: SendEvent may take other
  // locks or wait, and would hold up every user of the settings.
  if (!sink) return;
  ProgressEvent ev;
  ev.Type = EventType::Message;
  ev.Message = text;
  sink->SendEvent(ev);
}

}  // namespace zolva::agent::shared

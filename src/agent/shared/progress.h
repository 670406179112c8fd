// The one place the agent's news goes: plain messages to the user output,
// and, while a terminal interface runs, the same news as events through a
// progress sink. Process-wide settings are set before the work starts and
// reset after it ends.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "base/printable.h"

namespace zolva::agent::shared {

enum class EventType : int {
  Progress = 0,
  ToolStart = 1,
  ToolEnd = 2,
  Message = 3,
  UserInput = 4,
  Complete = 5,
  Error = 6,
};

std::string String(EventType t);

// One event; only the fields its type uses are set.
struct ProgressEvent {
  EventType Type = EventType::Progress;
  std::string Phase;
  int CurrentStep = 0;
  int TotalSteps = 0;
  std::string Message;
  std::string SessionID;
  std::string ToolName;
  std::string ToolParams;  // JSON text
  Duration ToolDuration{0};
  std::string ToolResult;  // JSON text
  std::string ToolError;
  std::string Question;
  std::vector<std::string> Suggestions;
  zolva::Error Error;
  bool Success = false;
};

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void SendEvent(const ProgressEvent& ev) = 0;
};
using ProgressSinkPtr = std::shared_ptr<ProgressSink>;

// A bounded queue of events between the session and the interface.
class EventChannel {
 public:
  explicit EventChannel(size_t capacity) : capacity_(capacity) {}
  // Queues the event when there is room; false when full or closed.
  bool TrySend(ProgressEvent ev);
  // Waits for room; fails when `ctx` ends or the channel is closed first.
  Status Send(const Context& ctx, ProgressEvent ev);
  // The next event; none once the channel is closed and empty, or when
  // `ctx` ends first.
  std::optional<ProgressEvent> Receive(const Context& ctx);
  void Close();
  size_t Size() const;

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ProgressEvent> queue_;
  bool closed_ = false;
};
using EventChannelPtr = std::shared_ptr<EventChannel>;

// The room the interface runner gives its channel.
inline constexpr size_t kInterfaceChannelCapacity = 100;

// Offers progress, tool and message events without waiting (a full channel
// drops them); complete, user_input and error events wait for room within
// `ctx`, so a busy interface never loses how the session ended.
class ChannelSink : public ProgressSink {
 public:
  ChannelSink(EventChannelPtr ch, Context ctx) : ch_(std::move(ch)), ctx_(std::move(ctx)) {}
  void SendEvent(const ProgressEvent& ev) override;

 private:
  EventChannelPtr ch_;
  Context ctx_;
};
ProgressSinkPtr NewChannelSink(EventChannelPtr ch, Context ctx);

using UserInputFunc = std::function<Result<std::string>(const std::string& question,
                                                        const std::vector<std::string>& suggestions,
                                                        const std::string& context)>;

// Given null, standard error again.
void SetUserOutput(std::ostream* out);
void SetProgressSink(ProgressSinkPtr sink);
ProgressSinkPtr CurrentProgressSink();
void SetUserInputFunc(UserInputFunc fn);
// The installed function, or none.
UserInputFunc CurrentUserInputFunc();

// Writes `text` unchanged to the user output (callers end it with a line
// break) and hands it to the progress sink as a message event.
void UserMessageText(const std::string& text);
template <class... Args>
void UserMessage(printable::FormatString<Args...> f, Args&&... args) {
  UserMessageText(printable::Format(f, std::forward<Args>(args)...).str());
}

// The one-line summary of a tool call the interface shows.
std::string ToolSummary(const ProgressEvent& ev);

}  // namespace zolva::agent::shared

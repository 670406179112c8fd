// The session's OSC 52 copies on this machine's clipboard: a helper program
// writes them in the background, the newest waiting copy winning; a token
// bucket (a burst of 4, then one a second) keeps a session from flooding the
// laptop; the last outcome is kept for the menu's status page.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "develop/attach/clipboard_helper.h"
#include "develop/display/display.h"

namespace zolva::develop::attach {

using Time = std::chrono::system_clock::time_point;

// A token bucket on an injected clock.
class TokenBucket {
 public:
  TokenBucket(double perSecond, int burst, std::function<Time()> now);
  bool take();

 private:
  std::mutex mu_;
  double rate_;
  double burst_;
  double tokens_;
  Time last_;
  std::function<Time()> now_;
};

class ClipboardLog {
 public:
  void record(const display::ClipEvent& ev, Time at);
  struct Entry {
    display::ClipEvent ev;
    Time at{};
    bool any = false;
  };
  Entry get() const;

 private:
  mutable std::mutex mu_;
  Entry e_;
};

// The copies of one attach run: at most one writer task, at most one copy
// waiting behind it.
class ClipboardQueue {
 public:
  using Write = std::function<Status(const Context&, std::string_view)>;
  ClipboardQueue(Write write, std::function<void(int, const Error&)> failed);
  ~ClipboardQueue();
  void put(const Context& ctx, std::string bytes);
  // Waits for the writer task at most until the context ends.
  void wait(const Context& ctx);

 private:
  void run(Context ctx, std::string first);
  Write write_;
  std::function<void(int, const Error&)> failed_;
  std::mutex mu_;
  std::condition_variable idle_;
  std::string next_;
  bool queued_ = false;
  bool running_ = false;
  std::vector<std::thread> tasks_;
};

// What the attacher keeps of the clipboard across runs. Without a write
// function (no helper on this machine) the copies go to the local terminal,
// limited and noted as the helper's are.
class AttachClipboard {
 public:
  AttachClipboard(std::function<Status(const Context&, std::string_view)> write, std::function<Time()> now,
                  std::function<void(std::string_view, bool)> say);
  // The display's copy function for one run.
  std::function<Error(std::string_view)> copier(const Context& ctx);
  // The display's event callback.
  void event(const display::ClipEvent& ev);
  // The status page's line; empty when nothing was recorded.
  std::string note() const;
  // At the end of a run: the waiting copy still goes, within 5 s.
  void finish();
  void setSay(std::function<void(std::string_view, bool)> say);

 private:
  std::function<Status(const Context&, std::string_view)> write_;
  std::function<Time()> now_;
  std::mutex mu_;
  std::function<void(std::string_view, bool)> say_;
  std::unique_ptr<TokenBucket> rate_;
  ClipboardLog log_;
  std::shared_ptr<ClipboardQueue> queue_;
};

}  // namespace zolva::develop::attach

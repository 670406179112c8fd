/*
 * Carries a session's copies to this machine's clipboard through a helper program and remembers
 * the last outcome for a status line. The function from copier() takes a token from the rate
 * limit, logs the copy and hands the bytes to a queue, whose background thread runs the write.
 * Results come back two ways: a failed write through the queue's callback, and the display's own
 * outcomes through event(). Both end in the log that note() reads. finish() gives pending writes a
 * short time to complete.
 */
#include "develop/attach/clipboard.h"

#include <sys/utsname.h>

#include <cstdlib>

#include <fmt/format.h>

#include "base/sanitize.h"
#include "develop/attach/attach.h"
#include "develop/attach/guard.h"
#include "develop/workspace/workspace.h"
#include "base/subprocess.h"

namespace zolva::develop::attach {

namespace {

constexpr int kBurst = 4;
// This and kPadDigits only fill in the messages of note(), so a change here alters the text and
// not what is accepted.
constexpr size_t kLimit = 1048576;
constexpr int kPadDigits = 16;

std::string osName() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#else
  return "other";
#endif
}

}  // namespace

// Takes the environment and the program lookup as functions, so the choice depends on its
// arguments alone. On Linux a Wayland helper wins over the X11 ones, and xclip over xsel.
Result<std::vector<std::string>> clipboardCommand(std::string_view os,
                                                  const std::function<std::string(std::string_view)>& env,
                                                  const std::function<bool(std::string_view)>& found) {
  if (os == "darwin") return std::vector<std::string>{"pbcopy"};
  if (os == "linux") {
    if (!env("WAYLAND_DISPLAY").empty() && found("wl-copy")) return std::vector<std::string>{"wl-copy"};
    if (!env("DISPLAY").empty()) {
      if (found("xclip")) return std::vector<std::string>{"xclip", "-selection", "clipboard", "-in"};
      if (found("xsel")) return std::vector<std::string>{"xsel", "--clipboard", "--input"};
    }
  }
  return NewError("no clipboard helper on this machine");
}

Result<std::vector<std::string>> systemClipboardCommand() {
  return clipboardCommand(
      osName(),
      [](std::string_view name) {
        const char* v = std::getenv(std::string(name).c_str());
        return std::string(v ? v : "");
      },
      [](std::string_view name) { return subprocess::LookPath(name).ok(); });
}

Status SystemClipboard(const Context& ctx, std::string_view bytes) {
  auto argv = systemClipboardCommand();
  if (!argv.ok()) return argv.error();
  auto program = subprocess::Find(argv->front());
  if (!program.ok()) return program.error();
  auto [tctx, cancel] = WithTimeout(ctx, std::chrono::seconds(5));
  std::string feed(bytes), output;
  subprocess::Streams io;
  io.feed = &feed;
  io.captureOut = &output;
  // Both output streams go into one string, so the error text below shows whatever the helper
  // printed on either.
  io.captureErr = &output;
  io.ctx = &tctx;
  io.maxOut = io.maxErr = 65536;
  Status st = subprocess::Exec(*program, std::vector<std::string>(argv->begin() + 1, argv->end()), io);
  cancel();
  if (st.ok()) return st;
  return WrapText(st.error(), fmt::format("{}: {}: {}", (*argv)[0], st.error().Message(), style::ChildText(output)));
}

TokenBucket::TokenBucket(double perSecond, int burst, std::function<Time()> now)
    : rate_(perSecond), burst_(burst), tokens_(burst), now_(std::move(now)) {
  last_ = now_();
}

// Refills by elapsed time, then spends one token. With rate 1 and burst 4, four copies at once
// pass and a fifth is refused; half a second later the bucket holds 0.5, still too little, and
// after a full second one more passes. A refused call keeps the fraction it has gathered.
bool TokenBucket::take() {
  std::lock_guard<std::mutex> l(mu_);
  Time t = now_();
  double secs = std::chrono::duration<double>(t - last_).count();
  if (secs > 0) tokens_ = std::min(burst_, tokens_ + secs * rate_);
  // If the clock steps back, last_ stays at the later time, so the same span is not credited
  // twice.
  last_ = std::max(last_, t);
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

void ClipboardLog::record(const display::ClipEvent& ev, Time at) {
  // A refused read is not a copy and must not replace the last copy's entry.
  if (ev.Outcome == display::ClipReadRefused) return;
  std::lock_guard<std::mutex> l(mu_);
  e_ = {ev, at, true};
}

ClipboardLog::Entry ClipboardLog::get() const {
  std::lock_guard<std::mutex> l(mu_);
  return e_;
}

ClipboardQueue::ClipboardQueue(Write write, std::function<void(int, const Error&)> failed)
    : write_(std::move(write)), failed_(std::move(failed)) {}

ClipboardQueue::~ClipboardQueue() {
  std::vector<std::thread> tasks;
  {
    std::lock_guard<std::mutex> l(mu_);
    tasks.swap(tasks_);
  }
  // Joined without the lock, because run() needs mu_ to finish. The join is required as the
  // threads use this object.
  for (auto& t : tasks) t.join();
}

// Keeps at most one writer running and one copy waiting, the newest. If A is being written when B
// and then C arrive, C replaces B, and the clipboard gets A and then C.
void ClipboardQueue::put(const Context& ctx, std::string bytes) {
  std::lock_guard<std::mutex> l(mu_);
  if (running_) {
    next_ = std::move(bytes);
    queued_ = true;
    return;
  }
  // A new writer starts with this copy, so that a burst's first copy is
  // written and only those behind it are replaced.
  running_ = true;
  tasks_.emplace_back([this, ctx, first = std::move(bytes)]() mutable {
    guarded([&] { run(ctx, std::move(first)); });
  });
}

void ClipboardQueue::run(Context ctx, std::string first) {
  if (Status st = write_(ctx, first); !st.ok()) failed_(int(first.size()), st.error());
  for (;;) {
    std::string bytes;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (!queued_) {
        // Cleared under the same lock that found the slot empty. Otherwise a put() in between
        // could see a running writer, leave its copy in the slot and have nobody write it.
        running_ = false;
        idle_.notify_all();
        return;
      }
      bytes = std::move(next_);
      next_.clear();
      queued_ = false;
    }
    if (Status st = write_(ctx, bytes); !st.ok()) failed_(int(bytes.size()), st.error());
  }
}

void ClipboardQueue::wait(const Context& ctx) {
  // Wakes every 20 ms to look at the context, whose end does not signal idle_.
  std::unique_lock<std::mutex> l(mu_);
  while (running_ && !ctx.Done()) idle_.wait_for(l, std::chrono::milliseconds(20));
}

AttachClipboard::AttachClipboard(std::function<Status(const Context&, std::string_view)> write,
                                 std::function<Time()> now, std::function<void(std::string_view, bool)> say)
    : write_(std::move(write)), now_(std::move(now)), say_(std::move(say)) {}

void AttachClipboard::setSay(std::function<void(std::string_view, bool)> say) {
  std::lock_guard<std::mutex> l(mu_);
  say_ = std::move(say);
}

std::function<Error(std::string_view)> AttachClipboard::copier(const Context& ctx) {
  std::lock_guard<std::mutex> l(mu_);
  // Made once and kept across calls, so asking for a new copier does not refill the bucket.
  if (!rate_) rate_ = std::make_unique<TokenBucket>(1.0, kBurst, now_);
  if (!write_) {
    // No helper: the display passes the copy on to the local terminal (and
    // notes it), under the same size cap and rate as copies the helper takes.
    return [this](std::string_view) -> Error {
      if (!rate_->take()) return display::ErrClipboardRateLimit();
      return NewError("no clipboard helper on this machine");
    };
  }
  queue_ = std::make_shared<ClipboardQueue>(write_, [this](int size, const Error& err) {
    // ClipTooLarge only fills the reason field here: note() answers a failed or copied entry
    // before it looks at the reason.
    log_.record(display::ClipEvent{display::ClipFailed, display::ClipTooLarge, size, err}, now_());
    std::function<void(std::string_view, bool)> say;
    {
      std::lock_guard<std::mutex> l(mu_);
      say = say_;
    }
    if (say) say("could not write this machine's clipboard: " + style::SanitizeStripNewlines(err.Message()), true);
  });
  // The returned function holds the queue weakly, so finish() can let go of it while the display
  // still has the function. It also uses this object, which must outlive it.
  std::weak_ptr<ClipboardQueue> weak = queue_;
  return [this, ctx, weak](std::string_view bytes) -> Error {
    if (!rate_->take()) return display::ErrClipboardRateLimit();
    // Logged before the bytes are queued, so that a failure reported by the writer thread comes
    // later and replaces this entry. An empty error returned below means the copy was accepted,
    // not yet written.
    log_.record(display::ClipEvent{display::ClipCopied, display::ClipTooLarge, int(bytes.size()), {}}, now_());
    if (auto q = weak.lock()) q->put(ctx, std::string(bytes));
    return Error();
  };
}

void AttachClipboard::event(const display::ClipEvent& ev) {
  // The copier has already logged its copies; logging one again here could cover a write failure
  // that came in meanwhile. Other outcomes must be logged first, because note() below reads them
  // back.
  if (ev.Outcome != display::ClipCopied) log_.record(ev, now_());
  std::function<void(std::string_view, bool)> say;
  {
    std::lock_guard<std::mutex> l(mu_);
    say = say_;
  }
  if (!say) return;
  switch (ev.Outcome) {
    case display::ClipCopied: say("copied " + HumanBytes(ev.Size) + " to the clipboard", false); break;
    case display::ClipFellBack: say(note(), false); break;
    case display::ClipRefused: say(note(), true); break;
    case display::ClipReadRefused: say("refused a clipboard read", true); break;
    default: break;
  }
}

std::string AttachClipboard::note() const {
  ClipboardLog::Entry e = log_.get();
  if (!e.any) return "";
  std::string at = localClock(e.at);
  std::string why = style::SanitizeStripNewlines(e.ev.Err.Message());
  switch (e.ev.Outcome) {
    case display::ClipCopied: return fmt::format("clipboard: copied {} at {}", HumanBytes(e.ev.Size), at);
    case display::ClipFellBack:
      return fmt::format(
          "clipboard: could not write this machine's clipboard at {} ({}); the copy went to the terminal", at, why);
    case display::ClipFailed:
      return fmt::format("clipboard: could not write this machine's clipboard at {} ({})", at, why);
    default: break;
  }
  if (e.ev.Why == display::ClipRateLimited) {
    return fmt::format("clipboard: refused a copy at {}: over {} copies in a burst (one a second after)", at, kBurst);
  }
  if (e.ev.Why == display::ClipMalformed) {
    return fmt::format(
        "clipboard: dropped a malformed copy at {} (no payload, not base64, or an OSC number padded past {} digits)",
        at, kPadDigits);
  }
  // Reached for a refusal that is neither rate-limited nor malformed, which leaves the size.
  return fmt::format("clipboard: refused a copy over the {} limit at {}", HumanBytes(int64_t(kLimit)), at);
}

void AttachClipboard::finish() {
  std::shared_ptr<ClipboardQueue> q;
  {
    std::lock_guard<std::mutex> l(mu_);
    q = std::move(queue_);
    queue_.reset();
  }
  if (!q) return;
  // Uses a fresh context, so that an attach context that has already ended does not cut the wait
  // short. Five seconds bound this wait; the queue's destructor still joins its threads once the
  // last reference goes.
  auto [wctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(5));
  q->wait(wctx);
  cancel();
}

}  // namespace zolva::develop::attach

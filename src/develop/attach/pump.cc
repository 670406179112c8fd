/*
 * Carries typed input from a file descriptor to the session, and window sizes beside it. A reader
 * thread outlives the single streams and passes chunks through a one-chunk slot guarded by a
 * mutex; a forward loop, started once per stream, takes them, filters them and sends what is left.
 * Bytes that could not be sent stay pending, and those sent are remembered up to a limit, so the
 * next stream can pick up where a refused one stopped. Stopping a stream means cancelling its
 * context first and joining its two threads after. The fence reads from the same slot, so it has
 * to run when no forward loop does.
 */
#include "develop/attach/pump.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "develop/attach/guard.h"
#include "develop/attach/menukey.h"
#include "develop/attach/ptys.h"
#include "develop/display/display.h"
#include "develop/term/term.h"
#include "develop/vt/screen.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

// Counts only bytes outside escape sequences. A read of 100 arrow keys of three bytes each counts
// 0 and is no segment, while 300 plain letters return true at the 256th.
bool pasteSegment(std::string_view read) {
  if (read.size() < kLongRead) return false;
  size_t text = 0;
  for (size_t i = 0; i < read.size();) {
    if (read[i] == 0x1b) {
      i += escSequenceAt(read, i).len;
      continue;
    }
    if (++text >= kLongRead) return true;
    ++i;
  }
  return false;
}

StdinPump::StdinPump(int fd, std::function<Time()> clock) : fd_(fd), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
  // If no pipe can be made, both ends stay -1 and the reader polls the input alone, so stop() is
  // noticed only at the next input or when the reader waits on the condition variable.
  if (::pipe2(quitPipe_, O_CLOEXEC) != 0) quitPipe_[0] = quitPipe_[1] = -1;
  reader_ = std::thread([this] { guarded([this] { readLoop(); }); });
}

// The reader uses the pipe, so it must be joined before the descriptors are closed.
StdinPump::~StdinPump() {
  stop();
  if (reader_.joinable()) reader_.join();
  for (int f : quitPipe_)
    if (f >= 0) ::close(f);
}

void StdinPump::start() {
  std::lock_guard<std::mutex> l(mu_);
  begun_ = true;
  cv_.notify_all();
}

void StdinPump::stop() {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (quit_) return;
    quit_ = true;
    cv_.notify_all();
  }
  // The condition variable reaches a reader waiting for start() or for a free slot; only the pipe
  // reaches one blocked in poll.
  if (quitPipe_[1] >= 0) (void)!::write(quitPipe_[1], "q", 1);
}

void StdinPump::readLoop() {
  {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return begun_ || quit_; });
  }
  // The paste state ends kPasteHold after the last segment's read.
  std::optional<std::chrono::steady_clock::time_point> pasteUntil, lastRead;
  for (;;) {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (quit_) break;
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {quitPipe_[0], POLLIN, 0}};
    int n = ::poll(fds, quitPipe_[0] >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Quitting wins over input that is ready, which then stays unread in the descriptor.
    if (fds[1].revents) break;
    if (!fds[0].revents) continue;
    StdinRead chunk;
    chunk.b.resize(4096);
    ssize_t got = ::read(fd_, chunk.b.data(), chunk.b.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    chunk.b.resize(size_t(got));
    auto readAt = std::chrono::steady_clock::now();
    chunk.segment = pasteSegment(chunk.b);
    if (chunk.segment) pasteUntil = readAt + kPasteHold;
    // With a segment read at 0 ms, a read at 500 ms belongs to the paste and one at 800 ms does
    // not. The read at 500 ms leaves the end at 800 ms unless it is a segment itself.
    chunk.paste = pasteUntil && readAt < *pasteUntil;
    chunk.arrived = readAt;
    chunk.afterPause = !lastRead || readAt - *lastRead >= kPasteHold;
    lastRead = readAt;
    chunk.at = clock_();
    // Numbers start at 1 and are counted before the hand-over, so reads() already includes a chunk
    // still waiting for the slot.
    chunk.seq = reads_.fetch_add(1) + 1;
    std::unique_lock<std::mutex> l(mu_);
    // An untaken chunk must not be overwritten. The reader therefore holds at most one more chunk
    // and leaves further input in the descriptor.
    cv_.wait(l, [&] { return !slot_ || quit_; });
    if (quit_) break;
    pasteUntil_ = pasteUntil;
    slot_ = std::move(chunk);
    cv_.notify_all();
  }
  std::lock_guard<std::mutex> l(mu_);
  closed_ = true;
  cv_.notify_all();
}

StdinPump::Got StdinPump::next(const Context& ctx, std::optional<std::chrono::steady_clock::time_point> deadline,
                               StdinRead& out, bool* woken) {
  // The hook takes the mutex so that its notification cannot fall between a waiter's check and its
  // sleep. For the same reason it is registered before the lock is taken and removed after it is
  // released.
  CancelFunc unhook = ctx.OnDone([this] {
    std::lock_guard<std::mutex> l(mu_);
    cv_.notify_all();
  });
  std::unique_lock<std::mutex> l(mu_);
  auto ready = [&] { return slot_.has_value() || closed_ || ctx.Done() || (woken && woken_); };
  if (deadline) {
    cv_.wait_until(l, *deadline, ready);
  } else {
    cv_.wait(l, ready);
  }
  Got got = Got::Done;
  // A chunk goes first, so the last input is delivered before the end of input or of the context
  // is reported.
  if (slot_) {
    out = std::move(*slot_);
    slot_.reset();
    lastArrived_ = out.arrived;
    cv_.notify_all();
    got = Got::Chunk;
  } else if (closed_) {
    got = Got::Closed;
  }
  // A caller that passes no pointer leaves the wake pending for one that does.
  if (woken && woken_) {
    woken_ = false;
    *woken = true;
  }
  l.unlock();
  unhook();
  return got;
}

StdinPump::Waited StdinPump::wait(const Context& ctx, StdinRead& out) {
  bool woken = false;
  Got got = next(ctx, std::nullopt, out, &woken);
  if (got == Got::Chunk) {
    // A wake that came with the chunk is kept for the next wait.
    if (woken) wake();
    return Waited::Chunk;
  }
  if (got == Got::Closed) return Waited::Closed;
  if (woken) return Waited::Woken;
  return Waited::Done;
}

void StdinPump::wake() {
  std::lock_guard<std::mutex> l(mu_);
  woken_ = true;
  cv_.notify_all();
}

bool StdinPump::take(std::string_view bytes, bool paste) {
  if (disp_) return stage(disp_->Input(bytes), paste);
  return stage(bytes, paste);
}

bool StdinPump::stage(std::string_view bytes, bool paste) {
  if (!esc_) {
    pending_.append(bytes);
    return false;
  }
  if (bytes.empty()) return false;
  auto fed = esc_->feed(bytes, paste);
  // Bytes are kept even when the menu was asked for, so what was typed ahead of the menu key is
  // sent before the menu opens.
  pending_ += fed.out;
  return fed.menu;
}

// Each round sends pending bytes first, and only then handles the menu, end of input, help,
// prompts and the next read. Any hook may therefore add pending bytes and they still go out before
// later input.
Status StdinPump::forward(const Context& ctx, const SendFunc& send, const std::function<Status()>& eofFn) {
  bool menuAsked = false;
  for (;;) {
    if (!pending_.empty()) {
      bool sent = true;
      if (ptys_) {
        auto [handed, s] = ptys_->forward(pending_, pendingSeq_, send);
        // On a failed send the pending bytes are left in place for rewindRefused or the next
        // stream.
        if (!s.ok()) return s;
        sent = handed;
      } else {
        sv1::AttachRequest r;
        r.set_stdin(pending_);
        if (Status s = send(r); !s.ok()) return s;
      }
      // Bytes the PTY set held or dropped never reached the stream, so they are not recorded for
      // replay.
      if (sent && !sentOverflow_) {
        if (sent_.size() + pending_.size() <= kReplayLimit) {
          sent_ += pending_;
        } else {
          // A replay with a gap would be different input, so nothing is kept once the limit is
          // passed: 65,000 bytes sent plus 600 pending make 65,600, over 65,536. The flag lasts
          // until clearSent().
          sent_.clear();
          sentOverflow_ = true;
        }
      }
      pending_.clear();
    }
    if (menuAsked) {
      menuAsked = false;
      if (!menu_.menu) {
        // Without a menu the menu key and the escape character's "." detach.
        detached_.store(true);
        return OkStatus();
      }
      if (menu_.menu(ctx, *this)) {
        detached_.store(true);
        return OkStatus();
      }
      if (ctx.Done()) return OkStatus();
      continue;
    }
    if (eof_) return eofFn();
    if (wantHelp_.exchange(false)) {
      if (menu_.help) menu_.help(ctx, *this);
      continue;
    }
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (menu_.promptWaiting && menu_.prompts && menu_.promptWaiting()) {
      // While a paste arrives, its end becomes the deadline of the read below, and the prompt is
      // looked at again after it.
      deadline = pasteGoesOnUntil();
      if (!deadline) {
        menu_.prompts(ctx, *this);
        continue;
      }
    }
    StdinRead chunk;
    bool woken = false;
    Got got = next(ctx, deadline, chunk, menu_.promptWaiting ? &woken : nullptr);
    if (got == Got::Done) {
      // Woken, or the paste a prompt waited for is over.
      if (!ctx.Done()) continue;
      return OkStatus();
    }
    if (got == Got::Closed) {
      eof_ = true;
      // Pending is empty here, since the top of the loop sent it, so the assignment loses nothing.
      if (esc_) pending_ = esc_->drainAtEOF();
      continue;
    }
    pendingSeq_ = chunk.seq;
    // A bracketed paste whose end marker was lost is over after a pause.
    if (esc_ && chunk.afterPause) esc_->endPaste();
    if (std::string_view rest = undropped(chunk); !rest.empty()) menuAsked = take(rest, chunk.paste);
  }
}

void StdinPump::dropPaste(bool bracketOpen, std::string_view carried) {
  drop_ = PasteDrop{bracketOpen, std::string(carried)};
}

std::string_view StdinPump::undropped(const StdinRead& r) {
  if (!drop_) return r.b;
  if (r.afterPause) {
    drop_.reset();
    return r.b;
  }
  std::string_view rest = r.b;
  if (drop_->bracket) {
    constexpr std::string_view kEnd = "\x1b[201~";
    std::string seen = drop_->tail + r.b;
    size_t at = seen.find(kEnd);
    if (at == std::string::npos) {
      drop_->tail = seen.substr(seen.size() - std::min(seen.size(), kEnd.size() - 1));
      return {};
    }
    drop_->bracket = false;
    // The marker may have begun in an earlier read. With a tail of ESC [ 2 0 and a read of "1~ls",
    // it is found at 0 and the rest starts at 0 + 6 - 4 = 2, giving "ls". The tail must not hold a
    // whole marker, or the subtraction could wrap.
    rest = rest.substr(at + kEnd.size() - drop_->tail.size());
  }
  // Within the segment rule's hold the read is the paste's still.
  if (r.paste) return {};
  drop_.reset();
  return rest;
}

std::optional<std::chrono::steady_clock::time_point> StdinPump::pasteGoesOnUntil() {
  std::optional<std::chrono::steady_clock::time_point> until;
  {
    std::lock_guard<std::mutex> l(mu_);
    until = pasteUntil_;
  }
  auto upTo = [&](std::chrono::steady_clock::time_point t) {
    if (!until || t > *until) until = t;
  };
  // An open bracket or a dropped paste counts from the last read: arrived at 500 ms, it lasts
  // until 1,300 ms even if the segment hold ends at 800.
  if ((esc_ && esc_->inPaste()) || drop_) upTo(lastArrived_ + kPasteHold);
  if (until && *until <= std::chrono::steady_clock::now()) return std::nullopt;
  return until;
}

void StdinPump::clearSent() {
  sent_.clear();
  sentOverflow_ = false;
}

Status StdinPump::rewindRefused(bool replay) {
  if (!replay) {
    clearSent();
    return OkStatus();
  }
  // The flag is checked too because sent_ is empty after an overflow. On this error both buffers
  // stay as they were.
  if (sentOverflow_ || sent_.size() + pending_.size() > kReplayLimit) {
    return Errorf("cannot retry refused attach: stdin exceeded the {}-byte replay limit", kReplayLimit);
  }
  pending_ = sent_ + pending_;
  sent_.clear();
  return OkStatus();
}

namespace {

// The end of a primary device-attributes reply at the start of `s`, or 0.
size_t da1Reply(std::string_view s, size_t from) {
  // The reply may lie anywhere from the given offset on. For "ab", ESC, "[?62;4c" the result is
  // 10, just past the c. A reply cut by a read gives 0 until the rest arrives.
  size_t i = s.find("\x1b[?", from);
  while (i != std::string_view::npos) {
    size_t j = i + 3;
    while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) ++j;
    if (j < s.size() && s[j] == 'c') return j + 1;
    i = s.find("\x1b[?", i + 1);
  }
  return 0;
}

}  // namespace

void StdinPump::fence(Writer& terminal, Duration timeout, int64_t owed, std::string_view held) {
  if (!terminal.Write("\x1b[c").ok()) return;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string buf(held);
  Context bg = Context::Background();
  for (bool answered = false; !answered;) {
    size_t end;
    while ((end = da1Reply(buf, 0)) != 0) {
      // With two replies owed, the first two are removed and the third ends the wait.
      if (owed <= 0) {
        answered = true;
        break;
      }
      --owed;
      buf.erase(0, end);
      // The terminal is still answering: its own reply comes after the
      // others however many there are, so each one owed restarts the wait.
      deadline = std::chrono::steady_clock::now() + timeout;
    }
    if (answered) break;
    // Bounds the buffer while keeping enough of its end for a reply split between reads.
    if (buf.size() > 64) buf.erase(0, buf.size() - 64);
    StdinRead chunk;
    Got got = next(bg, deadline, chunk);
    if (got == Got::Closed) {
      eof_ = true;
      return;
    }
    if (got != Got::Chunk) break;
    buf += chunk.b;
  }
  // A paste a page took is read to its end too (within a bound, since a
  // lost end marker and a held key would keep it open), so that no part of
  // it reaches the shell the terminal goes back to.
  auto bound = std::chrono::steady_clock::now() + kPasteDrainMax;
  while (drop_) {
    StdinRead chunk;
    Got got = next(bg, std::min(bound, std::chrono::steady_clock::now() + kPasteHold), chunk);
    if (got == Got::Closed) {
      eof_ = true;
      return;
    }
    if (got != Got::Chunk) {
      drop_.reset();
      return;
    }
    (void)undropped(chunk);
  }
}

void Winsize::refresh() {
  if (!read_) return;
  // An unreadable or zero size leaves the last known one in force.
  if (auto s = read_(); s && s->rows > 0 && s->cols > 0) set(s->rows, s->cols);
}

void Winsize::set(int rows, int cols) {
  {
    std::lock_guard<std::mutex> l(mu_);
    rows_ = rows;
    cols_ = cols;
  }
  // The callbacks run without the lock, so they may call get(). The change flag is set before the
  // notification, so a page it wakes finds the flag.
  if (display_) display_(rows, cols);
  changed_.store(true);
  if (notify_) notify_();
}

Winsize::Size Winsize::get() {
  std::lock_guard<std::mutex> l(mu_);
  return {rows_, cols_};
}

// The session is given no more than the display keeps.
Winsize::Size Winsize::guest() {
  Size s = get();
  s.rows = pty_ ? pty_(s.rows) : vt::BoundedHeight(s.rows);
  s.cols = vt::BoundedWidth(s.cols);
  return s;
}

bool Winsize::takeChanged() { return changed_.exchange(false); }

Duration fenceTimeout(Duration fenceWait, Duration roundTrip) {
  // With the default 200 ms, a round trip of 100 ms gives 400 ms and one of 1 s gives 2 s; a fence
  // wait of 3 s stays 3 s.
  Duration w = fenceWait.count() > 0 ? fenceWait : std::chrono::milliseconds(200);
  return std::min(std::max(w, Duration(std::chrono::seconds(2))), std::max(w, 4 * roundTrip));
}

namespace {

void forwardResizes(const Context& ctx, term::Terminal* terminal, Winsize* ws, const SendFunc& send) {
  if (!terminal || !terminal->Resize) return;
  term::Watch& watch = *terminal->Resize;
  while (!ctx.Done() && !watch.Closed()) {
    pollfd p{watch.ReadFd(), POLLIN, 0};
    // The short time-out lets the loop notice a cancelled context or a closed watch when no resize
    // comes.
    int n = ::poll(&p, 1, 100);
    if (n <= 0) continue;
    while (auto size = watch.Next()) {
      ws->set(size->Rows, size->Cols);
      Winsize::Size g = ws->guest();
      sv1::AttachRequest r;
      r.mutable_resize()->set_rows(g.rows);
      r.mutable_resize()->set_cols(g.cols);
      if (!send(r).ok()) return;
    }
  }
}

}  // namespace

std::function<void()> startInput(const Context& ctx, std::function<void()> cancel, StdinPump* pump,
                                 term::Terminal* terminal, Winsize* ws, SendFunc send,
                                 std::function<Status()> eofFn) {
  pump->start();
  auto fwd = std::make_shared<std::thread>([=] {
    guarded([&] {
      (void)pump->forward(ctx, send, eofFn);
      if (pump->detached()) {
        // Runs before the cancel, so the detaching hook is not cut off by it.
        pump->runDetaching(ctx);
        cancel();
      }
    });
  });
  auto rsz = std::make_shared<std::thread>([=] { guarded([&] { forwardResizes(ctx, terminal, ws, send); }); });
  auto stopped = std::make_shared<std::once_flag>();
  return [=] {
    // The function must be called before its last copy goes, because destroying an unjoined thread
    // ends the program, and never from either task, which would join itself. The pump, terminal
    // and window size must live until it returns.
    std::call_once(*stopped, [&] {
      cancel();
      fwd->join();
      rsz->join();
    });
  };
}

}  // namespace zolva::develop::attach

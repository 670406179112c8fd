// Standard input during an attach: one reader task hands each read over as
// a numbered chunk; per stream a forward task filters it (the display's
// probe replies, then the escape scanner) and sends the rest as stdin; a
// resize task sends window sizes. The pump keeps what it sent on a stream so
// that input typed into a refused attach can be sent again, sends stdin_eof
// when input ends, and fences the terminal's pending replies before the
// terminal is handed back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "develop/attach/attacher.h"
#include "develop/attach/escape.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::display {
class Display;
}  // namespace zolva::display
namespace zolva::term {
class Terminal;
}  // namespace zolva::term

namespace zolva::develop::attach {

class PtySet;
class Screen;

inline constexpr size_t kReplayLimit = 65536;

// What the user chose for the session when detaching.
struct HoldDecision {
  Duration hold{};
  bool clamped = false;
  int request = 0;  // Session.ParkRequest
  std::optional<Time> until;
};

using SendFunc = std::function<Status(const sv1::AttachRequest&)>;

// How a paste is told from typed keys by its reads. A read holding
// kLongRead bytes or more outside key and report sequences is a paste's
// segment: nobody types that much between two reads, and a held arrow,
// mouse motion or the terminal's replies are sequences however many pile
// up. A slow link hands a paste over in segments of about 1,400 bytes with
// pauses of up to half a second between them, so every read until
// kPasteHold after the last segment is the paste's too, whatever it holds:
// its last bytes may be Ctrl+] and a key, or "~.", after any such pause.
// Reads that are no segment never prolong that state, so a lone Ctrl+] a
// second after a paste is the menu key whatever came between.
inline constexpr size_t kLongRead = 256;
inline constexpr Duration kPasteHold = std::chrono::milliseconds(800);
// How long the input fence reads on for the rest of a paste a page took.
inline constexpr Duration kPasteDrainMax = std::chrono::seconds(10);

// Whether a read is a paste's segment (above).
bool pasteSegment(std::string_view read);

struct StdinRead {
  std::string b;
  Time at{};
  std::chrono::steady_clock::time_point arrived{};  // the same instant, for the paste rules
  uint64_t seq = 0;
  bool segment = false;     // a paste's segment
  bool paste = false;       // a segment, or a read within kPasteHold after one
  bool afterPause = false;  // kPasteHold or more after the read before it: no paste goes on into it
};

class StdinPump {
 public:
  // Starts the reader task; it reads `fd` only after start().
  StdinPump(int fd, std::function<Time()> clock);
  ~StdinPump();
  StdinPump(const StdinPump&) = delete;
  StdinPump& operator=(const StdinPump&) = delete;

  void start();
  void stop();

  // Through the display's input filter, then stage; true when the menu was asked for.
  bool take(std::string_view bytes, bool paste = false);
  bool stage(std::string_view bytes, bool paste = false);

  // The forward loop of one stream: returns when the context ends, a send
  // fails, the user detached, or input ended and stdin_eof went out.
  Status forward(const Context& ctx, const SendFunc& send, const std::function<Status()>& eofFn);

  // Before each attempt.
  void clearSent();
  // After a refusal: with `replay` (the refused stream never went live on
  // the session's side), puts what was sent back before what is pending;
  // otherwise forgets it, since the session ran it already.
  Status rewindRefused(bool replay);

  // Writes a device-attributes request and swallows input until the
  // terminal's reply to it (after `owed` earlier replies) or the time-out,
  // which restarts with every earlier reply, and then until the end of a
  // paste a page took (dropPaste).
  void fence(Writer& terminal, Duration timeout, int64_t owed, std::string_view held);

  int fd() const { return fd_; }
  uint64_t reads() const { return reads_.load(); }
  bool detached() const { return detached_.load(); }
  void setDetached(bool d) { detached_.store(d); }
  bool eof() const { return eof_; }
  const std::string& pending() const { return pending_; }
  const std::string& sent() const { return sent_; }
  bool sentOverflow() const { return sentOverflow_; }

  void setScanner(std::unique_ptr<EscapeScanner> esc) { esc_ = std::move(esc); }
  EscapeScanner* scanner() const { return esc_.get(); }
  void setDisplay(display::Display* d) { disp_ = d; }
  display::Display* display() const { return disp_; }
  // Typed bytes go through the run's PTYs (held while a PTY opens).
  void setPTYs(PtySet* p) { ptys_ = p; }
  PtySet* ptys() const { return ptys_; }
  void setDetaching(std::function<void(const Context&)> f) { detaching_ = std::move(f); }
  void runDetaching(const Context& ctx) {
    if (detaching_) detaching_(ctx);
  }
  std::optional<HoldDecision>& held() { return held_; }

  // The session menu and the credential prompts run on the forward task.
  struct MenuHooks {
    // Runs the menu; true when the user chose to detach.
    std::function<bool(const Context&, StdinPump&)> menu;
    // A credential prompt waits to be shown.
    std::function<bool()> promptWaiting;
    // The help page, opened from the session with the escape character's "?".
    std::function<void(const Context&, StdinPump&)> help;
    // Shows the waiting prompts over the session.
    std::function<void(const Context&, StdinPump&)> prompts;
  };
  void setMenu(MenuHooks h) { menu_ = std::move(h); }
  bool hasMenu() const { return bool(menu_.menu); }
  // The run's session menu, for pages drawn after the stream ended; none
  // when the menu may not be drawn.
  void setScreen(Screen* s) { screen_ = s; }
  Screen* screen() const { return screen_; }

  // The next read for a menu page, or why there is none: Woken after
  // wake() (a prompt arrived, the size or the PTY set changed).
  enum class Waited { Chunk, Closed, Done, Woken };
  Waited wait(const Context& ctx, StdinRead& out);
  void wake();
  void setEOF() { eof_ = true; }

  // A paste that reached a menu page is the page's whole, however many
  // reads it spans: once the page closed, the rest of it is dropped as it
  // arrives, so no part of it reaches the session. It lasts while its
  // bracket is open (until its end marker; `carried` is a marker the page's
  // last read cut) and while reads are the paste's by the segment rule
  // (StdinRead::paste), and ends at the first read that is neither, or
  // after a pause of kPasteHold (StdinRead::afterPause), so that a lost end
  // marker never swallows the typing after it.
  void dropPaste(bool bracketOpen, std::string_view carried);
  bool droppingPaste() const { return drop_.has_value(); }
  // The bytes of a read left to take: all of them, none while a dropped
  // paste lasts, those after its end in the read that ends it.
  std::string_view undropped(const StdinRead& r);
  // Until when a paste is still arriving, if one is: reads are a paste's by
  // the segment rule, a bracketed paste is open (until a pause of
  // kPasteHold), or a dropped paste lasts. A prompt waits for its end: a
  // page it reached would take the rest, after the session had its start.
  std::optional<std::chrono::steady_clock::time_point> pasteGoesOnUntil();
  // Bytes for the session, sent before what is read next.
  void addPending(std::string_view b) { pending_.append(b); }
  std::atomic<bool>& wantHelp() { return wantHelp_; }

 private:
  enum class Got { Chunk, Closed, Done };
  // The next chunk, or why there is none (context ended or deadline passed).
  Got next(const Context& ctx, std::optional<std::chrono::steady_clock::time_point> deadline, StdinRead& out,
           bool* woken = nullptr);
  void readLoop();

  int fd_;
  std::function<Time()> clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<StdinRead> slot_;
  bool begun_ = false, quit_ = false, closed_ = false, woken_ = false;
  MenuHooks menu_;
  Screen* screen_ = nullptr;
  int quitPipe_[2] = {-1, -1};
  std::thread reader_;

  std::atomic<uint64_t> reads_{0};
  std::atomic<bool> detached_{false};
  std::atomic<bool> wantHelp_{false};
  std::string pending_;
  uint64_t pendingSeq_ = 0;
  bool eof_ = false;
  std::string sent_;
  bool sentOverflow_ = false;
  std::unique_ptr<EscapeScanner> esc_;
  display::Display* disp_ = nullptr;
  PtySet* ptys_ = nullptr;
  std::function<void(const Context&)> detaching_;
  std::optional<HoldDecision> held_;
  struct PasteDrop {
    bool bracket = false;
    std::string tail;  // the last bytes seen, for an end marker cut by a read
  };
  std::optional<PasteDrop> drop_;
  // When the last read taken arrived (any reader's).
  std::chrono::steady_clock::time_point lastArrived_{};
  // The end of the segment rule's hold (mu_).
  std::optional<std::chrono::steady_clock::time_point> pasteUntil_;
};

// The local terminal's size.
class Winsize {
 public:
  struct Size {
    int rows = 0, cols = 0;
  };
  Winsize(int rows, int cols, std::function<std::optional<Size>()> read) : rows_(rows), cols_(cols), read_(std::move(read)) {}
  void setDisplay(std::function<void(int, int)> f) { display_ = std::move(f); }
  // Called after every change (wakes a menu page).
  void setNotify(std::function<void()> f) { notify_ = std::move(f); }
  void setPTY(std::function<int(int)> f) { pty_ = std::move(f); }
  void refresh();
  void set(int rows, int cols);
  Size get();
  Size guest();
  // True once after one or more changes.
  bool takeChanged();

 private:
  std::mutex mu_;
  int rows_, cols_;
  std::function<std::optional<Size>()> read_;
  std::function<void(int, int)> display_;
  std::function<int(int)> pty_;
  std::function<void()> notify_;
  std::atomic<bool> changed_{false};
};

// Starts the forward and resize tasks of one stream; the returned function
// cancels the stream's context and waits for both.
std::function<void()> startInput(const Context& ctx, std::function<void()> cancel, StdinPump* pump,
                                 term::Terminal* terminal, Winsize* ws, SendFunc send,
                                 std::function<Status()> eofFn);

// The fence's time-out: min(max(w, 2 s), max(w, 4 × round trip)), w being
// the fence wait or 200 ms.
Duration fenceTimeout(Duration fenceWait, Duration roundTrip);

}  // namespace zolva::develop::attach

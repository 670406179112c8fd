// The local end of an attached session's terminal: guest output reaches the
// console through it, the bottom row kept for a status row, every guest
// mode mirrored so that the console can be repainted after a menu, a PTY
// switch or a resize, and handed back as it was.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "develop/display/mirror.h"
#include "develop/display/tokenizer.h"

namespace zolva::display {

using Time = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

// Where the display's output goes.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Status Write(std::string_view bytes) = 0;
};

// The error a clipboard writer returns (possibly wrapped) to refuse a copy for rate.
const Error& ErrClipboardRateLimit();

enum ClipOutcome : int {
  ClipCopied = 0,
  ClipFellBack = 1,
  ClipFailed = 2,
  ClipRefused = 3,
  ClipReadRefused = 4,
};

struct ClipEvent {
  ClipOutcome Outcome = ClipCopied;
  ClipRefusal Why = ClipTooLarge;
  int Size = 0;
  Error Err;
};

struct PromptMark {
  int PTY = 0;
  char Kind = 0;  // A, B, C or D
  int Exit = 0;
  bool HasExit = false;
};

enum class MsgKind : int { Info = 0, Connection = 1, Credentials = 2, Gate = 3, Forwarding = 4, Clipboard = 5, PTY = 6 };
std::string_view KindName(MsgKind k);

struct Message {
  Time At{};
  MsgKind Kind = MsgKind::Info;
  int PTY = 0;
  std::string Text;  // already cleaned
  bool Warn = false;
  bool seen = false;
};

// The last 1000 messages, with its own lock so the menu can read it.
class Log {
 public:
  static constexpr size_t kSize = 1000;
  void add(bool unread, Message m);
  std::vector<Message> Entries() const;
  int Unread() const;
  void MarkRead();

 private:
  mutable std::mutex mu_;
  std::vector<Message> ring_;
  size_t start_ = 0;
  int unread_ = 0;
};

struct Tab {
  int ID = 0;
  std::string Name{}, Title{};
  bool Active = false, Activity = false, Bell = false, Exited = false;
  int Code = 0, Failed = 0;
};

enum Shown : int { ShownResumed = 0, ShownFresh = 1, ShownSnapshot = 2 };

struct Options {
  Writer* Out = nullptr;
  int Rows = 0, Cols = 0;
  bool Row = false;
  std::string TermProgram, Term;
  std::function<Error(std::string_view)> Clipboard;
  std::function<void(const ClipEvent&)> ClipboardEvent;
  std::function<void()> Prompt;
  std::function<void(const PromptMark&)> Mark;
  std::function<void()> Held;
  std::function<Time()> Now;
};

// The held output's cap while the menu is open, and the early output's.
inline constexpr size_t kMaxHeld = 1u << 20;

// The page of a log that ends `offset` entries before the newest.
std::pair<std::vector<std::string>, int> LogPage(const std::vector<Message>& entries, int height, int width,
                                                 int offset);
// Cells of a text by grapheme cluster (escape sequences take none), and the
// text cut to a width with a trailing "…".
int cellWidth(std::string_view s);
std::string cutCells(std::string_view s, int width);
std::string TabName(std::string_view name, std::string_view title);
std::string render(std::vector<Tab> tabs, std::string_view text, bool warn, std::string_view right, int width);
Result<std::string> decodeClipboard(std::string_view payload);
std::optional<PromptMark> parsePromptMark(std::string_view data);
// What to pass to the console for one OSC 52 token.
std::string clipboard(const Token& t, const std::function<Error(std::string_view)>& writer,
                      const std::function<void(const ClipEvent&)>& note);

class Display {
 public:
  static std::unique_ptr<Display> New(Options o);

  void Start();
  void Stop();
  Status WriteTo(Writer* w, std::string_view bytes, bool seen);
  Result<size_t> Write(std::string_view bytes);
  bool Defer(std::string_view bytes);
  struct ModeState {
    bool alt = false, cursorHidden = false, bracketedPaste = false;
  };
  ModeState Modes();
  Duration DA1RoundTrip();
  // Device-attributes replies the console still owes: to the display's own
  // probe, and to every query of the session written to it and not yet
  // answered, however many.
  int64_t DA1Owed();
  std::string InputHeld();
  bool Active();
  std::string MirrorText();
  // The rows a session's PTY is given: the console's, within the screen
  // cap (vt::kMaxHeight), less the status row.
  int PTYRows(int consoleRows) const;
  // A console past the screen caps is taken as the caps.
  void Resize(int rows, int cols);
  void Pause();
  void Drop();
  void Suspend();
  void Continue();
  // For a job-control stop: hand the console back as Stop does (the
  // session's modes undone, the alternate screen left, the status row
  // cleared) and write nothing more until Reclaim puts the session's
  // modes, screen and status row back.
  void Yield();
  void Reclaim();
  void Fresh();
  void Tick();

  // Menu, input and views.
  void OpenMenu();
  void CloseMenu();
  void DrawMenu(const std::vector<std::string>& lines);
  std::pair<int, int> MenuRows();
  std::pair<std::string, std::string> MenuKeys();
  std::string Input(std::string_view bytes);
  void Show(int id, Shown how);
  void Snapshot(std::string_view bytes);
  void Forget(int id);
  std::pair<std::string, bool> Title(int id);
  int Current();
  void SetTabs(std::optional<std::vector<Tab>> tabs);
  void Notify(std::string_view text);

  // Status row and messages.
  void Say(MsgKind kind, std::string_view text, bool warn);
  void SayAbout(int pty, MsgKind kind, std::string_view text, bool warn);
  void SayAnswer(int pty, MsgKind kind, std::string_view text, bool warn);
  void SayIdle(MsgKind kind, std::string_view text);
  void SetState(std::string_view text, bool warn, Time since);
  void MarkRead();
  display::Log& Log() { return log_; }

 private:
  explicit Display(Options o);
  using Lock = std::unique_lock<std::mutex>;
  struct View {
    std::unique_ptr<Mirror> m;
    Tokenizer tok;
  };
  struct Probe {
    bool armed = false, cpr = false;
    Time deadline{};
  };
  struct RowState {
    std::string state;
    bool stateWarn = false;
    Time since{};
    Message cur;
    Time until{}, hiddenAt{};
    Duration hidden{};
    bool say(Time now, MsgKind kind, int pty, std::string text, bool warn, bool seen);
    void setState(Time now, std::string text, bool warn, Time since);
  };

  void unlock(Lock& l);
  void later(std::function<void()> f) { after_.push_back(std::move(f)); }
  void finishStart(int row, int col, bool known);
  void finishPending();
  Status writeLocked(std::string_view bytes);
  void hold(std::string_view bytes);
  void trimHeld();
  void emitToken(std::string_view bytes, bool text = false);
  bool passesCSI(std::string_view param, char final) const;
  bool passesUnchanged(const Token& t) const;
  void handle(Token& t);
  void route(Token& t);
  void afterToken(const Token& t, int repair);
  bool hostedSwitch(const Token& t);
  void passthrough(Token& t);
  void passBytes(std::string_view bytes);
  void eraseRow();
  void clampRow(const Token& t, int row);
  void regionFromMirror();
  void paint();
  Status flush();
  Status flushRaw();
  int lastContentRow(const Mirror& m) const;
  void continueLocked();
  void freshLocked(bool painting);
  int ptyRows() const { return rowOn_ ? rows_ - 1 : rows_; }
  int mirrorRows() const { return o_.Row ? ptyRows() : rows_; }
  std::unique_ptr<Mirror> newMirror() const;
  Time now() const { return now_(); }
  std::string clipToken(const Token& t);

  // Give-back.
  bool track(const Token& t);
  bool pushesTitle(const Token& t) const;
  void noteColors(const Token& t);
  void giveBack();
  void kitty(const Token& t);
  void pushKitty();
  void popKitty(int screen);
  void leaveAlt();
  void reenterAlt();
  void menuModesOff();
  void menuKeysOff(std::string& out) const;
  void menuKittyOn(std::string& out) const;
  void resetModes();
  void restoreModes();
  void reapplyModes();

  // Status row.
  void sayAbout(int pty, MsgKind kind, std::string_view text, bool warn, bool seen);
  void redraw();
  void statusRow();
  std::string rowText();

  // Input.
  std::optional<std::string> inputCSI(std::string_view seq);

  Options o_;
  std::mutex mu_;
  Writer* out_ = nullptr;
  std::function<Time()> now_;
  int rows_ = 0, cols_ = 0;
  bool rowOn_ = false;
  std::unique_ptr<Mirror> m_;
  Tokenizer tok_;
  Runs runs_;  // what status-row mode passes unchanged
  int cur_ = 1;
  bool hosted_ = false;
  std::map<int, View> views_;
  std::optional<std::vector<Tab>> tabs_;
  bool notifies_ = false;
  std::string ob_;
  std::vector<std::function<void()>> after_;
  std::string passOpen_;
  bool passLive_ = false;
  bool started_ = false, starting_ = false, stopped_ = false;
  Time startAt_{};
  std::string early_;
  bool wrote_ = false, unseen_ = false, suspend_ = false, yielded_ = false;
  Probe probe_;
  Duration da1RTT_{};
  // The session's device-attributes queries written to the console and not
  // yet answered, and those in the output held while the menu shows, which
  // count once that output is written.
  int64_t da1Asked_ = 0, heldAsked_ = 0;
  struct InputState {
    std::string carry;
    bool paste = false;
  } in_;
  bool syncOK_ = false, kittyOK_ = false;
  int pushed_[2] = {0, 0};
  bool realAlt_ = false, mainDark_ = false;
  std::set<int> colors_;
  bool shaped_ = false, titleSaved_ = false;
  int titlePushes_ = 0;
  RowState row_;
  display::Log log_;
  std::string drawn_;
  bool dirty_ = false;
  Time dirtySince_{};
  bool menu_ = false, menuAlt_ = false, menuSwitched_ = false;
  // Plain mode: the session used the kitty keyboard protocol when the menu
  // opened; its page pushes an entry of no flags.
  bool menuKitty_ = false;
  std::string held_;
  size_t heldDropped_ = 0;
  // Plain mode: where each token of the held output begins, and whether it
  // is text, so the held output is only ever cut between tokens or characters.
  struct Mark {
    size_t at;
    bool text;
  };
  std::vector<Mark> heldMarks_, obMarks_;
  std::string resume_;
};

}  // namespace zolva::display

// A terminal that follows one remote terminal: the VT emulator plus what it
// does not track (kitty keyboard stacks, modifyOtherKeys, title, working
// directory, rendered scrollback), and the snapshot stream that repaints a
// real terminal in any state.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "develop/vt/emulator.h"

namespace zolva::vtsnap {

enum EventKind : int {
  EventBell = 1,
  EventTitle = 2,
  EventNotify = 3,
  EventClipboard = 4,
  EventMark = 5,
  EventAltScreen = 6,
};

struct Event {
  EventKind Kind = EventBell;
  std::string Title;
  std::string Text;
  bool Alt = false;
};

struct Cursor {
  int X = 0, Y = 0;
  bool Hidden = false;
  int Style = 0;  // the DECSCUSR number
  bool PendingWrap = false;
  int SavedX = 0, SavedY = 0;
  vt::Style Pen;
  vt::Link Link;
};

struct Modes {
  bool AltScreen = false, CursorKeys = false, Keypad = false, Origin = false, AutoWrap = false, Insert = false,
       BracketedPaste = false, FocusEvents = false, SyncOutput = false;
  int MouseTracking = 0;
  bool MouseSGR = false;
  int KittyKeyboard = 0;
  std::optional<std::vector<int>> KittyStack;
  int ModifyOtherKeys = 0;
  int ScrollTop = 1, ScrollBottom = 1;
  std::map<int, bool> DEC, ANSI;
};

struct SnapshotOptions {
  int Scrollback = 0;     // newest scrollback lines to include
  bool OmitTitle = false;
  int MaxBytes = 0;       // 0 or less: no limit
};

// Lines that left the main screen, kept rendered.
class RenderedScrollback {
 public:
  explicit RenderedScrollback(int max) : max_(max < 0 ? 0 : max) {}
  void push(const vt::Line& line);
  int len() const { return int(lines_.size()); }
  const std::string& at(int i) const;
  void clear() {
    lines_.clear();
    start_ = 0;
  }
  int capacity() const { return max_; }

 private:
  std::vector<std::string> lines_;
  size_t start_ = 0;
  int max_ = 0;
};

class Terminal;
using Option = std::function<void(Terminal&)>;
Option WithEvents(std::function<void(const Event&)> onEvent);
Option WithScrollback(int lines);

class Terminal {
 public:
  static std::unique_ptr<Terminal> New(int rows, int cols, std::vector<Option> options = {});
  // The emulator's callbacks point back at this object: it stays in place.
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  Result<size_t> Write(std::string_view bytes) { return emu_->Write(bytes); }
  bool AtBoundary() const { return emu_->AtBoundary(); }
  int64_t Partial() const { return emu_->Partial(); }
  void Resize(int rows, int cols) { emu_->Resize(std::max(cols, 1), std::max(rows, 1)); }
  std::pair<int, int> Size() const { return {emu_->Height(), emu_->Width()}; }
  std::optional<vt::Cell> CellAt(int x, int y) const { return emu_->CellAt(x, y); }
  const std::string& Title() const { return title_; }
  const std::string& Cwd() const { return cwd_; }
  vtsnap::Cursor Cursor() const;
  vtsnap::Modes Modes() const;

  int ScrollbackLen() const { return sb_->len(); }
  std::string ScrollbackLine(int i) const;
  std::string ScrollbackText(int i) const;

  std::string Snapshot() const { return SnapshotWith({}); }
  // The repaint stream, or empty when it would exceed MaxBytes.
  std::string SnapshotWith(const SnapshotOptions& opts) const;

  vt::Emulator& Emulator() { return *emu_; }
  const vt::Emulator& Emulator() const { return *emu_; }

 private:
  friend Option WithEvents(std::function<void(const Event&)>);
  friend Option WithScrollback(int);
  Terminal() = default;

  void emit(Event e) const {
    if (onEvent_) onEvent_(e);
  }
  void setTitle(const std::string& t);
  std::vector<int>& activeStack() { return kitty_[emu_->IsAltScreen() ? 1 : 0]; }
  const std::vector<int>& activeStack() const { return kitty_[emu_->IsAltScreen() ? 1 : 0]; }
  void registerHandlers();
  void registerOSCHandlers();

  std::unique_ptr<vt::Emulator> emu_;
  std::function<void(const Event&)> onEvent_;
  std::unique_ptr<RenderedScrollback> sb_;
  std::string title_;
  std::string cwd_;
  std::vector<int> kitty_[2];
  int modifyOtherKeys_ = 0;
};

}  // namespace zolva::vtsnap

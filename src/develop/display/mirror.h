// What a guest program switched on in the terminal (modes, keyboard
// settings, charsets, margins, pen, hyperlink, title) and, with a screen
// model, its whole screen: enough to undo, redo and repaint it.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "develop/display/tokenizer.h"
#include "develop/vt/cell.h"
#include "develop/vtsnap/terminal.h"

namespace zolva::display {

// Mirrored DEC modes and modifyOtherKeys resources kept at most; a further
// one is neither kept nor passed to the console, so it never needs undoing.
inline constexpr size_t kMaxMirroredModes = 64;
inline constexpr size_t kMaxModKeys = 64;
inline constexpr size_t kMaxKittyEntries = 64;

// The emulated screen: a snapshot terminal whose replies are dropped, so
// that nothing under the display's lock ever waits for a reader.
class VtScreen {
 public:
  VtScreen(int cols, int rows);
  void Write(std::string_view bytes);
  void Resize(int cols, int rows);
  std::pair<int, int> Cursor() const;
  bool PendingWrap() const;
  struct WrapCell {
    int col = 0;
    std::string content, sgr;
  };
  WrapCell LastCell(int row) const;
  void PaintRows(std::string& out) const;
  std::string Snapshot() const;
  std::string String() const;
  int KittyFlags() const;
  const vt::Style& Pen() const;

 private:
  std::unique_ptr<vtsnap::Terminal> t_;
  int w_, h_;
};

std::string sgrOf(const vt::Style& s);

class Mirror {
 public:
  // A mirror with a screen of cols by rows (status-row mode).
  static std::unique_ptr<Mirror> New(int cols, int rows);
  // A mirror of modes only (plain mode).
  static std::unique_ptr<Mirror> ModesOnly(int cols, int rows);

  void Feed(std::string_view bytes);
  void observe(const Token& t);
  void observeCSI(const Token& t);
  void Resize(int cols, int rows);
  // Hands the gathered screen bytes to the emulator (end of a chunk).
  void Commit() { sync(); }

  // Whether the console may be given this DECSET/DECRST or modifyOtherKeys
  // token; `out` receives a rewritten form without the parameters the
  // mirror has no room to record. False: drop it.
  bool admit(const Token& t, std::string& out) const;

  std::pair<int, int> Size() const { return {w_, h_}; }
  bool Mode(int n) const { return modes_.count(n) != 0; }
  bool AltScreen() const { return alt_; }
  bool CursorHidden() const { return !Mode(25); }
  bool BracketedPaste() const { return Mode(2004); }
  bool Synchronized() const { return Mode(2026); }
  const std::string& Title() const { return title_; }
  std::pair<int, int> Cursor() const;
  bool PendingWrap() const;
  std::string String() const;
  std::string Snapshot() const;
  int KittyFlags() const;
  // The session pushed or set kitty keyboard flags on either screen.
  bool KittyUsed() const { return !kitty_[0].empty() || !kitty_[1].empty(); }
  bool HasScreen() const { return scr_ != nullptr; }
  bool irm() const { return irm_; }
  bool keypad() const { return keypad_; }
  // The SGR pen: the emulator's own when there is a screen, which also
  // follows DECRC and resets.
  const vt::Style& pen() const {
    sync();
    return scr_ ? scr_->Pen() : pen_;
  }
  const vt::Link& link() const { return link_; }
  int top() const { return top_; }
  int bottom() const { return bottom_; }
  void setKeypad(bool on) { keypad_ = on; }
  // Bytes for the emulated screen alone (the display's own cursor moves).
  void screenWrite(std::string_view bytes) { toScreen(bytes); }

  std::vector<int> changed() const;
  std::vector<int> modKeyResources() const;
  void undoModes(std::string& out, const std::set<int>& keep) const;
  void redoModes(std::string& out, const std::set<int>& keep) const;
  void undoKeys(std::string& out) const;
  void redoKeys(std::string& out) const;
  void writeModKeys(std::string& out) const;
  void writeModes(std::string& out) const;
  void writeCursor(std::string& out) const;
  void PaintRows(std::string& out) const;

 private:
  Mirror(int cols, int rows) : w_(cols), h_(rows) { reset(); }
  void reset();
  void setMode(int n, bool on);
  void noteAltScreen();
  void observeKitty(const Token& t);
  std::vector<int>& kittyStack() { return kitty_[AltScreen() ? 1 : 0]; }
  // Screen bytes are gathered and reach the emulator in one write before
  // anything reads the screen: one write per chunk, not per token.
  void toScreen(std::string_view bytes) {
    if (scr_) pending_.append(bytes);
  }
  void sync() const {
    if (scr_ && !pending_.empty()) {
      scr_->Write(pending_);
      pending_.clear();
    }
  }

  std::unique_ptr<VtScreen> scr_;
  int w_, h_;
  std::set<int> modes_;
  bool alt_ = false;  // one of the alternate-screen modes is set (read per token)
  bool irm_ = false, keypad_ = false;
  std::map<int, int> modKeys_;
  vt::Style pen_;
  vt::Link link_;
  bool g0_ = false, g1_ = false, shifted_ = false;
  int top_ = 1, bottom_ = 0;
  std::vector<int> kitty_[2];
  std::string title_;
  mutable std::string pending_;
};

// "\33[%d;%dr" for the guest's margins on a screen of `rows` rows.
std::string regionFor(int top, int bottom, int rows);

}  // namespace zolva::display

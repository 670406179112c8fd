// A headless VT emulator: takes what programs write to a terminal and keeps
// the picture and state a terminal would show.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "develop/vt/buffer.h"
#include "develop/vt/callbacks.h"
#include "develop/vt/input.h"
#include "develop/vt/parser.h"
#include "develop/vt/pipe.h"
#include "develop/vt/screen.h"
#include "develop/vt/width.h"

namespace zolva::vt {

// Mode settings as DECRPM reports them.
enum ModeSetting : int {
  // The values go out unchanged as the second number of a mode report, so they can't be
  // renumbered. handleRequestMode also sends 0 for any setting outside 0 to 4.
  kModeNotRecognized = 0,
  kModeSet = 1,
  kModeReset = 2,
  kModePermanentlySet = 3,
  kModePermanentlyReset = 4,
};
// Folds the two "on" settings into one test; an unrecognized mode counts as off, like both kinds
// of reset.
inline bool IsSet(int setting) { return setting == kModeSet || setting == kModePermanentlySet; }

using ModeTable = std::map<Mode, int>;

// A character set maps bytes 0x00-0x7F to replacement text (null: keep).
struct CharSet {
  // Holds pointers to the texts, not copies, so the texts have to outlive the set.
  const char* map[128];
};
// Chosen by the designation bytes '0' and 'A'. The pointers are stored in the G0-G3 slots and in
// their saved copies, so they must stay valid as long as the emulator does.
const CharSet* SpecialGraphicsCharSet();
const CharSet* UKCharSet();

using CcHandler = std::function<bool()>;
using EscHandler = std::function<bool()>;
using CsiHandler = std::function<bool(const Params&)>;
using DcsHandler = std::function<bool(const Params&, std::string_view data)>;
using OscHandler = std::function<bool(std::string_view data)>;
using ApcHandler = std::function<bool(std::string_view data)>;
using SosHandler = ApcHandler;
using PmHandler = ApcHandler;

// The emulator keeps a plain pointer and takes no ownership: a logger has to outlive the emulator
// or be replaced through SetLogger first.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Printf(const std::string& line) = 0;
};

class Emulator;

// The handler registry: per key, handlers tried newest first.
class Handlers {
 public:
  // cmd is the packed Command(prefix, intermediate, final), so 'h' and '?' with 'h' are separate
  // keys. A handler that returns true ends the search; one that returns false passes the sequence
  // to the handler registered before it, which is how a default can be overridden for some
  // parameters only.
  void RegisterCsiHandler(int cmd, CsiHandler h) { csi_[cmd].push_back(std::move(h)); }
  void RegisterEscHandler(int cmd, EscHandler h) { esc_[cmd].push_back(std::move(h)); }
  void RegisterDcsHandler(int cmd, DcsHandler h) { dcs_[cmd].push_back(std::move(h)); }
  // The handler gets the data with the number still in front, as in "2;title", and has to cut it
  // off itself.
  void RegisterOscHandler(int number, OscHandler h) { osc_[number].push_back(std::move(h)); }
  // These strings carry no key, so a handler sees each one that no newer handler has accepted.
  void RegisterApcHandler(ApcHandler h) { apc_.push_back(std::move(h)); }
  void RegisterSosHandler(SosHandler h) { sos_.push_back(std::move(h)); }
  void RegisterPmHandler(PmHandler h) { pm_.push_back(std::move(h)); }

 protected:
  void registerCc(uint8_t b, CcHandler h) { cc_[b].push_back(std::move(h)); }
  bool handleCc(uint8_t b);
  bool handleCsi(int cmd, const Params& p);
  bool handleEsc(int cmd);
  bool handleDcs(int cmd, const Params& p, std::string_view data);
  bool handleOsc(int number, std::string_view data);
  bool handleApc(std::string_view data);
  bool handleSos(std::string_view data);
  bool handlePm(std::string_view data);

 private:
  // Indexed directly by the byte, which is why it has 256 entries: C1 controls such as 0x84 are
  // registered here next to the C0 ones.
  std::array<std::vector<CcHandler>, 256> cc_;
  std::unordered_map<int, std::vector<DcsHandler>> dcs_;
  std::unordered_map<int, std::vector<CsiHandler>> csi_;
  std::unordered_map<int, std::vector<OscHandler>> osc_;
  std::unordered_map<int, std::vector<EscHandler>> esc_;
  std::vector<ApcHandler> apc_, sos_, pm_;
};

// The sink base is private, so outside code feeds the emulator bytes and can't call the parser
// callbacks directly.
class Emulator : public Handlers, private ParserSink {
 public:
  Emulator(int width, int height);
  ~Emulator() override;
  // The default handlers capture this and scr_ points into scrs_, so a copy would go on acting on
  // its source. Deleting the copy also leaves the class without a move.
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Configuration.
  void SetLogger(Logger* logger) { logger_ = logger; }
  // Replaces the whole set at once. The handlers test a callback before calling it, so any may be
  // left empty.
  void SetCallbacks(Callbacks cb) { cb_ = std::move(cb); }
  // Absent: replies go to the input pipe (blocking until read).
  void SetReplyFunc(std::function<void(std::string_view)> f) { replyFunc_ = std::move(f); }
  // Installed on the main screen only, whichever screen is active at the time.
  void SetScrollOffFunc(std::function<void(const Line&)> hook) { scrs_[0].SetScrollOffFunc(std::move(hook)); }
  void SetScrollbackSize(int n);
  void ClearScrollback();

  // Terminal output in.
  Result<size_t> Write(std::string_view bytes);
  Result<size_t> WriteString(std::string_view text) { return Write(text); }

  // Replies and the input pipe.
  Result<size_t> Read(char* buf, size_t len) { return pipe_.Read(buf, len); }
  Status Close();
  // The writer is built from the address of pipe_, so it must not be used once the emulator is
  // gone.
  PipeWriter InputPipe() { return PipeWriter(&pipe_); }
  void Paste(std::string_view text);
  void SendText(std::string_view text);
  void SendKeys(const std::vector<Key>& keys);
  void SendKey(const KeyEvent& ev);
  void SendMouse(const MouseEvent& ev);
  void Focus();
  void Blur();

  // Picture and geometry of the active screen.
  int Width() const { return scr_->Width(); }
  int Height() const { return scr_->Height(); }
  Rect Bounds() const { return scr_->Bounds(); }
  Point CursorPosition() const { return scr_->CursorPosition(); }
  std::optional<Cell> CellAt(int x, int y) const { return scr_->CellAt(x, y); }
  void SetCell(int x, int y, const Cell* cell) { scr_->SetCell(x, y, cell); }
  // The reference belongs to the screen active at the time of the call; fetch it again after a
  // switch between main and alternate screen.
  const std::vector<std::optional<LineData>>& Touched() const { return scr_->Touched(); }
  std::string String() const;
  std::string Render() const;
  void Draw(DrawScreen& target, Rect area) const;
  const vt::WidthMethod& WidthMethod() const;
  void Resize(int width, int height);
  // Decided by the pointer, not by the mode table, since modes 1047 and 1049 both lead to the same
  // switch.
  bool IsAltScreen() const { return scr_ == &scrs_[1]; }
  // This is the main screen's history even while the alternate screen is showing.
  vt::Scrollback* Scrollback() { return scrs_[0].Scrollback(); }
  int ScrollbackLen() const;
  std::optional<Cell> ScrollbackCellAt(int x, int y) const;

  // Colours.
  RGBA16 ForegroundColor() const { return fgColor_.value_or(defaultFg_); }
  RGBA16 BackgroundColor() const { return bgColor_.value_or(defaultBg_); }
  RGBA16 CursorColor() const { return curColor_.value_or(defaultCur_); }
  void SetForegroundColor(std::optional<RGBA16> c);
  void SetBackgroundColor(std::optional<RGBA16> c);
  void SetCursorColor(std::optional<RGBA16> c);
  // An empty value brings back the built-in colour.
  void SetDefaultForegroundColor(std::optional<RGBA16> c) { defaultFg_ = c.value_or(kWhite); }
  void SetDefaultBackgroundColor(std::optional<RGBA16> c) { defaultBg_ = c.value_or(kBlack); }
  void SetDefaultCursorColor(std::optional<RGBA16> c) { defaultCur_ = c.value_or(kWhite); }
  std::optional<RGBA16> IndexedColor(int i) const;
  void SetIndexedColor(int i, std::optional<RGBA16> c);

  // State access.
  Screen& MainScreen() { return scrs_[0]; }
  Screen& AltScreen() { return scrs_[1]; }
  Screen& ActiveScreen() { return *scr_; }
  const Screen& MainScreen() const { return scrs_[0]; }
  const Screen& AltScreen() const { return scrs_[1]; }
  const Screen& ActiveScreen() const { return *scr_; }
  bool PendingWrap() const { return atPhantom_; }
  bool MainPendingWrap() const;
  bool AtBoundary() const { return parser_.Ground(); }
  int64_t Partial() const { return parser_.Partial(); }
  int GetMode(Mode m) const;
  const ModeTable& Modes() const { return modes_; }
  struct CharsetState {
    std::array<char, 4> designations;
    int gl = 0, gr = 0;
  };
  CharsetState Charsets() const { return charsetState(cs_); }
  // The character sets the screen's saved cursor restores.
  CharsetState SavedCharsets(const Screen& s) const { return charsetState(savedCs_[&s == &scrs_[1] ? 1 : 0]); }
  const std::string& Title() const { return title_; }
  const std::string& IconName() const { return iconName_; }
  const std::string& Cwd() const { return cwd_; }

  static constexpr RGBA16 kWhite{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  static constexpr RGBA16 kBlack{0, 0, 0, 0xFFFF};
  // The most code points a cell's cluster holds; further characters that
  // would extend it start a cluster of their own.
  static constexpr int kMaxClusterRunes = 32;

 private:
  // G0-G3, their designation bytes (0 until designated) and the sets
  // invoked into GL and GR; DECSC saves them per screen.
  struct CharsetSlots {
    // Null means bytes pass unmapped. That holds both for a slot never designated and for one
    // designated 'B'; only the designation byte, 0 or 'B', tells them apart.
    std::array<const CharSet*, 4> sets{};
    std::array<char, 4> designations{};
    int gl = 0, gr = 0;
  };
  struct ClusterMark {
    // The other fields count only while this is true; fullReset drops carry_ by clearing just this
    // flag.
    bool valid = false;
    const Screen* scr = nullptr;
    std::string content;
    int x = 0, y = 0, width = 0;
    int curX = 0, curY = 0;
    bool phantom = false;
  };

  // Parser callbacks.
  void Print(char32_t ch) override;
  void PrintAscii(const char* s, size_t n) override;
  void PrintRunes(const char32_t* cps, size_t n) override;
  void Execute(uint8_t b) override;
  void Csi(int cmd, const Params& params) override;
  void Esc(int cmd) override;
  void Dcs(int cmd, const Params& params, std::string_view data) override;
  void Osc(int cmd, std::string_view data) override;
  void Apc(std::string_view data) override;
  void Sos(std::string_view data) override;
  void Pm(std::string_view data) override;

  // Printing.
  void flushGrapheme();
  void handleGrapheme(std::string_view text, int width);
  size_t placeAsciiRow(const char* s, size_t n);
  void extendCluster(char32_t ch);
  bool resumeCluster(char32_t ch);

  // Shared routines of the handlers.
  void index();
  void reverseIndex();
  void linefeed();
  void carriageReturn();
  void setCursorPosition(int x, int y);
  void nextTab(int n);
  void prevTab(int n);
  void repeatPreviousCharacter(int n);
  void eraseDisplay(int n);
  // False means the parameter is unknown, which lets the CSI be reported as unhandled.
  bool eraseLine(int n);
  void eraseChars(int n);
  void handleMode(const Params& p, bool set, bool dec);
  void setMode(Mode m, int setting);
  void setAltScreenMode(bool on);
  void handleRequestMode(const Params& p, bool dec);
  void fullReset();
  void softReset();
  void resetModes();
  void resetTabStops();
  void resetCharsets();
  void saveCursor();
  void restoreCursor();
  static CharsetState charsetState(const CharsetSlots& cs);
  bool handleHyperlink(std::string_view data);
  bool handleDefaultColor(int number, std::string_view data);
  void reply(std::string_view text);
  void logf(const std::string& line) const;
  void writeInput(std::string_view bytes);

  void registerDefaultHandlers();
  void registerDefaultCcHandlers();
  void registerDefaultCsiHandlers();
  void registerDefaultEscHandlers();
  void registerDefaultOscHandlers();

  std::array<std::optional<RGBA16>, 256> colors_{};
  std::array<Screen, 2> scrs_;
  // Points at an element of scrs_ and owns nothing. setAltScreenMode moves it, so handlers go
  // through it on each call and don't keep the screen they saw at registration.
  Screen* scr_;
  CharsetSlots cs_;
  // Index 0 belongs to the main screen, 1 to the alternate one.
  std::array<CharsetSlots, 2> savedCs_;
  Logger* logger_ = nullptr;
  RGBA16 defaultFg_ = kWhite, defaultBg_ = kBlack, defaultCur_ = kWhite;
  std::optional<RGBA16> fgColor_, bgColor_, curColor_;
  // insertMode_, autoWrap_ and originMode_ mirror entries of this table. setMode keeps them in
  // step, so a change written straight to the table would leave them stale.
  ModeTable modes_;
  // 0 means there is nothing to repeat.
  uint8_t lastChar_ = 0;
  std::string grapheme_;  // the pending text: one cluster, not yet placed
  ClusterSegmenter seg_;   // the segmentation state of that cluster
  Parser parser_;
  Callbacks cb_;
  std::string iconName_, title_, cwd_;
  TabStops tabstops_;
  SyncPipe pipe_;
  std::function<void(std::string_view)> replyFunc_;
  // 0 when no single shift is pending, otherwise the slot number, 2 or 3.
  int gsingle_ = 0;
  bool closed_ = false;
  bool insertMode_ = false;
  bool autoWrap_ = false;
  bool originMode_ = false;
  ClusterMark lastCluster_, carry_;
  // A wrap is due but not yet done: the cursor still stands in the last column. Code that moves
  // the cursor elsewhere has to clear it, or the next character would wrap from the wrong place.
  bool atPhantom_ = false;
  // Keeps the main screen's atPhantom_ while the alternate screen is active.
  bool mainPhantom_ = false;
};

}  // namespace zolva::vt

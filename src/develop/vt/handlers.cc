// The emulator's default handlers: controls, ESC, CSI and OSC sequences,
// mode changes, resets and the cursor, tab and erase routines they share.
#include <algorithm>

#include <fmt/format.h>

#include "base/gotext.h"
#include "develop/vt/emulator.h"
#include "develop/vt/width.h"

namespace zolva::vt {
namespace {

// Stops at the first handler that returns true. The arguments are passed on as lvalues, not
// forwarded, because several handlers may receive them in turn and a move into the first would
// leave the next with an emptied value.
template <class List, class... Args>
bool tryNewestFirst(const List& list, Args&&... args) {
  // Registration appends, so walking backwards gives newest first.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if ((*it)(args...)) return true;
  }
  return false;
}

// An unknown key and a key whose handlers all decline both give false, and the caller logs the
// sequence as unhandled in either case.
template <class Map, class... Args>
bool dispatch(const Map& m, int key, Args&&... args) {
  auto it = m.find(key);
  return it != m.end() && tryNewestFirst(it->second, args...);
}

// The command as text: prefix, parameters, intermediate, final.
std::string commandText(int cmd, const Params& p) {
  // Prefix '?', parameters 1049 and 25 and final 'h' give "?1049;25h". A missing parameter prints
  // as -1, and a colon instead of a semicolon marks a subparameter that follows.
  std::string s;
  if (CmdPrefix(cmd)) s.push_back(char(CmdPrefix(cmd)));
  for (int i = 0; i < p.size(); i++) {
    s.append(p.IsMissing(i) ? "-1" : std::to_string(p.Param(i, 0)));
    if (i + 1 < p.size()) s.push_back(p.HasMore(i) ? ':' : ';');
  }
  if (CmdIntermediate(cmd)) s.push_back(char(CmdIntermediate(cmd)));
  s.push_back(char(CmdFinal(cmd)));
  return s;
}

// Gates the set and reset sequences only: handleMode skips a mode that isn't listed, while setMode
// itself doesn't look here. A new mode needs an entry and a larger array size.
constexpr std::array<Mode, 30> kSupportedModes = {
    AnsiMode(4),    AnsiMode(20),   DecMode(1),    DecMode(5),    DecMode(6),    DecMode(7),
    DecMode(9),     DecMode(12),    DecMode(25),   DecMode(47),   DecMode(66),   DecMode(69),
    DecMode(1000),  DecMode(1001),  DecMode(1002), DecMode(1003), DecMode(1004), DecMode(1005),
    DecMode(1006),  DecMode(1007),  DecMode(1015), DecMode(1016), DecMode(1047), DecMode(1048),
    DecMode(1049),  DecMode(2004),  DecMode(2026), DecMode(2027), DecMode(2031), DecMode(2048)};

bool supported(Mode m) { return std::find(kSupportedModes.begin(), kSupportedModes.end(), m) != kSupportedModes.end(); }

// Some supported modes, such as 2048, have no entry here; they enter the table when first changed
// and leave it again on a full reset.
ModeTable defaultModes() {
  ModeTable t;
  for (int n : {4, 20}) t[AnsiMode(n)] = kModeReset;
  for (int n : {1, 6, 9, 66, 69, 1000, 1001, 1002, 1003, 1004, 1006, 1047, 1048, 1049, 2004})
    t[DecMode(n)] = kModeReset;
  t[DecMode(7)] = kModeSet;
  t[DecMode(25)] = kModeSet;
  return t;
}

// The last part keeps any further separators: "8;a;b;c" with max 3 gives "8", "a" and "b;c". Empty
// input gives one empty part. The parts are views into s and live no longer than its bytes.
std::vector<std::string_view> splitN(std::string_view s, char sep, size_t max) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < max) {
    size_t i = s.find(sep);
    if (i == std::string_view::npos) break;
    parts.push_back(s.substr(0, i));
    s.remove_prefix(i + 1);
  }
  parts.push_back(s);
  return parts;
}

// The text after the first ';', or nothing when there is none.
std::optional<std::string_view> afterNumber(std::string_view data) {
  // "2;a;b" gives "a;b". "2;" gives empty text, which clears a title, while a bare "2" gives
  // nothing and leaves the title as it was.
  size_t i = data.find(';');
  if (i == std::string_view::npos) return std::nullopt;
  return data.substr(i + 1);
}

// A count parameter cut to what the screen can hold (at least 1): the
// handlers and the buffer do arithmetic with it.
int countUpTo(const Params& p, int limit) { return std::min(p.Count(0), std::max(limit, 1)); }

}  // namespace

// ---- registry ----

bool Handlers::handleCc(uint8_t b) { return tryNewestFirst(cc_[b]); }
bool Handlers::handleCsi(int cmd, const Params& p) { return dispatch(csi_, cmd, p); }
bool Handlers::handleEsc(int cmd) { return dispatch(esc_, cmd); }
bool Handlers::handleDcs(int cmd, const Params& p, std::string_view d) { return dispatch(dcs_, cmd, p, d); }
bool Handlers::handleOsc(int number, std::string_view d) { return dispatch(osc_, number, d); }
bool Handlers::handleApc(std::string_view d) { return tryNewestFirst(apc_, d); }
bool Handlers::handleSos(std::string_view d) { return tryNewestFirst(sos_, d); }
bool Handlers::handlePm(std::string_view d) { return tryNewestFirst(pm_, d); }

// ---- sequence intake ----

void Emulator::Csi(int cmd, const Params& p) {
  // Text still pending was printed before this sequence, so it has to be placed with the cursor,
  // pen and modes of that moment, before a handler changes them. The other sequence intakes flush
  // first for the same reason.
  flushGrapheme();
  if (!handleCsi(cmd, p)) logf("unhandled sequence: CSI " + gotext::Quote(commandText(cmd, p)));
}

void Emulator::Esc(int cmd) {
  flushGrapheme();
  if (handleEsc(cmd)) return;
  std::string s;
  // An unhandled ESC with intermediate '(' and final 'Z' is logged as "( Z".
  if (CmdIntermediate(cmd)) {
    s.push_back(char(CmdIntermediate(cmd)));
    s.push_back(' ');
  }
  s.push_back(char(CmdFinal(cmd)));
  logf("unhandled sequence: ESC " + gotext::Quote(s));
}

void Emulator::Dcs(int cmd, const Params& p, std::string_view data) {
  flushGrapheme();
  if (!handleDcs(cmd, p, data))
    logf("unhandled sequence: DCS " + gotext::Quote(commandText(cmd, p)) + " " + gotext::Quote(data));
}

void Emulator::Osc(int cmd, std::string_view data) {
  flushGrapheme();
  if (!handleOsc(cmd, data)) logf("unhandled sequence: OSC " + gotext::Quote(data));
}

void Emulator::Apc(std::string_view data) {
  flushGrapheme();
  if (!handleApc(data)) logf("unhandled sequence: APC " + gotext::Quote(data));
}

void Emulator::Sos(std::string_view data) {
  flushGrapheme();
  if (!handleSos(data)) logf("unhandled sequence: SOS " + gotext::Quote(data));
}

void Emulator::Pm(std::string_view data) {
  flushGrapheme();
  if (!handlePm(data)) logf("unhandled sequence: PM " + gotext::Quote(data));
}

// ---- shared routines ----

void Emulator::index() {
  Screen& s = *scr_;
  Point p = s.CursorPosition();
  Rect r = s.ScrollRegion();
  // Max is exclusive, so with a region of rows 0 to 23 and Max.Y 24 the scroll happens on row 23.
  // On that row but outside the left and right margins, the cursor only tries to move down and the
  // region stays put.
  if (p.Y == r.Max.Y - 1 && p.X >= r.Min.X && p.X < r.Max.X) {
    s.ScrollUp(1);
  } else {
    s.moveCursor(0, 1);
  }
  atPhantom_ = false;
}

void Emulator::reverseIndex() {
  Screen& s = *scr_;
  Point p = s.CursorPosition();
  Rect r = s.ScrollRegion();
  // Mirror of index(): the region scrolls down only when the cursor is on its first row and
  // between the margins.
  if (p.Y == r.Min.Y && p.X >= r.Min.X && p.X < r.Max.X) {
    s.ScrollDown(1);
  } else {
    s.moveCursor(0, -1);
  }
}

void Emulator::linefeed() {
  index();
  // Mode 20 has no mirrored flag, so it is looked up for each line feed.
  if (IsSet(GetMode(AnsiMode(20)))) carriageReturn();
}

void Emulator::carriageReturn() {
  Screen& s = *scr_;
  Point p = s.CursorPosition();
  Rect r = s.ScrollRegion();
  // Reads as (originMode_ || r.Contains(p)) ? r.Min.X : 0. With a left margin at column 5, a
  // cursor inside the region returns to 5; one outside it returns to 0 unless origin mode is on.
  int x = originMode_ || r.Contains(p) ? r.Min.X : 0;
  // x is already a screen column, so origin mode must not be applied to it again.
  s.setCursor(x, p.Y, false);
  atPhantom_ = false;
}

void Emulator::setCursorPosition(int x, int y) {
  // Passes the origin flag on, so callers give coordinates as the program sent them and must not
  // add the margins themselves.
  scr_->setCursor(x, y, originMode_);
  atPhantom_ = false;
}

void Emulator::nextTab(int n) {
  Screen& s = *scr_;
  Point p = s.CursorPosition();
  int x = p.X;
  for (int i = 0; i < n; i++) {
    int next = tabstops_.Next(x);
    // No stop further right: end here, which also keeps a large n from looping to no effect.
    if (next <= x) break;
    x = next;
  }
  Rect r = s.ScrollRegion();
  // A tab may not run past the right margin: with Max.X 40 and the cursor at 36, a next stop at 40
  // is cut to 39.
  if (x >= r.Max.X) x = std::min(s.Width() - 1, r.Max.X - 1);
  s.setCursor(x, p.Y, false);
}

void Emulator::prevTab(int n) {
  Screen& s = *scr_;
  Point p = s.CursorPosition();
  // The left margin bounds a back tab only in origin mode; otherwise column 0 does.
  int left = originMode_ ? s.ScrollRegion().Min.X : 0;
  int x = p.X;
  for (int i = 0; i < n; i++) {
    int prev = tabstops_.Prev(x);
    if (prev >= x) break;
    x = prev;
  }
  x = std::max(x, left);
  s.setCursor(x, p.Y, false);
  // A pending wrap survives when the cursor didn't move.
  if (x != p.X) atPhantom_ = false;
}

void Emulator::repeatPreviousCharacter(int n) {
  if (lastChar_ == 0) return;
  long long w = Width(), h = Height();
  long long count = n;
  // Beyond a full screen the count is shortened but its remainder by the width is kept, so
  // one-column characters end in the same column. At 80 by 24, 5000 becomes 1920 + 3080 % 80 =
  // 1960. The test for w also guards the modulo against a zero width.
  if (w > 0 && count > w * h) count = w * h + (count - w * h) % w;
  for (long long i = 0; i < count; i++) Print(lastChar_);
}

void Emulator::eraseChars(int n) {
  Screen& s = *scr_;
  Point p = s.CursorPosition();
  // Summed as long long so that a large n can't overflow before the cut to the width. At column 78
  // of 80, n = 10 gives end 80 and clears columns 78 and 79; n = 0 counts as 1.
  long long end = std::min<long long>((long long)p.X + std::max(n, 1), s.Width());
  s.FillArea(s.blankCell(), Rect{{p.X, p.Y}, {int(end), p.Y + 1}});
  atPhantom_ = false;
}

void Emulator::eraseDisplay(int n) {
  Screen& s = *scr_;
  Point p = s.CursorPosition();
  int w = s.Width(), h = s.Height();
  switch (n) {
    // The rest of the cursor's row, then the rows below it. On the last row the second rectangle
    // is empty.
    case 0:
      s.FillArea(s.blankCell(), Rect{{p.X, p.Y}, {w, p.Y + 1}});
      s.FillArea(s.blankCell(), Rect{{0, p.Y + 1}, {w, h}});
      return;
    // The cursor's own cell is erased too, hence p.X + 1 for the exclusive right edge.
    case 1:
      s.FillArea(s.blankCell(), Rect{{0, 0}, {w, p.Y}});
      s.FillArea(s.blankCell(), Rect{{0, p.Y}, {p.X + 1, p.Y + 1}});
      return;
    case 2:
      s.ClearWithScrollback(s.blankCell());
      return;
    case 3:
      s.Fill(s.blankCell());
      // A screen may have no scrollback, in which case only the picture is blanked.
      if (vt::Scrollback* sb = s.Scrollback()) sb->Clear();
      return;
  }
}

bool Emulator::eraseLine(int n) {
  Screen& s = *scr_;
  Point p = s.CursorPosition();
  switch (n) {
    case 0:
      // From column 30 of 80 this is 50 cells, 30 to 79. Going through eraseChars also drops a
      // pending wrap.
      eraseChars(s.Width() - p.X);
      return true;
    case 1:
      s.FillArea(s.blankCell(), Rect{{0, p.Y}, {p.X + 1, p.Y + 1}});
      return true;
    case 2:
      s.FillArea(s.blankCell(), Rect{{0, p.Y}, {s.Width(), p.Y + 1}});
      return true;
    default:
      return false;
  }
}

// ---- modes ----

void Emulator::handleMode(const Params& p, bool set, bool dec) {
  // One sequence can carry several modes. Each is judged alone, so a missing or unsupported number
  // doesn't stop the ones after it: 1049, 9999 and 25 still change 1049 and 25.
  for (int i = 0; i < p.size(); i++) {
    if (p.IsMissing(i)) continue;
    Mode m{dec, p.Param(i, 0)};
    if (!supported(m)) continue;
    int cur = GetMode(m);
    // A program can't change a permanent setting.
    if (cur == kModePermanentlySet || cur == kModePermanentlyReset) continue;
    setMode(m, set ? kModeSet : kModeReset);
  }
}

// Stores the setting, then applies its effect, then tells the callback. The resets and the keypad
// escapes call it directly, so the checks for supported and permanent modes in handleMode don't
// apply to them.
void Emulator::setMode(Mode m, int setting) {
  logf(fmt::format("setting mode {}({}) to {}", m.dec ? "DECMode" : "ANSIMode", m.number, setting));
  modes_[m] = setting;
  bool on = IsSet(setting);
  // ANSI and DEC modes number separately, so ANSI mode 4 must not reach the DEC switch.
  if (!m.dec) {
    if (m.number == 4) insertMode_ = on;
  } else {
    switch (m.number) {
      case 6:
        originMode_ = on;
        // Homes the cursor after the flag has changed, so that home is found under the new origin
        // setting.
        setCursorPosition(0, 0);
        break;
      case 7:
        autoWrap_ = on;
        break;
      case 25:
        // Visibility is stored in the active screen's cursor; setAltScreenMode carries it over
        // when the screens are switched.
        scr_->setCursorHidden(!on);
        break;
      case 1047:
        setAltScreenMode(on);
        break;
      case 1048:
        if (on) {
          saveCursor();
        } else {
          restoreCursor();
        }
        break;
      case 1049:
        // Has to come before the switch: saveCursor works on the active screen, and after the
        // switch it would save into the alternate screen's slot.
        if (on) saveCursor();
        setAltScreenMode(on);
        break;
      case 2048:
        // Reports the current size as soon as the mode is set, height before width: 80 columns by
        // 24 rows sends "48;24;80;0;0".
        if (on) reply(fmt::format("\x1b[48;{};{};0;0t", Height(), Width()));
        break;
      default:
        break;
    }
  }
  // Comes last, so a callback that queries the emulator finds the change done.
  if (on) {
    if (cb_.EnableMode) cb_.EnableMode(m);
  } else if (cb_.DisableMode) {
    cb_.DisableMode(m);
  }
}

void Emulator::setAltScreenMode(bool on) {
  // Repeating the current state does nothing. Without this, a second "on" would clear the
  // alternate screen and overwrite the parked wrap state.
  if (on == IsAltScreen()) return;
  Screen& main = scrs_[0];
  Screen& alt = scrs_[1];
  if (on) {
    mainPhantom_ = atPhantom_;
    scr_ = &alt;
    // The whole cursor is taken over, pen included; the setCursor below then sends it home.
    alt.MutableCursor() = main.Cursor();
    alt.Clear();
    alt.ClearTouched();
    alt.setCursor(0, 0, false);
    atPhantom_ = false;
  } else {
    scr_ = &main;
    // Only visibility and shape come back with the program. Position and pen stay as the main
    // screen last had them.
    main.MutableCursor().Hidden = alt.Cursor().Hidden;
    main.MutableCursor().Style = alt.Cursor().Style;
    main.MutableCursor().Steady = alt.Cursor().Steady;
    // The main screen can be resized while hidden, so a parked wrap counts only if the cursor is
    // still in the last column. At column 79 it holds for width 80 but is dropped if the width is
    // now 120.
    atPhantom_ = mainPhantom_ && main.CursorPosition().X >= main.Width() - 1;
    mainPhantom_ = false;
  }
  if (cb_.AltScreen) cb_.AltScreen(on);
  if (cb_.CursorVisibility) cb_.CursorVisibility(!scr_->Cursor().Hidden);
}

void Emulator::handleRequestMode(const Params& p, bool dec) {
  if (p.empty()) return;
  int n = p.Param(0, 0);
  if (n == 0) return;
  int s = GetMode(Mode{dec, n});
  // Anything outside the five reportable settings goes out as "not recognized".
  if (s < 0 || s > 4) s = 0;
  // DEC mode 25 when set is answered with "?25;1$y"; for an ANSI mode the '?' is left out.
  reply(fmt::format("\x1b[{}{};{}$y", dec ? "?" : "", n, s));
}

void Emulator::resetModes() {
  modes_ = defaultModes();
  // setMode writes to modes_ while the loop runs, so the loop walks a copy. Going through setMode,
  // instead of just replacing the table, is what updates the mirrored flags, the screens and the
  // callbacks.
  ModeTable defaults = modes_;
  for (const auto& [m, setting] : defaults) setMode(m, setting);
}

void Emulator::resetTabStops() { tabstops_ = TabStops(Width(), 8); }

void Emulator::resetCharsets() {
  cs_ = CharsetSlots{};
  // The slots' own default for gr is 0, so G1 has to be put into GR explicitly.
  cs_.gr = 1;
  gsingle_ = 0;
}

// DECSC: the cursor and the character sets, per screen.
void Emulator::saveCursor() {
  scr_->SaveCursor();
  // Must use the same screen as the SaveCursor call above, since restoreCursor takes both halves
  // back together. A pending single shift isn't saved.
  savedCs_[IsAltScreen() ? 1 : 0] = cs_;
}

void Emulator::restoreCursor() {
  scr_->RestoreCursor();
  cs_ = savedCs_[IsAltScreen() ? 1 : 0];
  // The restored position has no pending wrap of its own, so one left from the old position must
  // not carry over.
  atPhantom_ = false;
}

void Emulator::fullReset() {
  scrs_[0].Reset();
  scrs_[1].Reset();
  resetTabStops();
  // Resetting mode 1048 runs restoreCursor, which loads the cursor and the saved character sets.
  // So the screens are reset before this step and the character sets after it.
  resetModes();
  resetCharsets();
  // Both saved slots get the fresh sets; otherwise a restore without a new save would bring back
  // the old designations.
  savedCs_ = {cs_, cs_};
  atPhantom_ = false;
  mainPhantom_ = false;
  grapheme_.clear();
  carry_.valid = false;
  lastChar_ = 0;
}

void Emulator::softReset() {
  // Resetting mode 6 below homes the cursor, but a soft reset leaves it in place, so position and
  // pending wrap are taken first and put back last.
  Point pos = scr_->CursorPosition();
  bool phantom = atPhantom_;
  setMode(DecMode(25), kModeSet);
  setMode(AnsiMode(4), kModeReset);
  setMode(DecMode(6), kModeReset);
  setMode(DecMode(7), kModeSet);
  setMode(DecMode(1), kModeReset);
  setMode(DecMode(66), kModeReset);
  scr_->SetScrollRegion(scr_->Bounds());
  scr_->MutableCursor().Pen = Style{};
  // The saved cursor becomes a default one but keeps the current shape, so a later restore doesn't
  // change how the cursor looks.
  Cursor saved;
  saved.Style = scr_->Cursor().Style;
  saved.Steady = scr_->Cursor().Steady;
  scr_->SetSavedCursor(saved);
  resetCharsets();
  // Follows resetCharsets so that the saved slot receives the reset sets; the other screen's slot
  // is left alone.
  savedCs_[IsAltScreen() ? 1 : 0] = cs_;
  scr_->setCursor(pos.X, pos.Y, false);
  atPhantom_ = phantom;
}

// ---- OSC ----

bool Emulator::handleHyperlink(std::string_view data) {
  // Three parts at most, so a ';' inside the target survives: "8;id=a;x;y" gives params "id=a" and
  // target "x;y". "8;;" gives two empty parts, which ends the link.
  auto parts = splitN(data, ';', 3);
  if (parts.size() != 3) return true;
  std::string params = SanitizeOSC(parts[1]);
  std::string url = SanitizeOSC(parts[2]);
  Cursor& c = scr_->MutableCursor();
  // An oversized link is cleared, not cut short, so the text that follows carries neither a
  // truncated target nor the previous link. The lengths are taken after SanitizeOSC.
  if (url.size() > 2083 || params.size() > 250) {
    c.Link = Link{};
  } else {
    c.Link = Link{std::move(url), std::move(params)};
  }
  return true;
}

bool Emulator::handleDefaultColor(int number, std::string_view data) {
  auto parts = splitN(data, ';', size_t(-1));
  int slot = number % 100;  // 10/110 foreground, 11/111 background, 12/112 cursor
  // Only 10 to 12 answer a "?"; for 110 to 112 it is accepted without a reply.
  bool query = number < 100;
  auto set = [&](std::optional<RGBA16> c) {
    if (slot == 10) SetForegroundColor(c);
    else if (slot == 11) SetBackgroundColor(c);
    else SetCursorColor(c);
  };
  // Only the number was sent, as in "110": drop the explicit colour and report the default that
  // now applies to the callback.
  if (parts.size() == 1) {
    if (slot == 10) fgColor_.reset();
    else if (slot == 11) bgColor_.reset();
    else curColor_.reset();
    RGBA16 d = slot == 10 ? defaultFg_ : slot == 11 ? defaultBg_ : defaultCur_;
    auto& cb = slot == 10 ? cb_.ForegroundColor : slot == 11 ? cb_.BackgroundColor : cb_.CursorColor;
    if (cb) cb(d);
    return true;
  }
  if (parts.size() != 2) return true;
  if (parts[1] == "?") {
    if (!query) return true;
    RGBA16 c = slot == 10 ? ForegroundColor() : slot == 11 ? BackgroundColor() : CursorColor();
    // Channels are 16 bits wide, so each takes four hex digits: white is "rgb:ffff/ffff/ffff". The
    // colour sent is the explicit one if set, otherwise the default.
    reply(fmt::format("\x1b]{};rgb:{:04x}/{:04x}/{:04x}\a", number, c.r, c.g, c.b));
    return true;
  }
  // A colour that can't be parsed changes nothing, but the sequence still counts as handled.
  if (auto c = ParseXColor(parts[1])) set(*c);
  return true;
}

// ---- registration ----

void Emulator::registerDefaultHandlers() {
  // Handlers registered after these are tried ahead of them.
  registerDefaultCcHandlers();
  registerDefaultCsiHandlers();
  registerDefaultEscHandlers();
  registerDefaultOscHandlers();
}

void Emulator::registerDefaultCcHandlers() {
  // Accepts NUL without effect, so it counts as handled.
  registerCc(0x00, [] { return true; });
  registerCc(0x07, [this] {
    if (cb_.Bell) cb_.Bell();
    return true;
  });
  registerCc(0x08, [this] {
    scr_->moveCursor(-1, 0);
    atPhantom_ = false;
    return true;
  });
  registerCc(0x09, [this] {
    nextTab(1);
    return true;
  });
  for (uint8_t b : {0x0A, 0x0B, 0x0C}) {
    registerCc(b, [this] {
      linefeed();
      return true;
    });
  }
  registerCc(0x0D, [this] {
    carriageReturn();
    return true;
  });
  // Shifts store only the slot number, so designating another set into G1 later takes effect
  // without a new shift.
  registerCc(0x0E, [this] {
    cs_.gl = 1;
    return true;
  });
  registerCc(0x0F, [this] {
    cs_.gl = 0;
    return true;
  });
  registerCc(0x84, [this] {
    index();
    return true;
  });
  registerCc(0x85, [this] {  // NEL
    index();
    carriageReturn();
    return true;
  });
  registerCc(0x88, [this] {
    tabstops_.Set(scr_->CursorPosition().X);
    return true;
  });
  registerCc(0x8D, [this] {
    reverseIndex();
    return true;
  });
  registerCc(0x8E, [this] {
    gsingle_ = 2;
    return true;
  });
  registerCc(0x8F, [this] {
    gsingle_ = 3;
    return true;
  });
}

void Emulator::registerDefaultEscHandlers() {
  // Wraps an action without a result so that it always counts as handled.
  auto on = [this](char final, std::function<void()> f) {
    RegisterEscHandler(Command(0, 0, final), [f = std::move(f)] {
      f();
      return true;
    });
  };
  on('7', [this] { saveCursor(); });
  on('8', [this] { restoreCursor(); });
  on('E', [this] {  // NEL
    index();
    carriageReturn();
  });
  // The keypad escapes share mode 66 with the CSI form, so a mode request reports the same state
  // whichever was used.
  on('=', [this] { setMode(DecMode(66), kModeSet); });
  on('>', [this] { setMode(DecMode(66), kModeReset); });
  on('D', [this] { index(); });
  on('H', [this] { tabstops_.Set(scr_->CursorPosition().X); });
  on('M', [this] { reverseIndex(); });
  on('c', [this] { fullReset(); });
  on('n', [this] { cs_.gl = 2; });
  on('o', [this] { cs_.gl = 3; });
  on('~', [this] { cs_.gr = 1; });
  on('}', [this] { cs_.gr = 2; });
  on('|', [this] { cs_.gr = 3; });
  // The position in this array is the slot: '(' is G0 and '+' is G3. ESC ) 0 therefore puts the
  // graphics set into G1, where SO makes it active.
  const char inter[4] = {'(', ')', '*', '+'};
  for (int g = 0; g < 4; g++) {
    for (char f : {'0', 'A', 'B'}) {
      RegisterEscHandler(Command(0, inter[g], f), [this, g, f] {
        cs_.sets[size_t(g)] = f == '0' ? SpecialGraphicsCharSet() : f == 'A' ? UKCharSet() : nullptr;
        cs_.designations[size_t(g)] = f;
        return true;
      });
    }
  }
}

void Emulator::registerDefaultCsiHandlers() {
  // The handler's own result is passed on, so returning false for parameters it doesn't know
  // leaves them to older handlers or the log.
  auto csi = [this](char prefix, char inter, char final, CsiHandler h) {
    RegisterCsiHandler(Command(prefix, inter, final), std::move(h));
  };
  // Captured by value in the handlers below, because they outlive this function. Any explicit move
  // drops a pending wrap.
  auto move = [this](int dx, int dy) {
    scr_->moveCursor(dx, dy);
    atPhantom_ = false;
  };
  csi(0, 0, '@', [this](const Params& p) {
    scr_->InsertCell(countUpTo(p, Width()));
    return true;
  });
  csi(0, 0, 'A', [this, move](const Params& p) {
    // Cut to the height before negating: on 24 rows a count of 5000 becomes 24.
    move(0, -countUpTo(p, Height()));
    return true;
  });
  csi(0, 0, 'B', [this, move](const Params& p) {
    move(0, countUpTo(p, Height()));
    return true;
  });
  csi(0, 0, 'C', [this, move](const Params& p) {
    move(countUpTo(p, Width()), 0);
    return true;
  });
  csi(0, 0, 'D', [this, move](const Params& p) {
    move(-countUpTo(p, Width()), 0);
    return true;
  });
  csi(0, 0, 'E', [this, move](const Params& p) {
    move(0, countUpTo(p, Height()));
    // The column comes from carriageReturn, so the left margin applies as it does for CR.
    carriageReturn();
    return true;
  });
  csi(0, 0, 'F', [this, move](const Params& p) {
    move(0, -countUpTo(p, Height()));
    carriageReturn();
    return true;
  });
  csi(0, 0, 'G', [this](const Params& p) {
    scr_->setCursor(p.Param(0, 1) - 1, scr_->CursorPosition().Y, false);
    atPhantom_ = false;
    return true;
  });
  csi(0, 0, 'H', [this](const Params& p) {
    // Row comes first in the sequence, but x first in the call. Parameters are one-based, and a
    // missing or zero one counts as 1: "5;10" goes to x 9, y 4.
    int row = std::max(p.Param(0, 1), 1), col = std::max(p.Param(1, 1), 1);
    setCursorPosition(std::min(col - 1, Width() - 1), std::min(row - 1, Height() - 1));
    return true;
  });
  csi(0, 0, 'I', [this](const Params& p) {
    // A row can't have more stops than columns, so the width bounds the loop.
    nextTab(std::min(p.Param(0, 1), Width()));
    return true;
  });
  csi(0, 0, 'J', [this](const Params& p) {
    int n = p.Param(0, 0);
    // Checked here because eraseDisplay has no result with which to reject an unknown value.
    if (n < 0 || n > 3) return false;
    eraseDisplay(n);
    return true;
  });
  csi(0, 0, 'K', [this](const Params& p) { return eraseLine(p.Param(0, 0)); });
  // Used by insert and delete line only when the screen reports that it did the work; otherwise
  // the cursor stays where it is.
  auto toLeftMargin = [this] {
    scr_->setCursor(scr_->ScrollRegion().Min.X, scr_->CursorPosition().Y, false);
    atPhantom_ = false;
  };
  csi(0, 0, 'L', [this, toLeftMargin](const Params& p) {
    if (scr_->InsertLine(countUpTo(p, Height()))) toLeftMargin();
    return true;
  });
  csi(0, 0, 'M', [this, toLeftMargin](const Params& p) {
    if (scr_->DeleteLine(countUpTo(p, Height()))) toLeftMargin();
    return true;
  });
  csi(0, 0, 'P', [this](const Params& p) {
    scr_->DeleteCell(countUpTo(p, Width()));
    return true;
  });
  csi(0, 0, 'S', [this](const Params& p) {
    scr_->ScrollUp(countUpTo(p, Height()));
    return true;
  });
  csi(0, 0, 'T', [this](const Params& p) {
    scr_->ScrollDown(countUpTo(p, Height()));
    return true;
  });
  csi('?', 0, 'W', [this](const Params& p) {
    if (p.size() != 1 || p.Param(0, 0) != 5) return false;
    resetTabStops();
    return true;
  });
  csi(0, 0, 'X', [this](const Params& p) {
    eraseChars(countUpTo(p, Width()));
    return true;
  });
  csi(0, 0, 'Z', [this](const Params& p) {
    prevTab(std::min(p.Param(0, 1), Width()));
    return true;
  });
  csi(0, 0, '`', [this](const Params& p) {
    int x = std::min(p.Param(0, 1) - 1, Width() - 1);
    Rect r = scr_->ScrollRegion();
    // In origin mode the parameter counts from the left margin: with margins 10 to 49, a 5 gives 4
    // + 10 = 14, and a 45 is held at 49.
    if (originMode_) x = std::clamp(x + r.Min.X, r.Min.X, r.Max.X - 1);
    scr_->setCursor(x, scr_->CursorPosition().Y, false);
    atPhantom_ = false;
    return true;
  });
  csi(0, 0, 'a', [this](const Params& p) {
    Point c = scr_->CursorPosition();
    int x = std::min(c.X + std::min(p.Param(0, 1), Width()), Width() - 1);
    Rect r = scr_->ScrollRegion();
    // The sum started from a screen column, so the margin isn't added again, only enforced.
    if (originMode_) x = std::clamp(x, r.Min.X, r.Max.X - 1);
    scr_->setCursor(x, c.Y, false);
    atPhantom_ = false;
    return true;
  });
  csi(0, 0, 'b', [this](const Params& p) {
    // Passed on uncut, because repeatPreviousCharacter shortens the count itself and needs its
    // remainder.
    repeatPreviousCharacter(p.Count(0));
    return true;
  });
  csi(0, 0, 'c', [this](const Params& p) {
    // Only 0 or no parameter asks for the attributes; other values are left unhandled.
    if (p.Param(0, 0) != 0) return false;
    reply("\x1b[?62;1;6;22c");
    return true;
  });
  csi('>', 0, 'c', [this](const Params& p) {
    if (p.Param(0, 0) != 0) return false;
    reply("\x1b[>1;10;0c");
    return true;
  });
  csi(0, 0, 'd', [this](const Params& p) {
    int y = std::min(p.Param(0, 1) - 1, Height() - 1);
    Rect r = scr_->ScrollRegion();
    // Same rule as for '`', on rows: the parameter counts from the top margin and is held inside
    // the region.
    if (originMode_) y = std::clamp(y + r.Min.Y, r.Min.Y, r.Max.Y - 1);
    scr_->setCursor(scr_->CursorPosition().X, y, false);
    atPhantom_ = false;
    return true;
  });
  csi(0, 0, 'e', [this](const Params& p) {
    Point c = scr_->CursorPosition();
    int y = std::min(c.Y + std::min(p.Param(0, 1), Height()), Height() - 1);
    Rect r = scr_->ScrollRegion();
    if (originMode_) y = std::clamp(y, r.Min.Y, r.Max.Y - 1);
    scr_->setCursor(c.X, y, false);
    atPhantom_ = false;
    return true;
  });
  csi(0, 0, 'f', [this](const Params& p) {
    int row = p.Param(0, 1), col = p.Param(1, 1);
    scr_->setCursor(std::min(col - 1, Width() - 1), std::min(row - 1, Height() - 1), false);
    atPhantom_ = false;
    return true;
  });
  csi(0, 0, 'g', [this](const Params& p) {
    switch (p.Param(0, 0)) {
      case 0: tabstops_.Reset(scr_->CursorPosition().X); return true;
      case 3: tabstops_.Clear(); return true;
      default: return false;
    }
  });
  csi(0, 0, 'h', [this](const Params& p) {
    handleMode(p, true, false);
    return true;
  });
  csi('?', 0, 'h', [this](const Params& p) {
    handleMode(p, true, true);
    return true;
  });
  csi(0, 0, 'l', [this](const Params& p) {
    handleMode(p, false, false);
    return true;
  });
  csi('?', 0, 'l', [this](const Params& p) {
    handleMode(p, false, true);
    return true;
  });
  csi(0, 0, 'm', [this](const Params& p) {
    // Works on the current pen, so attributes the sequence doesn't mention stay on.
    ReadStyle(p, scr_->MutableCursor().Pen);
    return true;
  });
  csi(0, 0, 'n', [this](const Params& p) {
    // A request without a number is refused, not read as 0.
    if (p.IsMissing(0)) return false;
    Point c = scr_->CursorPosition();
    switch (p.Param(0, 0)) {
      case 5: reply("\x1b[?0n"); return true;
      case 6: reply(fmt::format("\x1b[{};{}R", c.Y + 1, c.X + 1)); return true;
      default: return false;
    }
  });
  csi('?', 0, 'n', [this](const Params& p) {
    if (p.IsMissing(0) || p.Param(0, 0) != 6) return false;
    Point c = scr_->CursorPosition();
    reply(fmt::format("\x1b[?{};{}R", c.Y + 1, c.X + 1));
    return true;
  });
  csi(0, '$', 'p', [this](const Params& p) {
    handleRequestMode(p, false);
    return true;
  });
  csi('?', '$', 'p', [this](const Params& p) {
    handleRequestMode(p, true);
    return true;
  });
  csi(0, '!', 'p', [this](const Params&) {
    softReset();
    return true;
  });
  csi(0, ' ', 'q', [this](const Params& p) {
    int n = p.Param(0, 0);
    if (n > 6) return true;
    // Each shape has a blinking and a steady number: 3 and 4 both give shape 2, with 4 steady. 0
    // is even but counts as blinking, hence the extra test.
    bool steady = n % 2 == 0 && n != 0;
    scr_->setCursorStyle((n + 1) / 2, !steady);
    return true;
  });
  csi(0, 0, 'r', [this](const Params& p) {
    int h = Height();
    int top = std::max(p.Param(0, 1), 1);
    int m = p.Param(1, h);
    // A bottom that is zero or past the screen means the last row. On 24 rows "5;20" gives Min.Y 4
    // and Max.Y 20, which are rows 4 to 19. The region needs at least two rows, and its left and
    // right margins are kept.
    int bottom = m > 0 && m <= h ? m : h;
    if (top >= bottom) return false;
    Rect r = scr_->ScrollRegion();
    r.Min.Y = top - 1;
    r.Max.Y = bottom;
    scr_->SetScrollRegion(r);
    setCursorPosition(0, 0);
    return true;
  });
  csi(0, 0, 's', [this](const Params& p) {
    // The same sequence has two meanings: it sets the left and right margins while mode 69 is on,
    // and saves the cursor otherwise.
    if (!IsSet(GetMode(DecMode(69)))) {
      saveCursor();
      return true;
    }
    int w = Width();
    int left = p.Param(0, 1);
    if (left == 0) left = 1;
    int right = p.Param(1, w);
    if (right == 0 || right > w) right = w;
    // Fewer than two columns is refused and the old margins stay. "10;40" gives Min.X 9 and Max.X
    // 40.
    if (left >= right) return false;
    Rect r = scr_->ScrollRegion();
    r.Min.X = left - 1;
    r.Max.X = right;
    scr_->SetScrollRegion(r);
    setCursorPosition(0, 0);
    return true;
  });
}

void Emulator::registerDefaultOscHandlers() {
  RegisterOscHandler(0, [this](std::string_view d) {
    auto t = afterNumber(d);
    if (!t) return true;
    // Both names are stored before either callback runs, so each callback sees the pair already
    // updated.
    title_ = iconName_ = std::string(*t);
    if (cb_.Title) cb_.Title(title_);
    if (cb_.IconName) cb_.IconName(iconName_);
    return true;
  });
  RegisterOscHandler(1, [this](std::string_view d) {
    auto t = afterNumber(d);
    if (!t) return true;
    iconName_ = std::string(*t);
    if (cb_.IconName) cb_.IconName(iconName_);
    return true;
  });
  RegisterOscHandler(2, [this](std::string_view d) {
    auto t = afterNumber(d);
    if (!t) return true;
    title_ = std::string(*t);
    if (cb_.Title) cb_.Title(title_);
    return true;
  });
  RegisterOscHandler(7, [this](std::string_view d) {
    auto t = afterNumber(d);
    if (!t) return true;
    // Kept exactly as sent; nothing here parses or checks it as a path.
    cwd_ = std::string(*t);
    if (cb_.WorkingDirectory) cb_.WorkingDirectory(cwd_);
    return true;
  });
  RegisterOscHandler(8, [this](std::string_view d) { return handleHyperlink(d); });
  for (int n : {10, 11, 12, 110, 111, 112}) {
    // The number is captured with the handler, so one routine serves all six without reading it
    // from the data again.
    RegisterOscHandler(n, [this, n](std::string_view d) { return handleDefaultColor(n, d); });
  }
}

}  // namespace zolva::vt

/*
 * Follows a remote terminal through the emulator and writes a byte stream that rebuilds its state
 * on a real one. New wires emulator callbacks and sequence handlers to the Terminal, so Write
 * updates the title, keyboard stacks and scrollback and emits events as a side effect.
 * SnapshotWith then reads both the emulator and those fields. Its order matters: scrollback, main
 * screen, alternate screen, modes, scroll region, cursor, and at last character sets and pen,
 * because many of these sequences move the cursor or change how later output is drawn.
 */
#include "develop/vtsnap/terminal.h"

#include <fmt/format.h>

#include "develop/vt/width.h"

namespace zolva::vtsnap {
namespace {

using vt::Command;
using vt::DecMode;
using vt::Params;

constexpr size_t kMaxKittyEntries = 64;
constexpr std::string_view kResetPrefix =
    "\033[0m\033]8;;\033\\\033[r\033[?6l\033[4l\033[?7h\033[?25l\033(B\033)B\033*B\033+B\017";

// DEC modes a fresh terminal is assumed to have before the overlay.
const std::map<int, bool>& defaultDecModes() {
  static const std::map<int, bool> m = {{1, false},    {7, true},     {9, false},    {1000, false},
                                        {1002, false}, {1003, false}, {1004, false}, {1005, false},
                                        {1006, false}, {1015, false}, {2004, false}};
  return m;
}

// Modes written elsewhere in the stream, or never.
bool writtenElsewhere(int n) {
  // Mode 6 must follow the scroll region, 25 closes the repaint, 66 goes out as ESC = or ESC >,
  // 1047 precedes the alternate screen and 2026 brackets the whole stream. Modes 47, 1048 and 1049
  // are not written. In the general mode list they would act at the wrong moment.
  switch (n) {
    case 6: case 25: case 47: case 66: case 1047: case 1048: case 1049: case 2026: return true;
    default: return false;
  }
}

// Adds attributes without clearing earlier ones, so callers write a reset first; a zero style then
// needs no output.
void appendSGR(std::string& out, const vt::Style& s) {
  if (s.IsZero()) return;
  thread_local std::string params;
  params.clear();
  vt::AppendStyleParams(params, s);
  out.append("\x1b[").append(params).push_back('m');
}

void appendLink(std::string& out, const vt::Link& l) {
  out.append("\x1b]8;").append(l.Params).push_back(';');
  out.append(l.URL).push_back('\a');
}

constexpr char kCharsetIntermediates[4] = {'(', ')', '*', '+'};

// The designations of G0-G3 that are not ASCII, then the locking shift
// that invokes the set in GL.
void appendCharsets(std::string& out, const vt::Emulator::CharsetState& cs) {
  for (size_t g = 0; g < 4; g++) {
    if (cs.designations[g] == 'B') continue;
    out.push_back('\x1b');
    out.push_back(kCharsetIntermediates[g]);
    out.push_back(cs.designations[g]);
  }
  // For gl 0 nothing is written: G0 is already in GL after the reset prefix.
  if (cs.gl == 1) out.push_back('\x0e');
  else if (cs.gl == 2) out.append("\x1bn");
  else if (cs.gl == 3) out.append("\x1bo");
}

// Undoes appendCharsets: back to ASCII in every set and G0 in GL, the
// state the reset prefix leaves, in which cells are painted.
void appendCharsetsUndo(std::string& out, const vt::Emulator::CharsetState& cs) {
  for (size_t g = 0; g < 4; g++) {
    if (cs.designations[g] == 'B') continue;
    out.push_back('\x1b');
    out.push_back(kCharsetIntermediates[g]);
    out.push_back('B');
  }
  if (cs.gl != 0) out.push_back('\x0f');
}

bool hasHighByte(std::string_view s) {
  for (char c : s) {
    if ((unsigned char)c >= 0x80) return true;
  }
  return false;
}

// The last column that holds ink, or -1.
int lastInkedCell(const vt::Line& l, int cols) {
  for (int x = std::min(cols, l.size()) - 1; x >= 0; x--) {
    vt::PackedCell c = l.cells[size_t(x)];
    // A zero-width cell is the tail of a wide character, so it counts as ink even though it has no
    // content of its own.
    if (c.Width() == 0) return x;
    if (c == vt::kEmptyPacked) continue;
    return x;
  }
  return -1;
}

class StreamWriter {
 public:
  StreamWriter(std::string& out, int maxBytes) : out_(out), max_(maxBytes) {}
  // Exactly max_ bytes still pass; a limit of 0 or less turns the check off.
  bool over() const { return max_ > 0 && out_.size() > size_t(max_); }

  // Paints rows from the top, each placed by an absolute address, and returns false once the
  // stream is over its limit. Style and link track what the real terminal currently has, so
  // sequences are written just where a cell differs from the one before. The pen is reset at the
  // end and no link stays open.
  bool paintScreen(const vt::Screen& s, int rows, int cols) {
    vt::Style style;
    vt::Link link;
    for (int r = 0; r < rows; r++) {
      bool printed = false;
      // The reset comes before the erase because terminals commonly fill erased cells with the
      // current background colour.
      if (!style.IsZero()) {
        out_.append("\x1b[0m");
        style = vt::Style{};
      }
      fmt::format_to(std::back_inserter(out_), "\x1b[{}H\x1b[2K", r + 1);
      const vt::Line& line = s.LineAt(r);
      int last = lastInkedCell(line, cols);
      for (int c = 0; c <= last;) {
        vt::CellRef cell = line.Ref(c);
        if (cell.Width() == 0) {
          c++;
          continue;
        }
        if (!cell.Style().Equal(style)) {
          out_.append("\x1b[0m");
          appendSGR(out_, cell.Style());
          style = cell.Style();
        }
        if (!cell.Link().Equal(link)) {
          appendLink(out_, cell.Link());
          link = cell.Link();
        }
        std::string_view content = cell.Content();
        bool high = hasHighByte(content);
        // The real terminal may give non-ASCII text another width than the emulator did, so its
        // column is stated before and after. For "a", "é", "b" from column 0 the output is a,
        // ESC[2G, é, ESC[3G, b. Clearing printed keeps two such neighbours from stating the same
        // column twice.
        if (high && printed) fmt::format_to(std::back_inserter(out_), "\x1b[{}G", c + 1);
        out_.append(content.empty() ? std::string_view(" ") : content);
        printed = true;
        c += std::max(cell.Width(), 1);
        if (high && c < cols) {
          fmt::format_to(std::back_inserter(out_), "\x1b[{}G", c + 1);
          printed = false;
        }
        if (over()) return false;
      }
      // Closed at the end of each row, so a link does not run on into the next row's positioning
      // and erasing.
      if (!link.IsZero()) {
        out_.append("\x1b]8;;\a");
        link = vt::Link{};
      }
      if (over()) return false;
    }
    out_.append("\x1b[0m");
    return true;
  }

  // DECSC on the real terminal saves position, pen, hyperlink and the
  // character sets; those are set up for it and put back afterwards.
  void writeSavedCursor(const vt::Screen& s, const vt::Emulator::CharsetState& charsets) {
    const vt::Cursor& saved = s.SavedCursor();
    // Positions are zero-based in the emulator and one-based in the sequence, hence the + 1 on
    // both.
    fmt::format_to(std::back_inserter(out_), "\x1b[{};{}H\x1b[0m", saved.Position.Y + 1, saved.Position.X + 1);
    appendSGR(out_, saved.Pen);
    bool link = !saved.Link.IsZero();
    if (link) appendLink(out_, saved.Link);
    appendCharsets(out_, charsets);
    out_.append("\x1b" "7\x1b[0m");
    if (link) out_.append("\x1b]8;;\a");
    appendCharsetsUndo(out_, charsets);
  }

  // Brings back the pending-wrap state, which a cursor address cannot express: it arises when a
  // character is printed in the last column. So that cell is printed again with its own style and
  // link. row indexes the screen buffer, while outRow is the row to address, and the two differ
  // under origin mode.
  void reprintLastCell(const vt::Screen& s, int row, int outRow, int cols, bool insert) {
    int x = cols - 1;
    auto cell = s.CellAt(x, row);
    // The last column may hold the tail of a wide character; its content sits one cell to the
    // left.
    if (cell && cell->Width == 0 && cols > 1) cell = s.CellAt(--x, row);
    if (!cell) return;
    // Insert mode is turned off for the print, as it would shift cells in the row; the caller asks
    // for it back through insert.
    fmt::format_to(std::back_inserter(out_), "\x1b[{};{}H\x1b[4l\x1b[0m", outRow, x + 1);
    appendSGR(out_, cell->Style);
    bool link = !cell->Link.IsZero();
    if (link) appendLink(out_, cell->Link);
    out_.append(cell->Content.empty() ? std::string_view(" ") : std::string_view(cell->Content));
    if (link) out_.append("\x1b]8;;\a");
    if (insert) out_.append("\x1b[4h");
  }

  void writeKitty(const std::vector<int>& stack) {
    // Pushed from oldest to newest, so the last entry ends up on top as it is here.
    for (int flags : stack) fmt::format_to(std::back_inserter(out_), "\x1b[>{}u", flags);
  }

 private:
  std::string& out_;
  int max_;
};

}  // namespace

// ---- scrollback ----

void RenderedScrollback::push(const vt::Line& line) {
  // With no capacity there is no slot to overwrite, and the modulo below would divide by zero.
  if (max_ == 0) return;
  int end = line.size();
  while (end > 0 && line.cells[size_t(end - 1)] == vt::kEmptyPacked) end--;
  vt::Line trimmed;
  trimmed.cells.assign(line.cells.begin(), line.cells.begin() + end);
  // Packed cells are read together with their line's table, so the shortened copy takes it along.
  trimmed.table = line.table;
  std::string rendered = trimmed.Render();
  if (int(lines_.size()) < max_) {
    lines_.push_back(std::move(rendered));
    return;
  }
  // Once full, the oldest line's slot is reused. With max_ 3 and pushes A, B, C, D, the slots are
  // D, B, C and start_ is 1, so at(0) gives B and at(2) gives slot (1 + 2) % 3 = 0, which is D.
  lines_[start_] = std::move(rendered);
  start_ = (start_ + 1) % size_t(max_);
}

// Index 0 is the oldest line, and an index out of range gives an empty string. The reference may
// not outlive the next push or clear.
const std::string& RenderedScrollback::at(int i) const {
  static const std::string empty;
  if (i < 0 || i >= len()) return empty;
  return lines_[(start_ + size_t(i)) % lines_.size()];
}

// ---- construction ----

Option WithEvents(std::function<void(const Event&)> onEvent) {
  return [onEvent = std::move(onEvent)](Terminal& t) { t.onEvent_ = onEvent; };
}

Option WithScrollback(int lines) {
  return [lines](Terminal& t) { t.sb_ = std::make_unique<RenderedScrollback>(lines); };
}

std::unique_ptr<Terminal> Terminal::New(int rows, int cols, std::vector<Option> options) {
  std::unique_ptr<Terminal> t(new Terminal());
  t->emu_ = std::make_unique<vt::Emulator>(std::max(cols, 1), std::max(rows, 1));
  for (auto& opt : options) opt(*t);
  // Later code uses sb_ without a null check, so a terminal made without the option gets one of
  // capacity 0.
  if (!t->sb_) t->sb_ = std::make_unique<RenderedScrollback>(0);
  Terminal* self = t.get();
  vt::Callbacks cb;
  cb.Bell = [self] { self->emit(Event{EventBell, "", "", false}); };
  cb.Title = [self](const std::string& title) { self->setTitle(title); };
  cb.WorkingDirectory = [self](const std::string& dir) { self->cwd_ = dir; };
  cb.AltScreen = [self](bool on) { self->emit(Event{EventAltScreen, "", "", on}); };
  t->emu_->SetCallbacks(std::move(cb));
  // The hook is left out at capacity 0, which spares a call for lines that push would drop.
  if (t->sb_->capacity() > 0) t->emu_->SetScrollOffFunc([self](const vt::Line& l) { self->sb_->push(l); });
  t->registerHandlers();
  return t;
}

void Terminal::setTitle(const std::string& t) {
  // The snapshot writes the title between OSC 2 and BEL without escaping, so a control character
  // kept here could end that string early.
  title_ = vt::SanitizeOSC(t);
  emit(Event{EventTitle, "", title_, false});
}

void Terminal::registerHandlers() {
  vt::Emulator& e = *emu_;
  e.RegisterCsiHandler(Command('>', 0, 'u'), [this](const Params& p) {
    auto& st = activeStack();
    st.push_back(p.Param(0, 0));
    // A program that keeps pushing loses its oldest entries rather than growing the stack without
    // bound.
    if (st.size() > kMaxKittyEntries) st.erase(st.begin());
    return true;
  });
  e.RegisterCsiHandler(Command('<', 0, 'u'), [this](const Params& p) {
    auto& st = activeStack();
    int n = std::max(p.Param(0, 1), 1);
    // Popping more entries than there are empties the stack. With three entries, CSI < 2 u leaves
    // one.
    st.resize(n >= int(st.size()) ? 0 : st.size() - size_t(n));
    return true;
  });
  e.RegisterCsiHandler(Command('=', 0, 'u'), [this](const Params& p) {
    auto& st = activeStack();
    int flags = p.Param(0, 0), mode = p.Param(1, 1);
    // Changing flags needs an entry to change, so an empty stack first gets a 0. From 5, mode 2
    // with flags 2 gives 7, and mode 3 with flags 1 gives 4; an unknown mode leaves the top alone.
    if (st.empty()) st.push_back(0);
    int& top = st.back();
    if (mode == 1) top = flags;
    else if (mode == 2) top |= flags;
    else if (mode == 3) top &= ~flags;
    return true;
  });
  e.RegisterCsiHandler(Command('?', 0, 'u'), [](const Params&) { return true; });
  e.RegisterCsiHandler(Command('>', 0, 'm'), [this](const Params& p) {
    if (p.Param(0, 0) == 4) modifyOtherKeys_ = p.Param(1, 0);
    return true;
  });
  e.RegisterEscHandler(Command(0, 0, 'c'), [this] {
    kitty_[0].clear();
    kitty_[1].clear();
    modifyOtherKeys_ = 0;
    // Cleared directly, not through setTitle, so a full reset emits no title event.
    title_.clear();
    cwd_.clear();
    sb_->clear();
    return false;
  });
  e.RegisterCsiHandler(Command(0, 0, 'J'), [this](const Params& p) {
    if (p.Param(0, 0) == 3) sb_->clear();
    return false;
  });
  registerOSCHandlers();
}

void Terminal::registerOSCHandlers() {
  vt::Emulator& e = *emu_;
  auto rest = [](std::string_view data) {
    size_t i = data.find(';');
    return i == std::string_view::npos ? std::string_view() : data.substr(i + 1);
  };
  e.RegisterOscHandler(9, [this, rest](std::string_view d) {
    std::string_view text = rest(d);
    // OSC 9 with a payload starting "4;" is commonly a progress report, so it is taken without
    // raising a notification.
    if (!text.starts_with("4;")) emit(Event{EventNotify, "", std::string(text), false});
    return true;
  });
  e.RegisterOscHandler(777, [this](std::string_view d) {
    std::vector<std::string_view> f;
    // Splits off at most three fields, so the body keeps its own semicolons: "777;notify;Build;ok;
    // 3 warnings" gives the title "Build" and the text "ok; 3 warnings".
    while (f.size() < 3) {
      size_t i = d.find(';');
      if (i == std::string_view::npos) break;
      f.push_back(d.substr(0, i));
      d.remove_prefix(i + 1);
    }
    f.push_back(d);
    if (f.size() == 4 && f[1] == "notify") emit(Event{EventNotify, std::string(f[2]), std::string(f[3]), false});
    return true;
  });
  e.RegisterOscHandler(52, [this, rest](std::string_view d) {
    emit(Event{EventClipboard, "", std::string(rest(d)), false});
    return true;
  });
  e.RegisterOscHandler(133, [this, rest](std::string_view d) {
    emit(Event{EventMark, "", std::string(rest(d)), false});
    return true;
  });
}

// ---- state ----

Cursor Terminal::Cursor() const {
  const vt::Screen& s = emu_->ActiveScreen();
  const vt::Cursor& c = s.Cursor();
  vtsnap::Cursor out;
  out.X = c.Position.X;
  out.Y = c.Position.Y;
  out.Hidden = c.Hidden;
  // DECSCUSR numbers shapes in pairs, blinking then steady: shape 2 is 3 when blinking and 4 when
  // steady. Shape 0 stays 0, the terminal's default.
  out.Style = c.Style == 0 ? 0 : (c.Steady ? 2 * c.Style : 2 * c.Style - 1);
  out.PendingWrap = emu_->PendingWrap();
  out.SavedX = s.SavedCursor().Position.X;
  out.SavedY = s.SavedCursor().Position.Y;
  out.Pen = c.Pen;
  out.Link = c.Link;
  return out;
}

Modes Terminal::Modes() const {
  const vt::Emulator& e = *emu_;
  auto dec = [&](int n) { return vt::IsSet(e.GetMode(DecMode(n))); };
  vtsnap::Modes m;
  m.AltScreen = e.IsAltScreen();
  m.CursorKeys = dec(1);
  m.Keypad = dec(66);
  m.Origin = dec(6);
  m.AutoWrap = dec(7);
  m.Insert = vt::IsSet(e.GetMode(vt::AnsiMode(4)));
  m.BracketedPaste = dec(2004);
  m.FocusEvents = dec(1004);
  m.SyncOutput = dec(2026);
  // Ascending order lets the highest mode win: with 1000 and 1003 both set, the result is 1003.
  for (int n : {9, 1000, 1002, 1003}) {
    if (dec(n)) m.MouseTracking = n;
  }
  m.MouseSGR = dec(1006);
  const auto& st = activeStack();
  m.KittyKeyboard = st.empty() ? 0 : st.back();
  if (!st.empty()) m.KittyStack = st;
  m.ModifyOtherKeys = modifyOtherKeys_;
  vt::Rect r = e.ActiveScreen().ScrollRegion();
  m.ScrollTop = r.Min.Y + 1;
  // Max.Y is exclusive and zero-based, so it already equals the one-based last row: Min.Y 2 and
  // Max.Y 6 are reported as 3 and 6.
  m.ScrollBottom = r.Max.Y;
  for (const auto& [mode, setting] : e.Modes()) (mode.dec ? m.DEC : m.ANSI)[mode.number] = vt::IsSet(setting);
  return m;
}

std::string Terminal::ScrollbackLine(int i) const { return sb_->at(i); }

std::string Terminal::ScrollbackText(int i) const { return vt::StripAnsi(sb_->at(i)); }

// ---- snapshot ----

std::string Terminal::SnapshotWith(const SnapshotOptions& opts) const {
  const vt::Emulator& e = *emu_;
  const vt::Screen& main = e.MainScreen();
  const vt::Screen& active = e.ActiveScreen();
  int rows = active.Height(), cols = active.Width();
  bool alt = e.IsAltScreen();
  std::string out;
  out.reserve(size_t(rows) * (alt ? 2 : 1) * size_t(cols + 16) + 512);
  StreamWriter w(out, opts.MaxBytes);
  auto it = std::back_inserter(out);

  out.append("\x1b[?2026h");
  out.append(kResetPrefix);

  int n = std::min(opts.Scrollback, sb_->len());
  if (n >= 1) {
    // The old screen is erased first, or its rows would scroll into the history ahead of these
    // lines.
    for (int r = 1; r <= rows; r++) fmt::format_to(it, "\x1b[{}H\x1b[2K", r);
    out.append("\x1b[H");
    for (int i = sb_->len() - n; i < sb_->len(); i++) {
      out.append(sb_->at(i));
      out.append("\x1b[0m\r\n");
      if (w.over()) return "";
    }
    if (w.over()) return "";
    // Pushes the lines still on screen into the history before painting starts. With 24 rows and 3
    // lines the cursor is on row 4; of the 23 newlines, 20 bring it to row 24 and 3 scroll the
    // lines off.
    out.append(size_t(std::max(rows - 1, 0)), '\n');
  }

  // The main screen is painted even when the alternate one is active, so that leaving the
  // alternate screen later reveals the right content.
  if (!w.paintScreen(main, main.Height(), main.Width())) return "";
  w.writeKitty(kitty_[0]);
  w.writeSavedCursor(main, e.SavedCharsets(main));

  if (alt) {
    vt::Point mc = main.CursorPosition();
    // Main's cursor has to be set before the switch below, since output after it goes to the
    // alternate screen. Neither origin mode nor a scroll region is in force yet, so the plain row
    // number is the right address.
    if (e.MainPendingWrap() && mc.X == main.Width() - 1) {
      w.reprintLastCell(main, mc.Y, mc.Y + 1, main.Width(), false);
      out.append("\x1b[0m");
    } else {
      fmt::format_to(it, "\x1b[{};{}H", mc.Y + 1, mc.X + 1);
    }
    out.append("\x1b[?1047h");
    if (!w.paintScreen(active, rows, cols)) return "";
    w.writeKitty(kitty_[1]);
    w.writeSavedCursor(active, e.SavedCharsets(active));
  }

  // Modes.
  std::map<int, bool> decModes = defaultDecModes();
  for (const auto& [mode, setting] : e.Modes()) {
    if (mode.dec && !writtenElsewhere(mode.number)) decModes[mode.number] = vt::IsSet(setting);
  }
  // All resets go before all sets. On a terminal that keeps a single mouse-tracking setting,
  // ?1003l after ?1000h would switch tracking off again.
  for (const auto& [num, on] : decModes) {
    if (!on) fmt::format_to(it, "\x1b[?{}l", num);
  }
  for (const auto& [num, on] : decModes) {
    if (on) fmt::format_to(it, "\x1b[?{}h", num);
  }
  out.append(vt::IsSet(e.GetMode(DecMode(66))) ? "\x1b=" : "\x1b>");
  // Written after painting, since insert mode would push cells aside; 4 and 20 are stated even if
  // the emulator lists neither.
  std::map<int, bool> ansiModes = {{4, false}, {20, false}};
  for (const auto& [mode, setting] : e.Modes()) {
    if (!mode.dec) ansiModes[mode.number] = vt::IsSet(setting);
  }
  for (const auto& [num, on] : ansiModes) fmt::format_to(it, "\x1b[{}{}", num, on ? 'h' : 'l');
  fmt::format_to(it, "\x1b[>4;{}m", modifyOtherKeys_);

  if (!opts.OmitTitle) {
    out.append("\x1b]2;").append(title_).push_back('\a');
  }
  vtsnap::Cursor cur = Cursor();
  fmt::format_to(it, "\x1b[{} q", cur.Style);

  vt::Rect region = active.ScrollRegion();
  // Setting the region homes the cursor, so it comes before the final position. The reset prefix
  // already left a full-height region, which needs no sequence.
  if (region.Min.Y != 0 || region.Max.Y != rows) fmt::format_to(it, "\x1b[{};{}r", region.Min.Y + 1, region.Max.Y);
  int row = cur.Y + 1;
  if (vt::IsSet(e.GetMode(DecMode(6)))) {
    out.append("\x1b[?6h");
    // Under origin mode rows count from the top of the region: cursor row 7 with Min.Y 5 becomes 7
    // + 1 - 5 = 3.
    row = cur.Y + 1 - region.Min.Y;
  }
  if (e.PendingWrap() && cur.X == cols - 1) {
    w.reprintLastCell(active, cur.Y, row, cols, vt::IsSet(e.GetMode(vt::AnsiMode(4))));
  } else {
    fmt::format_to(it, "\x1b[{};{}H", row, cur.X + 1);
  }

  // Waits until the last cell is printed, because a line-drawing set in GL would change ASCII
  // content.
  appendCharsets(out, e.Charsets());

  out.append("\x1b[0m");
  appendSGR(out, cur.Pen);
  if (!cur.Link.IsZero()) appendLink(out, cur.Link);
  out.append(cur.Hidden ? "\x1b[?25l" : "\x1b[?25h");
  out.append("\x1b[?2026l");
  // An oversized stream is dropped whole, as a truncated one could leave the terminal hidden
  // behind synchronized output.
  if (w.over()) return "";
  return out;
}

}  // namespace zolva::vtsnap

/*
 * Stands between a session's output and the user's console: bytes are cut into tokens, checked
 * against a mirror of the terminal's state, gathered in ob_ and written out by a flush. With
 * o_.Row set, the console's last row is kept for a status line, and sequences that could disturb
 * it are dropped, rewritten or repaired from the mirror; otherwise output passes nearly as it came
 * and the mirror follows modes. While a menu is open, seen output is held instead of written. The
 * state is shared under mu_, and callbacks queue up until unlock runs them. Start comes before
 * Suspend, Yield and Stop have any effect on the console, and Stop hands the terminal back.
 */
#include "develop/display/display.h"

#include <algorithm>

#include <fmt/format.h>

#include "develop/vt/screen.h"

namespace zolva::display {
namespace {

constexpr int kAltModes[] = {1049, 1047, 47};
// That is 1,048,576 bytes of output kept while the cursor reply is awaited; beyond it writeLocked
// stops waiting and starts with an unknown cursor.
constexpr size_t kMaxEarly = 1u << 20;

bool isPlainCSI(const Token& t) { return t.kind == kindCSI && !t.pre && t.inter.empty(); }
bool isDecMode(const Token& t) {
  return t.kind == kindCSI && t.pre == '?' && t.inter.empty() && (t.final == 'h' || t.final == 'l');
}
bool isAltMode(int n) { return n == 1049 || n == 1047 || n == 47; }

// The first of a token's numbers (-1 when absent), read without the list:
// most rewritten sequences need only their first parameter.
int firstParam(std::string_view param) {
  if (param.empty()) return -1;
  // Cuts at the first semicolon, then at the first colon: "12;40" gives 12 and "4:3" gives 4.
  std::string_view part = param.substr(0, param.find(';'));
  return decimal(part.substr(0, part.find(':')));
}
int firstParam(const Token& t) { return firstParam(t.param); }

template <class... Args>
void put(std::string& out, fmt::format_string<Args...> f, Args&&... args) {
  fmt::format_to(std::back_inserter(out), f, std::forward<Args>(args)...);
}

enum Repair { repairNone, repairPlain, repairCursor, repairRegion };

}  // namespace

std::unique_ptr<Display> Display::New(Options o) { return std::unique_ptr<Display>(new Display(std::move(o))); }

Display::Display(Options o) : o_(std::move(o)) {
  out_ = o_.Out;
  now_ = o_.Now ? o_.Now : [] { return std::chrono::system_clock::now(); };
  rows_ = vt::BoundedHeight(o_.Rows);
  cols_ = vt::BoundedWidth(o_.Cols);
  notifies_ = o_.TermProgram == "WezTerm" || o_.TermProgram == "ghostty" || o_.TermProgram == "iTerm.app" ||
              o_.Term == "xterm-kitty";
  // A status row needs at least three console rows, which leaves the session two. A smaller
  // console goes without it even when it was asked for.
  rowOn_ = o_.Row && rows_ > 2;
  m_ = newMirror();
  // SO and SI switch the mirror's character set; ESC never passes.
  for (int c = 0; c < 0x20; c++) runs_.controls[c] = c != 0x0E && c != 0x0F && c != 0x1B;
  runs_.controls[0x7F] = true;
  runs_.csi = [](const void* d, std::string_view param, char final) {
    return static_cast<const Display*>(d)->passesCSI(param, final);
  };
  // The tokenizer's run table keeps a bare pointer to this object, so a Display must stay at the
  // address where it was built.
  runs_.ctx = this;
}

std::unique_ptr<Mirror> Display::newMirror() const {
  return o_.Row ? Mirror::New(cols_, ptyRows()) : Mirror::ModesOnly(cols_, rows_);
}

// What the session should be told its height is: 24 console rows give 23 with a status row, while
// 2 stay 2.
int Display::PTYRows(int consoleRows) const {
  consoleRows = vt::BoundedHeight(consoleRows);
  return (o_.Row && consoleRows > 2) ? consoleRows - 1 : consoleRows;
}

// The queued callbacks are moved out under the lock and run after it is released, so a callback
// may call the display again without a deadlock. Methods that may queue one therefore leave
// through here rather than letting the lock simply go out of scope.
void Display::unlock(Lock& l) {
  auto calls = std::move(after_);
  after_.clear();
  l.unlock();
  for (auto& f : calls) f();
}

// ---- start ----

void Display::Start() {
  Lock l(mu_);
  if (started_) return unlock(l);
  started_ = true;
  if (!o_.Row) return unlock(l);
  starting_ = true;
  startAt_ = now();
  // The replies get five seconds; until then DA1Owed counts this probe as an answer still to come.
  probe_ = Probe{true, true, startAt_ + std::chrono::seconds(5)};
  ob_ = "\x1b[6n";
  if (o_.TermProgram != "Apple_Terminal") ob_ += "\x1b[?2026$p\x1b[?u";
  // The device attributes query goes last. Terminals answer in order, so its reply shows that the
  // earlier queries were either answered or ignored.
  ob_ += "\x1b[c";
  (void)flushRaw();
  unlock(l);
}

// Ends the wait for the cursor reply, with row and col counted from 1. It sets the scroll region,
// places the cursor in console and mirror alike, then replays the output that arrived meanwhile.
void Display::finishStart(int row, int col, bool known) {
  starting_ = false;
  ob_.clear();
  if (rowOn_) {
    // A cursor on the last row, or at an unknown place, would sit on the status row. A newline at
    // the bottom scrolls the screen up by one: with 24 rows and a cursor on row 24, the session
    // goes on at row 23.
    if (!known || row >= rows_) {
      put(ob_, "\x1b[{};1H\n", rows_);
      if (!known) {
        ob_ += "\x1b[2K";
        col = 1;
      }
      row = rows_ - 1;
    }
    put(ob_, "\x1b[1;{}r", rows_ - 1);
    // Setting the scroll region moves the cursor home, so the cursor position has to be sent after
    // it.
    std::string cup = fmt::format("\x1b[{};{}H", row, col);
    ob_ += cup;
    m_->screenWrite(cup);
    dirty_ = true;
  }
  (void)flush();
  // The text is moved out first, and starting_ is already false, so writeLocked handles it now
  // instead of storing it again.
  std::string early = std::move(early_);
  early_.clear();
  if (!early.empty()) (void)writeLocked(early);
}

void Display::finishPending() {
  if (starting_) finishStart(0, 0, false);
}

// ---- output ----

Status Display::WriteTo(Writer* w, std::string_view bytes, bool seen) {
  Lock l(mu_);
  Status st;
  // In status-row mode w and seen play no part: output goes to the one writer given at
  // construction.
  if (o_.Row) {
    st = writeLocked(bytes);
  } else {
    unseen_ = !seen;
    if (w != out_) {
      // An open passthrough has to be ended on the writer that received its beginning, before
      // output moves to another. If that write fails, the new bytes are not written and the writer
      // stays as it was.
      if (passLive_) {
        passLive_ = false;
        Status closed = out_ ? out_->Write("\x1b\\") : OkStatus();
        if (!closed.ok()) {
          unseen_ = false;
          unlock(l);
          return closed;
        }
      }
      out_ = w;
    }
    st = writeLocked(bytes);
    unseen_ = false;
  }
  unlock(l);
  return st;
}

Result<size_t> Display::Write(std::string_view bytes) {
  Writer* w;
  {
    std::lock_guard<std::mutex> g(mu_);
    w = out_;
  }
  Status st = WriteTo(w, bytes, true);
  if (!st.ok()) return st.error();
  return bytes.size();
}

bool Display::Defer(std::string_view bytes) {
  Lock l(mu_);
  bool held = !o_.Row && menu_;
  if (held) {
    // Deferred bytes are marked as something other than text, so trimHeld drops them whole rather
    // than cutting into them.
    heldMarks_.push_back({held_.size(), false});
    held_.append(bytes);
    trimHeld();
  }
  unlock(l);
  return held;
}

Status Display::writeLocked(std::string_view bytes) {
  if (starting_) {
    early_.append(bytes);
    if (early_.size() > kMaxEarly) finishStart(0, 0, false);
    return OkStatus();
  }
  // New output ends a suspension, so a Continue that follows finds nothing to do.
  suspend_ = false;
  ob_.clear();
  obMarks_.clear();
  auto cb = [this](Token& t) { handle(t); };
  // Whole runs are taken in status-row mode alone; without a row each token is handled by itself.
  tok_.feed(bytes, cb, o_.Row ? &runs_ : nullptr);
  m_->Commit();
  // With a menu open, seen output goes to the held buffer. Unseen output is still written at once.
  if (!menu_ || unseen_) return flush();
  hold(ob_);
  ob_.clear();
  obMarks_.clear();
  return OkStatus();
}

void Display::emitToken(std::string_view bytes, bool text) {
  // Marks record where tokens begin in ob_. They are needed just when the bytes will be held
  // without a status row, because trimHeld cuts by them.
  if (!o_.Row && menu_ && !bytes.empty()) obMarks_.push_back({ob_.size(), text});
  ob_.append(bytes);
}

void Display::hold(std::string_view bytes) {
  if (o_.Held && !bytes.empty()) later(o_.Held);
  if (o_.Row) {
    // Status-row mode keeps either all held bytes or none. Once the buffer passes kMaxHeld it is
    // emptied and later bytes are ignored, while the mirror goes on following the output.
    if (heldDropped_ > 0) return;
    held_.append(bytes);
    if (held_.size() > kMaxHeld) {
      heldDropped_ = held_.size();
      held_.clear();
      held_.shrink_to_fit();
    }
    return;
  }
  size_t base = held_.size();
  // Marks count from the start of ob_, so they move by what is held already: a mark at 5 behind
  // 100 held bytes becomes 105.
  for (const Mark& mk : obMarks_) heldMarks_.push_back({base + mk.at, mk.text});
  held_.append(bytes);
  trimHeld();
}

// Keeps the newest kMaxHeld bytes, cutting only where a token begins or,
// inside text, where a character begins, so the console never receives half
// a sequence.
void Display::trimHeld() {
  if (held_.size() <= kMaxHeld) return;
  size_t excess = held_.size() - kMaxHeld;
  // Finds the first token that begins after the bytes to drop. With 10 bytes too many and marks at
  // 0 and 30, next is the one at 30. If the token at 0 is text the cut falls at 10, or just past a
  // split UTF-8 character; otherwise the whole token goes and the cut is at 30.
  auto next = std::upper_bound(heldMarks_.begin(), heldMarks_.end(), excess,
                               [](size_t v, const Mark& mk) { return v < mk.at; });
  size_t cut = next == heldMarks_.end() ? held_.size() : next->at;
  if (next != heldMarks_.begin()) {
    const Mark& in = *(next - 1);
    if (in.at == excess) {
      cut = excess;
      --next;
    } else if (in.text) {
      size_t c = excess;
      while (c < cut && ((unsigned char)held_[c] & 0xC0) == 0x80) c++;
      if (c < cut) {
        // The rest of this text token stays, as a text token of its own.
        cut = c;
        --next;
        next->at = cut;
      }
    }
  }
  held_.erase(0, cut);
  heldDropped_ += cut;
  std::vector<Mark> kept(next, heldMarks_.end());
  // The surviving marks are moved back by the cut so that they match the shortened buffer again.
  for (Mark& mk : kept) mk.at -= cut;
  heldMarks_ = std::move(kept);
}

// Plain CSI sequences that status-row mode passes as they are: no row of
// the routing table rewrites, drops or repairs them, nothing tracks them and
// the mirror keeps nothing of them beyond the screen. Absolute rows pass
// while they stay above the status row.
bool Display::passesCSI(std::string_view param, char final) const {
  switch (final) {
    case 'r':
    case 'J':
    case 't':
    case 'h':
    case 'l':
    case 'u':
    case 'c':
    case 'n': return false;
    case 'H':
    case 'f':
    // With 24 console rows and the status row on, rows up to 23 pass and row 24 goes to route for
    // clamping. A missing number reads as -1 and passes.
    case 'd': return !rowOn_ || firstParam(param) <= ptyRows();
    default: return final >= 0x40 && final <= 0x7E;
  }
}

// Text, most controls and most plain CSI sequences, the bulk of any output,
// in status-row mode: they go to the console and the screen model as they
// are. The tokenizer hands whole runs of them over as kindRun tokens.
bool Display::passesUnchanged(const Token& t) const {
  if (!o_.Row || t.nested || t.c1) return false;
  switch (t.kind) {
    case kindText:
    case kindRun: return true;
    case kindControl: return t.raw.size() == 1 && (unsigned char)t.raw[0] < 0x80 && runs_.controls[(unsigned char)t.raw[0]];
    case kindCSI: return isPlainCSI(t) && passesCSI(t.param, t.final);
    default: return false;
  }
}

void Display::handle(Token& t) {
  if (passesUnchanged(t)) {
    // Fresh uses this flag to skip its reset when nothing has been written since the last one.
    wrote_ = true;
    ob_.append(t.raw);
    m_->screenWrite(t.raw);
    // While a menu is open, realAlt_ describes the screen the console really shows, so the
    // session's own switches must not change it.
    if (!menu_) realAlt_ = hosted_ || m_->AltScreen();
    return;
  }
  if (t.nested || t.kind == kindPassOpen || t.kind == kindPassClose || t.kind == kindPassPause) return passthrough(t);
  if (t.kind == kindClip) {
    // Clipboard sequences end here: what clipToken returns is sent on, and the mirror is not told.
    emitToken(clipToken(t));
    return;
  }
  if (t.kind == kindOSC) {
    // A prompt mark is reported with the current session's number and then still goes through
    // route like other sequences.
    if (auto mark = parsePromptMark(t.data)) {
      mark->PTY = cur_;
      if (mark->Kind == 'A' && o_.Prompt) later(o_.Prompt);
      if (o_.Mark) later([f = o_.Mark, mk = *mark] { f(mk); });
    }
  }
  route(t);
}

std::string Display::clipToken(const Token& t) {
  auto note = [this](const ClipEvent& ev) {
    if (o_.ClipboardEvent) later([f = o_.ClipboardEvent, ev] { f(ev); });
  };
  return clipboard(t, o_.Clipboard, note);
}

void Display::route(Token& t) {
  // These save and restore private modes inside the console. A restore does not say which values
  // come back, so the mirror could no longer tell the modes; both are dropped.
  if (t.kind == kindCSI && t.pre == '?' && t.inter.empty() && (t.final == 'r' || t.final == 's')) return;
  // A true result from track means the token must not reach the console.
  if (track(t)) return;
  std::string admitted;
  if (!m_->admit(t, admitted)) return;
  // When admit leaves the string empty the token passes as it came; otherwise its rewritten form
  // is sent.
  std::string_view raw = admitted.empty() ? t.raw : std::string_view(admitted);
  // The console answers it; a reply still on its way when the run ends
  // must be read before the terminal is handed back, so every query that
  // reaches the console counts. A query cut from held output stays counted:
  // the fence then waits out its time, and no reply is ever left unread.
  if (isPlainCSI(t) && t.final == 'c' && firstParam(t) <= 0) ++(menu_ && !unseen_ ? heldAsked_ : da1Asked_);
  if (!o_.Row) {
    emitToken(raw, t.kind == kindText);
    // Output the user does not see must not alter the modes the mirror holds for the shown
    // session.
    if (!unseen_) m_->observe(t);
    return;
  }
  wrote_ = true;
  if (hosted_ && hostedSwitch(t)) return;
  if (!rowOn_) {
    ob_.append(raw);
    return afterToken(t, repairPlain);
  }
  if (isPlainCSI(t) && t.final == 'r') {
    ob_ += regionFor(t.intAt(0), t.intAt(1), ptyRows());
    return afterToken(t, repairPlain);
  }
  if (isPlainCSI(t) && (t.final == 'H' || t.final == 'f' || t.final == 'd')) {
    clampRow(t, firstParam(t));
    return afterToken(t, repairPlain);
  }
  if (t.kind == kindCSI && t.inter.empty() && (t.pre == 0 || t.pre == '?') && t.final == 'J') {
    int p = firstParam(t);
    if (p == 2 || p == 3) {
      // The status row is wiped before a full clear, since some terminals move the cleared screen
      // into scrollback and would take the status line along.
      eraseRow();
      ob_.append(raw);
      dirty_ = true;
    } else {
      ob_.append(raw);
      // Erasing from the cursor down, with 0 or no number, also reaches the status row. Erasing
      // upward, with 1, does not, so no redraw is asked for.
      if (p < 1) dirty_ = true;
    }
    return afterToken(t, repairPlain);
  }
  if (isPlainCSI(t) && t.final == 't') {
    int p = firstParam(t);
    // Numbers 1 to 10 move, resize or otherwise change the window and are dropped. Missing numbers
    // and those from 11 up, such as reports and the title stack, pass.
    if (p < 1 || p > 10) ob_.append(raw);
    return afterToken(t, repairPlain);
  }
  if (isDecMode(t)) {
    ob_.append(raw);
    bool region = false;
    // Mode 3 changes the column count and the alternate-screen modes swap screens. Either can
    // upset the scroll region, so it is set again afterwards.
    t.eachInt([&](int n) { region = region || n == 3 || isAltMode(n); });
    return afterToken(t, region ? repairRegion : repairPlain);
  }
  // These rectangle operations address rows directly and are not bound by the scroll region, so
  // they could write over the status row. They are dropped without telling the mirror.
  if (t.kind == kindCSI && !t.pre && t.inter == "$" && std::string_view("rtvxz{").find(t.final) != std::string_view::npos)
    return;
  if (t.kind == kindCSI && !t.pre && t.inter == "!" && t.final == 'p') {
    ob_.append(raw);
    return afterToken(t, repairRegion);
  }
  if (t.kind == kindCSI && (t.pre == '<' || t.pre == '=' || t.pre == '>') && t.inter.empty() && t.final == 'u') {
    // The mirror is told first because kitty may push m_->KittyFlags(), which must already include
    // this sequence.
    m_->observe(t);
    kitty(t);
    return;
  }
  if (t.kind == kindEscape && t.inter.empty() && t.final == 'c') {
    eraseRow();
    ob_.append(raw);
    // A full reset empties the console's kitty stacks. The counts have to follow, or a later pop
    // would ask for entries that are gone.
    pushed_[0] = pushed_[1] = 0;
    return afterToken(t, repairRegion);
  }
  if ((t.kind == kindEscape && t.inter.empty() && t.final == '8') || (isPlainCSI(t) && t.final == 'u')) {
    ob_.append(raw);
    return afterToken(t, repairCursor);
  }
  // The alignment test fills the whole screen and resets the margins, so region, cursor and status
  // row all need repair.
  if (t.kind == kindEscape && t.inter == "#" && t.final == '8') {
    ob_.append(raw);
    return afterToken(t, repairRegion);
  }
  ob_.append(raw);
  afterToken(t, repairPlain);
}

// The mirror takes in the token before any repair, since the repairs write out its region and
// cursor as they stand after the token.
void Display::afterToken(const Token& t, int repair) {
  m_->observe(t);
  if (!menu_) realAlt_ = hosted_ || m_->AltScreen();
  if (!rowOn_) return;
  if (repair == repairCursor) m_->writeCursor(ob_);
  if (repair == repairRegion) {
    // mainDark_ means the main screen's contents on the console are out of date. The first return
    // to it therefore needs a full paint rather than a repaired region.
    if (mainDark_ && !realAlt_ && !menu_) {
      mainDark_ = false;
      paint();
    } else {
      regionFromMirror();
      m_->writeCursor(ob_);
      dirty_ = true;
    }
  }
}

// In hosted mode the console stays on the alternate screen, so the session's own switches are
// followed in the mirror and drawn by paint. For "?1049;25h" the console gets "?25h" and then the
// painted rows. A full reset is likewise not passed on.
bool Display::hostedSwitch(const Token& t) {
  if (isDecMode(t)) {
    std::vector<std::string_view> rest;
    bool took = false;
    for (std::string_view part : splitParams(t.param)) {
      if (part == "1049" || part == "1047" || part == "47") took = true;
      else rest.push_back(part);
    }
    if (!took) return false;
    if (!rest.empty()) put(ob_, "\x1b[?{}{}", joinParams(rest), t.final);
    m_->observe(t);
    paint();
    return true;
  }
  if (t.kind == kindEscape && t.inter.empty() && t.final == 'c') {
    popKitty(1);
    m_->observe(t);
    paint();
    return true;
  }
  return false;
}

void Display::passthrough(Token& t) {
  switch (t.kind) {
    case kindPassOpen:
      if (!t.nested) {
        // The header is just remembered here. passBytes sends it with the first content, so an
        // empty passthrough writes nothing.
        passOpen_.assign(t.raw);
        return;
      }
      break;
    case kindPassClose:
      if (!t.nested) {
        if (passLive_) ob_.append(t.raw);
        passOpen_.clear();
        passLive_ = false;
        return;
      }
      break;
    case kindPassPause:
      if (!t.nested) {
        if (passLive_) ob_ += "\x1b\\";
        passLive_ = false;
        return;
      }
      break;
    default: break;
  }
  switch (t.kind) {
    case kindEscape:
      // In status-row mode escape and CSI sequences inside a passthrough are dropped, because the
      // mirror and the row repairs would not cover what they do to the console.
      if (o_.Row) return;
      if (!unseen_ && t.inter.empty() && (t.final == '=' || t.final == '>')) m_->setKeypad(t.final == '=');
      return passBytes(t.raw);
    case kindCSI:
      if (o_.Row) return;
      if (t.pre == '?' && t.inter.empty() && (t.final == 'r' || t.final == 's')) return;
      if (track(t)) return;
      if (!unseen_) m_->observeCSI(t);
      return passBytes(t.raw);
    case kindOSC:
      // The sequence that saves the title must reach the console outside the passthrough. The open
      // one is closed first, and passBytes opens it again with the same header.
      if (passLive_ && pushesTitle(t)) {
        ob_ += "\x1b\\";
        passLive_ = false;
      }
      (void)track(t);
      return passBytes(t.raw);
    case kindClip: return passBytes(clipToken(t));
    default: return passBytes(t.raw);
  }
}

void Display::passBytes(std::string_view bytes) {
  if (bytes.empty()) return;
  // A held passthrough is cut only in front of its header.
  std::string esc;
  esc.reserve(bytes.size() + passOpen_.size() + 8);
  bool opens = !passLive_;
  if (opens) {
    esc = passOpen_;
    passLive_ = true;
  }
  for (char c : bytes) {
    esc += c;
    // Inside a passthrough each escape character is doubled, so the content cannot end the wrapper
    // early: ESC [ m goes out as ESC ESC [ m.
    if (c == '\x1b') esc += c;
  }
  // Only the piece that carries the header gets a mark. What follows has none, so held output is
  // not cut between a header and its content.
  if (opens) emitToken(esc);
  else ob_.append(esc);
}

void Display::eraseRow() {
  // Origin mode goes off first, as otherwise the row number would count from the top of the scroll
  // region. The mirror then restores the cursor.
  put(ob_, "\x1b[m\x1b[?6l\x1b[{};1H\x1b[2K", rows_);
  m_->writeCursor(ob_);
}

// Replaces a row below the session's area by its last row and keeps the rest: with 23 session
// rows, "30;5H" becomes "23;5H".
void Display::clampRow(const Token& t, int row) {
  int rows = ptyRows();
  if (row <= rows) {
    ob_.append(t.raw);
    return;
  }
  put(ob_, "\x1b[{}", rows);
  size_t semi = t.param.find(';');
  if (semi != std::string_view::npos) ob_.append(t.param.substr(semi));
  ob_ += t.final;
}

void Display::regionFromMirror() {
  int top = std::min(m_->top(), rows_ - 1);
  // A bottom of 0 in the mirror stands for no limit set, which here means the row just above the
  // status row.
  int bottom = m_->bottom() == 0 ? rows_ - 1 : m_->bottom();
  bottom = std::min(bottom, rows_ - 1);
  put(ob_, "\x1b[{};{}r", top, bottom);
}

// Draws the whole screen from the mirror. The rows are painted with the full region and a hidden
// cursor, then the session's region and modes are set, and the cursor comes after them because
// setting a region moves it. The synchronized-update wrapper is left out while the session has one
// open, since the closing sequence would end the session's too.
void Display::paint() {
  bool sync = syncOK_ && !m_->Synchronized();
  if (sync) ob_ += "\x1b[?2026h";
  ob_ += "\x1b[?25l";
  if (rowOn_) put(ob_, "\x1b[1;{}r", rows_ - 1);
  else ob_ += "\x1b[r";
  m_->PaintRows(ob_);
  if (rowOn_) regionFromMirror();
  m_->writeModes(ob_);
  m_->writeCursor(ob_);
  if (rowOn_) statusRow();
  if (sync) ob_ += "\x1b[?2026l";
}

Status Display::flush() {
  if (dirty_ && !menu_ && rowOn_ && !starting_ && !stopped_) {
    // Moving the cursor away to draw the status row would lose a wrap still pending at the right
    // edge. The redraw waits until the wrap is resolved or, on a later flush, until more than 150
    // milliseconds have gone by.
    if (!m_->PendingWrap()) {
      statusRow();
    } else if (dirtySince_ != Time{}) {
      if (now() - dirtySince_ > std::chrono::milliseconds(150)) statusRow();
    } else {
      dirtySince_ = now();
    }
  }
  return flushRaw();
}

Status Display::flushRaw() {
  Status st;
  // While yielded the console is the user's shell's; Reclaim repaints.
  if (!ob_.empty() && out_ && !yielded_) st = out_->Write(ob_);
  // The buffer is emptied whether or not the bytes were written, so output that failed or was
  // withheld is not sent again.
  ob_.clear();
  return st;
}

// Counts rows from 0 and returns -1 when each row is empty or blank.
int Display::lastContentRow(const Mirror& m) const {
  std::string text = m.String();
  int last = -1, row = 0;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view line = std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (line.find_first_not_of(" \t") != std::string_view::npos) last = row;
    if (nl == std::string::npos) break;
    start = nl + 1;
    row++;
  }
  return last;
}

// ---- lifecycle and state ----

Display::ModeState Display::Modes() {
  std::lock_guard<std::mutex> g(mu_);
  if (stopped_ || (!o_.Row && suspend_)) return {};
  return {m_->AltScreen(), m_->CursorHidden(), m_->BracketedPaste()};
}

Duration Display::DA1RoundTrip() {
  std::lock_guard<std::mutex> g(mu_);
  return da1RTT_;
}

int64_t Display::DA1Owed() {
  std::lock_guard<std::mutex> g(mu_);
  return (probe_.armed && now() < probe_.deadline ? 1 : 0) + da1Asked_;
}

std::string Display::InputHeld() {
  std::lock_guard<std::mutex> g(mu_);
  return in_.carry;
}

bool Display::Active() {
  std::lock_guard<std::mutex> g(mu_);
  return o_.Row && started_ && !stopped_;
}

std::string Display::MirrorText() {
  std::lock_guard<std::mutex> g(mu_);
  return o_.Row ? m_->String() : std::string();
}

void Display::Resize(int rows, int cols) {
  rows = vt::BoundedHeight(rows);
  cols = vt::BoundedWidth(cols);
  Lock l(mu_);
  if (rows == rows_ && cols == cols_) return unlock(l);
  rows_ = rows;
  cols_ = cols;
  bool was = rowOn_;
  rowOn_ = o_.Row && rows_ > 2;
  m_->Resize(cols_, mirrorRows());
  for (auto& [id, v] : views_) v.m->Resize(cols_, mirrorRows());
  // A repaint after this resize covers the alternate screen alone, so the hidden main screen is
  // noted as out of date until the session returns to it.
  if (o_.Row && realAlt_) mainDark_ = true;
  if (!o_.Row || !started_ || starting_ || stopped_ || menu_) return unlock(l);
  ob_.clear();
  // The window has become too small for a status row, so the region that kept it apart is lifted
  // before painting.
  if (was && !rowOn_) ob_ += "\x1b[r";
  paint();
  (void)flush();
  unlock(l);
}

void Display::Pause() {
  Lock l(mu_);
  ob_.clear();
  auto cb = [this](Token& t) { handle(t); };
  tok_.pause(cb);
  (void)flushRaw();
  unlock(l);
}

void Display::Drop() {
  Lock l(mu_);
  ob_.clear();
  auto cb = [this](Token& t) { handle(t); };
  tok_.drop(cb);
  (void)flushRaw();
  unlock(l);
}

void Display::Suspend() {
  Lock l(mu_);
  if (suspend_ || !started_ || stopped_) return unlock(l);
  suspend_ = true;
  ob_.clear();
  if (o_.Row) {
    finishPending();
    m_->undoModes(ob_, {5, 6, 7});
    // The open menu's page reads keys with the flags it set; its close
    // gives the session's back.
    if (!menu_) popKitty(realAlt_ ? 1 : 0);
  } else {
    restoreModes();
  }
  (void)flushRaw();
  unlock(l);
}

void Display::Continue() {
  Lock l(mu_);
  continueLocked();
  unlock(l);
}

void Display::continueLocked() {
  if (!suspend_) return;
  suspend_ = false;
  ob_.clear();
  if (o_.Row) {
    if (!menu_) {
      if (rowOn_) paint();
      else m_->writeModes(ob_);
      pushKitty();
    }
    (void)flush();
    return;
  }
  reapplyModes();
  (void)flushRaw();
}

void Display::Yield() {
  Lock l(mu_);
  if (yielded_ || !started_ || stopped_) return unlock(l);
  finishPending();
  ob_.clear();
  if (!o_.Row) {
    if (!suspend_) restoreModes();
    // The menu's page drew on a screen of its own (or over the session's
    // alternate one) with paste reports on.
    if (menu_) {
      menuKittyOn(ob_);
      if (!m_->AltScreen()) ob_ += "\x1b[?1049l";
      ob_ += "\x1b[?25h\x1b[?2004l";
    }
  } else {
    // Each screen's kitty entries are popped while that screen shows.
    if (menuAlt_) {
      popKitty(1);
      ob_ += "\x1b[?1047l";
    }
    // An alternate screen that belongs to the menu has been left above, so alt is true just when
    // the session itself is on one.
    bool alt = realAlt_ && !menuAlt_;
    popKitty(alt ? 1 : 0);
    if (alt) {
      ob_ += "\x1b[r";
      leaveAlt();
      popKitty(0);
    }
    ob_ += "\x1b[r";
    resetModes();
    put(ob_, "\x1b[{};1H\x1b[2K", rows_);
  }
  (void)flushRaw();
  // Set after the flush, because flushRaw withholds output once the console is yielded. Reclaim
  // clears it before writing for the same reason.
  yielded_ = true;
  unlock(l);
}

void Display::Reclaim() {
  Lock l(mu_);
  if (!yielded_) return unlock(l);
  yielded_ = false;
  ob_.clear();
  if (!o_.Row) {
    if (!suspend_) reapplyModes();
    if (menu_) {
      if (!m_->AltScreen()) ob_ += "\x1b[?1049h";
      ob_ += "\x1b[?25l\x1b[?2004h";
      menuKeysOff(ob_);
    }
    (void)flushRaw();
    return unlock(l);
  }
  if (menu_) {
    // The menu's page is drawn again on its own screen.
    ob_ += "\x1b[?1047h";
    menuAlt_ = realAlt_ = true;
    menuModesOff();
    pushKitty();
    ob_ += "\x1b[?25l\x1b[?2004h";
    (void)flushRaw();
    return unlock(l);
  }
  // A hosted session's alternate screen belongs to the display and is entered with 1047. Otherwise
  // the modes the session itself set are set again.
  if (hosted_) {
    ob_ += "\x1b[?1047h";
  } else {
    reenterAlt();
  }
  realAlt_ = hosted_ || m_->AltScreen();
  if (rowOn_) paint();
  else m_->writeModes(ob_);
  if (!suspend_) pushKitty();
  dirty_ = true;
  (void)flush();
  unlock(l);
}

void Display::Fresh() {
  Lock l(mu_);
  freshLocked(true);
  unlock(l);
}

void Display::freshLocked(bool painting) {
  suspend_ = false;
  // If nothing has been written since the last reset, the console is left alone. A caller that
  // passes painting as false gets the full reset either way.
  if (o_.Row && painting && !wrote_) return;
  wrote_ = false;
  if (!o_.Row) {
    m_ = Mirror::ModesOnly(cols_, rows_);
    return;
  }
  ob_.clear();
  popKitty(realAlt_ ? 1 : 0);
  if (realAlt_ && !hosted_) {
    leaveAlt();
    popKitty(0);
  }
  // The modes to undo are known only to the old mirror, so this has to happen before it is
  // replaced.
  resetModes();
  m_ = newMirror();
  if (rowOn_ && !menu_ && painting) paint();
  (void)flush();
}

void Display::Stop() {
  Lock l(mu_);
  // A display that never started has nothing to undo; the flag still marks it as stopped.
  if (stopped_ || !started_) {
    stopped_ = true;
    return unlock(l);
  }
  finishPending();
  ob_.clear();
  auto cb = [this](Token& t) { handle(t); };
  tok_.pause(cb);
  if (!o_.Row) {
    if (!suspend_) restoreModes();
    giveBack();
    (void)flushRaw();
    stopped_ = true;
    return unlock(l);
  }
  if (menuAlt_) {
    popKitty(1);
    ob_ += "\x1b[?1047l";
    // With the menu's screen gone, realAlt_ must describe the session again before the kitty
    // entries and the alternate screen are undone.
    realAlt_ = hosted_ || m_->AltScreen();
    menuAlt_ = false;
  }
  popKitty(realAlt_ ? 1 : 0);
  bool alt = realAlt_;
  if (alt) {
    ob_ += "\x1b[r";
    leaveAlt();
    popKitty(0);
  }
  ob_ += "\x1b[r";
  resetModes();
  giveBack();
  put(ob_, "\x1b[m\x1b[{};1H\x1b[2K", rows_);
  const Mirror* shell = m_.get();
  if (hosted_) {
    auto it = views_.find(1);
    // In hosted mode the text left on the main screen belongs to view 1, so its mirror says where
    // the user's prompt should go.
    shell = it == views_.end() ? nullptr : it->second.m.get();
  }
  bool mainShows = !alt || (hosted_ && shell && !shell->AltScreen() && !mainDark_);
  if (mainShows && shell) {
    auto [x, y] = shell->Cursor();
    int last = lastContentRow(*shell);
    // Puts the cursor at or below the last row with content. With the mirror's cursor at column 0
    // of row 4 and text down to row 6, both from 0, it goes to console row 7, and the newline
    // takes the prompt to row 8.
    put(ob_, "\x1b[{};{}H", std::max(y, last) + 1, x + 1);
    if (x > 0 || last > y) ob_ += "\r\n";
  }
  (void)flushRaw();
  stopped_ = true;
  unlock(l);
}

// ---- give-back ----

bool Display::pushesTitle(const Token& t) const {
  if (t.kind != kindOSC || unseen_ || stopped_ || titleSaved_) return false;
  int n = t.oscNum();
  return n == 0 || n == 2;
}

bool Display::track(const Token& t) {
  if (unseen_ || stopped_) return false;
  if (t.kind == kindOSC) {
    if (pushesTitle(t)) {
      titleSaved_ = true;
      // While a menu is open ob_ ends up in the held buffer, so the title is saved on the console
      // directly, before anything can replace it.
      if (menu_ && out_) (void)out_->Write("\x1b[22;0t");
      else ob_ += "\x1b[22;0t";
    }
    noteColors(t);
    return false;
  }
  if (t.kind == kindCSI && !t.pre && t.inter == " " && t.final == 'q') {
    shaped_ = firstParam(t) > 0;
    return false;
  }
  if (isPlainCSI(t) && t.final == 't' && titleSaved_) {
    int p = firstParam(t);
    if (p == 22) titlePushes_++;
    if (p == 23) {
      // With no push of the session's own left, this pop would take the title saved for the user,
      // so it is dropped.
      if (titlePushes_ == 0) return true;
      titlePushes_--;
    }
  }
  return false;
}

void Display::noteColors(const Token& t) {
  int n = t.oscNum();
  std::vector<std::string_view> args;
  size_t semi = t.data.find(';');
  bool hasArgs = semi != std::string_view::npos;
  if (hasArgs) args = splitParams(t.data.substr(semi + 1));
  auto sets = [](std::string_view a) { return !a.empty() && a != "?"; };
  if (n == 4 || n == 5) {
    // Arguments come in pairs of index and colour, and "?" is a query that sets nothing. For
    // "4;1;red;2;?" just the first pair counts and 104, the matching reset, is recorded.
    for (size_t i = 1; i < args.size(); i += 2)
      if (sets(args[i])) colors_.insert(100 + n);
  } else if (n >= 10 && n <= 19) {
    // Further values go to the next numbers up: "10;red;blue" sets 10 and 11, so 110 and 111 are
    // recorded. Numbers past 19 are ignored.
    for (size_t i = 0; i < args.size() && n + int(i) <= 19; i++)
      if (sets(args[i])) colors_.insert(100 + n + int(i));
  } else if ((n == 104 || n == 105) && (!hasArgs || (args.size() == 1 && args[0].empty()))) {
    // Only a reset without an index clears the record, since resetting one palette entry may leave
    // others changed.
    colors_.erase(n);
  } else if (n >= 110 && n <= 119) {
    colors_.erase(n);
  }
}

void Display::giveBack() {
  if (shaped_) ob_ += "\x1b[0 q";
  for (int n : colors_) put(ob_, "\x1b]{}\x1b\\", n);
  if (titleSaved_)
    for (int i = 0; i <= titlePushes_; i++) ob_ += "\x1b[23;0t";
  shaped_ = titleSaved_ = false;
  colors_.clear();
  titlePushes_ = 0;
}

void Display::kitty(const Token& t) {
  int& c = pushed_[realAlt_ ? 1 : 0];
  if (!kittyOK_ || menu_) return;
  int p = firstParam(t);
  if (t.pre == '<') {
    int n = p >= 1 ? p : 1;
    // A session cannot pop more entries than were pushed for it on this screen. With one pushed
    // and three asked for, one is popped and the user's own entries stay.
    int k = std::min(c, n);
    if (k >= 1) {
      put(ob_, "\x1b[<{}u", k);
      c -= k;
    }
  } else if (t.pre == '=') {
    if (c > 0) {
      ob_.append(t.raw);
    } else {
      // Setting flags with nothing pushed would change the entry the user's shell left on top, so
      // a new entry is pushed with those flags instead.
      put(ob_, "\x1b[>{}u", m_->KittyFlags());
      c = 1;
    }
  } else {
    ob_.append(t.raw);
    c++;
  }
}

// The console reports keys with the shown session's kitty flags, and with
// none while the menu is open: its pages read keys as the legacy encoding
// sends them. Pushed over whatever the console's stack holds, and counted,
// so that every pop of the display's entries takes it off again.
void Display::pushKitty() {
  int flags = menu_ ? 0 : m_->KittyFlags();
  if (!kittyOK_ || (flags == 0 && !menu_)) return;
  put(ob_, "\x1b[>{}u", flags);
  pushed_[realAlt_ ? 1 : 0]++;
}

// Takes off the entries counted for that screen. The console keeps a stack for each screen, so the
// caller must make sure the matching one is showing.
void Display::popKitty(int screen) {
  if (pushed_[screen] < 1) return;
  put(ob_, "\x1b[<{}u", pushed_[screen]);
  pushed_[screen] = 0;
}

void Display::leaveAlt() {
  if (hosted_) {
    ob_ += "\x1b[?1047l";
    realAlt_ = false;
    return;
  }
  bool any = false;
  for (int n : kAltModes) {
    if (m_->Mode(n)) {
      put(ob_, "\x1b[?{}l", n);
      any = true;
    }
  }
  // The console can be on the alternate screen with none of these modes set in the mirror; it is
  // then left with 1047.
  if (!any && realAlt_) ob_ += "\x1b[?1047l";
  realAlt_ = false;
}

void Display::resetModes() {
  m_->undoModes(ob_, {});
  // Shows the cursor, turns insert mode off, goes back to the ASCII character set, closes an open
  // hyperlink and resets the pen.
  ob_ += "\x1b[?25h\x1b[4l\x1b(B\x0f\x1b]8;;\x1b\\\x1b[m";
}

// Undoes the session's visible effects on the console while the mirror keeps its record of them,
// so that reapplyModes can later set them again from the same mirror.
void Display::restoreModes() {
  m_->undoModes(ob_, {6});
  if (!m_->Mode(25)) ob_ += "\x1b[?25h";
  for (int n : kAltModes)
    if (m_->Mode(n)) put(ob_, "\x1b[?{}l", n);
  if (!m_->pen().IsZero()) ob_ += "\x1b[m";
}

// The session's own alternate-screen modes set again.
void Display::reenterAlt() {
  for (int n : {47, 1047, 1049})
    if (m_->Mode(n)) put(ob_, "\x1b[?{}h", n);
}

void Display::reapplyModes() {
  reenterAlt();
  if (!m_->Mode(25)) ob_ += "\x1b[?25l";
  m_->redoModes(ob_, {6});
}

}  // namespace zolva::display

// The menu, keyboard input and the PTY views of the display.
#include <fmt/format.h>

#include <utility>

#include "base/sanitize.h"
#include "develop/display/display.h"

namespace zolva::display {
namespace {

// Moves the console between the session's own screen, the menu's page and the views of other PTYs,
// and filters what the keyboard and terminal send back. Console-bound bytes are built in ob_ under
// mu_ and flushed before the lock is released. With a status row configured, the menu takes the
// alternate screen and CloseMenu either replays the held output or repaints from the mirror; in
// plain mode OpenMenu and CloseMenu only bracket a page drawn elsewhere. Show parks the current
// mirror and tokenizer in views_, and while the menu is open it defers drawing to CloseMenu.
constexpr int kMenuOff[] = {9, 1000, 1001, 1002, 1003, 1005, 1006, 1015, 1016};
constexpr size_t kMaxCarry = 64;

template <class... Args>
void put(std::string& out, fmt::format_string<Args...> f, Args&&... args) {
  fmt::format_to(std::back_inserter(out), f, std::forward<Args>(args)...);
}

// The text before and after the first ';', each as a number (0 when not one).
std::pair<int, int> pair(std::string_view s) {
  size_t semi = s.find(';');
  // With no ';', substr takes the whole text and b becomes 0: "12;40" gives {12, 40}, "12" gives
  // {12, 0}.
  int a = decimal(s.substr(0, semi)), b = semi == std::string_view::npos ? -1 : decimal(s.substr(semi + 1));
  return {std::max(a, 0), std::max(b, 0)};
}

}  // namespace

// ---- menu ----

void Display::OpenMenu() {
  Lock l(mu_);
  if (menu_ || stopped_) return unlock(l);
  finishPending();
  menu_ = true;
  held_.clear();
  heldMarks_.clear();
  heldDropped_ = 0;
  heldAsked_ = 0;
  menuSwitched_ = false;
  if (!o_.Row) {
    menuKitty_ = m_->KittyUsed();
    return unlock(l);
  }
  ob_.clear();
  // Only when the console is on its main screen does the menu switch screens itself. resume_ keeps
  // the modes and cursor of that moment, so CloseMenu can return without a repaint.
  if (!realAlt_) {
    resume_.clear();
    m_->writeModes(resume_);
    m_->writeCursor(resume_);
    ob_ += "\x1b[?1047h";
    menuAlt_ = realAlt_ = true;
  }
  menuModesOff();
  m_->undoKeys(ob_);
  pushKitty();
  ob_ += "\x1b[?25l\x1b[?2004h";
  (void)flushRaw();
  unlock(l);
}

void Display::DrawMenu(const std::vector<std::string>& lines) {
  Lock l(mu_);
  if (!menu_ || !o_.Row) return unlock(l);
  ob_.clear();
  if (syncOK_) ob_ += "\x1b[?2026h";
  // Attributes are reset before the rows are cleared, since an erase may fill with the current
  // background colour. The full scroll region replaces whatever the session had set.
  ob_ += "\x1b[r\x1b[m";
  for (int i = 1; i <= ptyRows(); i++) {
    put(ob_, "\x1b[{};1H\x1b[2K", i);
    // Rows count from 1 and lines from 0. Rows past the last line are left blank, and lines past
    // ptyRows() are not drawn.
    if (size_t(i) <= lines.size()) ob_ += lines[size_t(i) - 1];
  }
  if (rowOn_) statusRow();
  if (syncOK_) ob_ += "\x1b[?2026l";
  (void)flushRaw();
  unlock(l);
}

// The menu's page takes no mouse reports: the session's mouse modes are off
// while it shows.
void Display::menuModesOff() {
  for (int n : kMenuOff) put(ob_, "\x1b[?{}l", n);
}

std::pair<int, int> Display::MenuRows() {
  std::lock_guard<std::mutex> g(mu_);
  return {ptyRows(), cols_};
}

// Gives the bytes to send before and after a plain-mode page. Call it between OpenMenu and
// CloseMenu, because menuKitty_ is set by the one and cleared by the other. The second string
// undoes the first in reverse order: the kitty entry is popped, then the keys are redone.
std::pair<std::string, std::string> Display::MenuKeys() {
  std::lock_guard<std::mutex> g(mu_);
  if (o_.Row || suspend_ || stopped_) return {};
  std::string off, on;
  menuKeysOff(off);
  menuKittyOn(on);
  m_->redoKeys(on);
  return {off, on};
}

// Plain mode: the session's kitty flags reached the console as they came,
// so while a page shows it gets an entry of no flags on top of them, on the
// screen the page draws on, popped before that screen is left.
void Display::menuKeysOff(std::string& out) const {
  m_->undoKeys(out);
  if (menuKitty_) out += "\x1b[>0u";
}

void Display::menuKittyOn(std::string& out) const {
  if (menuKitty_) out += "\x1b[<u";
}

void Display::CloseMenu() {
  Lock l(mu_);
  if (!menu_) return unlock(l);
  menu_ = false;
  ob_.clear();
  if (!o_.Row) {
    menuKitty_ = false;
    if (heldDropped_ > 0)
      put(ob_, "\r\n[zolva: {} bytes of the session's output were dropped while the screen was up]\r\n", heldDropped_);
    ob_ += held_;
    held_.clear();
    heldMarks_.clear();
    heldDropped_ = 0;
    // The held queries reach the console only now, so only now are replies owed for them.
    da1Asked_ += std::exchange(heldAsked_, 0);
    (void)flushRaw();
    return unlock(l);
  }
  // The menu's kitty entry leaves with the screen it was pushed on.
  if (realAlt_) popKitty(1);
  // True when the view belongs on the alternate screen: a hosted PTY, or a session that is itself
  // using it.
  bool s = hosted_ || m_->AltScreen();
  // The main screen can be reused only if the menu covered it, no held output was dropped, the
  // view did not change and the screen was not already stale. Otherwise held_ is discarded and the
  // mirror is painted instead, and the queries in it are never counted.
  if (menuAlt_ && !s && heldDropped_ == 0 && !menuSwitched_ && !mainDark_) {
    ob_ += "\x1b[?1047l";
    // Setting the region homes the cursor, so it must precede resume_, which puts the cursor back.
    // With 24 rows the region is 1 to 23.
    if (rowOn_) put(ob_, "\x1b[1;{}r", rows_ - 1);
    else ob_ += "\x1b[r";
    ob_ += resume_;
    ob_ += held_;
    da1Asked_ += heldAsked_;
    realAlt_ = false;
    dirty_ = true;
  } else {
    if (s) {
      realAlt_ = true;
      // The output held since the menu opened never reaches the main screen, so that screen must
      // be repainted before it is next used.
      if (menuAlt_) mainDark_ = true;
    } else {
      if (realAlt_) ob_ += "\x1b[?1047l";
      realAlt_ = mainDark_ = false;
    }
    paint();
  }
  popKitty(realAlt_ ? 1 : 0);
  pushKitty();
  menuAlt_ = false;
  held_.clear();
  heldDropped_ = 0;
  heldAsked_ = 0;
  menuSwitched_ = false;
  (void)flush();
  unlock(l);
}

// ---- input ----

std::string Display::Input(std::string_view bytes) {
  Lock l(mu_);
  std::string in;
  if (!in_.carry.empty()) {
    in = in_.carry;
    in.append(bytes);
    in_.carry.clear();
  } else if (!probe_.armed && !rowOn_ && da1Asked_ == 0) {
    unlock(l);
    return std::string(bytes);
  } else {
    in.assign(bytes);
  }
  std::string out;
  out.reserve(in.size());
  int rows = ptyRows();
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] != '\x1b' || i + 1 >= in.size() || in[i + 1] != '[') {
      // Held back only during the probe; at other times a lone ESC is passed on at once, so the
      // Escape key does not wait for another key.
      if (in[i] == '\x1b' && i + 1 == in.size() && probe_.armed) {
        // A lone ESC at the end may begin a reply still on its way.
        in_.carry = "\x1b";
        break;
      }
      out += in[i++];
      continue;
    }
    if (i + 2 < in.size() && in[i + 2] == 'M' && !in_.paste) {
      // This mouse form is ESC [ M plus three raw bytes, so a shorter piece waits for the rest.
      if (in.size() - i < 6) {
        in_.carry = in.substr(i);
        break;
      }
      std::string rep = in.substr(i, 6);
      unsigned char& row = reinterpret_cast<unsigned char&>(rep[5]);
      // The row byte is the row plus 32. With 23 session rows, a click on row 24 arrives as 56 and
      // leaves as 55. The limit must fit below 255, and 255 itself is passed unchanged.
      if (rowOn_ && rows + 32 < 255 && row > rows + 32 && row != 255) row = (unsigned char)(rows + 32);
      out += rep;
      i += 6;
      continue;
    }
    size_t j = i + 2;
    while (j < in.size() && !((unsigned char)in[j] >= 0x40 && (unsigned char)in[j] <= 0x7E)) j++;
    if (j >= in.size()) {
      // A bare ESC [ may be a typed key, so it is held only while a probe reply could follow.
      // Longer unfinished sequences are carried up to kMaxCarry bytes.
      if (in.size() - i == 2 && !probe_.armed) {
        out += in.substr(i);
      } else if (in.size() - i <= kMaxCarry) {
        in_.carry = in.substr(i);
      }
      break;
    }
    if (auto seq = inputCSI(std::string_view(in).substr(i, j + 1 - i))) out += *seq;
    i = j + 1;
  }
  (void)flushRaw();
  unlock(l);
  return out;
}

// Takes one complete sequence and returns what the session should receive, or nullopt when the
// sequence answers the display's own probe.
std::optional<std::string> Display::inputCSI(std::string_view seq) {
  char final = seq.back();
  std::string_view p = seq.substr(2, seq.size() - 3);
  std::string whole(seq);
  if (final == '~' && p == "200") {
    in_.paste = true;
    return whole;
  }
  if (final == '~' && p == "201") {
    in_.paste = false;
    return whole;
  }
  // Pasted text can look like a reply or a mouse report, so nothing inside a paste is consumed or
  // rewritten.
  if (in_.paste) return whole;
  if (probe_.armed) {
    // This reply ends the probe. If the cursor report has not come by now, startup stops waiting
    // for it.
    if (final == 'c' && !p.empty() && p[0] == '?') {
      probe_.armed = false;
      da1RTT_ = now() - startAt_;
      if (probe_.cpr) {
        probe_.cpr = false;
        finishPending();
      }
      return std::nullopt;
    }
    if (final == 'R' && probe_.cpr && (p.empty() || p[0] != '?')) {
      probe_.cpr = false;
      if (starting_) {
        auto [r, c] = pair(p);
        finishStart(r, c, r > 0 && c > 0);
      }
      return std::nullopt;
    }
    if (final == 'y' && p.substr(0, 6) == "?2026;") {
      std::string_view v = p.substr(6);
      // A reply body of "?2026;2$" leaves "2" here, which turns syncOK_ on; 0 and 4 leave it off.
      if (!v.empty() && v.back() == '$') v.remove_suffix(1);
      int n = decimal(v);
      syncOK_ = n >= 1 && n <= 3;
      return std::nullopt;
    }
    if (final == 'u' && !p.empty() && p[0] == '?') {
      kittyOK_ = true;
      if (!starting_) {
        ob_.clear();
        pushKitty();
        (void)flushRaw();
      }
      return std::nullopt;
    }
  }
  // Replies to the session's own queries are counted off but still passed on, with or without a
  // status row.
  if (final == 'c' && !p.empty() && p[0] == '?' && da1Asked_ > 0) da1Asked_--;
  if (!rowOn_) return whole;
  int rows = ptyRows();
  if ((final == 'M' || final == 'm') && !p.empty() && p[0] == '<') {
    auto f = splitParams(p.substr(1));
    int row = f.size() == 3 ? decimal(f[2]) : -1;
    // With 23 session rows, "<0;5;24M" becomes "<0;5;23M". A report without exactly three fields
    // has row -1 and passes unchanged.
    if (row > rows) {
      std::string r = std::to_string(rows);
      f[2] = r;
      return "\x1b[<" + joinParams(f) + final;
    }
    return whole;
  }
  if (final == 'M') {
    auto f = splitParams(p);
    int row = f.size() == 3 ? decimal(f[2]) : -1;
    if (row > rows) {
      std::string r = std::to_string(rows);
      f[2] = r;
      return "\x1b[" + joinParams(f) + "M";
    }
    return whole;
  }
  if (final == 't' && p.substr(0, 2) == "8;") {
    auto f = splitParams(p);
    int h = f.size() == 3 ? decimal(f[1]) : -1;
    // A size report is lowered to the session's rows, so "8;24;80t" becomes "8;23;80t" when the
    // bottom row is reserved.
    if (h > rows) {
      std::string r = std::to_string(rows);
      f[1] = r;
      return "\x1b[" + joinParams(f) + "t";
    }
    return whole;
  }
  return whole;
}

// ---- views ----

void Display::Show(int id, Shown how) {
  Lock l(mu_);
  if (!o_.Row || id == cur_) {
    if (how == ShownResumed) continueLocked();
    else freshLocked(how == ShownFresh);
    return unlock(l);
  }
  finishPending();
  ob_.clear();
  auto cb = [this](Token& t) { handle(t); };
  tok_.pause(cb);
  popKitty(realAlt_ ? 1 : 0);
  std::set<int> keep;
  // While the menu shows, these modes are under its control: undoing them here would, for one,
  // switch off the bracketed paste it turned on.
  if (menu_) keep = {9, 1000, 1001, 1002, 1003, 1005, 1006, 1015, 1016, 1004, 2004, 1};
  m_->undoModes(ob_, keep);
  int old = cur_;
  // The current view lives in m_ and tok_, and views_ holds only the others, so the outgoing view
  // is parked before the new one is taken out.
  views_[old] = View{std::move(m_), std::move(tok_)};
  auto it = views_.find(id);
  View v;
  bool found = it != views_.end();
  if (found) {
    v = std::move(it->second);
    views_.erase(it);
  }
  // A parked view is reused only for ShownResumed; otherwise it is replaced by an empty mirror and
  // a new tokenizer.
  if (!found || how != ShownResumed) v = View{Mirror::New(cols_, ptyRows()), Tokenizer()};
  cur_ = id;
  m_ = std::move(v.m);
  tok_ = std::move(v.tok);
  hosted_ = id != 1;
  suspend_ = false;
  wrote_ = dirty_ = true;
  if (menu_) {
    // Output held for view 1 is discarded below, leaving the main screen behind its mirror.
    if (old == 1 && (!held_.empty() || heldDropped_ > 0)) mainDark_ = true;
    held_.clear();
    heldDropped_ = 0;
    heldAsked_ = 0;
    menuSwitched_ = true;
    pushKitty();
    (void)flushRaw();
    return unlock(l);
  }
  if (hosted_) {
    if (!realAlt_) {
      ob_ += "\x1b[?1047h";
      realAlt_ = true;
    }
    // For a snapshot the mirror is still empty, so painting is left to Snapshot.
    if (how != ShownSnapshot) paint();
  } else if (how == ShownSnapshot) {
    if (realAlt_) ob_ += "\x1b[?1047l";
    realAlt_ = mainDark_ = false;
  } else if (!m_->AltScreen()) {
    // The main screen still shows this session, so restoring region, modes and cursor is enough,
    // with the cursor last because setting the region moves it.
    if (realAlt_ && !mainDark_ && how == ShownResumed) {
      ob_ += "\x1b[?1047l";
      realAlt_ = false;
      if (rowOn_) regionFromMirror();
      else ob_ += "\x1b[r";
      m_->writeModes(ob_);
      m_->writeCursor(ob_);
    } else {
      if (realAlt_) ob_ += "\x1b[?1047l";
      realAlt_ = mainDark_ = false;
      paint();
    }
  } else {
    if (!realAlt_) ob_ += "\x1b[?1047h";
    realAlt_ = mainDark_ = true;
    paint();
  }
  if (how != ShownSnapshot) pushKitty();
  (void)flush();
  unlock(l);
}

void Display::Snapshot(std::string_view bytes) {
  Lock l(mu_);
  if (!o_.Row) return unlock(l);
  // View 1 takes the snapshot as ordinary output. Other views, or any view under the menu, feed
  // the mirror first and are painted from it, under the menu only once it closes.
  if (cur_ == 1 && !menu_) {
    (void)writeLocked(bytes);
    return unlock(l);
  }
  wrote_ = true;
  m_->Feed(bytes);
  if (menu_) {
    menuSwitched_ = true;
    return unlock(l);
  }
  ob_.clear();
  paint();
  pushKitty();
  (void)flush();
  unlock(l);
}

void Display::Forget(int id) {
  std::lock_guard<std::mutex> g(mu_);
  // The current view is not in views_, so forgetting its id changes nothing; switch away first.
  views_.erase(id);
}

std::pair<std::string, bool> Display::Title(int id) {
  std::lock_guard<std::mutex> g(mu_);
  // The flag tells an empty title from a view that is not current.
  if (id != cur_) return {"", false};
  return {m_->Title(), true};
}

int Display::Current() {
  std::lock_guard<std::mutex> g(mu_);
  return cur_;
}

void Display::SetTabs(std::optional<std::vector<Tab>> tabs) {
  Lock l(mu_);
  tabs_ = std::move(tabs);
  redraw();
  unlock(l);
}

void Display::Notify(std::string_view text) {
  Lock l(mu_);
  std::string clean = style::SanitizeStripNewlines(text);
  if (!notifies_ || !rowOn_ || !started_ || stopped_ || clean.empty()) return unlock(l);
  ob_.clear();
  auto cb = [this](Token& t) { handle(t); };
  tok_.pause(cb);
  // Text starting with "4;" would be read by some terminals as a progress report, so a leading
  // space keeps it a notification.
  if (clean.substr(0, 2) == "4;") clean.insert(0, " ");
  ob_ += "\x1b]9;" + clean + "\a";
  (void)flushRaw();
  unlock(l);
}

}  // namespace zolva::display

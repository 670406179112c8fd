// The status row, its message state and log, and the two kinds of guest
// output read for the attach engine: clipboard copies and prompt marks.
#include <ctime>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/sanitize.h"
#include "develop/display/display.h"
#include "develop/vt/width.h"

namespace zolva::display {
namespace {

using std::chrono::seconds;

// Bytes of the escape sequence at the front of s (CSI, OSC or a two-byte
// escape), 0 when s does not begin with ESC.
size_t escapeLen(std::string_view s) {
  // Returns at least 1 when s begins with ESC, so callers looping over the text always advance. An
  // unfinished CSI or OSC takes the rest of the string.
  if (s.empty() || s[0] != '\x1b') return 0;
  if (s.size() < 2) return 1;
  if (s[1] == '[') {
    size_t i = 2;
    while (i < s.size() && !((unsigned char)s[i] >= 0x40 && (unsigned char)s[i] <= 0x7E)) i++;
    // The final byte belongs to the sequence: for ESC [ 1 m the loop stops at index 3 and the
    // length is 4.
    return std::min(i + 1, s.size());
  }
  if (s[1] == ']') {
    // An OSC ends with BEL or with ESC and a backslash.
    for (size_t i = 2; i < s.size(); i++) {
      if (s[i] == '\a') return i + 1;
      if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '\\') return i + 2;
    }
    return s.size();
  }
  return 2;
}

}  // namespace

// Cells of a text counted by grapheme cluster, escape sequences taking none.
int cellWidth(std::string_view s) {
  int w = 0;
  while (!s.empty()) {
    if (size_t e = escapeLen(s)) {
      s.remove_prefix(e);
      continue;
    }
    // s does not start with ESC here, so the run up to the next one is not empty.
    size_t esc = s.find('\x1b');
    std::string_view run = s.substr(0, esc);
    w += vt::StringWidth(run, true);
    s.remove_prefix(run.size());
  }
  return w;
}

// The text cut to `width` cells, the cut text ending in "…"; escape
// sequences are kept and take no cells.
std::string cutCells(std::string_view s, int width) {
  // Text that fits is returned unchanged, without an ellipsis.
  if (cellWidth(s) <= width) return std::string(s);
  std::string out;
  // One cell is held back for the ellipsis: abcdef cut to 4 gives abc and the ellipsis. A width of
  // 0 makes room negative, and the result is empty.
  int w = 0, room = width - 1;
  while (!s.empty() && room >= 0) {
    if (size_t e = escapeLen(s)) {
      out.append(s.substr(0, e));
      s.remove_prefix(e);
      continue;
    }
    vt::Cluster c = vt::FirstCluster(s);
    if (c.size == 0) break;
    // A wide cluster that would cross the limit is left out whole, so the result can be a cell
    // short of the width.
    if (w + c.width > room) break;
    out.append(s.substr(0, c.size));
    w += c.width;
    s.remove_prefix(c.size);
  }
  if (width >= 1) out += "…";
  return out;
}

// One shared value, built on first use, which clipboard recognises in a writer's error through Is.
const Error& ErrClipboardRateLimit() {
  static const Error e = NewError("clipboard write rate limit reached");
  return e;
}

std::string_view KindName(MsgKind k) {
  switch (k) {
    case MsgKind::Connection: return "connection";
    case MsgKind::Credentials: return "credentials";
    case MsgKind::Gate: return "gate";
    case MsgKind::Forwarding: return "forwarding";
    case MsgKind::Clipboard: return "clipboard";
    case MsgKind::PTY: return "pty";
    default: return "info";
  }
}

// ---- the log ----

void Log::add(bool unread, Message m) {
  std::lock_guard<std::mutex> g(mu_);
  if (unread) unread_++;
  if (ring_.size() < kSize) {
    ring_.push_back(std::move(m));
    return;
  }
  ring_[start_] = std::move(m);
  start_ = (start_ + 1) % kSize;
}

std::vector<Message> Log::Entries() const {
  std::lock_guard<std::mutex> g(mu_);
  // Oldest first: the part from start_ to the end, then the part before it. Four slots with start_
  // at 1 come out as 1, 2, 3, 0.
  std::vector<Message> out(ring_.begin() + long(start_), ring_.end());
  out.insert(out.end(), ring_.begin(), ring_.begin() + long(start_));
  return out;
}

int Log::Unread() const {
  std::lock_guard<std::mutex> g(mu_);
  return unread_;
}

void Log::MarkRead() {
  std::lock_guard<std::mutex> g(mu_);
  unread_ = 0;
}

std::pair<std::vector<std::string>, int> LogPage(const std::vector<Message>& entries, int height, int width,
                                                 int offset) {
  if (height < 1) return {{}, 0};
  int n = int(entries.size());
  // The offset counts back from the newest entry and is clamped so that a full page stays in view.
  // With 10 entries and height 4, offset 3 shows entries 3 to 6, and 99 becomes 6, showing 0 to 3.
  // The clamped value is returned with the lines.
  offset = std::max(0, std::min(offset, n - height));
  int end = n - offset, begin = std::max(0, end - height);
  std::vector<std::string> lines;
  for (int i = begin; i < end; i++) {
    const Message& m = entries[size_t(i)];
    std::time_t t = std::chrono::system_clock::to_time_t(m.At);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::string pty = m.PTY > 0 ? std::to_string(m.PTY) : "-";
    // The kind column is 11 wide, the length of credentials, the longest name.
    std::string line = fmt::format("{:02}:{:02}:{:02}  {:<11}  {:<3}  {}", tm.tm_hour, tm.tm_min, tm.tm_sec,
                                   KindName(m.Kind), pty, style::SanitizeStripNewlines(m.Text));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(cutCells(line, width));
  }
  return {lines, offset};
}

// ---- the row ----

std::string TabName(std::string_view name, std::string_view title) {
  std::string n = style::SanitizeStripNewlines(name), t = style::SanitizeStripNewlines(title);
  // The name wins over the title, and shell stands in when both are empty after cleaning.
  return cutCells(!n.empty() ? n : !t.empty() ? t : "shell", 16);
}

std::string render(std::vector<Tab> tabs, std::string_view text, bool warn, std::string_view right, int width) {
  std::string left;
  for (size_t i = 0; i < tabs.size(); i++) {
    const Tab& tab = tabs[i];
    std::string marker;
    // One marker per tab, the first that applies: exit code, failures on a tab that is not active,
    // bell, activity.
    if (tab.Exited) marker = fmt::format(" ✕{}", tab.Code);
    else if (!tab.Active && tab.Failed > 0) marker = fmt::format(" ✕{}", tab.Failed);
    else if (tab.Bell) marker = "🔔";
    else if (tab.Activity) marker = "●";
    std::string one = fmt::format(" {} {}{} ", tab.ID, tab.Name, marker);
    if (i) left += "·";
    // Only bold is switched off after the active tab, since a full reset would also drop the row's
    // background.
    left += tab.Active ? "\x1b[1m" + one + "\x1b[22m" : one;
  }
  if (!text.empty()) {
    left += "  ";
    if (warn) left.append("\x1b[33m⚠ ").append(text).append("\x1b[39m");
    else left.append(text);
  }
  std::string r(right);
  if (!r.empty()) r += ' ';
  int rw = cellWidth(r);
  bool fits = width >= rw;
  // The right part keeps its room and the left is cut to the remainder. At width 80 a right part
  // of 8 cells leaves 72, and a left of 30 cells gets 42 of padding. If the right part alone is
  // too wide it is omitted and the left gets the whole width.
  int share = fits ? width - rw : width;
  left = cutCells(left, share);
  int pad = std::max(0, share - cellWidth(left));
  std::string row = "\x1b[48;5;236m\x1b[37m" + left + std::string(size_t(pad), ' ') + "\x1b[2m";
  if (fits) row += r;
  return row + "\x1b[m";
}

std::string Display::rowText() {
  int unread = log_.Unread();
  std::string right = unread > 0 ? fmt::format("^] menu · {} new", unread) : "^] menu";
  std::vector<Tab> tabs = tabs_ ? *tabs_ : std::vector<Tab>{Tab{cur_}};
  for (Tab& t : tabs) {
    // The active tab takes its title from the mirror and shows no bell or activity, as its output
    // is already in view.
    t.Active = t.ID == cur_;
    if (t.Active) {
      if (!m_->Title().empty()) t.Title = m_->Title();
      t.Activity = t.Bell = false;
    }
    t.Name = TabName(t.Name, t.Title);
  }
  std::string text;
  bool warn = false;
  Time at = now();
  // A state takes precedence over a message, which waits behind it; RowState moves the message's
  // deadline to make up for the wait.
  if (!row_.state.empty()) {
    text = row_.state;
    if (row_.since != Time{})
      text += fmt::format(" {}s", std::chrono::duration_cast<seconds>(at - row_.since).count());
    warn = row_.stateWarn;
  } else if (!row_.cur.Text.empty() && at < row_.until) {
    text = row_.cur.Text;
    warn = row_.cur.Warn;
  }
  return render(std::move(tabs), text, warn, right, cols_);
}

// Appends the row to ob_ and does not send it. The guest's settings that would disturb the drawing
// are switched off first and restored after.
void Display::statusRow() {
  dirty_ = false;
  dirtySince_ = Time{};
  // Our own synchronized update is skipped while the guest has one open, because closing ours
  // would close the guest's too.
  bool sync = syncOK_ && !m_->Synchronized() && !menu_;
  if (sync) ob_ += "\x1b[?2026h";
  // Origin mode would count the row from the guest's top margin, insert mode would shift cells,
  // and an open link would take in the row. writeCursor brings back origin mode and the link.
  if (m_->Mode(6)) ob_ += "\x1b[?6l";
  if (m_->irm()) ob_ += "\x1b[4l";
  if (!m_->link().IsZero()) ob_ += "\x1b]8;;\x1b\\";
  drawn_ = rowText();
  fmt::format_to(std::back_inserter(ob_), "\x1b(B\x0f\x1b[{};1H\x1b[m", rows_);
  ob_ += drawn_;
  // With the menu open the guest's cursor and modes are not restored. No synchronized update was
  // begun in that case, so none is left open.
  if (menu_) return;
  if (m_->irm()) ob_ += "\x1b[4h";
  m_->writeCursor(ob_);
  if (sync) ob_ += "\x1b[?2026l";
}

void Display::redraw() {
  if (!rowOn_ || !started_ || stopped_) return;
  // Comparing with the text last drawn lets callers redraw after any change, or on every tick,
  // without output when the row looks the same.
  if (rowText() == drawn_) return;
  dirty_ = true;
  ob_.clear();
  if (menu_) {
    statusRow();
    (void)flushRaw();
    return;
  }
  (void)flush();
}

void Display::Tick() {
  Lock l(mu_);
  Time at = now();
  if (probe_.armed && at >= probe_.deadline) probe_.armed = false;
  if (starting_ && at - startAt_ >= std::chrono::milliseconds(500)) finishStart(0, 0, false);
  // A clean row may still be out of date through time alone, as a seconds counter advances or a
  // message expires, and redraw finds that by comparing.
  if (!dirty_ || menu_) {
    redraw();
  } else {
    ob_.clear();
    (void)flush();
  }
  unlock(l);
}

// ---- messages ----

bool Display::RowState::say(Time now, MsgKind kind, int pty, std::string text, bool warn, bool seen) {
  bool displaced = false;
  if (!cur.Text.empty() && !cur.seen) {
    // Time spent behind a state does not count as shown. A message from second 0, covered from
    // second 1 and replaced at second 6, was shown for 1 second, and its 5-second term now ends at
    // 10.
    Duration hiding = hiddenAt != Time{} ? now - hiddenAt : Duration{};
    Time end = until + hiding;
    Duration shown = now - cur.At - hidden - hiding;
    bool urgent = cur.Kind == MsgKind::Connection || cur.Kind == MsgKind::Credentials || cur.Kind == MsgKind::Gate ||
                  cur.Warn;
    // An urgent message counts as missed if any of its time was left, an ordinary one only if
    // shown for under 2 seconds. One marked seen is not counted.
    displaced = now < end && (urgent || shown < seconds(2));
  }
  cur = Message{now, kind, pty, std::move(text), warn, seen};
  hidden = Duration{};
  // A message that arrives during a state is hidden from its first moment.
  hiddenAt = state.empty() ? Time{} : now;
  until = now + (warn ? seconds(10) : seconds(5));
  return displaced;
}

void Display::RowState::setState(Time now, std::string text, bool warn, Time since_) {
  if (!text.empty()) {
    // Only the first state starts the hidden clock; a changed text continues it.
    if (state.empty()) hiddenAt = now;
    state = std::move(text);
    stateWarn = warn;
    since = since_;
    return;
  }
  if (!state.empty()) {
    if (hiddenAt != Time{}) {
      Duration d = now - hiddenAt;
      hidden += d;
      // The message gets back the time it was covered: due to end at 5 and hidden from 2 to 9, it
      // now ends at 12 and has its 3 seconds left.
      until += d;
    }
    hiddenAt = Time{};
  }
  state.clear();
  stateWarn = false;
  since = Time{};
}

void Display::Say(MsgKind kind, std::string_view text, bool warn) {
  int pty = 0;
  // Connection and credentials messages belong to no single terminal and carry 0, which LogPage
  // prints as a dash.
  if (kind != MsgKind::Connection && kind != MsgKind::Credentials) pty = Current();
  sayAbout(pty, kind, text, warn, false);
}

void Display::SayAbout(int pty, MsgKind kind, std::string_view text, bool warn) {
  sayAbout(pty, kind, text, warn, false);
}

void Display::SayAnswer(int pty, MsgKind kind, std::string_view text, bool warn) {
  // An answer counts as seen unless it is a warning, so replacing it early does not raise the
  // unread count.
  sayAbout(pty, kind, text, warn, !warn);
}

void Display::sayAbout(int pty, MsgKind kind, std::string_view text, bool warn, bool seen) {
  Lock l(mu_);
  std::string clean = style::SanitizeStripNewlines(text);
  Time at = now();
  bool displaced = row_.say(at, kind, pty, clean, warn, seen);
  log_.add(displaced, Message{at, kind, pty, clean, warn, seen});
  redraw();
  unlock(l);
}

void Display::SayIdle(MsgKind kind, std::string_view text) {
  Lock l(mu_);
  std::string clean = style::SanitizeStripNewlines(text);
  Time at = now();
  Message m{at, kind, cur_, clean, false, true};
  // A busy row is left alone and the message goes to the log only, without counting as unread.
  if (!row_.state.empty() || (!row_.cur.Text.empty() && at < row_.until)) {
    log_.add(false, std::move(m));
  } else {
    bool displaced = row_.say(at, kind, cur_, clean, false, true);
    log_.add(displaced, std::move(m));
    redraw();
  }
  unlock(l);
}

void Display::SetState(std::string_view text, bool warn, Time since) {
  Lock l(mu_);
  std::string clean = style::SanitizeStripNewlines(text);
  Time at = now();
  // Only a new, non-empty state is logged, so repeating or clearing one adds no entry.
  if (!clean.empty() && clean != row_.state) log_.add(false, Message{at, MsgKind::Connection, 0, clean, warn, false});
  // Repeating the same state keeps its first start time, so the seconds shown do not begin again.
  if (clean == row_.state && row_.since != Time{} && since != Time{}) since = row_.since;
  row_.setState(at, clean, warn, since);
  redraw();
  unlock(l);
}

void Display::MarkRead() {
  // The count is cleared before the redraw, which reads it for the text at the right.
  log_.MarkRead();
  Lock l(mu_);
  redraw();
  unlock(l);
}

// ---- clipboard and prompt marks ----

Result<std::string> decodeClipboard(std::string_view payload) {
  auto padded = base64::Decode(payload, base64::Alphabet::kStd, true);
  if (padded.ok()) return padded;
  return base64::Decode(payload, base64::Alphabet::kStd, false);
}

// Returns the bytes to pass on to the console, empty when nothing should go there. t.clip must be
// set. Each refusal, and each attempt to write, is reported through `note`.
std::string clipboard(const Token& t, const std::function<Error(std::string_view)>& writer,
                      const std::function<void(const ClipEvent&)>& note) {
  const ClipSeq& c = *t.clip;
  if (c.over) {
    note(ClipEvent{ClipRefused, c.why, 0, {}});
    return {};
  }
  if (c.query) {
    note(ClipEvent{ClipReadRefused, ClipTooLarge, 0, {}});
    return {};
  }
  if (c.semi < 0) {
    note(ClipEvent{ClipRefused, ClipMalformed, 0, {}});
    return {};
  }
  std::string passOn(t.raw);
  if (c.c1End) passOn += "\x1b\\";
  // Without a writer the sequence goes to the console undecoded, and the checks below do not
  // apply.
  if (!writer) return passOn;
  auto decoded = decodeClipboard(std::string_view(c.body).substr(size_t(c.semi) + 1));
  if (!decoded.ok()) {
    note(ClipEvent{ClipRefused, ClipMalformed, 0, {}});
    return {};
  }
  int size = int(decoded->size());
  // The limit applies to the decoded size, and exactly 1048576 bytes still pass.
  if (decoded->size() > (1u << 20)) {
    note(ClipEvent{ClipRefused, ClipTooLarge, size, {}});
    return {};
  }
  Error err = writer(*decoded);
  if (err) {
    // A rate-limited copy is not passed on, as the console would then carry out the copy the limit
    // had just refused. Other writer errors fall back to the console.
    if (Is(err, ErrClipboardRateLimit())) {
      note(ClipEvent{ClipRefused, ClipRateLimited, size, {}});
      return {};
    }
    note(ClipEvent{ClipFellBack, ClipTooLarge, size, err});
    return passOn;
  }
  note(ClipEvent{ClipCopied, ClipTooLarge, size, {}});
  return {};
}

std::optional<PromptMark> parsePromptMark(std::string_view data) {
  if (data.substr(0, 4) != "133;" || data.size() < 5) return std::nullopt;
  char k = data[4];
  if (k < 'A' || k > 'D') return std::nullopt;
  // The letter must stand alone or be followed by a semicolon, so 133;AB is no mark.
  if (data.size() > 5 && data[5] != ';') return std::nullopt;
  PromptMark m;
  m.Kind = k;
  // Only D carries an exit code: 133;D;1 gives 1, and in 133;D;0;x the code ends at the next
  // semicolon. A code that is missing, not numeric or above 255 leaves HasExit unset, but the mark
  // still counts.
  if (k == 'D' && data.size() > 5) {
    std::string_view rest = data.substr(6);
    std::string_view code = rest.substr(0, rest.find(';'));
    // At most three digits, which also keeps the conversion below from overflowing.
    bool digits = !code.empty() && code.size() <= 3 &&
                  std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
      int v = std::stoi(std::string(code));
      if (v < 256) {
        m.Exit = v;
        m.HasExit = true;
      }
    }
  }
  return m;
}

}  // namespace zolva::display

/*
 * Turns parsed guest output into a record of terminal state, and that record back into escape
 * sequences. observe takes one token at a time, notes modes, margins, charsets, links and keyboard
 * settings, and queues bytes for the emulated screen when there is one. Methods that read the
 * screen call sync first, so that the emulator has caught up with the tokens seen so far. The
 * writers are const: they append sequences that undo, redo or restate the recorded settings and
 * leave the record as it was.
 */
#include "develop/display/mirror.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/sanitize.h"
#include "develop/vt/params.h"

namespace zolva::display {
namespace {

// Resetting one of these ends the alternate screen whichever of them opened it, so observeCSI
// erases the three together.
constexpr int kAltScreenModes[] = {1049, 1047, 47};
constexpr int kDefaultModes[] = {25, 7};
// At most one of these is recorded at a time: observeCSI clears the list before it notes a new
// one.
constexpr int kMouseModes[] = {9, 1000, 1001, 1002, 1003};
constexpr int kMouseEncodings[] = {1005, 1006, 1015, 1016};
constexpr int kInputModes[] = {1004, 2004, 1};
// changed leaves these out, so undoModes, redoModes and writeModes do not write them.
constexpr int kSkippedModes[] = {3, 12, 1048};

template <size_t N>
bool in(const int (&list)[N], int n) {
  return std::find(std::begin(list), std::end(list), n) != std::end(list);
}

constexpr size_t kMaxLinkURL = 2083, kMaxLinkParams = 250;

bool isPlainCSI(const Token& t) { return t.kind == kindCSI && !t.pre && t.inter.empty(); }
bool isDecMode(const Token& t) {
  return t.kind == kindCSI && t.pre == '?' && t.inter.empty() && (t.final == 'h' || t.final == 'l');
}

std::string_view afterSemi(std::string_view s) {
  size_t semi = s.find(';');
  return semi == std::string_view::npos ? std::string_view() : s.substr(semi + 1);
}

void appendLink(std::string& out, const vt::Link& l) {
  out.append("\x1b]8;").append(l.Params).push_back(';');
  out.append(l.URL).append("\x1b\\");
}

}  // namespace

std::string sgrOf(const vt::Style& s) { return s.IsZero() ? std::string() : s.String(); }

// Both margins are always written out. With 24 rows, margins 5 and 0 give 5;24, and 3 and 40 give
// 3;24, because a bottom of zero or one past the screen means the last row.
std::string regionFor(int top, int bottom, int rows) {
  int t = top >= 1 ? top : 1;
  int b = (bottom > 0 && bottom < rows) ? bottom : rows;
  return fmt::format("\x1b[{};{}r", t, b);
}

namespace {

// A missing cell, and one whose content is empty or a single space with
// the zero style and no link.
bool blankAt(const vt::Line& l, int x) {
  if (x >= l.size()) return true;
  vt::PackedCell c = l.cells[size_t(x)];
  return c.pen == 0 && !c.Cluster() && (c.Payload() == 0 || c.Payload() == ' ');
}

}  // namespace

// Each row is addressed on its own and starts and ends with a plain pen and no open link, so no
// row depends on what the one above left behind.
template <class LineAt>
void paintCells(std::string& out, int w, int h, LineAt&& lineAt) {
  for (int r = 0; r < h; r++) {
    fmt::format_to(std::back_inserter(out), "\x1b[{};1H\x1b[m", r + 1);
    const vt::Line& line = lineAt(r);
    vt::Style cur;
    vt::Link curLink;
    int last = -1;
    // Find the last cell that needs writing; the blank tail is left to the erase below. A row of
    // blanks keeps last at -1 and writes no cells.
    for (int x = w - 1; x >= 0; x--) {
      if (!blankAt(line, x)) {
        last = x;
        break;
      }
    }
    for (int x = 0; x <= last; x++) {
      if (x >= line.size()) {
        out += ' ';
        continue;
      }
      vt::CellRef c = line.Ref(x);
      // The second half of a wide character: printing the character already moved the cursor past
      // it.
      if (c.Width() == 0) continue;
      // A new style is written as a full reset followed by its own attributes, so nothing of the
      // previous style has to be switched off one by one.
      if (!c.Style().Equal(cur)) {
        out.append("\x1b[m").append(sgrOf(c.Style()));
        cur = c.Style();
      }
      if (!c.Link().Equal(curLink)) {
        appendLink(out, c.Link());
        curLink = c.Link();
      }
      std::string_view content = c.Content();
      if (content.empty()) out += ' ';
      else out.append(content);
    }
    if (!curLink.IsZero()) out.append("\x1b]8;;\x1b\\");
    out.append("\x1b[m");
    // The pen is plain by now, so the tail is erased to the default background. When the last
    // column was written the cursor still rests on it, and an erase would remove that character.
    if (last < w - 1) out.append("\x1b[K");
  }
}

// ---- the screen model ----

VtScreen::VtScreen(int cols, int rows) : t_(vtsnap::Terminal::New(std::max(rows, 1), std::max(cols, 1))), w_(cols), h_(rows) {
  t_->Emulator().SetReplyFunc([](std::string_view) {});
}

void VtScreen::Write(std::string_view bytes) { (void)t_->Write(bytes); }

void VtScreen::Resize(int cols, int rows) {
  w_ = std::max(cols, 1);
  h_ = std::max(rows, 1);
  t_->Resize(h_, w_);
}

std::pair<int, int> VtScreen::Cursor() const {
  auto c = t_->Cursor();
  return {c.X, c.Y};
}

bool VtScreen::PendingWrap() const { return t_->Cursor().PendingWrap; }

// The character to print again when the cursor waits at the right edge. A wide one starts a column
// earlier: at 80 columns it is at column 78, a narrow one at 79, counted from zero.
VtScreen::WrapCell VtScreen::LastCell(int row) const {
  WrapCell wc;
  int w = t_->Size().second;
  auto wide = w >= 2 ? t_->CellAt(w - 2, row) : std::nullopt;
  wc.col = (wide && wide->Width == 2) ? w - 2 : w - 1;
  auto c = t_->CellAt(wc.col, row);
  if (!c || c->Content.empty()) {
    wc.content = " ";
    return wc;
  }
  wc.content = c->Content;
  wc.sgr = sgrOf(c->Style);
  return wc;
}

void VtScreen::PaintRows(std::string& out) const {
  auto [h, w] = t_->Size();
  const vt::Screen& s = t_->Emulator().ActiveScreen();
  paintCells(out, w, h, [&](int y) -> const vt::Line& { return s.LineAt(y); });
}

std::string VtScreen::Snapshot() const {
  vtsnap::SnapshotOptions o;
  o.OmitTitle = true;
  return t_->SnapshotWith(o);
}

std::string VtScreen::String() const {
  auto [h, w] = t_->Size();
  std::string out;
  for (int y = 0; y < h; y++) {
    if (y) out += '\n';
    std::string line;
    const vt::Line& cells = t_->Emulator().ActiveScreen().LineAt(y);
    for (int x = 0; x < w; x++) {
      if (x >= cells.size()) {
        line += ' ';
        continue;
      }
      vt::CellRef c = cells.Ref(x);
      std::string_view content = c.Content();
      // An empty cell counts as a space unless it is the second half of a wide character, which
      // the character before it already covers.
      if (content.empty()) {
        if (c.Width() != 0) line += ' ';
      } else {
        line.append(content);
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out.append(line);
  }
  return out;
}

int VtScreen::KittyFlags() const { return t_->Modes().KittyKeyboard; }

const vt::Style& VtScreen::Pen() const { return t_->Emulator().ActiveScreen().Cursor().Pen; }

// ---- the mirror ----

std::unique_ptr<Mirror> Mirror::New(int cols, int rows) {
  std::unique_ptr<Mirror> m(new Mirror(cols, rows));
  m->scr_ = std::make_unique<VtScreen>(cols, rows);
  return m;
}

std::unique_ptr<Mirror> Mirror::ModesOnly(int cols, int rows) { return std::unique_ptr<Mirror>(new Mirror(cols, rows)); }

// Back to the power-on state: cursor shown and autowrap on, the rest off. The title is not
// touched.
void Mirror::reset() {
  modes_ = {25, 7};
  alt_ = false;
  irm_ = keypad_ = g0_ = g1_ = shifted_ = false;
  modKeys_.clear();
  pen_ = vt::Style{};
  link_ = vt::Link{};
  top_ = 1;
  bottom_ = 0;
  kitty_[0].clear();
  kitty_[1].clear();
}

// Must run after a change to the alternate-screen modes, since AltScreen and the choice of kitty
// stack read the cached flag and not the set.
void Mirror::noteAltScreen() {
  alt_ = false;
  for (int n : kAltScreenModes) alt_ = alt_ || Mode(n);
}

std::pair<int, int> Mirror::Cursor() const {
  sync();
  return scr_ ? scr_->Cursor() : std::pair{0, 0};
}
bool Mirror::PendingWrap() const {
  sync();
  return scr_ && scr_->PendingWrap();
}
std::string Mirror::String() const {
  sync();
  return scr_ ? scr_->String() : std::string();
}
std::string Mirror::Snapshot() const {
  sync();
  return scr_ ? scr_->Snapshot() : std::string();
}
void Mirror::PaintRows(std::string& out) const {
  sync();
  if (scr_) scr_->PaintRows(out);
}

int Mirror::KittyFlags() const {
  const auto& s = kitty_[AltScreen() ? 1 : 0];
  return s.empty() ? 0 : s.back();
}

// The tokenizer lasts for one call, so no parse state carries over to the next. Nested tokens are
// not observed.
void Mirror::Feed(std::string_view bytes) {
  Tokenizer tok;
  auto cb = [&](Token& t) {
    if (!t.nested) observe(t);
  };
  tok.feed(bytes, cb);
  sync();
}

void Mirror::Resize(int cols, int rows) {
  // Bytes gathered so far belong to the old size and must be laid out before it changes.
  sync();
  w_ = cols;
  h_ = rows;
  if (scr_) scr_->Resize(cols, rows);
  top_ = 1;
  bottom_ = 0;
}

void Mirror::setMode(int n, bool on) {
  if (!on) {
    modes_.erase(n);
    return;
  }
  // When the set is full a new mode is dropped, while one already held can still be set again or
  // erased.
  if (modes_.size() >= kMaxMirroredModes && !modes_.count(n)) return;
  modes_.insert(n);
}

// True with an empty `out` means the token may pass as it stands; a filled `out` replaces it.
// Resets always pass, as they need no room.
bool Mirror::admit(const Token& t, std::string& out) const {
  out.clear();
  if (isDecMode(t) && t.final == 'h') {
    // With room for every parameter nothing is cut: the common case, read
    // without a list.
    size_t most = size_t(std::count(t.param.begin(), t.param.end(), ';')) + 1;
    if (modes_.size() + most <= kMaxMirroredModes) return true;
    // With 63 modes held, 25 among them, and room for one more, ?6;2004;25h keeps 6, cuts 2004 and
    // keeps 25, so `out` becomes ?6;25h. With 62 held nothing is cut and the original token
    // passes.
    auto ns = t.ints();
    size_t room = modes_.size() >= kMaxMirroredModes ? 0 : kMaxMirroredModes - modes_.size();
    std::vector<int> keep;
    bool cut = false;
    std::set<int> added;
    for (int n : ns) {
      if (n >= 0 && !modes_.count(n) && !added.count(n)) {
        // Mouse modes and encodings replace one another and take no room.
        bool replaces = in(kMouseModes, n) || in(kMouseEncodings, n);
        if (!replaces) {
          if (room == 0) {
            cut = true;
            continue;
          }
          room--;
          added.insert(n);
        }
      }
      keep.push_back(n);
    }
    if (!cut) return true;
    if (keep.empty()) return false;
    out = "\x1b[?";
    for (size_t i = 0; i < keep.size(); i++) {
      if (i) out += ';';
      // A negative number marks an omitted parameter and is written back as an empty one.
      if (keep[i] >= 0) out += std::to_string(keep[i]);
    }
    out += 'h';
    return true;
  }
  if (t.kind == kindCSI && t.pre == '>' && t.inter.empty() && t.final == 'm' && modKeys_.size() >= kMaxModKeys) {
    auto ns = t.ints();
    // Only a new resource with a value needs room. Changing or resetting one that is held still
    // passes when the map is full.
    if (ns.size() >= 2 && ns[0] >= 0 && ns[1] >= 0 && !modKeys_.count(ns[0]) && modKeys_.size() >= kMaxModKeys)
      return false;
  }
  return true;
}

void Mirror::observe(const Token& t) {
  switch (t.kind) {
    case kindText: toScreen(t.raw); return;
    case kindControl:
      if (t.raw == "\x0e") shifted_ = true;
      if (t.raw == "\x0f") shifted_ = false;
      if (scr_) t.c1 ? toScreen(t.normalized()) : toScreen(t.raw);
      return;
    case kindEscape: {
      if (t.inter.empty() && t.final == 'c') {
        reset();
      } else if (t.inter == "(") {
        g0_ = t.final == '0';
      } else if (t.inter == ")") {
        g1_ = t.final == '0';
      } else if (t.inter.empty() && (t.final == '=' || t.final == '>')) {
        keypad_ = t.final == '=';
      }
      toScreen(t.raw);
      // The alignment test also drops the margins here, and the emulator is told so explicitly to
      // keep its region equal to top_ and bottom_.
      if (t.inter == "#" && t.final == '8') {
        top_ = 1;
        bottom_ = 0;
        toScreen("\x1b[r");
      }
      return;
    }
    case kindCSI: {
      // The record is updated first, even for sequences that the code below rewrites or withholds
      // from the screen.
      observeCSI(t);
      if (!scr_) return;
      if (isPlainCSI(t) && t.final == 'r') {
        toScreen(regionFor(t.intAt(0), t.intAt(1), h_));
        return;
      }
      // Queries for attributes, status and mode values: they ask for a reply and draw nothing, so
      // the screen is not given them.
      if (t.final == 'c' || t.final == 'n' || (t.final == 'p' && t.inter == "$")) return;
      if (isDecMode(t)) {
        bool has2048 = false, has3 = false;
        t.eachInt([&](int n) {
          has2048 = has2048 || n == 2048;
          has3 = has3 || n == 3;
        });
        // The emulator is not given mode 2048, though the mirror records it. ?2048;25h reaches the
        // screen as ?25h, and ?2048h alone as nothing.
        if (has2048) {
          std::vector<std::string_view> kept;
          for (std::string_view part : splitParams(t.param))
            if (part != "2048") kept.push_back(part);
          std::string rest = joinParams(kept);
          if (!rest.empty()) toScreen("\x1b[?" + rest + t.final);
          return;
        }
        if (has3) {
          toScreen(t.normalized());
          top_ = 1;
          bottom_ = 0;
          toScreen("\x1b[r");
          return;
        }
      }
      t.c1 ? toScreen(t.normalized()) : toScreen(t.raw);
      return;
    }
    case kindOSC: {
      int n = t.oscNum();
      std::string_view rest = afterSemi(t.data);
      if (n == 0 || n == 2) {
        title_ = style::SanitizeStripNewlines(rest);
        return;
      }
      // After the number comes params, a semicolon and the URL. Only the first semicolon splits,
      // so later ones stay in the URL. A link over either limit is recorded as no link, so
      // writeCursor does not reopen it.
      if (n == 8) {
        size_t semi = rest.find(';');
        std::string_view params = rest.substr(0, semi);
        std::string_view url = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        if (url.size() > kMaxLinkURL || params.size() > kMaxLinkParams) link_ = vt::Link{};
        else link_ = vt::Link{std::string(url), std::string(params)};
        toScreen(t.normalized());
      }
      return;
    }
    default: return;
  }
}

void Mirror::observeCSI(const Token& t) {
  if (t.kind != kindCSI) return;
  if (isDecMode(t)) {
    bool set = t.final == 'h';
    t.eachInt([&](int n) {
      if (n < 0) return;
      // Setting or resetting a mouse mode clears the whole group: with 1002 held, ?1000l leaves
      // none. Encodings are cleared as a group only by a set, so resetting one that is not held
      // leaves the active one alone.
      if (in(kMouseModes, n)) {
        for (int m : kMouseModes) modes_.erase(m);
      } else if (in(kMouseEncodings, n) && set) {
        for (int m : kMouseEncodings) modes_.erase(m);
      } else if (in(kAltScreenModes, n) && !set) {
        for (int m : kAltScreenModes) modes_.erase(m);
      }
      setMode(n, set);
    });
    noteAltScreen();
    return;
  }
  if (isPlainCSI(t) && (t.final == 'h' || t.final == 'l')) {
    t.eachInt([&](int n) {
      if (n == 4) irm_ = t.final == 'h';
    });
    return;
  }
  if (isPlainCSI(t) && t.final == 'm') {
    if (scr_) return;  // the emulator keeps the pen
    // One buffer per thread, reused because style changes are frequent in guest output.
    static thread_local std::vector<uint32_t> ps;
    t.params(ps);
    vt::ReadStyle(vt::Params{ps.data(), int(ps.size())}, pen_);
    return;
  }
  if (isPlainCSI(t) && t.final == 'r') {
    int pt = t.intAt(0), pb = t.intAt(1);
    top_ = pt > 0 ? pt : 1;
    // Zero stands for the last row, whatever the screen height.
    bottom_ = pb > 0 ? pb : 0;
    return;
  }
  // Soft reset. The two default modes are inserted directly, so the cap in setMode cannot refuse
  // them. Other modes, the link and the kitty stacks are kept.
  if (!t.pre && t.inter == "!" && t.final == 'p') {
    modes_.insert(25);
    modes_.insert(7);
    modes_.erase(6);
    irm_ = keypad_ = g0_ = g1_ = shifted_ = false;
    pen_ = vt::Style{};
    top_ = 1;
    bottom_ = 0;
    return;
  }
  if (t.pre == '>' && t.inter.empty() && t.final == 'm') {
    auto ns = t.ints();
    // No parameters reset every resource, a resource without a value resets that one, and a pair
    // stores the value.
    if (ns.empty()) {
      modKeys_.clear();
      return;
    }
    if (ns[0] < 0) return;
    if (ns.size() < 2 || ns[1] < 0) {
      modKeys_.erase(ns[0]);
      return;
    }
    if (!modKeys_.count(ns[0]) && modKeys_.size() >= kMaxModKeys) return;
    modKeys_[ns[0]] = ns[1];
    return;
  }
  if ((t.pre == '>' || t.pre == '=' || t.pre == '<') && t.inter.empty() && t.final == 'u') observeKitty(t);
}

// Works on the stack of the screen now showing. Flags 5 become 7 with =2;2u, which adds bits, and
// 7 becomes 6 with =1;3u, which removes them. From a stack of three, <2u leaves one entry, and a
// count at or above the size empties it.
void Mirror::observeKitty(const Token& t) {
  auto ns = t.ints();
  auto& s = kittyStack();
  int first = ns.empty() ? -1 : ns[0];
  if (t.pre == '>') {
    s.push_back(first >= 0 ? first : 0);
    // A full stack loses its oldest entry, so the flags in force stay on top.
    if (s.size() > kMaxKittyEntries) s.erase(s.begin());
  } else if (t.pre == '=') {
    int flags = first >= 0 ? first : 0;
    int mode = ns.size() > 1 && ns[1] >= 0 ? ns[1] : 1;
    if (s.empty()) s.push_back(0);
    if (mode == 1) s.back() = flags;
    else if (mode == 2) s.back() |= flags;
    else if (mode == 3) s.back() &= ~flags;
  } else {
    int n = first >= 0 ? first : 1;
    s.resize(size_t(n) >= s.size() ? 0 : s.size() - size_t(n));
  }
}

// ---- writers ----

std::vector<int> Mirror::changed() const {
  std::vector<int> out;
  for (int n : kMouseModes)
    if (Mode(n)) out.push_back(n);
  for (int n : kMouseEncodings)
    if (Mode(n)) out.push_back(n);
  for (int n : kInputModes)
    if (Mode(n)) out.push_back(n);
  std::set<int> rest;
  for (int n : modes_)
    if (!in(kMouseModes, n) && !in(kMouseEncodings, n) && !in(kInputModes, n) && !in(kDefaultModes, n)) rest.insert(n);
  for (int n : kDefaultModes)
    if (!Mode(n)) rest.insert(n);
  for (int n : rest)
    if (n != 25 && !in(kAltScreenModes, n) && !in(kSkippedModes, n)) out.push_back(n);
  return out;
}

std::vector<int> Mirror::modKeyResources() const {
  std::vector<int> out;
  for (const auto& [k, v] : modKeys_) out.push_back(k);
  return out;
}

void Mirror::undoModes(std::string& out, const std::set<int>& keep) const {
  for (int n : changed()) {
    if (keep.count(n)) continue;
    // A default mode is listed only when the guest turned it off, so undoing it means setting it.
    // With 1000 and 1006 on and 7 off this writes ?1000l, ?1006l, ?7h.
    fmt::format_to(std::back_inserter(out), "\x1b[?{}{}", n, in(kDefaultModes, n) ? 'h' : 'l');
  }
  undoKeys(out);
}

void Mirror::undoKeys(std::string& out) const {
  if (keypad_) out.append("\x1b>");
  for (int r : modKeyResources()) fmt::format_to(std::back_inserter(out), "\x1b[>{}m", r);
}

void Mirror::redoKeys(std::string& out) const {
  writeModKeys(out);
  if (keypad_) out.append("\x1b=");
}

// The reverse of undoModes: keys first, then the modes from last to first. `keep` should name the
// same modes in both calls, or one is undone and not restored.
void Mirror::redoModes(std::string& out, const std::set<int>& keep) const {
  redoKeys(out);
  auto ch = changed();
  for (auto it = ch.rbegin(); it != ch.rend(); ++it) {
    if (keep.count(*it)) continue;
    fmt::format_to(std::back_inserter(out), "\x1b[?{}{}", *it, Mode(*it) ? 'h' : 'l');
  }
}

void Mirror::writeModKeys(std::string& out) const {
  for (const auto& [k, v] : modKeys_) fmt::format_to(std::back_inserter(out), "\x1b[>{};{}m", k, v);
}

// States the settings outright instead of only the differences, for a console whose mouse, input
// and cursor modes may not match the record.
void Mirror::writeModes(std::string& out) const {
  auto group = [&](const auto& list) {
    // All resets go before the set, because resetting one mouse mode after setting another could
    // switch mouse reporting off again.
    for (int n : list) fmt::format_to(std::back_inserter(out), "\x1b[?{}l", n);
    for (int n : list)
      if (Mode(n)) fmt::format_to(std::back_inserter(out), "\x1b[?{}h", n);
  };
  group(kMouseModes);
  group(kMouseEncodings);
  for (int n : kInputModes) fmt::format_to(std::back_inserter(out), "\x1b[?{}{}", n, Mode(n) ? 'h' : 'l');
  for (int n : changed()) {
    if (in(kMouseModes, n) || in(kMouseEncodings, n) || in(kInputModes, n)) continue;
    fmt::format_to(std::back_inserter(out), "\x1b[?{}{}", n, Mode(n) ? 'h' : 'l');
  }
  if (keypad_) out.append("\x1b=");
  writeModKeys(out);
  fmt::format_to(std::back_inserter(out), "\x1b[?25{}", Mode(25) ? 'h' : 'l');
  out.append(irm_ ? "\x1b[4h" : "\x1b[4l");
}

// Expects the plain charset and no open link on the console, as statusRow arranges, since it may
// print a character before restoring them.
void Mirror::writeCursor(std::string& out) const {
  auto [x, y] = Cursor();
  int row = y;
  // Setting origin mode homes the cursor, so it precedes the move, and rows then count from the
  // top margin. With top_ 5 and the cursor on row 9 from zero, row becomes 5 and 6 is written, the
  // sixth line of the region.
  if (Mode(6)) {
    out.append("\x1b[?6h");
    row = y - top_ + 1;
  }
  // No sequence moves the cursor into the pending-wrap state, so the last character is printed
  // again in its own style. PendingWrap is true only with a screen, which makes scr_ valid here.
  if (PendingWrap() && Mode(7)) {
    auto wc = scr_->LastCell(y);
    fmt::format_to(std::back_inserter(out), "\x1b[{};{}H\x1b[m{}{}", row + 1, wc.col + 1, wc.sgr, wc.content);
  } else {
    fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", row + 1, x + 1);
  }
  // Charsets, link and pen come after the reprinted character, which they would otherwise alter.
  out.append(g0_ ? "\x1b(0" : "\x1b(B");
  if (g1_) out.append("\x1b)0");
  out += shifted_ ? '\x0e' : '\x0f';
  if (!link_.IsZero()) appendLink(out, link_);
  out.append("\x1b[m").append(sgrOf(pen()));
}

}  // namespace zolva::display

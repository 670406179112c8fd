#include "develop/vt/emulator.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/gotext.h"
#include "develop/vt/width.h"

namespace zolva::vt {
namespace {

constexpr CharSet makeSpecialGraphics() {
  CharSet cs{};
  const char* tab[31] = {"◆", "▒", "␉", "␌", "␍", "␊", "°", "±", "␤", "␋", "┘", "┐", "┌", "└", "┼", "⎺",
                         "⎻", "─", "⎼", "⎽", "├", "┤", "┴", "┬", "│", "⩽", "⩾", "π", "≠", "£", "·"};
  for (int i = 0; i < 31; i++) cs.map[0x60 + i] = tab[i];
  return cs;
}

constexpr CharSet makeUK() {
  CharSet cs{};
  cs.map['#'] = "£";
  return cs;
}

constexpr CharSet kSpecialGraphics = makeSpecialGraphics();
constexpr CharSet kUK = makeUK();

}  // namespace

const CharSet* SpecialGraphicsCharSet() { return &kSpecialGraphics; }
const CharSet* UKCharSet() { return &kUK; }

Emulator::Emulator(int width, int height)
    : scrs_{Screen(width, height), Screen(width, height)}, scr_(&scrs_[0]), parser_(this) {
  scrs_[0].SetCallbacks(&cb_);
  scrs_[1].SetCallbacks(&cb_);
  replyFunc_ = [](std::string_view) {};
  grapheme_.reserve(64);
  resetModes();
  tabstops_ = TabStops(BoundedWidth(width), 8);
  registerDefaultHandlers();
}

Emulator::~Emulator() { pipe_.Close(); }

// ---- intake ----

Result<size_t> Emulator::Write(std::string_view bytes) {
  if (closed_) return ErrClosedPipe();
  // In pieces, so that the styles, links and clusters a long write leaves
  // unused are shed on the way and not only at its end.
  constexpr size_t kPiece = 64 * 1024;
  for (size_t off = 0; off < bytes.size(); off += kPiece) {
    parser_.Feed(bytes.substr(off, kPiece));
    scrs_[0].Compact();
    scrs_[1].Compact();
  }
  if (!grapheme_.empty()) {
    flushGrapheme();
    carry_ = lastCluster_;
    // The cluster just placed is the one in its cell.
    if (carry_.valid) {
      const Line& l = carry_.scr->LineAt(carry_.y);
      carry_.valid = carry_.x >= 0 && carry_.x < l.size();
      if (carry_.valid) carry_.content = l.Ref(carry_.x).Content();
    }
  }
  return bytes.size();
}

void Emulator::Print(char32_t ch) {
  if (carry_.valid && resumeCluster(ch)) return;
  if (ch >= 0x20 && ch < 0x7F) {
    if (grapheme_.size() == 1) {
      // The pending text is one printable ASCII byte: it is a cluster of
      // its own, as nothing printable in ASCII extends another character.
      handleGrapheme(grapheme_, 1);
      grapheme_[0] = char(ch);
      return;
    }
    flushGrapheme();
    grapheme_.push_back(char(ch));
    return;
  }
  extendCluster(ch);
}

void Emulator::PrintRunes(const char32_t* cps, size_t n) {
  for (size_t i = 0; i < n; i++) Emulator::Print(cps[i]);
}

// The pending text is one cluster in the making: a character that extends
// it is appended, one that starts the next cluster places it first. A
// cluster that reaches kMaxClusterRunes code points is closed, so a flood of
// combining marks costs linear time and further marks make clusters of
// width 0, which are dropped.
void Emulator::extendCluster(char32_t ch) {
  if (!grapheme_.empty()) {
    // A single pending byte is ASCII placed there without the segmenter.
    if (grapheme_.size() == 1) seg_.Start(char32_t((unsigned char)grapheme_[0]));
    if (seg_.Runes() < kMaxClusterRunes && seg_.Extend(ch)) {
      AppendUTF8(grapheme_, ch);
      return;
    }
    handleGrapheme(grapheme_, seg_.Width());
    grapheme_.clear();
  }
  seg_.Start(ch);
  AppendUTF8(grapheme_, ch);
}

// Every byte but the last is placed; the last stays pending, as a following
// combining mark may still join it.
void Emulator::PrintAscii(const char* s, size_t n) {
  if (n == 0) return;
  Print(char32_t((unsigned char)s[0]));
  // The pending text is now exactly s[0].
  for (size_t i = 0; i + 1 < n;) {
    size_t placed = placeAsciiRow(s + i, n - 1 - i);
    if (placed == 0) {
      handleGrapheme(std::string_view(s + i, 1), 1);
      placed = 1;
    }
    i += placed;
  }
  grapheme_[0] = s[n - 1];
}

// Places the leading bytes of an ASCII run that fit on the cursor's row
// when no character set, insert mode, pending wrap or wide neighbour is in
// the way: cells are written in place, and the cursor, the touched record
// and the last cluster are updated once for the row. Same outcome as the
// general path byte by byte. Returns how many were placed (0: the first
// byte needs the general path).
size_t Emulator::placeAsciiRow(const char* s, size_t n) {
  Screen& scr = *scr_;
  if (insertMode_ || gsingle_ != 0 || cs_.sets[size_t(cs_.gl)] || (atPhantom_ && autoWrap_)) return 0;
  // A cursor callback sees every move.
  if (cb_.CursorPosition) n = std::min<size_t>(n, 1);
  Point pos = scr.CursorPosition();
  RenderBuffer& buf = scr.Buffer();
  int w = buf.Width();
  if (pos.Y < 0 || pos.Y >= buf.Height() || pos.X < 0 || pos.X >= w) return 0;
  Line& line = buf.lines[size_t(pos.Y)];
  const Cursor& cur = scr.Cursor();
  uint32_t pen = line.Table().Pen(cur.Pen, cur.Link);
  size_t room = std::min(n, size_t(w - pos.X));
  int first = -1, last = -1;
  size_t i = 0;
  for (; i < room; i++) {
    PackedCell& dst = line.cells[size_t(pos.X) + i];
    if (dst.Width() != 1) break;
    PackedCell want{PackedCell::TextOf((unsigned char)s[i], 1), pen};
    if (dst == want) continue;
    dst = want;
    if (first < 0) first = pos.X + int(i);
    last = pos.X + int(i);
  }
  if (i == 0) return 0;
  if (first >= 0) buf.TouchLine(first, pos.Y, last - first + 1);
  int x = pos.X + int(i) - 1;  // the last cell written
  lastChar_ = uint8_t(s[i - 1]);
  atPhantom_ = autoWrap_ && x >= w - 1;
  scr.setCursor(atPhantom_ ? x : x + 1, pos.Y, false);
  lastCluster_.valid = true;
  lastCluster_.scr = &scr;
  lastCluster_.x = x;
  lastCluster_.y = pos.Y;
  lastCluster_.width = 1;
  lastCluster_.curX = scr.CursorPosition().X;
  lastCluster_.curY = scr.CursorPosition().Y;
  lastCluster_.phantom = atPhantom_;
  return i;
}

void Emulator::flushGrapheme() {
  carry_.valid = false;
  if (grapheme_.empty()) return;
  handleGrapheme(grapheme_, grapheme_.size() == 1 ? 1 : seg_.Width());
  grapheme_.clear();
}

void Emulator::handleGrapheme(std::string_view text, int width) {
  if (width < 1) return;
  if (text.size() == 1 && width == 1 && placeAsciiRow(text.data(), 1) == 1) return;
  Screen& s = *scr_;
  const Cursor& cur = s.Cursor();
  std::string_view content = text;

  Point pos = s.CursorPosition();
  int w = s.Width();
  // A wide cluster that would not fit before the right edge wraps first
  // rather than being stored as a space (which would lose it).
  bool wrapFirst = autoWrap_ && !atPhantom_ && width > 1 && pos.X + width > w && w >= width;
  if ((atPhantom_ && autoWrap_) || wrapFirst) {
    index();
    pos = Point{0, s.CursorPosition().Y};
  }
  int single = gsingle_;
  gsingle_ = 0;
  if (text.size() == 1) {
    unsigned char b = (unsigned char)text[0];
    const CharSet* cs = single == 2 ? cs_.sets[2]
                        : single == 3 ? cs_.sets[3]
                        : b >= 0x80   ? cs_.sets[size_t(cs_.gr)]
                                      : cs_.sets[size_t(cs_.gl)];
    if (cs && b < 0x80 && cs->map[b]) {
      content = cs->map[b];
      width = 1;
    }
    if (width == 1) lastChar_ = b;
  }
  if (insertMode_) s.Buffer().InsertCellArea(pos.X, pos.Y, width, s.blankCell(), s.ScrollRegion());
  RenderBuffer& buf = s.Buffer();
  if (pos.Y >= 0 && pos.Y < buf.Height()) {
    CellTable& table = buf.lines[size_t(pos.Y)].Table();
    buf.SetPacked(pos.X, pos.Y, PackedCell{table.Text(content, width), table.Pen(cur.Pen, cur.Link)});
  }

  // Pending wrap once the cell reaches the last column; the cursor stays
  // on that column (the second half of a wide cell).
  atPhantom_ = autoWrap_ && pos.X + width >= w;
  s.setCursor(atPhantom_ ? std::min(pos.X + width - 1, w - 1) : pos.X + width, pos.Y, false);

  lastCluster_.valid = content.data() == text.data();
  if (lastCluster_.valid) {
    lastCluster_.scr = &s;
    lastCluster_.x = pos.X;
    lastCluster_.y = pos.Y;
    lastCluster_.width = width;
    lastCluster_.curX = s.CursorPosition().X;
    lastCluster_.curY = s.CursorPosition().Y;
    lastCluster_.phantom = atPhantom_;
  }
}

// A character at the start of a write may still belong to the cluster the
// previous write ended with: that cluster is taken back off the screen and
// becomes the pending text again, with ch joined to it.
bool Emulator::resumeCluster(char32_t ch) {
  ClusterMark mark = std::move(carry_);
  carry_.valid = false;
  if (ch >= 0x20 && ch < 0x7F) return false;
  Screen& s = *scr_;
  if (mark.scr != &s || mark.phantom != atPhantom_ || mark.content.size() >= 128) return false;
  if (s.CursorPosition() != Point{mark.curX, mark.curY}) return false;
  size_t i = 0;
  seg_.Start(DecodeRune(mark.content, i));
  while (i < mark.content.size()) {
    if (!seg_.Extend(DecodeRune(mark.content, i))) return false;
  }
  if (seg_.Runes() >= kMaxClusterRunes || !seg_.Extend(ch)) return false;
  if (insertMode_) {
    s.Buffer().DeleteCellArea(mark.x, mark.y, mark.width, s.blankCell(), s.ScrollRegion());
  } else {
    for (int c = mark.x; c < mark.x + mark.width; c++) s.SetCell(c, mark.y, nullptr);
  }
  s.setCursor(mark.x, mark.y, false);
  atPhantom_ = false;
  grapheme_ = std::move(mark.content);
  AppendUTF8(grapheme_, ch);
  return true;
}

void Emulator::Execute(uint8_t b) {
  flushGrapheme();
  if (handleCc(b)) return;
  // A quoted character literal: the string quoting with single quotes.
  std::string q = gotext::Quote(std::string(1, char(b)));
  q.front() = q.back() = '\'';
  logf("unhandled sequence: ControlCode " + q);
}

// ---- replies and input ----

void Emulator::reply(std::string_view text) {
  if (replyFunc_) {
    replyFunc_(text);
    return;
  }
  (void)pipe_.Write(text);
}

void Emulator::writeInput(std::string_view bytes) {
  if (bytes.empty()) return;
  (void)pipe_.Write(bytes);
}

Status Emulator::Close() {
  if (!closed_) {
    closed_ = true;
    pipe_.Close();
  }
  return OkStatus();
}

void Emulator::Paste(std::string_view text) {
  if (IsSet(GetMode(DecMode(2004)))) {
    std::string s = "\x1b[200~";
    s.append(text).append("\x1b[201~");
    writeInput(s);
    return;
  }
  writeInput(text);
}

void Emulator::SendText(std::string_view text) { writeInput(text); }

void Emulator::SendKeys(const std::vector<Key>& keys) {
  for (const Key& k : keys) SendKey(KeyEvent{k, true});
}

void Emulator::logf(const std::string& line) const {
  if (logger_) logger_->Printf(line);
}

// ---- geometry ----

std::string Emulator::String() const { return TrimSpace(LinesString(scr_->Buffer().lines)); }

std::string Emulator::Render() const { return LinesRender(scr_->Buffer().lines); }

const WidthMethod& Emulator::WidthMethod() const {
  return IsSet(GetMode(DecMode(2027))) ? GraphemeWidthMethod() : CharWidthMethod();
}

void Emulator::Resize(int width, int height) {
  width = BoundedWidth(width);
  height = BoundedHeight(height);
  carry_.valid = false;
  Point p = scr_->CursorPosition();
  if (atPhantom_ && p.X < width - 1) p.X++;
  scrs_[0].Resize(width, height);
  scrs_[1].Resize(width, height);
  tabstops_ = TabStops(width, 8);
  scr_->setCursor(std::clamp(p.X, 0, std::max(width - 1, 0)), std::clamp(p.Y, 0, std::max(height - 1, 0)), false);
  atPhantom_ = false;
  if (IsSet(GetMode(DecMode(2048)))) {
    reply(fmt::format("\x1b[48;{};{};0;0t", std::max(height, 0), std::max(width, 0)));
  }
}

void Emulator::Draw(DrawScreen& target, Rect area) const {
  Cell bg = EmptyCell;
  RGBA16 b = BackgroundColor();
  bg.Style.Bg = Color::RGB16(b);
  FillScreenArea(target, &bg, area);
  const Screen& s = *scr_;
  int rows = std::min(int(s.Touched().size()), s.Height());
  for (int y = 0; y < rows; y++) {
    const Line& l = s.LineAt(y);
    for (int x = 0; x < std::min(s.Width(), l.size());) {
      Cell copy = l.Ref(x).ToCell();
      if (!copy.Style.Bg && bgColor_) copy.Style.Bg = Color::RGB16(*bgColor_);
      if (!copy.Style.Fg && fgColor_) copy.Style.Fg = Color::RGB16(*fgColor_);
      target.SetCell(area.Min.X + x, area.Min.Y + y, &copy);
      x += std::max(copy.Width, 1);
    }
  }
}

int Emulator::ScrollbackLen() const {
  const vt::Scrollback* sb = scrs_[0].Scrollback();
  return sb ? sb->Len() : 0;
}

std::optional<Cell> Emulator::ScrollbackCellAt(int x, int y) const {
  const vt::Scrollback* sb = scrs_[0].Scrollback();
  return sb ? sb->CellAt(x, y) : std::nullopt;
}

void Emulator::SetScrollbackSize(int n) { scrs_[0].SetScrollbackSize(n); }

void Emulator::ClearScrollback() {
  if (vt::Scrollback* sb = scrs_[0].Scrollback()) sb->Clear();
}

// ---- colours ----

void Emulator::SetForegroundColor(std::optional<RGBA16> c) {
  fgColor_ = c.value_or(defaultFg_);
  if (cb_.ForegroundColor) cb_.ForegroundColor(*fgColor_);
}

void Emulator::SetBackgroundColor(std::optional<RGBA16> c) {
  bgColor_ = c.value_or(defaultBg_);
  if (cb_.BackgroundColor) cb_.BackgroundColor(*bgColor_);
}

void Emulator::SetCursorColor(std::optional<RGBA16> c) {
  curColor_ = c.value_or(defaultCur_);
  if (cb_.CursorColor) cb_.CursorColor(*curColor_);
}

std::optional<RGBA16> Emulator::IndexedColor(int i) const {
  if (unsigned(i) > 255) return std::nullopt;
  if (colors_[size_t(i)]) return colors_[size_t(i)];
  return XtermPalette(uint8_t(i));
}

void Emulator::SetIndexedColor(int i, std::optional<RGBA16> c) {
  if (unsigned(i) > 255) return;
  colors_[size_t(i)] = c;
}

// ---- state access ----

bool Emulator::MainPendingWrap() const {
  if (!IsAltScreen()) return atPhantom_;
  return mainPhantom_ && scrs_[0].CursorPosition().X >= scrs_[0].Width() - 1;
}

int Emulator::GetMode(Mode m) const {
  auto it = modes_.find(m);
  return it == modes_.end() ? 0 : it->second;
}

Emulator::CharsetState Emulator::charsetState(const CharsetSlots& cs) {
  CharsetState st;
  for (size_t i = 0; i < 4; i++) st.designations[i] = cs.designations[i] ? cs.designations[i] : 'B';
  st.gl = cs.gl;
  st.gr = cs.gr;
  return st;
}

}  // namespace zolva::vt

/*
 * Keeps a cell grid with its cursor and scroll region, and passes rows leaving the top to a
 * bounded history. Cursor changes go through clamping setters that notify the callbacks only when
 * something really changed. Line edits act at the cursor row inside the region, and scrolling is
 * built on them by moving the cursor to the region's top and back. Rows reach the hook and the
 * history before the buffer overwrites them. Screen and history lines share a cell table, so
 * compaction has to cover both.
 */
#include "develop/vt/screen.h"

#include <algorithm>

namespace zolva::vt {
namespace {

bool isBlank(PackedCell c) { return c.Width() == 0 || c == kEmptyPacked; }

int trimmedLength(const Line& l) {
  int end = l.size();
  while (end > 0 && isBlank(l.cells[size_t(end - 1)])) end--;
  return end;
}

// Content that is neither empty nor a single space.
bool hasInk(const Line& l) {
  // Style does not count: a row of spaces on a coloured background has no ink.
  for (PackedCell c : l.cells) {
    if (c.Cluster() || (c.Payload() != 0 && c.Payload() != ' ')) return true;
  }
  return false;
}

int clampTo(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Parameters reach the cursor unbounded; sums are taken in 64 bits.
int clampSum(int a, int b, int lo, int hi) {
  long long v = (long long)a + b;
  return v < lo ? lo : (v > hi ? hi : int(v));
}

}  // namespace

// ---- Scrollback ----

void Scrollback::make_room(Line& recycled) {
  // At the limit the oldest line leaves and its storage goes to the caller for reuse. Callers
  // first rule out a limit of 0, where front() would be taken from an empty deque. kept_ and lens_
  // must always shrink and grow together.
  if (int(kept_.size()) < maxLines_) return;
  recycled = std::move(kept_.front());
  kept_.pop_front();
  lens_.pop_front();
}

// A null line is stored as an empty one, so it still takes a place in the history.
void Scrollback::Push(const Line* line) {
  if (maxLines_ <= 0) return;
  Line kept;
  make_room(kept);
  int len = 0;
  if (line) {
    len = trimmedLength(*line);
    kept.cells.assign(line->cells.begin(), line->cells.begin() + len);
    kept.table = line->table;
  } else {
    kept.cells.clear();
  }
  kept_.push_back(std::move(kept));
  lens_.push_back(len);
}

void Scrollback::PushTaking(Line& line) {
  if (maxLines_ <= 0) return;
  Line kept;
  make_room(kept);
  // Read before the swap, after which line holds the recycled cells, whose number may differ.
  size_t width = line.cells.size();
  std::swap(kept.cells, line.cells);
  kept.table = line.table;
  // The recycled storage may refer to another table: blank it.
  line.cells.assign(width, kEmptyPacked);
  // Measured before kept is moved away.
  lens_.push_back(trimmedLength(kept));
  kept_.push_back(std::move(kept));
}

void Scrollback::PushN(const RenderBuffer* buf, int y, int n) {
  if (!buf || n < 1) return;
  // Rows outside the buffer are skipped: y = -2 with n = 5 pushes rows 0 to 2.
  for (int r = std::max(y, 0); r < y + n && r < buf->Height(); r++) Push(&buf->lines[size_t(r)]);
}

void Scrollback::SetMaxLines(int n) {
  maxLines_ = std::max(n, 0);
  while (int(kept_.size()) > maxLines_) {
    kept_.pop_front();
    lens_.pop_front();
  }
}

Line Scrollback::LineAt(int i) const {
  Line out;
  if (i < 0 || i >= Len()) return out;
  const Line& kept = kept_[size_t(i)];
  out.cells.assign(kept.cells.begin(), kept.cells.begin() + lens_[size_t(i)]);
  out.table = kept.table;
  return out;
}

std::vector<Line> Scrollback::Lines() const {
  std::vector<Line> out;
  out.reserve(kept_.size());
  for (int i = 0; i < Len(); i++) out.push_back(LineAt(i));
  return out;
}

std::optional<Cell> Scrollback::CellAt(int x, int i) const {
  if (i < 0 || i >= Len() || x < 0 || x >= lens_[size_t(i)]) return std::nullopt;
  return kept_[size_t(i)].At(x);
}

void Scrollback::AddLines(std::vector<Line*>& out) {
  // The pointers lead into the history itself and hold only as long as those lines are kept.
  for (Line& l : kept_) out.push_back(&l);
}

// ---- Screen ----

Screen::Screen(int width, int height) : buf_(BoundedWidth(width), BoundedHeight(height)) {
  buf_.Touched.assign(size_t(std::max(Height(), 0)), std::nullopt);
  scroll_ = buf_.Bounds();
}

void Screen::Reset() {
  buf_.Buffer::Clear();
  buf_.Touched.clear();
  cur_ = vt::Cursor{};
  saved_ = vt::Cursor{};
  scroll_ = buf_.Bounds();
}

void Screen::Resize(int width, int height) {
  buf_.Resize(BoundedWidth(width), BoundedHeight(height));
  buf_.Touched.clear();
  // The old region may not fit the new size, so it becomes the whole screen. Both cursors are
  // pulled inside without a callback: column 100 becomes 79 at width 80.
  scroll_ = buf_.Bounds();
  auto clampPos = [&](Point& p) {
    p.X = clampTo(p.X, 0, std::max(Width() - 1, 0));
    p.Y = clampTo(p.Y, 0, std::max(Height() - 1, 0));
  };
  clampPos(cur_.Position);
  clampPos(saved_.Position);
}

void Screen::ClearArea(Rect area) { buf_.ClearArea(area); }

void Screen::FillArea(const Cell* cell, Rect area) { buf_.FillArea(cell, area); }

void Screen::ClearWithScrollback(const Cell* blank) {
  if (keepsHistory()) {
    // Rows without ink are skipped, so clearing an empty screen adds nothing to the history.
    for (Line& l : buf_.lines) {
      if (hasInk(l)) pushScrollback(l);
    }
  }
  FillArea(blank, Bounds());
}

void Screen::RestoreCursor() {
  Point old = cur_.Position;
  // Visibility, shape and blinking are not part of what is restored; they keep their current
  // values. The saved position is clamped, as SetSavedCursor accepts any.
  bool hidden = cur_.Hidden, steady = cur_.Steady;
  int style = cur_.Style;
  cur_ = saved_;
  cur_.Hidden = hidden;
  cur_.Steady = steady;
  cur_.Style = style;
  cur_.Position.X = clampTo(cur_.Position.X, 0, std::max(Width() - 1, 0));
  cur_.Position.Y = clampTo(cur_.Position.Y, 0, std::max(Height() - 1, 0));
  if (cb_ && cb_->CursorPosition && old != cur_.Position) cb_->CursorPosition(old, cur_.Position);
}

void Screen::setCursorHidden(bool hidden) {
  bool changed = cur_.Hidden != hidden;
  cur_.Hidden = hidden;
  if (changed && cb_ && cb_->CursorVisibility) cb_->CursorVisibility(!hidden);
}

void Screen::setCursorStyle(int style, bool blink) {
  bool changed = cur_.Style != style || cur_.Steady != !blink;
  cur_.Style = style;
  cur_.Steady = !blink;
  // The callback is told whether the cursor is steady, the reverse of the blink argument.
  if (changed && cb_ && cb_->CursorStyle) cb_->CursorStyle(style, !blink);
}

void Screen::storePosition(Point p) {
  Point old = cur_.Position;
  cur_.Position = p;
  if (cb_ && cb_->CursorPosition && old != p) cb_->CursorPosition(old, p);
}

void Screen::setCursor(int x, int y, bool origin) {
  // With origin set, coordinates count from the region's corner: for rows 5 to 19, y = 0 lands on
  // 5 and y = 99 on 19.
  if (origin) {
    x = clampSum(x, scroll_.Min.X, scroll_.Min.X, scroll_.Max.X - 1);
    y = clampSum(y, scroll_.Min.Y, scroll_.Min.Y, scroll_.Max.Y - 1);
  } else {
    x = clampTo(x, 0, Width() - 1);
    y = clampTo(y, 0, Height() - 1);
  }
  // With no columns or rows the upper bound is -1 and the clamp can return it, so the result is
  // raised to 0.
  storePosition({std::max(x, 0), std::max(y, 0)});
}

void Screen::moveCursor(int dx, int dy) {
  Point p = cur_.Position;
  // A margin stops the cursor only when approached from within. With region columns 10 to 69, a
  // cursor at column 5 in the region's rows may move between 0 and 69; in rows outside the region
  // the whole screen is the limit.
  int left = p.X >= scroll_.Min.X ? scroll_.Min.X : 0;
  int right = p.X < scroll_.Max.X ? scroll_.Max.X - 1 : Width() - 1;
  bool inside = p.X >= left && p.X <= right && p.Y >= scroll_.Min.Y && p.Y < scroll_.Max.Y;
  int x, y;
  if (inside) {
    x = clampSum(p.X, dx, left, right);
    y = clampSum(p.Y, dy, scroll_.Min.Y, scroll_.Max.Y - 1);
  } else {
    x = clampSum(p.X, dx, 0, Width() - 1);
    y = clampSum(p.Y, dy, 0, Height() - 1);
  }
  storePosition({std::max(x, 0), std::max(y, 0)});
}

const Cell* Screen::blankCell() {
  // Null stands for the default blank. Otherwise the result points at blank_, which the next call
  // overwrites, and carries only the pen's background.
  if (!cur_.Pen.Bg) return nullptr;
  blank_ = EmptyCell;
  blank_.Style.Bg = cur_.Pen.Bg;
  return &blank_;
}

// Counts beyond the screen are cut to it before any arithmetic.
void Screen::InsertCell(int n) {
  if (n < 1) return;
  n = std::min(n, Width());
  buf_.InsertCellArea(cur_.Position.X, cur_.Position.Y, n, blankCell(), scroll_);
}

void Screen::DeleteCell(int n) {
  if (n < 1) return;
  n = std::min(n, Width());
  buf_.DeleteCellArea(cur_.Position.X, cur_.Position.Y, n, blankCell(), scroll_);
}

bool Screen::InsertLine(int n) {
  if (n < 1 || !cursorInRegion()) return false;
  n = std::min(n, Height());
  buf_.InsertLineArea(cur_.Position.Y, n, blankCell(), scroll_);
  return true;
}

// Every caller blanks the line right after, so the history may take its
// cells; the hook sees them first.
void Screen::pushScrollback(vt::Line& line) {
  // The hook must run first, because PushTaking leaves the line blank.
  if (scrollOff_) scrollOff_(line);
  if (scrollback_) scrollback_->PushTaking(line);
}

bool Screen::DeleteLine(int n) {
  if (n < 1 || !cursorInRegion()) return false;
  n = std::min(n, Height());
  // Rows become history only when they leave the top of the screen over its full width; a region
  // with side margins or a lower top just loses them.
  if (keepsHistory() && cur_.Position.Y == scroll_.Min.Y && scroll_.Min.Y == 0 && scroll_.Min.X == 0 &&
      scroll_.Max.X >= Width()) {
    // No more rows than the region holds: on 24 rows with a region of 10, n = 50 is cut to 24 and
    // k to 10. They are pushed before DeleteLineArea shifts other rows over them.
    int k = std::min({n, scroll_.Max.Y, Height()});
    for (int y = 0; y < k; y++) pushScrollback(buf_.lines[size_t(y)]);
  }
  buf_.DeleteLineArea(cur_.Position.Y, n, blankCell(), scroll_);
  return true;
}

void Screen::ScrollUp(int n) {
  Point saved = cur_.Position;
  // DeleteLine works at the cursor's row, so the cursor visits the region's top. Min.X is
  // subtracted because setCursor adds it again for origin coordinates.
  setCursor(cur_.Position.X - scroll_.Min.X, 0, true);
  DeleteLine(n);
  setCursor(saved.X, saved.Y, false);
}

void Screen::ScrollDown(int n) {
  Point saved = cur_.Position;
  setCursor(cur_.Position.X - scroll_.Min.X, 0, true);
  InsertLine(n);
  setCursor(saved.X, saved.Y, false);
}

void Screen::Compact() {
  if (!buf_.Table().Crowded()) return;
  std::vector<Line*> history;
  // History lines use the same table as the screen, so they have to move to the new one together
  // with it.
  if (scrollback_) scrollback_->AddLines(history);
  buf_.Compact(std::move(history));
}

void Screen::SetScrollbackSize(int n) {
  n = std::max(n, 0);
  // An existing history is trimmed from its oldest end, not replaced.
  if (scrollback_) {
    scrollback_->SetMaxLines(n);
  } else {
    scrollback_ = std::make_unique<vt::Scrollback>(n);
  }
}

}  // namespace zolva::vt

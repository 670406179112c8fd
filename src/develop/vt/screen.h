// One emulated screen: cells, cursor, saved cursor, scroll region, and the
// bounded history of lines that leave its top.
#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "develop/vt/buffer.h"
#include "develop/vt/callbacks.h"

namespace zolva::vt {

struct Cursor {
  vt::Style Pen;
  vt::Link Link;
  Point Position;
  int Style = 0;  // shape: 0 default, 1 block, 2 underline, 3 bar
  bool Steady = false;
  bool Hidden = false;
};

class Scrollback {
 public:
  explicit Scrollback(int maxLines = 0) : maxLines_(maxLines < 0 ? 0 : maxLines) {}

  // Keeps a copy of the line without its trailing blank cells.
  void Push(const Line* line);
  void PushN(const RenderBuffer* buf, int y, int n);
  // Push for a line its owner is about to blank: the cells are taken over
  // rather than copied, and `line` is left as wide, blank.
  void PushTaking(Line& line);
  int Len() const { return int(kept_.size()); }
  int MaxLines() const { return maxLines_; }
  void SetMaxLines(int n);
  // Line i, oldest first, without its trailing blank cells.
  Line LineAt(int i) const;
  std::vector<Line> Lines() const;
  std::optional<Cell> CellAt(int x, int i) const;
  // Appends the kept lines, for a move of the screen's cells to a new table.
  void AddLines(std::vector<Line*>& out);
  void Clear() {
    kept_.clear();
    lens_.clear();
  }

 private:
  void make_room(Line& recycled);

  // Stored lines keep their full storage (it is recycled for the lines that
  // scroll in); lens_ holds each one's length without trailing blanks.
  std::deque<Line> kept_;
  std::deque<int> lens_;
  int maxLines_ = 0;
};

// The largest screen kept, as terminal multiplexers cap their windows: a
// console that reports more (a broken one says 65535 x 65535) is taken as
// this size. Real consoles stay below it; a screen at the cap holds four
// million cells.
inline constexpr int kMaxWidth = 2000;
inline constexpr int kMaxHeight = 2000;
inline int BoundedWidth(int width) { return width < kMaxWidth ? width : kMaxWidth; }
inline int BoundedHeight(int height) { return height < kMaxHeight ? height : kMaxHeight; }

class Screen {
 public:
  // Sizes past the caps above are taken as the caps.
  Screen(int width, int height);

  void SetCallbacks(const Callbacks* cb) { cb_ = cb; }
  void Reset();

  Rect Bounds() const { return buf_.Bounds(); }
  int Width() const { return buf_.Width(); }
  int Height() const { return buf_.Height(); }
  const std::vector<std::optional<LineData>>& Touched() const { return buf_.Touched; }
  void ClearTouched() { buf_.Touched.clear(); }
  std::optional<Cell> CellAt(int x, int y) const { return buf_.CellAt(x, y); }
  void SetCell(int x, int y, const Cell* cell) { buf_.SetCell(x, y, cell); }
  RenderBuffer& Buffer() { return buf_; }
  const RenderBuffer& Buffer() const { return buf_; }
  const vt::Line& LineAt(int y) const { return buf_.LineAt(y); }

  void Resize(int width, int height);
  void Clear() { ClearArea(Bounds()); }
  void ClearArea(Rect area);
  void FillArea(const Cell* cell, Rect area);
  void Fill(const Cell* cell) { FillArea(cell, Bounds()); }
  // Hands every inked row to the history, then fills the screen with blank
  // (absent: EmptyCell).
  void ClearWithScrollback(const Cell* blank = nullptr);

  const vt::Cursor& Cursor() const { return cur_; }
  vt::Cursor& MutableCursor() { return cur_; }
  const vt::Cursor& SavedCursor() const { return saved_; }
  void SetSavedCursor(const vt::Cursor& c) { saved_ = c; }
  Point CursorPosition() const { return cur_.Position; }
  Rect ScrollRegion() const { return scroll_; }
  void SetScrollRegion(Rect r) { scroll_ = r; }

  void SaveCursor() { saved_ = cur_; }
  void RestoreCursor();
  void ShowCursor() { setCursorHidden(false); }
  void HideCursor() { setCursorHidden(true); }
  void setCursorHidden(bool hidden);
  void setCursorStyle(int style, bool blink);
  void setCursor(int x, int y, bool origin);
  void moveCursor(int dx, int dy);

  void InsertCell(int n);
  void DeleteCell(int n);
  bool InsertLine(int n);
  bool DeleteLine(int n);
  void ScrollUp(int n);
  void ScrollDown(int n);

  // The erase cell: a blank in the pen's background, or absent.
  const Cell* blankCell();

  void SetScrollOffFunc(std::function<void(const vt::Line&)> hook) { scrollOff_ = std::move(hook); }
  vt::Scrollback* Scrollback() { return scrollback_.get(); }
  const vt::Scrollback* Scrollback() const { return scrollback_.get(); }
  void SetScrollback(std::unique_ptr<vt::Scrollback> sb) { scrollback_ = std::move(sb); }
  void SetScrollbackSize(int n);
  // Sheds the styles, links and clusters that neither the screen nor its
  // history use any more, once there are far more of them than cells.
  void Compact();

 private:
  void storePosition(Point p);
  bool cursorInRegion() const { return scroll_.Contains(cur_.Position); }
  void pushScrollback(vt::Line& line);
  bool keepsHistory() const { return scrollback_ || scrollOff_; }

  const Callbacks* cb_ = nullptr;
  RenderBuffer buf_;
  vt::Cursor cur_;
  vt::Cursor saved_;
  Rect scroll_;
  std::unique_ptr<vt::Scrollback> scrollback_;
  std::function<void(const vt::Line&)> scrollOff_;
  Cell blank_;
};

}  // namespace zolva::vt

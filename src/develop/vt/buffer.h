// The picture as a grid of cells: lines that keep wide characters whole,
// buffers with area operations, touched-line records and tab stops.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "develop/vt/cell.h"
#include "develop/vt/cellstore.h"

namespace zolva::vt {

struct Point {
  int X = 0, Y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Inclusive Min, exclusive Max.
struct Rect {
  Point Min, Max;
  int Dx() const { return Max.X - Min.X; }
  int Dy() const { return Max.Y - Min.Y; }
  bool Empty() const { return Dx() <= 0 || Dy() <= 0; }
  bool Contains(Point p) const { return p.X >= Min.X && p.X < Max.X && p.Y >= Min.Y && p.Y < Max.Y; }
  bool Overlaps(const Rect& o) const {
    return !Empty() && !o.Empty() && Min.X < o.Max.X && o.Min.X < Max.X && Min.Y < o.Max.Y && o.Min.Y < Max.Y;
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

inline Rect MakeRect(int x, int y, int w, int h) { return Rect{{x, y}, {x + w, y + h}}; }

class WidthMethod {
 public:
  virtual ~WidthMethod() = default;
  virtual int StringWidth(std::string_view text) const = 0;
};
// The per-character and the grapheme-cluster width methods.
const WidthMethod& CharWidthMethod();
const WidthMethod& GraphemeWidthMethod();

// A target a buffer can draw into.
class DrawScreen {
 public:
  virtual ~DrawScreen() = default;
  virtual Rect Bounds() const = 0;
  virtual std::optional<Cell> CellAt(int x, int y) const = 0;
  virtual void SetCell(int x, int y, const Cell* cell) = 0;
  virtual const vt::WidthMethod& WidthMethod() const = 0;
  // Targets with a faster fill return true; false lets the caller set cells.
  virtual bool FillArea(const Cell* cell, Rect area) { return false; }
};
// Fills an area of a target, through its own fill when it has one.
void FillScreenArea(DrawScreen& target, const Cell* cell, Rect area);

// A row of stored cells and the table their styles, links and clusters
// live in (shared by every line of a buffer; made on first need for a
// line of its own).
class Line {
 public:
  Line() = default;
  explicit Line(int width, std::shared_ptr<CellTable> table = nullptr)
      : cells(size_t(width > 0 ? width : 0), kEmptyPacked), table(std::move(table)) {}

  int size() const { return int(cells.size()); }
  // A copy of the cell at x, or absent outside the line.
  std::optional<Cell> At(int x) const;
  // The cell at x (inside the line), read in place.
  CellRef Ref(int x) const { return CellRef(cells[size_t(x)], table.get()); }
  // Stores a copy of the cell at x, keeping wide characters whole.
  void Set(int x, const Cell* cell);
  // The same for a cell already stored in this line's table.
  void SetPacked(int x, PackedCell cell);
  CellTable& Table();
  // A cell of another line, stored in this line's table.
  PackedCell Adopt(const Line& from, PackedCell c) { return from.table == table ? c : Table().Adopt(from.table.get(), c); }
  std::string String() const;
  std::string Render() const;
  void RenderTo(std::string& out) const;

  std::vector<PackedCell> cells;
  std::shared_ptr<CellTable> table;
};

using Lines = std::vector<Line>;
std::string LinesString(const Lines& lines);
std::string LinesRender(const Lines& lines);

// Removes trailing spaces from each line (a closing "\r" is kept).
std::string TrimSpace(std::string_view text);

class Buffer {
 public:
  Buffer() = default;
  Buffer(int width, int height);

  // The buffer's own line y, or an empty line outside.
  const Line& LineAt(int y) const;
  // A copy of the cell, or absent outside the buffer.
  std::optional<Cell> CellAt(int x, int y) const;
  void SetCell(int x, int y, const Cell* cell);

  int Height() const { return int(lines.size()); }
  int Width() const { return lines.empty() ? 0 : lines[0].size(); }
  Rect Bounds() const { return MakeRect(0, 0, Width(), Height()); }

  std::string String() const { return LinesString(lines); }
  std::string Render() const { return LinesRender(lines); }

  void Resize(int width, int height);
  void Fill(const Cell* cell) { FillArea(cell, Bounds()); }
  void FillArea(const Cell* cell, Rect area);
  void Clear();
  void ClearArea(Rect area) { FillArea(nullptr, area); }
  // Absent (nullopt) when the area reaches outside the buffer.
  std::optional<Buffer> CloneArea(Rect area) const;
  Buffer Clone() const { return *CloneArea(Bounds()); }
  void Draw(DrawScreen& screen, Rect area) const;

  void InsertLine(int y, int n, const Cell* cell) { InsertLineArea(y, n, cell, Bounds()); }
  void InsertLineArea(int y, int n, const Cell* cell, Rect area);
  void DeleteLine(int y, int n, const Cell* cell) { DeleteLineArea(y, n, cell, Bounds()); }
  void DeleteLineArea(int y, int n, const Cell* cell, Rect area);
  void InsertCell(int x, int y, int n, const Cell* cell) { InsertCellArea(x, y, n, cell, Bounds()); }
  void InsertCellArea(int x, int y, int n, const Cell* cell, Rect area);
  void DeleteCell(int x, int y, int n, const Cell* cell) { DeleteCellArea(x, y, n, cell, Bounds()); }
  void DeleteCellArea(int x, int y, int n, const Cell* cell, Rect area);

  // The table the buffer's lines store their cells in.
  CellTable& Table() { return *table_; }
  const CellTable& Table() const { return *table_; }
  // When the table holds far more than the cells use: moves the buffer's
  // lines, and `more` (lines kept elsewhere in the same table, such as a
  // history), to a fresh table holding only what they use.
  void Compact(std::vector<Line*> more = {});

  Lines lines;

 private:
  std::shared_ptr<CellTable> table_ = std::make_shared<CellTable>();
};

struct LineData {
  int FirstCell = 0;
  int LastCell = 0;
  int oldIndex = 0;
};

// A buffer that records which lines each operation touched.
class RenderBuffer : public Buffer {
 public:
  RenderBuffer() = default;
  RenderBuffer(int width, int height) : Buffer(width, height), Touched(size_t(height > 0 ? height : 0)) {}

  void TouchLine(int x, int y, int n);
  void Touch(int x, int y) { TouchLine(x, y, 0); }
  int TouchedLines() const;

  void SetCell(int x, int y, const Cell* cell);
  // SetCell for a cell already stored in line y's table.
  void SetPacked(int x, int y, PackedCell cell);
  void Resize(int width, int height);
  void Clear();
  void ClearArea(Rect area) { FillArea(nullptr, area); }
  void Fill(const Cell* cell) { FillArea(cell, Bounds()); }
  void FillArea(const Cell* cell, Rect area);
  void InsertLine(int y, int n, const Cell* cell) { InsertLineArea(y, n, cell, Bounds()); }
  void InsertLineArea(int y, int n, const Cell* cell, Rect area);
  void DeleteLine(int y, int n, const Cell* cell) { DeleteLineArea(y, n, cell, Bounds()); }
  void DeleteLineArea(int y, int n, const Cell* cell, Rect area);
  void InsertCell(int x, int y, int n, const Cell* cell) { InsertCellArea(x, y, n, cell, Bounds()); }
  void InsertCellArea(int x, int y, int n, const Cell* cell, Rect area);
  void DeleteCell(int x, int y, int n, const Cell* cell) { DeleteCellArea(x, y, n, cell, Bounds()); }
  void DeleteCellArea(int x, int y, int n, const Cell* cell, Rect area);

  std::vector<std::optional<LineData>> Touched;

 private:
  void touchArea(Rect area);
  void touchShifted(Rect area, int shift);
};

class TabStops {
 public:
  TabStops() = default;
  TabStops(int width, int interval);

  void Resize(int width);
  int Width() const { return width_; }
  bool IsStop(int x) const;
  int Next(int x) const { return Find(x, 1); }
  int Prev(int x) const { return Find(x, -1); }
  int Find(int x, int delta) const;
  void Set(int x);
  void Reset(int x);
  void Clear();

 private:
  bool defaultStop(int x) const { return interval_ > 0 && x % interval_ == 0; }
  std::vector<uint8_t> stops_;
  int interval_ = 8;
  int width_ = 0;
};

}  // namespace zolva::vt

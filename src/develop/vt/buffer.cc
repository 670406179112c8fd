/*
 * Keeps a terminal picture as rows of packed cells, edits it by cell, row or area, and turns it
 * into text with or without escape sequences. A packed cell holds numbers for its pen and cluster
 * that mean something only in its line's CellTable, so the lines of a buffer share one table and a
 * cell from another table has to be adopted before it is stored. Line::SetPacked keeps a wide cell
 * and the zero-width cells behind it consistent, while the bulk paths write cells directly.
 * RenderBuffer runs the Buffer operation and records the touched columns of each row; its methods
 * hide the non-virtual ones of Buffer, so a call through a Buffer reference records nothing. Tab
 * stops are a separate bitmap that shares no state with the cells.
 */
#include "develop/vt/buffer.h"

#include <algorithm>

#include "develop/vt/width.h"

namespace zolva::vt {
namespace {

class CharWidth final : public WidthMethod {
 public:
  int StringWidth(std::string_view text) const override { return vt::StringWidth(text, false); }
};
class GraphemeWidth final : public WidthMethod {
 public:
  int StringWidth(std::string_view text) const override { return vt::StringWidth(text, true); }
};

// An OSC 8 sequence with empty parameters and an empty URL closes the open hyperlink.
constexpr const char* kLinkReset = "\x1b]8;;\a";

void appendLinkStart(std::string& out, const Link& l) {
  out.append("\x1b]8;").append(l.Params).push_back(';');
  out.append(l.URL).push_back('\a');
}

// A copy of a cell with content one space and width 1, keeping its style
// and link.
PackedCell spaceOf(PackedCell c) { return PackedCell{kEmptyPacked.text, c.pen}; }

// Width 0 marks a column covered by a wide cell to its left; SetPacked writes these as
// kZeroPacked.
bool isPlaceholder(PackedCell c) { return c.Width() == 0; }

void appendContent(std::string& out, const Line& l, int x) {
  PackedCell c = l.cells[size_t(x)];
  uint32_t cp = c.Payload();
  // ASCII is written straight from the payload, without a table lookup. A payload of 0 adds
  // nothing to the text.
  if (!c.Cluster() && cp < 0x80) {
    if (cp) out.push_back(char(cp));
    return;
  }
  out.append(l.Ref(x).Content());
}

}  // namespace

const WidthMethod& CharWidthMethod() {
  static const CharWidth m;
  return m;
}
const WidthMethod& GraphemeWidthMethod() {
  static const GraphemeWidth m;
  return m;
}

void FillScreenArea(DrawScreen& target, const Cell* cell, Rect area) {
  // The target's own fill gets the first chance; the cell-by-cell loop runs only when it returns
  // false. The loop steps by the cell's width, so a cell of width 2 is set at every second column
  // and the target has to cover the column between.
  if (target.FillArea(cell, area)) return;
  int step = cell && cell->Width > 1 ? cell->Width : 1;
  for (int y = area.Min.Y; y < area.Max.Y; y++) {
    for (int x = area.Min.X; x < area.Max.X; x += step) target.SetCell(x, y, cell);
  }
}

// ---- Line ----

CellTable& Line::Table() {
  if (!table) table = std::make_shared<CellTable>();
  return *table;
}

std::optional<Cell> Line::At(int x) const {
  if (x < 0 || x >= size()) return std::nullopt;
  return Ref(x).ToCell();
}

void Line::Set(int x, const Cell* cell) {
  if (x < 0 || x >= size()) return;
  // A null cell stores the plain blank, which needs no table, so clearing a cell of a line without
  // a table doesn't create one.
  SetPacked(x, cell ? Table().Pack(*cell) : kEmptyPacked);
}

// Writes one cell in three steps: it dissolves the wide cell that covers x, stores the new cell,
// then claims the columns behind it. The cell must already belong to this line's table, because
// its numbers are stored unchecked. An x outside the line is ignored.
void Line::SetPacked(int x, PackedCell cell) {
  int w = size();
  if (x < 0 || x >= w) return;
  PackedCell cur = cells[size_t(x)];
  // Overwriting the first column of a wide cell turns its whole span into spaces that keep its
  // pen, so no covered column is left without its owner.
  if (cur.Width() > 1) {
    PackedCell sp = spaceOf(cur);
    int end = std::min(w, x + cur.Width());
    for (int c = x; c < end; c++) cells[size_t(c)] = sp;
  } else if (isPlaceholder(cur)) {
    // A covered column doesn't know its owner, so the scan goes left to a wide cell that reaches
    // past x. With a cell of width 2 at column 4 and a write at 5, j = 4 gives 4 + 2 > 5, and
    // columns 4 and 5 become spaces before the new cell lands on 5.
    for (int j = x - 1; j >= 0; j--) {
      PackedCell wide = cells[size_t(j)];
      if (wide.Width() > 1 && j + wide.Width() > x) {
        PackedCell sp = spaceOf(wide);
        int end = std::min(w, j + wide.Width());
        for (int c = j; c < end; c++) cells[size_t(c)] = sp;
        break;
      }
    }
  }
  cells[size_t(x)] = cell;
  int cw = cell.Width();
  // A wide cell is never stored cut in half. Width 2 at column 79 of an 80-column line gives 81 >
  // 80, so column 79 becomes a space with the new cell's pen. The max lets a zero-width cell count
  // as one column here.
  if (x + std::max(cw, 1) > w) {
    PackedCell sp = spaceOf(cell);
    for (int c = x; c < w; c++) cells[size_t(c)] = sp;
    return;
  }
  if (cw <= 1) return;
  int end = x + cw;
  // The new cell's tail may cover the start of another wide cell. For a cell of width 2 stored at
  // 3 over one that starts at 4, end is 5 and the old cell reaches to 6, so column 5 becomes a
  // space. This has to run before the tail is zeroed below, since it reads the old widths.
  for (int c = x + 1; c < end; c++) {
    PackedCell other = cells[size_t(c)];
    if (other.Width() > 1) {
      PackedCell sp = spaceOf(other);
      int oend = std::min(w, c + other.Width());
      for (int k = end; k < oend; k++) cells[size_t(k)] = sp;
    }
  }
  for (int c = x + 1; c < end; c++) cells[size_t(c)] = kZeroPacked;
}

std::string Line::String() const {
  std::string out;
  // Plain blanks are only counted, and written once some other cell follows, so those at the end
  // of the line are dropped. A space that carries a pen differs from kEmptyPacked and is kept,
  // even at the end.
  int pending = 0;
  for (int x = 0; x < size(); x++) {
    PackedCell c = cells[size_t(x)];
    if (isPlaceholder(c)) continue;
    if (c == kEmptyPacked) {
      pending++;
      continue;
    }
    out.append(size_t(pending), ' ');
    pending = 0;
    appendContent(out, *this, x);
  }
  return out;
}

std::string Line::Render() const {
  std::string out;
  RenderTo(out);
  return out;
}

// Appends the line with the fewest style and link changes it can derive from the previous cell. It
// starts from no style and no link and closes both at the end, so rendered lines can be joined
// without one colouring the next.
void Line::RenderTo(std::string& out) const {
  static const Style kZero;
  static const Link kNone;
  Style cur;
  Link link;
  // The pen whose style and link `cur` and `link` stand for; cells of that
  // pen need no comparison.
  uint32_t curPen = 0;
  int pending = 0;
  for (int x = 0; x < size(); x++) {
    PackedCell c = cells[size_t(x)];
    if (isPlaceholder(c)) continue;
    if (c == kEmptyPacked) {
      // Style and link are closed when the first plain blank is met, before the counted spaces are
      // written, so those spaces come out unstyled.
      if (!cur.IsZero()) {
        out.append("\x1b[m");
        cur = Style{};
      }
      if (!link.IsZero()) {
        out.append(kLinkReset);
        link = Link{};
      }
      curPen = 0;
      pending++;
      continue;
    }
    out.append(size_t(pending), ' ');
    pending = 0;
    if (c.pen != curPen) {
      // Pen 0 stands for no style and no link and needs no table, which a line of its own may not
      // have.
      const Style& style = c.pen && table ? table->StyleOf(c.pen) : kZero;
      const Link& l = c.pen && table ? table->LinkOf(c.pen) : kNone;
      // Going back to no style takes a plain reset. It also makes `cur` equal to the new style, so
      // the diff below is skipped.
      if (style.IsZero() && !cur.IsZero()) {
        out.append("\x1b[m");
        cur = Style{};
      }
      if (!style.Equal(cur)) {
        out.append(StyleDiff(&cur, &style));
        cur = style;
      }
      // The old link is closed before another one starts. Clearing `link` also means that a cell
      // without a link opens nothing in the next step.
      if (!l.Equal(link) && !link.URL.empty()) {
        out.append(kLinkReset);
        link = Link{};
      }
      if (!l.Equal(link)) {
        appendLinkStart(out, l);
        link = l;
      }
      curPen = c.pen;
    }
    appendContent(out, *this, x);
  }
  // Unlike String, trailing blanks are kept here, so the rendered line covers its full width. They
  // need no closing sequence first, because the first of them already closed style and link.
  out.append(size_t(pending), ' ');
  if (!link.URL.empty()) out.append(kLinkReset);
  if (!cur.IsZero()) out.append("\x1b[m");
}

std::string LinesString(const Lines& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); i++) {
    if (i) out.push_back('\n');
    out.append(lines[i].String());
  }
  return out;
}

std::string LinesRender(const Lines& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); i++) {
    if (i) out.push_back('\n');
    lines[i].RenderTo(out);
  }
  return out;
}

// Works line by line and takes a "\r" off before trimming, so the spaces in front of it go too: "a
// \r\n" becomes "a\r\n". Only spaces are removed, not tabs, and a last line without "\n" is
// trimmed without gaining one.
std::string TrimSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    bool cr = !line.empty() && line.back() == '\r';
    if (cr) line.remove_suffix(1);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    out.append(line);
    if (cr) out.push_back('\r');
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    start = nl + 1;
  }
  return out;
}

// ---- Buffer ----

Buffer::Buffer(int width, int height) {
  // Every line is a copy of one prototype, so all of them hold the same shared table. Negative
  // sizes give an empty buffer.
  lines.assign(size_t(std::max(height, 0)), Line(width, table_));
}

const Line& Buffer::LineAt(int y) const {
  // One static empty line serves every row outside the buffer, so the returned reference stays
  // valid.
  static const Line empty;
  return y < 0 || y >= Height() ? empty : lines[size_t(y)];
}

std::optional<Cell> Buffer::CellAt(int x, int y) const {
  if (y < 0 || y >= Height()) return std::nullopt;
  return lines[size_t(y)].At(x);
}

void Buffer::SetCell(int x, int y, const Cell* cell) {
  if (y < 0 || y >= Height()) return;
  lines[size_t(y)].Set(x, cell);
}

void Buffer::Resize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // Width is read from the first line, so a buffer without rows has width 0 whatever it was
  // created with. New rows below therefore take the requested width, not Width().
  int oldW = Width();
  if (width == oldW && height == Height()) return;
  if (width > oldW) {
    for (Line& l : lines) l.cells.resize(size_t(width), kEmptyPacked);
  } else if (width < oldW) {
    for (Line& l : lines) l.cells.resize(size_t(width));
  }
  if (height > Height()) {
    lines.resize(size_t(height), Line(width, table_));
  } else {
    lines.resize(size_t(height));
  }
}

void Buffer::FillArea(const Cell* cell, Rect area) {
  // Cells wider than one column are placed side by side, each through SetPacked. x0 isn't clamped
  // on that path: the grid stays anchored at area.Min.X, and starts left of column 0 are dropped
  // by SetPacked's range check.
  int step = cell && cell->Width > 1 ? cell->Width : 1;
  int y0 = std::max(area.Min.Y, 0), y1 = std::min(area.Max.Y, Height());
  int x0 = area.Min.X, x1 = std::min(area.Max.X, Width());
  // The cell stored once per table (every line of a buffer shares one).
  const CellTable* packedFor = nullptr;
  PackedCell fill = kEmptyPacked;
  // Packs the cell again only when a line uses a different table from the line before, or has none
  // yet, in which case Table() creates it. Without a cell, `fill` stays the plain blank.
  auto packFor = [&](Line& l) {
    if (cell && (packedFor != l.table.get() || !packedFor)) {
      fill = l.Table().Pack(*cell);
      packedFor = l.table.get();
    }
  };
  if (step > 1) {
    for (int y = y0; y < y1; y++) {
      Line& l = lines[size_t(y)];
      packFor(l);
      for (int x = x0; x < x1; x += step) l.SetPacked(x, fill);
    }
    return;
  }
  x0 = std::max(x0, 0);
  if (x0 >= x1) return;
  for (int y = y0; y < y1; y++) {
    Line& l = lines[size_t(y)];
    packFor(l);
    // One or two columns are all edge and leave no inside to overwrite directly.
    if (x1 - x0 < 3) {
      for (int x = x0; x < x1; x++) l.SetPacked(x, fill);
      continue;
    }
    // Width-1 cells: the inside is overwritten directly; only the two edge
    // columns can split a wide cell, and SetPacked cleans those up.
    std::fill(l.cells.begin() + x0 + 1, l.cells.begin() + x1 - 1, fill);
    l.SetPacked(x0, fill);
    l.SetPacked(x1 - 1, fill);
  }
}

void Buffer::Clear() {
  // Only the cells are blanked. The table keeps its pens and clusters until Compact sheds them.
  for (Line& l : lines) std::fill(l.cells.begin(), l.cells.end(), kEmptyPacked);
}

std::optional<Buffer> Buffer::CloneArea(Rect area) const {
  // An empty area is not refused, so Clone can dereference the result for a buffer without cells
  // too.
  if (!area.Empty() && (area.Min.X < 0 || area.Min.Y < 0 || area.Max.X > Width() || area.Max.Y > Height()))
    return std::nullopt;
  Buffer out(std::max(area.Dx(), 0), std::max(area.Dy(), 0));
  for (int y = area.Min.Y; y < area.Max.Y; y++) {
    const Line& src = lines[size_t(y)];
    Line& dst = out.lines[size_t(y - area.Min.Y)];
    for (int x = area.Min.X; x < area.Max.X;) {
      PackedCell c = src.cells[size_t(x)];
      // Covered columns aren't copied, as SetPacked writes them again with their wide cell. If the
      // area starts at column 5 and a cell of width 2 sits at 4, its second half is skipped and
      // the clone's column 0 stays blank.
      if (isPlaceholder(c)) {
        x++;
        continue;
      }
      // The clone has a table of its own, so each cell is adopted into it. A wide cell that
      // crosses the right edge of the area becomes spaces in SetPacked.
      dst.SetPacked(x - area.Min.X, dst.Adopt(src, c));
      x += std::max(c.Width(), 1);
    }
  }
  return out;
}

void Buffer::Draw(DrawScreen& screen, Rect area) const {
  if (area.Empty() || !area.Overlaps(screen.Bounds())) return;
  for (int y = area.Min.Y; y < area.Max.Y; y++) {
    // The area's top left corner shows the buffer's cell 0, 0. Rows and columns beyond the buffer
    // are skipped, so the target keeps what it had there.
    const Line& l = LineAt(y - area.Min.Y);
    for (int x = area.Min.X; x < area.Max.X;) {
      int sx = x - area.Min.X;
      if (sx < 0 || sx >= l.size() || isPlaceholder(l.cells[size_t(sx)])) {
        x++;
        continue;
      }
      CellRef c = l.Ref(sx);
      Cell copy = c.ToCell();
      screen.SetCell(x, y, &copy);
      x += std::max(c.Width(), 1);
    }
  }
}

namespace {

bool fullWidth(const Rect& area, int width) { return area.Min.X <= 0 && area.Max.X >= width; }

// Copies raw cells between the same columns of two rows, covered columns included and without
// SetPacked. Pen and cluster numbers can be copied as they are only within one table; otherwise
// each cell is adopted.
void copyCells(Line& dst, const Line& src, int x0, int x1) {
  if (dst.table == src.table) {
    std::copy(src.cells.begin() + x0, src.cells.begin() + x1, dst.cells.begin() + x0);
    return;
  }
  for (int x = x0; x < x1; x++) dst.cells[size_t(x)] = dst.Adopt(src, src.cells[size_t(x)]);
}

}  // namespace

void Buffer::InsertLineArea(int y, int n, const Cell* cell, Rect area) {
  if (n < 1 || y < area.Min.Y || y >= area.Max.Y || y < 0 || y >= Height()) return;
  // Cutting n to the rows left in the area also keeps y + n below from overflowing.
  n = std::min(n, area.Max.Y - y);
  int end = std::min(area.Max.Y, Height());
  if (fullWidth(area, Width())) {
    int k = std::min(n, end - y);
    // A full-width area moves whole Line objects instead of cells. With y = 2, n = 1 and end = 5,
    // rows 2, 3, 4 become 4, 2, 3; the old row 4 now at row 2 is overwritten by the fill.
    std::rotate(lines.begin() + y, lines.begin() + (end - k), lines.begin() + end);
  } else {
    int x0 = std::max(area.Min.X, 0), x1 = std::min(area.Max.X, Width());
    // Runs from the bottom up, so each source row is read before it is overwritten.
    for (int r = end - 1; r >= y + n; r--) copyCells(lines[size_t(r)], lines[size_t(r - n)], x0, x1);
  }
  FillArea(cell, Rect{{area.Min.X, y}, {area.Max.X, y + n}});
}

void Buffer::DeleteLineArea(int y, int n, const Cell* cell, Rect area) {
  if (n < 1 || y < area.Min.Y || y >= area.Max.Y || y < 0 || y >= Height()) return;
  n = std::min(n, area.Max.Y - y);
  int end = std::min(area.Max.Y, Height());
  if (fullWidth(area, Width())) {
    int k = std::min(n, end - y);
    // The deleted rows move to the bottom and are reused as the blank ones. With y = 1, n = 2 and
    // end = 5, rows 1 to 4 become 3, 4, 1, 2, and rows 3 and 4 are then filled.
    std::rotate(lines.begin() + y, lines.begin() + y + k, lines.begin() + end);
    FillArea(cell, Rect{{area.Min.X, std::max(end - k, y)}, {area.Max.X, end}});
    return;
  }
  int x0 = std::max(area.Min.X, 0), x1 = std::min(area.Max.X, Width());
  // Here the sources lie below their targets, so the copy runs from the top down.
  for (int r = y; r < end - n; r++) copyCells(lines[size_t(r)], lines[size_t(r + n)], x0, x1);
  FillArea(cell, Rect{{area.Min.X, std::max(area.Max.Y - n, y)}, {area.Max.X, area.Max.Y}});
}

void Buffer::InsertCellArea(int x, int y, int n, const Cell* cell, Rect area) {
  if (n < 1 || y < area.Min.Y || y >= area.Max.Y || y < 0 || y >= Height()) return;
  if (x < area.Min.X || x >= area.Max.X || x < 0 || x >= Width()) return;
  n = std::min(n, area.Max.X - x);
  Line& l = lines[size_t(y)];
  int right = std::min(area.Max.X, Width()) - 1;
  // Runs from right to left because each source lies n columns to the left of its target and would
  // otherwise be overwritten before it is read.
  for (int c = right; c >= x + n; c--) {
    if (c - n < area.Min.X) break;
    l.cells[size_t(c)] = l.cells[size_t(c - n)];
  }
  PackedCell fill = cell ? l.Table().Pack(*cell) : kEmptyPacked;
  for (int c = x; c < x + n && c < area.Max.X; c++) l.SetPacked(c, fill);
}

void Buffer::DeleteCellArea(int x, int y, int n, const Cell* cell, Rect area) {
  if (n < 1 || y < area.Min.Y || y >= area.Max.Y || y < 0 || y >= Height()) return;
  if (x < area.Min.X || x >= area.Max.X || x < 0 || x >= Width()) return;
  int right = std::min(area.Max.X, Width());
  n = std::min(n, right - x);
  Line& l = lines[size_t(y)];
  // Copy the sources first: storing a wide cell rewrites its neighbours.
  std::vector<PackedCell> moved(l.cells.begin() + x + n, l.cells.begin() + right);
  for (size_t i = 0; i < moved.size(); i++) {
    PackedCell src = moved[i];
    if (isPlaceholder(src)) {
      // Placed already with its wide cell, or orphaned by the deletion.
      if (i > 0 && moved[i - 1].Width() > 1) continue;
      // Only a covered column whose wide cell was deleted gets here. Deleting one column at 3 from
      // a wide cell at 3 and 4 leaves its second half first in `moved`, and it becomes a blank.
      l.SetPacked(x + int(i), kEmptyPacked);
      continue;
    }
    l.SetPacked(x + int(i), src);
  }
  PackedCell fill = cell ? l.Table().Pack(*cell) : kEmptyPacked;
  // The fill also dissolves a wide cell whose second half lay beyond the right edge: its new
  // second column falls into the filled range, and SetPacked blanks the cell.
  for (int c = std::max(right - n, x); c < right; c++) l.SetPacked(c, fill);
}

// Marks the pens and clusters the lines still use, lets the table shed the rest, then renumbers
// every cell. A line may be passed in `more` only once, and not if it is one of the buffer's own,
// because a second pass would renumber numbers that are already new.
void Buffer::Compact(std::vector<Line*> more) {
  if (!table_->Crowded()) return;
  std::vector<Line*> ours;
  for (Line& l : lines) {
    if (l.table == table_) ours.push_back(&l);
  }
  for (Line* l : more) {
    if (l->table == table_) ours.push_back(l);
  }
  std::vector<uint8_t> pens(table_->Pens(), 0), clusters(table_->Clusters(), 0);
  size_t cells = 0;
  for (const Line* l : ours) {
    for (PackedCell c : l->cells) {
      pens[c.pen] = 1;
      if (c.Cluster()) clusters[c.Payload()] = 1;
    }
    cells += l->cells.size();
  }
  // Shed in place, keeping the storage, unless a line copied out still
  // reads this table: that copy keeps it, and the lines move to a new one.
  if (size_t(table_.use_count()) != ours.size() + 1) table_ = std::make_shared<CellTable>(*table_);
  CellTable::Remap to = table_->Shed(pens, clusters);
  for (Line* l : ours) {
    for (PackedCell& c : l->cells) {
      c.pen = to.pens[c.pen];
      // Only the payload bits change; the width and the other bits of the text word stay.
      if (c.Cluster()) c.text = (c.text & ~PackedCell::kPayload) | to.clusters[c.Payload()];
    }
    l->table = table_;
  }
  table_->SetLimit(cells);
}

// ---- RenderBuffer ----

void RenderBuffer::TouchLine(int x, int y, int n) {
  if (y < 0 || y >= Height()) return;
  // The records can be shorter than the buffer, for instance after a default construction, and
  // grow on first need.
  if (int(Touched.size()) < Height()) Touched.resize(size_t(Height()));
  auto& t = Touched[size_t(y)];
  if (!t) {
    t = LineData{x, x + n, 0};
    return;
  }
  // Each row has one range, with LastCell exclusive, that grows to span every touch: 3 to 5 and 8
  // to 10 become 3 to 10. Touch passes n = 0, which marks the row with an empty range.
  t->FirstCell = std::min(t->FirstCell, x);
  t->LastCell = std::max(t->LastCell, x + n);
}

int RenderBuffer::TouchedLines() const {
  int n = 0;
  for (const auto& t : Touched) n += t.has_value();
  return n;
}

void RenderBuffer::SetCell(int x, int y, const Cell* cell) {
  if (y < 0 || y >= Height() || x < 0 || x >= Width()) return;
  Line& l = lines[size_t(y)];
  if (!cell) {
    // An absent cell always counts as a change.
    int storedWidth = l.cells[size_t(x)].Width();
    l.SetPacked(x, kEmptyPacked);
    TouchLine(x, y, std::max(1, storedWidth));
    return;
  }
  SetPacked(x, y, l.Table().Pack(*cell));
}

void RenderBuffer::SetPacked(int x, int y, PackedCell cell) {
  if (y < 0 || y >= Height() || x < 0 || x >= Width()) return;
  Line& l = lines[size_t(y)];
  PackedCell stored = l.cells[size_t(x)];
  // An identical cell leaves the row untouched, so repainting the same content records no change.
  if (stored == cell) return;
  // Styles equal by their colours' channels count as no change either.
  if (stored.text == cell.text && stored.pen && cell.pen && l.table->LinkOf(stored.pen).Equal(l.table->LinkOf(cell.pen)) &&
      l.table->StyleOf(stored.pen).Equal(l.table->StyleOf(cell.pen)))
    return;
  l.SetPacked(x, cell);
  // Covers the wider of the two cells: a narrow cell over one of width 2 changes both columns.
  TouchLine(x, y, std::max(std::max(cell.Width(), 1), stored.Width()));
}

void RenderBuffer::Resize(int width, int height) {
  int oldW = Width(), oldH = Height();
  Buffer::Resize(width, height);
  // The old size was taken before the base call, so only what is new is touched. Growing from 80
  // to 100 columns touches columns 80 to 99 of the rows that remain, and new rows are touched in
  // full.
  if (Width() > oldW) {
    for (int y = 0; y < std::min(oldH, Height()); y++) TouchLine(oldW, y, Width() - oldW);
  }
  for (int y = oldH; y < Height(); y++) TouchLine(0, y, Width());
  if (int(Touched.size()) > Height()) Touched.resize(size_t(Height()));
}

void RenderBuffer::Clear() {
  Buffer::Clear();
  for (int y = 0; y < Height(); y++) TouchLine(0, y, Width());
}

void RenderBuffer::touchArea(Rect area) {
  int y0 = std::max(area.Min.Y, 0), y1 = std::min(area.Max.Y, Height());
  for (int y = y0; y < y1; y++) TouchLine(area.Min.X, y, area.Dx());
}

// Touches the area and the same area moved by `shift` rows. Inserting 2 lines in rows 5 to 9
// passes -2 and so touches rows 3 to 9; rows outside the buffer are dropped.
void RenderBuffer::touchShifted(Rect area, int shift) {
  touchArea(area);
  touchArea(Rect{{area.Min.X, area.Min.Y + shift}, {area.Max.X, area.Max.Y + shift}});
}

void RenderBuffer::FillArea(const Cell* cell, Rect area) {
  Buffer::FillArea(cell, area);
  touchArea(area);
}

// A count beyond the buffer's height moves no more than its height does;
// cut first, so the shifted rows stay within int.
void RenderBuffer::InsertLineArea(int y, int n, const Cell* cell, Rect area) {
  n = std::min(n, Height());
  Buffer::InsertLineArea(y, n, cell, area);
  touchShifted(area, -n);
}

void RenderBuffer::DeleteLineArea(int y, int n, const Cell* cell, Rect area) {
  n = std::min(n, Height());
  Buffer::DeleteLineArea(y, n, cell, area);
  touchShifted(area, n);
}

void RenderBuffer::InsertCellArea(int x, int y, int n, const Cell* cell, Rect area) {
  Buffer::InsertCellArea(x, y, n, cell, area);
  TouchLine(x, y, std::min(n, area.Max.X - x));
}

void RenderBuffer::DeleteCellArea(int x, int y, int n, const Cell* cell, Rect area) {
  Buffer::DeleteCellArea(x, y, n, cell, area);
  TouchLine(x, y, std::min(n, area.Max.X - x));
}

// ---- TabStops ----

TabStops::TabStops(int width, int interval) : interval_(interval) {
  // Resize sets default stops only in columns past the old width, so starting from 0 gives them to
  // all columns. An interval of 0 or less gives none.
  width_ = 0;
  Resize(width);
}

void TabStops::Resize(int width) {
  width = std::max(width, 0);
  if (width == width_) return;
  int old = width_;
  // One bit per column, rounded up to whole bytes: 20 columns take 27 / 8 = 3 bytes.
  stops_.resize(size_t((width + 7) / 8), 0);
  // Has to come before the loop, because Set and Reset ignore columns at or past width_.
  width_ = width;
  if (width > old) {
    for (int x = old; x < width; x++) {
      if (defaultStop(x)) Set(x);
      else Reset(x);
    }
  }
}

bool TabStops::IsStop(int x) const {
  if (x < 0 || size_t(x / 8) >= stops_.size()) return false;
  return (stops_[size_t(x / 8)] >> (x % 8)) & 1;
}

// Walks column by column until it has passed |delta| stops, not counting one at x itself, and
// halts at the first or last column when the stops run out. With stops every 8 columns and width
// 20, Find(3, 2) gives 16 and Find(3, 3) gives 19.
int TabStops::Find(int x, int delta) const {
  if (delta == 0) return x;
  int step = delta > 0 ? 1 : -1;
  int want = delta > 0 ? delta : -delta;
  int last = std::max(width_ - 1, 0);
  while (want > 0) {
    int next = x + step;
    if (next < 0 || next > last) break;
    x = next;
    if (IsStop(x)) want--;
  }
  return x;
}

void TabStops::Set(int x) {
  if (x < 0 || x >= width_) return;
  stops_[size_t(x / 8)] |= uint8_t(1u << (x % 8));
}

void TabStops::Reset(int x) {
  if (x < 0 || x >= width_) return;
  stops_[size_t(x / 8)] &= uint8_t(~(1u << (x % 8)));
}

void TabStops::Clear() { std::fill(stops_.begin(), stops_.end(), 0); }

}  // namespace zolva::vt

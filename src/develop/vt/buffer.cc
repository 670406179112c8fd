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

constexpr const char* kLinkReset = "\x1b]8;;\a";

void appendLinkStart(std::string& out, const Link& l) {
  out.append("\x1b]8;").append(l.Params).push_back(';');
  out.append(l.URL).push_back('\a');
}

Cell spaceOf(const Cell& c) {
  Cell s = c;
  s.Content.assign(1, ' ');
  s.Width = 1;
  return s;
}

bool isPlaceholder(const Cell& c) { return c.Width == 0; }

// Copies a one-byte cell without going through the string assignment
// (erasing writes thousands of these per scroll).
inline void assignSingle(Cell& dst, const Cell& src) {
  if (src.Content.size() == 1) {
    if (dst.Content.size() != 1) dst.Content.resize(1);  // within the small buffer
    dst.Content[0] = src.Content[0];
    dst.Style = src.Style;
    if (!dst.Link.IsZero() || !src.Link.IsZero()) dst.Link = src.Link;
    dst.Width = src.Width;
    return;
  }
  dst = src;
}

// Turns a cell into the zero cell in place, keeping its string storage.
void makePlaceholder(Cell& c) {
  c.Content.clear();
  c.Style = Style{};
  if (!c.Link.IsZero()) c.Link = Link{};
  c.Width = 0;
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
  if (target.FillArea(cell, area)) return;
  int step = cell && cell->Width > 1 ? cell->Width : 1;
  for (int y = area.Min.Y; y < area.Max.Y; y++) {
    for (int x = area.Min.X; x < area.Max.X; x += step) target.SetCell(x, y, cell);
  }
}

// ---- Line ----

void Line::Set(int x, const Cell* cell) {
  int w = size();
  if (x < 0 || x >= w) return;
  Cell& cur = cells[size_t(x)];
  if (cur.Width > 1) {
    Cell sp = spaceOf(cur);
    int end = std::min(w, x + cur.Width);
    for (int c = x; c < end; c++) cells[size_t(c)] = sp;
  } else if (isPlaceholder(cur)) {
    for (int j = x - 1; j >= 0; j--) {
      const Cell& wide = cells[size_t(j)];
      if (wide.Width > 1 && j + wide.Width > x) {
        Cell sp = spaceOf(wide);
        int end = std::min(w, j + wide.Width);
        for (int c = j; c < end; c++) cells[size_t(c)] = sp;
        break;
      }
    }
  }
  if (!cell) {
    cells[size_t(x)] = EmptyCell;
    return;
  }
  cells[size_t(x)] = *cell;
  int cw = cell->Width;
  if (x + std::max(cw, 1) > w) {
    Cell sp = spaceOf(*cell);
    for (int c = x; c < w; c++) cells[size_t(c)] = sp;
    return;
  }
  if (cw <= 1) return;
  int end = x + cw;
  for (int c = x + 1; c < end; c++) {
    const Cell& other = cells[size_t(c)];
    if (other.Width > 1) {
      Cell sp = spaceOf(other);
      int oend = std::min(w, c + other.Width);
      for (int k = end; k < oend; k++) cells[size_t(k)] = sp;
    }
  }
  for (int c = x + 1; c < end; c++) makePlaceholder(cells[size_t(c)]);
}

std::string Line::String() const {
  std::string out;
  int pending = 0;
  for (const Cell& c : cells) {
    if (isPlaceholder(c)) continue;
    if (c.IsEmptyCell()) {
      pending++;
      continue;
    }
    out.append(size_t(pending), ' ');
    pending = 0;
    out.append(c.Content);
  }
  return out;
}

std::string Line::Render() const {
  std::string out;
  RenderTo(out);
  return out;
}

void Line::RenderTo(std::string& out) const {
  Style cur;
  Link link;
  int pending = 0;
  for (const Cell& c : cells) {
    if (isPlaceholder(c)) continue;
    if (c.IsEmptyCell()) {
      if (!cur.IsZero()) {
        out.append("\x1b[m");
        cur = Style{};
      }
      if (!link.IsZero()) {
        out.append(kLinkReset);
        link = Link{};
      }
      pending++;
      continue;
    }
    out.append(size_t(pending), ' ');
    pending = 0;
    if (c.Style.IsZero() && !cur.IsZero()) {
      out.append("\x1b[m");
      cur = Style{};
    }
    if (!c.Style.Equal(cur)) {
      out.append(StyleDiff(&cur, &c.Style));
      cur = c.Style;
    }
    if (!c.Link.Equal(link) && !link.URL.empty()) {
      out.append(kLinkReset);
      link = Link{};
    }
    if (!c.Link.Equal(link)) {
      appendLinkStart(out, c.Link);
      link = c.Link;
    }
    out.append(c.Content);
  }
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
  lines.assign(size_t(std::max(height, 0)), Line(width));
}

const Line& Buffer::LineAt(int y) const {
  static const Line empty;
  return y < 0 || y >= Height() ? empty : lines[size_t(y)];
}

const Cell* Buffer::CellAt(int x, int y) const {
  if (y < 0 || y >= Height()) return nullptr;
  return lines[size_t(y)].At(x);
}

void Buffer::SetCell(int x, int y, const Cell* cell) {
  if (y < 0 || y >= Height()) return;
  lines[size_t(y)].Set(x, cell);
}

void Buffer::Resize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  int oldW = Width();
  if (width == oldW && height == Height()) return;
  if (width > oldW) {
    std::vector<Cell> block(size_t(width - oldW), EmptyCell);
    for (Line& l : lines) l.cells.insert(l.cells.end(), block.begin(), block.end());
  } else if (width < oldW) {
    for (Line& l : lines) l.cells.resize(size_t(width));
  }
  if (height > Height()) {
    lines.resize(size_t(height), Line(width));
  } else {
    lines.resize(size_t(height));
  }
}

void Buffer::FillArea(const Cell* cell, Rect area) {
  int step = cell && cell->Width > 1 ? cell->Width : 1;
  int y0 = std::max(area.Min.Y, 0), y1 = std::min(area.Max.Y, Height());
  int x0 = area.Min.X, x1 = std::min(area.Max.X, Width());
  if (step > 1) {
    for (int y = y0; y < y1; y++) {
      Line& l = lines[size_t(y)];
      for (int x = x0; x < x1; x += step) l.Set(x, cell);
    }
    return;
  }
  x0 = std::max(x0, 0);
  if (x0 >= x1) return;
  const Cell& fill = cell ? *cell : EmptyCell;
  bool fits = cell == nullptr || cell->Width >= 0;
  for (int y = y0; y < y1; y++) {
    Line& l = lines[size_t(y)];
    if (!fits || x1 - x0 < 3) {
      for (int x = x0; x < x1; x++) l.Set(x, cell);
      continue;
    }
    // Width-1 cells: the inside is overwritten directly; only the two edge
    // columns can split a wide cell, and Set cleans those up.
    for (int x = x0 + 1; x < x1 - 1; x++) assignSingle(l.cells[size_t(x)], fill);
    l.Set(x0, cell);
    l.Set(x1 - 1, cell);
  }
}

void Buffer::Clear() {
  for (Line& l : lines) std::fill(l.cells.begin(), l.cells.end(), EmptyCell);
}

std::optional<Buffer> Buffer::CloneArea(Rect area) const {
  if (!area.Empty() && (area.Min.X < 0 || area.Min.Y < 0 || area.Max.X > Width() || area.Max.Y > Height()))
    return std::nullopt;
  Buffer out(std::max(area.Dx(), 0), std::max(area.Dy(), 0));
  for (int y = area.Min.Y; y < area.Max.Y; y++) {
    for (int x = area.Min.X; x < area.Max.X;) {
      const Cell* c = CellAt(x, y);
      if (!c || isPlaceholder(*c)) {
        x++;
        continue;
      }
      out.SetCell(x - area.Min.X, y - area.Min.Y, c);
      x += std::max(c->Width, 1);
    }
  }
  return out;
}

void Buffer::Draw(DrawScreen& screen, Rect area) const {
  if (area.Empty() || !area.Overlaps(screen.Bounds())) return;
  for (int y = area.Min.Y; y < area.Max.Y; y++) {
    for (int x = area.Min.X; x < area.Max.X;) {
      const Cell* c = CellAt(x - area.Min.X, y - area.Min.Y);
      if (!c || isPlaceholder(*c)) {
        x++;
        continue;
      }
      screen.SetCell(x, y, c);
      x += std::max(c->Width, 1);
    }
  }
}

namespace {

bool fullWidth(const Rect& area, int width) { return area.Min.X <= 0 && area.Max.X >= width; }

void copyCells(Line& dst, const Line& src, int x0, int x1) {
  for (int x = x0; x < x1; x++) dst.cells[size_t(x)] = src.cells[size_t(x)];
}

}  // namespace

void Buffer::InsertLineArea(int y, int n, const Cell* cell, Rect area) {
  if (n < 1 || y < area.Min.Y || y >= area.Max.Y || y < 0 || y >= Height()) return;
  n = std::min(n, area.Max.Y - y);
  int end = std::min(area.Max.Y, Height());
  if (fullWidth(area, Width())) {
    int k = std::min(n, end - y);
    std::rotate(lines.begin() + y, lines.begin() + (end - k), lines.begin() + end);
  } else {
    int x0 = std::max(area.Min.X, 0), x1 = std::min(area.Max.X, Width());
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
    std::rotate(lines.begin() + y, lines.begin() + y + k, lines.begin() + end);
    FillArea(cell, Rect{{area.Min.X, std::max(end - k, y)}, {area.Max.X, end}});
    return;
  }
  int x0 = std::max(area.Min.X, 0), x1 = std::min(area.Max.X, Width());
  for (int r = y; r < end - n; r++) copyCells(lines[size_t(r)], lines[size_t(r + n)], x0, x1);
  FillArea(cell, Rect{{area.Min.X, std::max(area.Max.Y - n, y)}, {area.Max.X, area.Max.Y}});
}

void Buffer::InsertCellArea(int x, int y, int n, const Cell* cell, Rect area) {
  if (n < 1 || y < area.Min.Y || y >= area.Max.Y || y < 0 || y >= Height()) return;
  if (x < area.Min.X || x >= area.Max.X || x < 0 || x >= Width()) return;
  n = std::min(n, area.Max.X - x);
  Line& l = lines[size_t(y)];
  int right = std::min(area.Max.X, Width()) - 1;
  for (int c = right; c >= x + n; c--) {
    if (c - n < area.Min.X) break;
    l.cells[size_t(c)] = l.cells[size_t(c - n)];
  }
  for (int c = x; c < x + n && c < area.Max.X; c++) l.Set(c, cell);
}

void Buffer::DeleteCellArea(int x, int y, int n, const Cell* cell, Rect area) {
  if (n < 1 || y < area.Min.Y || y >= area.Max.Y || y < 0 || y >= Height()) return;
  if (x < area.Min.X || x >= area.Max.X || x < 0 || x >= Width()) return;
  int right = std::min(area.Max.X, Width());
  n = std::min(n, right - x);
  Line& l = lines[size_t(y)];
  // Copy the sources first: storing a wide cell rewrites its neighbours.
  std::vector<Cell> moved(l.cells.begin() + x + n, l.cells.begin() + right);
  for (size_t i = 0; i < moved.size(); i++) {
    const Cell& src = moved[i];
    if (isPlaceholder(src)) {
      // Placed already with its wide cell, or orphaned by the deletion.
      if (i > 0 && moved[i - 1].Width > 1) continue;
      l.Set(x + int(i), &EmptyCell);
      continue;
    }
    l.Set(x + int(i), &src);
  }
  for (int c = std::max(right - n, x); c < right; c++) l.Set(c, cell);
}

// ---- RenderBuffer ----

void RenderBuffer::TouchLine(int x, int y, int n) {
  if (y < 0 || y >= Height()) return;
  if (int(Touched.size()) < Height()) Touched.resize(size_t(Height()));
  auto& t = Touched[size_t(y)];
  if (!t) {
    t = LineData{x, x + n, 0};
    return;
  }
  t->FirstCell = std::min(t->FirstCell, x);
  t->LastCell = std::max(t->LastCell, x + n);
}

int RenderBuffer::TouchedLines() const {
  int n = 0;
  for (const auto& t : Touched) n += t.has_value();
  return n;
}

void RenderBuffer::SetCell(int x, int y, const Cell* cell) {
  const Cell* stored = CellAt(x, y);
  if (!stored) return;
  if (cell && (cell == stored || cell->Equal(stored))) return;
  int storedWidth = stored->Width;
  int newWidth = cell ? std::max(cell->Width, 1) : 1;
  Buffer::SetCell(x, y, cell);
  TouchLine(x, y, std::max(newWidth, storedWidth));
}

void RenderBuffer::Resize(int width, int height) {
  int oldW = Width(), oldH = Height();
  Buffer::Resize(width, height);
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
  width_ = 0;
  Resize(width);
}

void TabStops::Resize(int width) {
  width = std::max(width, 0);
  if (width == width_) return;
  int old = width_;
  stops_.resize(size_t((width + 7) / 8), 0);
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

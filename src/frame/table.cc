/*
 * Lays out text tables and formats the durations and wrapped text that go into them. Table::layout
 * does the work for both Render and String: it turns stored values into rows of cells, cleans and
 * shapes the cells, measures the columns, and only then draws, because a line cannot be padded
 * before the widest cell is known. Render streams the text to the writer and frees rows on the
 * way, while String returns it whole. Cells with line breaks are spread over several lines by
 * rowLines, both when measuring and when drawing.
 */
#include "frame/table.h"

#include <algorithm>
#include <ostream>
#include <sstream>

#include <fmt/format.h>
#include <utf8proc.h>

#include "base/gotext.h"
#include "ui/text.h"

namespace zolva::table {

namespace {

using style::Trusted;

bool digitOrSpace(char c) { return (c >= '0' && c <= '9') || c == ' '; }

// Pads the text to `width` columns; a wider text gets no padding and is not cut. When centring, an
// odd gap leaves the extra space on the right: text of 4 in a width of 7 gets 1 space before and 2
// after.
void appendAligned(Trusted& out, const Trusted& text, int textWidth, int width, Align a) {
  size_t gap = static_cast<size_t>(std::max(0, width - textWidth));
  size_t left = a == Align::Left ? 0 : a == Align::Right ? gap : gap / 2;
  out.AppendSpaces(left);
  out += text;
  out.AppendSpaces(gap - left);
}

// Trims; most cells need nothing.
void trimInPlace(Trusted& cell) {
  const std::string& text = cell.str();
  if (text.empty()) return;
  auto spaceAscii = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  unsigned char first = static_cast<unsigned char>(text.front()), last = static_cast<unsigned char>(text.back());
  // A non-ASCII byte at either end may belong to a Unicode space, so only ASCII ends can take this
  // shortcut.
  if (first < 0x80 && last < 0x80 && !spaceAscii(text.front()) && !spaceAscii(text.back())) return;
  cell = cell.TrimmedSpace();
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A row's cells as the table shows them.
using Texts = std::vector<Trusted>;
// A row as lines of cells: a cell with line breaks spreads over lines, the
// other cells are blank below their first.
using Lines = std::vector<Texts>;

// Gives at least one line, each with exactly `columns` cells: missing cells are blank and surplus
// ones are left out. With two columns, the row "a\nb", "c" becomes the lines "a", "c" and "b", "".
Lines rowLines(const Texts& row, size_t columns) {
  Lines lines(1, Texts(columns));
  for (size_t c = 0; c < columns && c < row.size(); ++c) {
    std::vector<Trusted> cellLines = row[c].Lines();
    if (lines.size() < cellLines.size()) lines.resize(cellLines.size(), Texts(columns));
    for (size_t l = 0; l < cellLines.size(); ++l) lines[l][c] = std::move(cellLines[l]);
  }
  return lines;
}

bool hasLineBreak(const Texts& row) {
  for (const Trusted& cell : row) {
    if (cell.str().find('\n') != std::string::npos) return true;
  }
  return false;
}

// Wraps one cell of outside text at `width` columns on spaces, as the
// automatic wrap does; the program's own text is kept whole.
void autoWrapCell(const Cell& given, Trusted& cell, int width) {
  // A width of 0 or less turns wrapping off.
  if (given.Own() || width <= 0 || ui::Width(cell.str()) <= width) return;
  cell = Trusted::Cleaned(WrapText(cell.str(), width));
}

// A cell as the table shows it: cleaned, its header formatted, trimmed and
// wrapped as configured.
Trusted shownCell(const Cell& given, bool header, const Config& c) {
  // The order matters: formatting can leave a single space as the header, which trimming then
  // removes, and layout puts it back afterwards.
  Trusted cell = given.Shown();
  if (header && c.autoFormatHeaders) cell = Trusted::Cleaned(FormatHeader(cell.str()));
  if (c.trimCells) trimInPlace(cell);
  if (!header && c.autoWrap) autoWrapCell(given, cell, c.maxCellWidth);
  return cell;
}

}  // namespace

Option WithStringer(Stringer stringer) {
  return [stringer](Config& c) { c.stringer = stringer; };
}

Config DefaultConfig() { return Config{}; }

std::unique_ptr<Table> CreateStandardTableWithConfig(const std::vector<std::string>& headers, printable::Writer out,
                                                     const std::vector<Option>& options, Config base) {
  Config c = std::move(base);
  // These settings overwrite the ones in `base`, while the options run after them and can change
  // them again.
  c.outerBorder = false;
  c.horizontal = "-";
  c.separator = "|";
  c.junction = "|";
  c.headerLine = true;
  c.columnSeparators = true;
  c.rowLines = false;
  c.autoWrap = false;
  for (const Option& o : options) o(c);
  return std::make_unique<Table>(Row(headers.begin(), headers.end()), out, std::move(c));
}

std::unique_ptr<Table> CreateStandardTable(const std::vector<std::string>& headers, printable::Writer out,
                                           const std::vector<Option>& options) {
  return CreateStandardTableWithConfig(headers, out, options, DefaultConfig());
}

// Underscores become spaces, and so do dots, except a dot with a digit, a space or the text's edge
// on both sides: "user.name" gives "USER NAME", "v_1.2" gives "V 1.2".
std::string FormatHeader(std::string_view header) {
  std::string s(header);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      s[i] = ' ';
    } else if (s[i] == '.') {
      // Looks at the original header, not at `s`, where an underscore already turned into a space
      // would count as a neighbour that keeps the dot.
      bool left = i == 0 || digitOrSpace(header[i - 1]);
      bool right = i + 1 == s.size() || digitOrSpace(header[i + 1]);
      if (!(left && right)) s[i] = ' ';
    }
  }
  s = gotext::TrimSpace(s);
  if (s.empty() && !header.empty()) s = " ";
  return ui::UpperCase(s);
}

// Rendering writes the text as it is made and consumes the rows, so a long
// table is not held a second time as text.
void Table::Render() {
  (void)layout(true);
  // Header and footer stay, so rendering again without new rows draws a table with no body.
  rows_.clear();
}

style::Trusted Table::String() { return layout(false); }

// `consumeRows` both streams the text to out_ and frees the row data as it goes; the result is
// then empty, since the last flush has taken the text. Without it the rows stay and the whole text
// is returned.
style::Trusted Table::layout(bool consumeRows) {
  constexpr size_t kChunk = 1 << 20;  // bytes of text written at a time
  const printable::Writer* sink = consumeRows ? &out_ : nullptr;
  const Config& c = config_;
  size_t columns = header_.size();
  std::vector<Row> body;
  body.reserve(rows_.size());
  for (std::any& value : rows_) {
    Row row;
    // The stringer, when set, takes precedence over the built-in row types. A value that none of
    // these branches handles leaves an empty row, drawn as blank cells.
    if (c.stringer) row = c.stringer(value);
    else if (auto* r = std::any_cast<Row>(&value)) row = consumeRows ? std::move(*r) : *r;
    else if (auto* w = std::any_cast<WrappedRow>(&value)) row = WrappedRowCells(*w);
    if (consumeRows) value.reset();
    row.reserve(columns);
    // The widest of header, rows and footer sets the column count, so a row longer than the header
    // adds columns.
    columns = std::max(columns, row.size());
    body.push_back(std::move(row));
  }
  columns = std::max(columns, footer_.size());

  auto clean = [&](const Row& row, bool header) {
    Texts texts;
    texts.reserve(columns);
    for (const Cell& given : row) texts.push_back(shownCell(given, header, c));
    // Short rows are filled with blank cells; measuring and drawing index up to `columns` without
    // checking.
    texts.resize(columns);
    return texts;
  };
  Texts header = header_.empty() ? Texts{} : clean(header_, true);
  if (!header_.empty() && c.autoFormatHeaders) {
    // An all-blank formatted header keeps its single space.
    for (size_t i = 0; i < header_.size(); ++i) {
      if (!header_[i].Text().empty() && header[i].empty()) header[i] = Trusted(" ");
    }
  }
  std::vector<Texts> shown;
  shown.reserve(body.size());
  for (auto& row : body) {
    shown.push_back(clean(row, false));
    // The shown copy is all that is needed from here on, so the given cells are freed row by row.
    if (consumeRows) Row().swap(row);
  }
  Texts footer = footer_.empty() ? Texts{} : clean(footer_, false);

  std::vector<int> widths(columns, 0);
  auto measure = [&](const Texts& row) {
    if (!hasLineBreak(row)) {
      for (size_t i = 0; i < columns; ++i) widths[i] = std::max(widths[i], ui::Width(row[i].str()));
      return;
    }
    for (const Texts& line : rowLines(row, columns)) {
      for (size_t i = 0; i < columns; ++i) widths[i] = std::max(widths[i], ui::Width(line[i].str()));
    }
  };
  if (!header.empty()) measure(header);
  for (const Texts& row : shown) measure(row);
  if (!footer.empty()) measure(footer);
  // A configured width includes the padding and is a minimum: 20 with padding of 1 on each side
  // gives at least 18 columns of text, and wider content still widens the column. Entries for
  // columns that do not exist are skipped.
  for (const auto& [col, w] : c.columnWidths) {
    if (col >= 0 && static_cast<size_t>(col) < columns)
      widths[col] = std::max(widths[col], w - c.paddingLeft - c.paddingRight);
  }

  // The drawing is the configuration's, cleaned like any text given.
  const Trusted separator = Trusted::Cleaned(c.separator), junction = Trusted::Cleaned(c.junction);
  const Trusted sep = c.columnSeparators ? separator : Trusted();
  const size_t pl = static_cast<size_t>(c.paddingLeft), pr = static_cast<size_t>(c.paddingRight);
  Trusted out;
  size_t lineBytes = 2;
  for (int w : widths) lineBytes += static_cast<size_t>(w + c.paddingLeft + c.paddingRight) + sep.str().size();
  // Only a reservation, so a low estimate costs no more than a reallocation. When streaming it is
  // capped near one chunk, because flush keeps emptying the buffer.
  out.Reserve(consumeRows ? std::min(lineBytes * (body.size() + 3), kChunk + lineBytes) : lineBytes * (body.size() + 3));
  auto flush = [&](bool last) {
    // String has no sink, so its text stays in `out`. Render writes once a chunk is full, and
    // whatever is left at the end.
    if (sink == nullptr || (!last && out.str().size() < kChunk)) return;
    *sink << out;
    out = Trusted();
    out.Reserve(kChunk + lineBytes);
  };
  auto emitLine = [&](const Texts& line, Align a) {
    if (c.outerBorder) out += separator;
    for (size_t i = 0; i < columns; ++i) {
      // Empty when column separators are off, so nothing is drawn between the columns.
      if (i > 0) out += sep;
      out.AppendSpaces(pl);
      appendAligned(out, line[i], ui::Width(line[i].str()), widths[i], a);
      out.AppendSpaces(pr);
    }
    if (c.outerBorder) out += separator;
    out += "\n";
  };
  auto emitRow = [&](const Texts& row, Align a) {
    if (!hasLineBreak(row)) return emitLine(row, a);
    for (const Texts& line : rowLines(row, columns)) emitLine(line, a);
  };
  auto emitRule = [&] {
    if (c.outerBorder) out += junction;
    for (size_t i = 0; i < columns; ++i) {
      if (i > 0 && c.columnSeparators) out += junction;
      // The rule covers the padding too: a width of 5 with padding of 1 on each side repeats the
      // mark 7 times. The count is in columns, so the mark must be one column wide to line up with
      // the rows.
      out += Trusted::Cleaned(repeat(c.horizontal, widths[i] + c.paddingLeft + c.paddingRight));
    }
    if (c.outerBorder) out += junction;
    out += "\n";
  };
  if (c.outerBorder) emitRule();
  if (!header.empty()) {
    emitRow(header, c.headerAlign);
    if (c.headerLine) emitRule();
  }
  for (size_t r = 0; r < shown.size(); ++r) {
    if (r > 0 && c.rowLines) emitRule();
    emitRow(shown[r], c.bodyAlign);
    // Drawn rows are released at once, so memory shrinks while a long table is written.
    if (consumeRows) Texts().swap(shown[r]);
    flush(false);
  }
  if (!footer.empty()) {
    // The rule above the footer does not depend on headerLine or rowLines.
    emitRule();
    emitRow(footer, c.footerAlign);
  }
  if (c.outerBorder) emitRule();
  flush(true);
  return out;
}

// Shows a coarser unit as the duration grows, with a second unit only while the first is small:
// 119 s is "119s", 150 s is "2m30s", 600 s is "10m", 200 minutes are "3h20m" and 50 hours "2d2h".
// The remainder is cut, not rounded, and a zero second unit is left out.
std::string HumanDuration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  long long s = duration_cast<seconds>(d).count();
  // The cast truncates towards zero, so anything less than two seconds below zero still counts as
  // "0s", which absorbs a small clock difference.
  if (s < -1) return "<invalid>";
  if (s < 0) return "0s";
  if (s < 120) return fmt::format("{}s", s);
  long long m = duration_cast<minutes>(d).count();
  if (m < 10) {
    long long rest = s - m * 60;
    return rest == 0 ? fmt::format("{}m", m) : fmt::format("{}m{}s", m, rest);
  }
  if (m < 180) return fmt::format("{}m", m);
  long long h = duration_cast<hours>(d).count();
  if (h < 8) {
    long long rest = m - h * 60;
    return rest == 0 ? fmt::format("{}h", h) : fmt::format("{}h{}m", h, rest);
  }
  if (h < 48) return fmt::format("{}h", h);
  long long days = h / 24;
  if (h < 192) {
    long long rest = h % 24;
    return rest == 0 ? fmt::format("{}d", days) : fmt::format("{}d{}h", days, rest);
  }
  if (h < 17520) return fmt::format("{}d", days);
  // A year is 365 days of 24 hours, without leap days: 20000 hours are 833 days, shown as
  // "2y103d".
  long long years = h / 8760;
  if (h < 70080) {
    long long rest = days - years * 365;
    return rest == 0 ? fmt::format("{}y", years) : fmt::format("{}y{}d", years, rest);
  }
  return fmt::format("{}y", years);
}

namespace {

// Second 0 of the epoch counts as unset, so that moment too is shown as "n/a".
bool unknownTime(const Time& t) {
  return !t.set || t.sec == 0;
}

}  // namespace

// A `t` two seconds or more after `now` comes out as "<invalid>"; HumanTimeFromNow is the one that
// handles both directions.
std::string HumanTimeSince(const Time& t, const Time& now) {
  if (unknownTime(t)) return "n/a";
  return HumanDuration(now.UTC() - t.UTC());
}

std::string HumanTimeFromNow(const Time& t, const Time& now) {
  if (unknownTime(t)) return "n/a";
  // A past time is measured the other way round and given a minus sign: 90 seconds ago is "-90s".
  if (t.UTC() < now.UTC()) return "-" + HumanTimeSince(t, now);
  return HumanDuration(t.UTC() - now.UTC());
}

// Fills lines greedily and breaks only at spaces, so a word longer than `width` is kept whole on
// its own line. Lengths are in bytes. With width 5, "aa bb cc" puts "aa " and "bb" together at
// exactly 5, then breaks before "cc", giving "aa bb\ncc".
std::string WrapText(std::string_view text, int width) {
  std::string result, line;
  size_t w = static_cast<size_t>(std::max(0, width));
  for (const std::string& raw : gotext::Split(text, " ")) {
    std::string piece = gotext::TrimSpace(raw);
    if (line.size() + piece.size() > w) {
      std::string done = gotext::TrimSpace(line);
      // The line is still empty when the first word is already too long; without this check the
      // result would gain a blank line.
      if (!done.empty()) result += done + "\n";
      line.clear();
    }
    line += piece + " ";
  }
  result += gotext::TrimSpace(line);
  return gotext::TrimSpace(result);
}

// Accepts a WrappedRow held by value or by pointer and wraps the named columns in place, so the
// stored row, or the one the pointer leads to, keeps the wrapped text.
Stringer SoftWrap(std::vector<std::string> columns, int width) {
  return [columns = std::move(columns), width](std::any& value) -> Row {
    WrappedRow* wr = std::any_cast<WrappedRow>(&value);
    if (!wr) {
      if (auto** p = std::any_cast<WrappedRow*>(&value)) wr = *p;
    }
    // A value of another type shows up as a one-cell row with this message instead of stopping the
    // table.
    if (!wr) return Row{"error: invalid type"};
    for (const std::string& name : columns) {
      auto it = wr->row.find(name);
      // A negative width becomes a huge size_t here, so nothing is wrapped.
      if (it == wr->row.end() || it->second.size() <= static_cast<size_t>(width)) continue;
      it->second = WrapText(it->second, width);
    }
    return WrappedRowCells(*wr);
  };
}

// The headers decide the order and the choice of cells: a header without an entry gives a blank
// cell, and an entry without a header is not shown.
Row WrappedRowCells(const WrappedRow& row) {
  Row cells;
  cells.reserve(row.headers.size());
  for (const std::string& h : row.headers) {
    auto it = row.row.find(h);
    cells.push_back(it == row.row.end() ? std::string() : it->second);
  }
  return cells;
}

// Keeps the result on one line: each tab, line break or similar control becomes one space, and
// other characters that are not graphic are dropped. Only the escape character itself goes, not
// the rest of its sequence, so "\x1b[31mok\t!" becomes "[31mok !".
std::string SanitizeCell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    ui::Rune r = ui::DecodeRune(text, i);
    i += r.len;
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(r.cp));
    bool space = r.cp == '\t' || r.cp == '\n' || r.cp == '\v' || r.cp == '\f' || r.cp == '\r' || r.cp == 0x85 ||
                 cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
    // Relies on the order of utf8proc's categories: letters, marks, numbers, punctuation, symbols
    // and the space separator lie between LU and ZS, with unassigned before them and the line,
    // paragraph and control categories after.
    bool graphic = (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_ZS);
    if (graphic) ui::AppendRune(out, r.cp);
    else if (space) out.push_back(' ');
  }
  return out;
}

}  // namespace zolva::table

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

bool digitOrSpace(char c) { return (c >= '0' && c <= '9') || c == ' '; }

void appendAligned(std::string& out, std::string_view text, int textWidth, int width, Align a) {
  size_t gap = static_cast<size_t>(std::max(0, width - textWidth));
  size_t left = a == Align::Left ? 0 : a == Align::Right ? gap : gap / 2;
  out.append(left, ' ');
  out += text;
  out.append(gap - left, ' ');
}

// Trims in place; most cells need nothing.
void trimInPlace(std::string& cell) {
  if (cell.empty()) return;
  auto spaceAscii = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  unsigned char first = static_cast<unsigned char>(cell.front()), last = static_cast<unsigned char>(cell.back());
  if (first < 0x80 && last < 0x80 && !spaceAscii(cell.front()) && !spaceAscii(cell.back())) return;
  cell = gotext::TrimSpace(cell);
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A row as lines of cells viewing the row's own text: a cell with line
// breaks spreads over lines, the other cells are blank below their first.
using Line = std::vector<std::string_view>;
using Lines = std::vector<Line>;
// A row's cells as the table shows them.
using Texts = std::vector<std::string>;

Lines rowLines(const Texts& row, size_t columns) {
  Lines lines(1, Line(columns));
  for (size_t c = 0; c < columns && c < row.size(); ++c) {
    std::string_view rest = row[c];
    for (size_t l = 0;; ++l) {
      if (lines.size() <= l) lines.resize(l + 1, Line(columns));
      size_t nl = rest.find('\n');
      lines[l][c] = rest.substr(0, nl);
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  return lines;
}

bool hasLineBreak(const Texts& row) {
  for (const std::string& cell : row) {
    if (cell.find('\n') != std::string::npos) return true;
  }
  return false;
}

// Wraps one cell at `width` columns on spaces, as the automatic wrap does.
std::string autoWrapCell(const std::string& cell, int width) {
  if (width <= 0 || ui::Width(cell) <= width) return cell;
  return WrapText(cell, width);
}

}  // namespace

Option WithStringer(Stringer stringer) {
  return [stringer](Config& c) { c.stringer = stringer; };
}

Config DefaultConfig() { return Config{}; }

std::unique_ptr<Table> CreateStandardTableWithConfig(const std::vector<std::string>& headers, printable::Writer out,
                                                     const std::vector<Option>& options, Config base) {
  Config c = std::move(base);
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

std::string FormatHeader(std::string_view header) {
  std::string s(header);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      s[i] = ' ';
    } else if (s[i] == '.') {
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
  rows_.clear();
}

style::Trusted Table::String() { return style::Trusted::CleanedKeepingStyles(layout(false)); }

std::string Table::layout(bool consumeRows) {
  constexpr size_t kChunk = 1 << 20;  // bytes of text written at a time
  const printable::Writer* sink = consumeRows ? &out_ : nullptr;
  const Config& c = config_;
  size_t columns = header_.size();
  std::vector<Row> body;
  body.reserve(rows_.size());
  for (std::any& value : rows_) {
    Row row;
    if (c.stringer) row = c.stringer(value);
    else if (auto* r = std::any_cast<Row>(&value)) row = consumeRows ? std::move(*r) : *r;
    else if (auto* w = std::any_cast<WrappedRow>(&value)) row = WrappedRowCells(*w);
    if (consumeRows) value.reset();
    row.reserve(columns);
    columns = std::max(columns, row.size());
    body.push_back(std::move(row));
  }
  columns = std::max(columns, footer_.size());

  auto clean = [&](const Row& row, bool header) {
    Texts texts;
    texts.reserve(columns);
    for (const Cell& given : row) texts.push_back(given.Shown());
    texts.resize(columns);
    for (auto& cell : texts) {
      if (header && c.autoFormatHeaders) cell = FormatHeader(cell);
      if (c.trimCells) trimInPlace(cell);
      if (!header && c.autoWrap) cell = autoWrapCell(cell, c.maxCellWidth);
    }
    return texts;
  };
  Texts header = header_.empty() ? Texts{} : clean(header_, true);
  if (!header_.empty() && c.autoFormatHeaders) {
    // An all-blank formatted header keeps its single space.
    for (size_t i = 0; i < header_.size(); ++i) {
      if (!header_[i].Text().empty() && header[i].empty()) header[i] = " ";
    }
  }
  std::vector<Texts> shown;
  shown.reserve(body.size());
  for (auto& row : body) {
    shown.push_back(clean(row, false));
    if (consumeRows) Row().swap(row);
  }
  Texts footer = footer_.empty() ? Texts{} : clean(footer_, false);

  std::vector<int> widths(columns, 0);
  auto measure = [&](const Texts& row) {
    if (!hasLineBreak(row)) {
      for (size_t i = 0; i < columns; ++i) widths[i] = std::max(widths[i], ui::Width(row[i]));
      return;
    }
    for (const Line& line : rowLines(row, columns)) {
      for (size_t i = 0; i < columns; ++i) widths[i] = std::max(widths[i], ui::Width(line[i]));
    }
  };
  if (!header.empty()) measure(header);
  for (const Texts& row : shown) measure(row);
  if (!footer.empty()) measure(footer);
  for (const auto& [col, w] : c.columnWidths) {
    if (col >= 0 && static_cast<size_t>(col) < columns)
      widths[col] = std::max(widths[col], w - c.paddingLeft - c.paddingRight);
  }

  std::string sep = c.columnSeparators ? c.separator : "";
  std::string pl(static_cast<size_t>(c.paddingLeft), ' '), pr(static_cast<size_t>(c.paddingRight), ' ');
  std::string out;
  size_t lineBytes = 2;
  for (int w : widths) lineBytes += static_cast<size_t>(w + c.paddingLeft + c.paddingRight) + sep.size();
  out.reserve(consumeRows ? std::min(lineBytes * (body.size() + 3), kChunk + lineBytes) : lineBytes * (body.size() + 3));
  auto flush = [&](bool last) {
    if (sink == nullptr || (!last && out.size() < kChunk)) return;
    // Every cell was cleaned above, or is the program's own.
    *sink << style::Trusted::CleanedKeepingStyles(out);
    out.clear();
  };
  auto emitLine = [&](const auto& line, Align a) {
    if (c.outerBorder) out += c.separator;
    for (size_t i = 0; i < columns; ++i) {
      if (i > 0) out += sep;
      out += pl;
      appendAligned(out, line[i], ui::Width(line[i]), widths[i], a);
      out += pr;
    }
    if (c.outerBorder) out += c.separator;
    out += '\n';
  };
  auto emitRow = [&](const Texts& row, Align a) {
    if (!hasLineBreak(row)) return emitLine(row, a);
    for (const Line& line : rowLines(row, columns)) emitLine(line, a);
  };
  auto emitRule = [&] {
    if (c.outerBorder) out += c.junction;
    for (size_t i = 0; i < columns; ++i) {
      if (i > 0 && c.columnSeparators) out += c.junction;
      out += repeat(c.horizontal, widths[i] + c.paddingLeft + c.paddingRight);
    }
    if (c.outerBorder) out += c.junction;
    out += '\n';
  };
  if (c.outerBorder) emitRule();
  if (!header.empty()) {
    emitRow(header, c.headerAlign);
    if (c.headerLine) emitRule();
  }
  for (size_t r = 0; r < shown.size(); ++r) {
    if (r > 0 && c.rowLines) emitRule();
    emitRow(shown[r], c.bodyAlign);
    if (consumeRows) Texts().swap(shown[r]);
    flush(false);
  }
  if (!footer.empty()) {
    emitRule();
    emitRow(footer, c.footerAlign);
  }
  if (c.outerBorder) emitRule();
  flush(true);
  return out;
}

std::string HumanDuration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  long long s = duration_cast<seconds>(d).count();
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
  long long years = h / 8760;
  if (h < 70080) {
    long long rest = days - years * 365;
    return rest == 0 ? fmt::format("{}y", years) : fmt::format("{}y{}d", years, rest);
  }
  return fmt::format("{}y", years);
}

namespace {

bool unknownTime(const Time& t) {
  return !t.set || t.sec == 0;
}

}  // namespace

std::string HumanTimeSince(const Time& t, const Time& now) {
  if (unknownTime(t)) return "n/a";
  return HumanDuration(now.UTC() - t.UTC());
}

std::string HumanTimeFromNow(const Time& t, const Time& now) {
  if (unknownTime(t)) return "n/a";
  if (t.UTC() < now.UTC()) return "-" + HumanTimeSince(t, now);
  return HumanDuration(t.UTC() - now.UTC());
}

std::string WrapText(std::string_view text, int width) {
  std::string result, line;
  size_t w = static_cast<size_t>(std::max(0, width));
  for (const std::string& raw : gotext::Split(text, " ")) {
    std::string piece = gotext::TrimSpace(raw);
    if (line.size() + piece.size() > w) {
      std::string done = gotext::TrimSpace(line);
      if (!done.empty()) result += done + "\n";
      line.clear();
    }
    line += piece + " ";
  }
  result += gotext::TrimSpace(line);
  return gotext::TrimSpace(result);
}

Stringer SoftWrap(std::vector<std::string> columns, int width) {
  return [columns = std::move(columns), width](std::any& value) -> Row {
    WrappedRow* wr = std::any_cast<WrappedRow>(&value);
    if (!wr) {
      if (auto** p = std::any_cast<WrappedRow*>(&value)) wr = *p;
    }
    if (!wr) return Row{"error: invalid type"};
    for (const std::string& name : columns) {
      auto it = wr->row.find(name);
      if (it == wr->row.end() || it->second.size() <= static_cast<size_t>(width)) continue;
      it->second = WrapText(it->second, width);
    }
    return WrappedRowCells(*wr);
  };
}

Row WrappedRowCells(const WrappedRow& row) {
  Row cells;
  cells.reserve(row.headers.size());
  for (const std::string& h : row.headers) {
    auto it = row.row.find(h);
    cells.push_back(it == row.row.end() ? std::string() : it->second);
  }
  return cells;
}

std::string SanitizeCell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    ui::Rune r = ui::DecodeRune(text, i);
    i += r.len;
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(r.cp));
    bool space = r.cp == '\t' || r.cp == '\n' || r.cp == '\v' || r.cp == '\f' || r.cp == '\r' || r.cp == 0x85 ||
                 cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
    bool graphic = (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_ZS);
    if (graphic) ui::AppendRune(out, r.cp);
    else if (space) out.push_back(' ');
  }
  return out;
}

}  // namespace zolva::table

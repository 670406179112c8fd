// The standard table of every listing: a centred upper-case header, a dash
// line under it, left-aligned body rows, "|" between columns and no frame.
// Beside it the relative times ("5m", "3d4h"), the soft wrap of long
// descriptive columns and the cleaner of server-supplied cells. A table
// cleans every cell it is given unless the program marks it as its own
// (a styled status), so a listing cannot forget a server's value.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/printable.h"
#include "base/sanitize.h"
#include "base/timefmt.h"

namespace zolva::table {

// One cell: outside text, cleaned as the table lays it out (controls,
// invisible marks and escape sequences dropped, line feeds kept for a cell
// of several lines), or the program's own text (style::Trusted, the only
// cell that keeps colours) as it stands.
class Cell {
 public:
  Cell(std::string text) : text_(std::move(text)) {}  // NOLINT: implicit by design
  Cell(std::string_view text) : text_(text) {}        // NOLINT
  Cell(const char* text) : text_(text) {}             // NOLINT
  Cell(style::Trusted text) : own_(std::move(text)), isOwn_(true) {}  // NOLINT
  // The text as the table shows it: a tab of outside text is one space,
  // as the table lays out the columns itself.
  style::Trusted Shown() const {
    return isOwn_ ? own_ : style::Join(style::Trusted::Cleaned(text_).Fields(), style::Trusted::Spaces(1));
  }
  const std::string& Text() const { return isOwn_ ? own_.str() : text_; }
  bool Own() const { return isOwn_; }
  friend bool operator==(const Cell&, const Cell&) = default;

 private:
  std::string text_;
  style::Trusted own_;
  bool isOwn_ = false;
};

using Row = std::vector<Cell>;
enum class Align { Left, Center, Right };

// Turns an appended value into its cells.
using Stringer = std::function<Row(std::any& value)>;

struct Config {
  bool autoFormatHeaders = true;
  Align headerAlign = Align::Center;
  Align bodyAlign = Align::Left;
  Align footerAlign = Align::Right;
  int paddingLeft = 1;
  int paddingRight = 1;
  bool trimCells = true;
  // Drawing.
  bool outerBorder = true;
  std::string horizontal = "─";
  std::string separator = "│";
  std::string junction = "┼";
  bool headerLine = true;
  bool columnSeparators = true;
  bool rowLines = false;
  bool autoWrap = true;
  int maxCellWidth = 30;  // with autoWrap
  // Fixed widths of columns by index, padding included; a wider cell still
  // widens its column.
  std::map<int, int> columnWidths;
  Stringer stringer;
};

using Option = std::function<void(Config&)>;
Option WithStringer(Stringer stringer);

class Table {
 public:
  Table(Row header, printable::Writer out, Config config)
      : header_(std::move(header)), out_(out), config_(std::move(config)) {}

  void Append(Row row) { rows_.emplace_back(std::move(row)); }
  // Cells of outside text, each cleaned when laid out.
  template <class Text>
    requires(!std::is_same_v<Text, Cell>)
  void Append(const std::vector<Text>& row) {
    Append(Row(row.begin(), row.end()));
  }
  // A value turned into cells by the configured stringer when rendering.
  void AppendValue(std::any value) { rows_.emplace_back(std::move(value)); }
  void SetFooter(Row footer) { footer_ = std::move(footer); }
  size_t Size() const { return rows_.size(); }

  // Writes the table once; the appended rows are used up as they are laid
  // out, so a long listing is not held twice.
  void Render();
  style::Trusted String();
  const Config& config() const { return config_; }

 private:
  style::Trusted layout(bool consumeRows);

  Row header_;
  Row footer_;
  std::vector<std::any> rows_;  // Row or a stringer's value
  printable::Writer out_;
  Config config_;
};

// The facility's default configuration, before the standard settings.
Config DefaultConfig();
std::unique_ptr<Table> CreateStandardTable(const std::vector<std::string>& headers, printable::Writer out,
                                           const std::vector<Option>& options = {});
std::unique_ptr<Table> CreateStandardTableWithConfig(const std::vector<std::string>& headers, printable::Writer out,
                                                     const std::vector<Option>& options, Config base);

// Header text as the table shows it: "_" and most "." to spaces, upper case.
std::string FormatHeader(std::string_view header);

// How long ago `t` was ("n/a" for the zero time and the Unix epoch).
std::string HumanTimeSince(const Time& t, const Time& now = Now());
// How far ahead `t` is, or "-" and how long ago.
std::string HumanTimeFromNow(const Time& t, const Time& now = Now());
// "90s", "2m30s", "5h", "3d4h", "2y70d" ...
std::string HumanDuration(std::chrono::nanoseconds d);

// One row for the soft wrap: column names in order and the cells by name.
struct WrappedRow {
  std::vector<std::string> headers;
  std::map<std::string, std::string> row;
};
// A WrappedRow's cells in header order ("" for a header it has no cell
// for); a table without a stringer lays a WrappedRow out this way.
Row WrappedRowCells(const WrappedRow& row);
// A stringer that wraps the named columns longer than `width` bytes at
// spaces (a WrappedRow's cells change in place) and returns the cells in
// header order.
Stringer SoftWrap(std::vector<std::string> columns, int width);
std::string WrapText(std::string_view text, int width);

// Text safe for one table cell: graphic characters kept, other white space
// turned into one space, everything else (controls, format marks) dropped.
std::string SanitizeCell(std::string_view text);

}  // namespace zolva::table

// The text layouts of images discover. Every text from a file, a server or
// the user is sanitised before it is measured or printed; widths are
// display widths (wide characters count 2).
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "base/gorune.h"
#include "base/sanitize.h"
#include "cmdkit/reference_shown.h"
#include "commands/images/images_discover.h"
#include "frame/table.h"
#include "oci/reference.h"
#include "ui/text.h"

namespace zolva::commands::images {

namespace {

// Lays out the findings as text for a terminal. renderDiscoverText drops repeated rows, then
// chooses the bordered table for terminals wider than 95 columns or the labelled list for narrower
// ones and for --all-candidates, and ends with the hints. The table path measures all rows first,
// fixes the column widths, and then wraps each cell to its column itself. Outside text has to be
// cleaned before it is measured or wrapped, because the wrapping helpers use newlines as their own
// line separators.
std::string clean(std::string_view s) { return style::SanitizeStripNewlines(s); }

// Returns one more piece than there are newlines, so an empty string gives one empty line and
// "a\n" gives "a" and "". The result is never empty, which lets wrapFilePath take its last element
// without a check.
std::vector<std::string> splitLines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t nl = s.find('\n', start);
    out.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); i++) out += (i ? "\n" : "") + lines[i];
  return out;
}

// The replacement a row without candidates shows: its suggestion, or the
// group whose name could not be read with why ("ID (group permission
// denied)"), or "-".
std::string replacementText(const finding& f) {
  // An unread group comes before the suggestion, so the reader learns why there is no name to pull
  // and does not just see a dash.
  if (!f.UnreadGroup.empty()) return clean(f.UnreadGroup + " " + FailureNote("group", f.GroupLookupError));
  return clean(f.Suggestion.empty() ? "-" : f.Suggestion);
}

// The replacement texts and status texts of a row, one pair per candidate.
std::pair<std::vector<std::string>, std::vector<std::string>> displayCandidates(const finding& f) {
  std::vector<std::string> left, right;
  if (f.Candidates.empty()) {
    // A row without candidates still yields exactly one pair, so the table code needs no special
    // case for it.
    left.push_back(replacementText(f));
    right.push_back(f.state());
    return {left, right};
  }
  for (const discover::Candidate& c : f.Candidates) {
    left.push_back(clean(c.Suggestion.empty() ? "-" : c.Suggestion));
    // A temporary row that carries only what state() reads, so a candidate's status is worded by
    // the same rules as a whole row's.
    finding meta;
    meta.match = c.match;
    meta.Ready = c.Ready;
    right.push_back(meta.state());
  }
  return {left, right};
}

// Builds two cells whose lines match up, so that each status starts level with its candidate. If a
// candidate wraps to three lines and its status to one, the status gets two blank lines before the
// next pair starts. Both lists must have the same length, since states is read by the index of
// candidates.
std::pair<std::string, std::string> alignedCandidateCells(const std::vector<std::string>& candidates,
                                                          const std::vector<std::string>& states, int candWidth,
                                                          int stateWidth) {
  std::vector<std::string> left, right;
  for (size_t i = 0; i < candidates.size(); i++) {
    std::vector<std::string> l = splitLines(hardWrap(candidates[i], std::max(1, candWidth)));
    std::vector<std::string> r = splitLines(hardWrap(states[i], std::max(1, stateWidth)));
    size_t n = std::max(l.size(), r.size());
    l.resize(n);
    r.resize(n);
    left.insert(left.end(), l.begin(), l.end());
    right.insert(right.end(), r.begin(), r.end());
  }
  return {joinLines(left), joinLines(right)};
}

const char* const kTableHeaders[] = {"File", "Current image", "Zolvane image", "Status"};
// In the same column order as the headers, and counting the two columns of cell padding: a floor
// of 24 leaves 22 for text. A column whose content is narrower may still end up below its floor.
const int kTableFloors[] = {24, 22, 24, 15};

void renderTable(const std::vector<finding>& rows, const discoverText& o) {
  std::vector<std::string> headers;
  for (int i = o.direct ? 1 : 0; i < 4; i++) headers.push_back(kTableHeaders[i]);
  std::map<int, int> widths = discoverTableWidths(rows, o.direct, o.width);
  table::Config base = table::DefaultConfig();
  auto t = table::CreateStandardTableWithConfig(
      headers, o.out,
      {[&](table::Config& c) {
        c.headerAlign = table::Align::Left;
        // The cells are wrapped to their columns below, and a second wrap by the table could break
        // the line pairing between candidates and statuses.
        c.autoWrap = false;
        c.autoFormatHeaders = false;
        c.outerBorder = true;
        c.rowLines = true;
        c.columnWidths = widths;
      }},
      base);
  for (const finding& f : rows) {
    // Removes the two columns of padding that discoverTableWidths added, so the text is wrapped to
    // the space really left in the cell.
    auto cellWidth = [&](int col) { return std::max(1, widths[col] - 2); };
    table::Row row;
    int col = 0;
    if (!o.direct) row.push_back(wrapFilePath(clean(f.match.From.File), cellWidth(col++)));
    row.push_back(hardWrap(clean(shortDigest(f.match.From.Image)), cellWidth(col++)));
    auto [left, right] = displayCandidates(f);
    int candCol = col;
    auto [lc, rc] = alignedCandidateCells(left, right, cellWidth(candCol), cellWidth(candCol + 1));
    row.push_back(lc);
    row.push_back(rc);
    t->Append(std::move(row));
  }
  t->Render();
}

// Prints text behind a prefix and indents the continuation lines to match. With width 20, "Current
// image: " takes 15 columns, so "nginx:1.29" prints as "nginx" and then ":1.29" under it.
void compactLine(const printable::Writer& out, const std::string& prefix, const std::string& text, int width) {
  // Counts bytes, which equal display columns only because the prefixes passed in are plain ASCII.
  // A wide character in a prefix would throw off the indentation.
  if (static_cast<int>(prefix.size()) < width) {
    std::vector<std::string> lines = splitLines(hardWrap(text, width - static_cast<int>(prefix.size())));
    std::string pad(prefix.size(), ' ');
    for (size_t i = 0; i < lines.size(); i++) out << (i == 0 ? prefix : pad) << lines[i] << "\n";
    return;
  }
  // The prefix fills the line or more, so it goes on a line of its own without its outer spaces
  // and the text follows at full width. A prefix that is only padding trims to nothing and prints
  // no line.
  std::string p = prefix;
  while (!p.empty() && p.front() == ' ') p.erase(0, 1);
  while (!p.empty() && p.back() == ' ') p.pop_back();
  if (!p.empty()) out << hardWrap(p, width) << "\n";
  out << hardWrap(text, width) << "\n";
}

// Breaks between items where it can. Each line still goes through compactLine, which cuts a single
// item that is too long for the width.
void compactList(const printable::Writer& out, const std::string& prefix, const std::vector<std::string>& items, int width) {
  if (items.empty()) return compactLine(out, prefix, "-", width);
  std::vector<std::string> lines =
      wrapCommaSeparated(items, std::max(1, width - static_cast<int>(prefix.size())));
  std::string pad(prefix.size(), ' ');
  for (size_t i = 0; i < lines.size(); i++) compactLine(out, i == 0 ? prefix : pad, lines[i], width);
}

void renderCompact(const std::vector<finding>& rows, const discoverText& o) {
  // Keeps the width at one or more, since a negative value would turn into a huge length in the
  // cast below.
  int width = std::max(1, o.width);
  std::string rule(static_cast<size_t>(width), '-');
  o.out << rule << "\n";
  for (size_t r = 0; r < rows.size(); r++) {
    const finding& f = rows[r];
    if (r > 0) o.out << rule << "\n";
    if (!o.direct) compactLine(o.out, "File: ", clean(f.match.From.File), width);
    compactLine(o.out, "Current image: ", clean(shortDigest(f.match.From.Image)), width);
    if (f.Candidates.empty()) {
      // Without candidates the status fits on the same line, for example "- (not available)".
      std::string text = replacementText(f) + " (" + f.state() + ")";
      compactLine(o.out, "Zolvane image: ", text, width);
      continue;
    }
    o.out << hardWrap("Zolvane images:", width) << "\n";
    for (size_t n = 0; n < f.Candidates.size(); n++) {
      const discover::Candidate& c = f.Candidates[n];
      std::string prefix = "  " + std::to_string(n + 1) + ". ";
      // Follows the length of the number: "  1. " indents by five and "  10. " by six, so the
      // status and tags stay under the suggestion.
      std::string pad(prefix.size(), ' ');
      compactLine(o.out, prefix, clean(c.Suggestion.empty() ? "-" : c.Suggestion), width);
      finding meta;
      meta.match = c.match;
      meta.Ready = c.Ready;
      compactLine(o.out, pad, meta.state(), width);
      if (o.allCandidates) compactList(o.out, pad + "Tags: ", c.AvailableTags, width);
    }
  }
  o.out << rule << "\n";
}

void renderHints(const discoverText& o) {
  int width = std::max(1, o.width);
  o.out << "\n";
  // Left out when the user has already passed the flag.
  if (!o.allCandidates) o.out << hardWrap("Use --all-candidates <image> to show every maintained tag and variant.", width) << "\n";
  o.out << hardWrap("Use --fips=false to prefer standard (non-FIPS) images.", width) << "\n";
}

}  // namespace

// Puts the row's status into words. A matched image whose requested tag is not maintained is
// reported first, whatever its entitlement status says; with no requested tag it reads "no
// maintained tag for latest". A status not listed here shows as a dash.
std::string finding::state() const {
  if (!match.Image.empty() && !match.TagMaintained)
    return "no maintained tag for " + clean(match.RequestedTag.empty() ? "latest" : match.RequestedTag);
  const std::string& s = match.Status;
  if (s == "entitled") return Ready ? "entitled" : "entitled, not ready";
  if (s == "available") return "available to add";
  if (s == "no-match") return "not available";
  if (s == "already-zolvane") return "on zolvane";
  return "-";
}

// Breaks text at any character once the display width is used up: "abcdef" at width 4 gives "abcd"
// and "ef". A newline already in the text does not reset the count, so callers pass text without
// one.
std::string hardWrap(std::string_view text, int width) {
  width = std::max(1, width);
  std::string out;
  int lineWidth = 0;
  bool lineEmpty = true;
  while (!text.empty()) {
    gorune::Decoded d = gorune::DecodeRune(text);
    std::string_view rune = text.substr(0, d.width);
    int w = ui::Width(rune);
    // A character is placed on an empty line even when it is wider than the limit. Without that
    // test, a wide character at width 1 would put a blank line in front of itself.
    if (!lineEmpty && lineWidth + w > width) {
      out += "\n";
      lineWidth = 0;
      lineEmpty = true;
    }
    out.append(rune);
    lineWidth += w;
    lineEmpty = false;
    // The loop ends only because decoding non-empty text consumes at least one byte, including for
    // invalid input.
    text.remove_prefix(d.width);
  }
  return out;
}

// Prefers to break after a slash. At width 10, "src/app/Dockerfile" becomes "src/app/" and
// "Dockerfile"; only a single path element wider than the limit is cut inside.
std::string wrapFilePath(std::string_view path, int width) {
  width = std::max(1, width);
  if (ui::Width(path) <= width) return std::string(path);
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < path.size()) {
    size_t slash = path.find('/', start);
    // The slash stays with the piece before it, so the lines put together give back the exact
    // path.
    size_t end = slash == std::string_view::npos ? path.size() : slash + 1;
    pieces.emplace_back(path.substr(start, end - start));
    start = end;
  }
  std::vector<std::string> lines;
  std::string cur;
  for (const std::string& p : pieces) {
    if (!cur.empty() && ui::Width(cur + p) > width) {
      lines.push_back(cur);
      cur.clear();
    }
    if (ui::Width(p) > width) {
      std::vector<std::string> wrapped = splitLines(hardWrap(p, width));
      lines.insert(lines.end(), wrapped.begin(), wrapped.end() - 1);
      // The last fragment stays open so that the next element can join it. Nothing is lost by
      // overwriting cur: a piece this wide has already made the check above push and clear it.
      cur = wrapped.back();
    } else {
      cur += p;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return joinLines(lines);
}

// Fills lines with whole items. At width 11, "1.29", "1.28" and "1.27" give "1.29, 1.28," and
// "1.27". An item wider than the limit gets its own line uncut.
std::vector<std::string> wrapCommaSeparated(const std::vector<std::string>& items, int width) {
  width = std::max(1, width);
  std::vector<std::string> lines;
  std::string cur;
  for (size_t i = 0; i < items.size(); i++) {
    // The comma is added before measuring, so it can never push a line past the width.
    std::string item = clean(items[i]) + (i + 1 < items.size() ? "," : "");
    if (cur.empty()) {
      cur = item;
    } else if (ui::Width(cur) + 1 + ui::Width(item) <= width) {
      cur += " " + item;
    } else {
      lines.push_back(cur);
      cur = item;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

// Keeps the algorithm and the first twelve characters of the hash: "nginx@sha256:0123456789abcdef"
// shows as "nginx@sha256:0123456789ab...". A reference with no digest, or with one that short
// already, comes back unchanged.
std::string shortDigest(std::string_view reference) {
  const std::string_view digest = oci::SplitReference(reference).digest;
  size_t colon = digest.find(':');
  if (colon == std::string_view::npos || digest.size() - colon - 1 <= 12) return std::string(reference);
  // Cuts by length from the end, which relies on the digest being the last part of the reference.
  return std::string(reference.substr(0, reference.size() - digest.size())) +
         std::string(digest.substr(0, colon + 1 + 12)) + "...";
}

// Gives each column its natural width and takes space back only when the table is too wide. Keys
// count the columns shown, so in direct mode key 0 is the current image and not the file.
std::map<int, int> discoverTableWidths(const std::vector<finding>& rows, bool direct, int width) {
  int first = direct ? 1 : 0;
  int n = 4 - first;
  std::vector<int> natural(n), minimum(n);
  for (int i = 0; i < n; i++) natural[i] = minimum[i] = ui::Width(kTableHeaders[first + i]) + 2;
  auto grow = [&](int col, const std::string& text) {
    for (const std::string& l : splitLines(text)) natural[col] = std::max(natural[col], ui::Width(l) + 2);
  };
  for (const finding& f : rows) {
    int col = 0;
    if (!direct) grow(col++, clean(f.match.From.File));
    grow(col++, clean(shortDigest(f.match.From.Image)));
    auto [left, right] = displayCandidates(f);
    for (const std::string& l : left) grow(col, l);
    for (const std::string& r : right) grow(col + 1, r);
  }
  // A column is never asked to shrink below its floor, nor held wider than its content: a natural
  // width of 12 against a floor of 24 gives a minimum of 12.
  for (int i = 0; i < n; i++) minimum[i] = std::min(std::max(minimum[i], kTableFloors[first + i]), natural[i]);
  int total = n - 1;
  for (int w : natural) total += w;
  int available = std::max(1, width - 6);
  int excess = std::max(0, total - available);
  // Status gives up space first, then File, Current image, Zolvane image.
  std::vector<int> order = direct ? std::vector<int>{2, 0, 1} : std::vector<int>{3, 0, 1, 2};
  // At width 100, 94 columns are available. Natural widths 40, 30, 30 and 20 plus three separators
  // make 123, so 29 must go: status gives 5, file 16 and current image 8, leaving 24, 22, 30 and
  // 15. If every column reaches its minimum first, the table stays too wide.
  for (int col : order) {
    if (excess == 0) break;
    int give = std::min(excess, natural[col] - minimum[col]);
    natural[col] -= give;
    excess -= give;
  }
  std::map<int, int> out;
  for (int i = 0; i < n; i++) out[i] = natural[i];
  return out;
}

Status renderDiscoverText(const std::vector<finding>& rows, discoverText opts) {
  std::vector<finding> unique;
  std::set<std::tuple<std::string, std::string, std::string>> seen;
  for (const finding& f : rows)
    if (seen.insert({f.match.From.File, f.match.From.Image, f.Suggestion}).second) unique.push_back(f);
  // At 95 columns the list is used and at 96 the table. --all-candidates takes the list at any
  // width, since only that layout prints the tags.
  if (opts.allCandidates || opts.width <= 95) {
    renderCompact(unique, opts);
  } else {
    opts.width = std::max(1, opts.width);
    renderTable(unique, opts);
  }
  renderHints(opts);
  return OkStatus();
}

}  // namespace zolva::commands::images

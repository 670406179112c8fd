/*
 * Draws a list of catalog images as a table shaped to the room there is. renderCatalogTable sorts
 * a copy of the list, has chooseLayout measure names and tiers to settle the columns, their widths
 * and a byte budget for tags, then builds each row from the same four cell values. For a terminal
 * the cells are broken into lines here before the table gets them; for piped output the table's
 * own soft wrap does that. Nothing is kept between calls.
 */
#include "commands/images/images_catalog_table.h"

#include <algorithm>
#include <ostream>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "frame/table.h"
#include "oci/reference.h"
#include "ui/text.h"

namespace zolva::commands::images::catalog {

namespace facade = platform::facade;

namespace {

// An upper bound; tagPreview shows fewer when the budget is short.
constexpr size_t kMaxPreviewTags = 5;
constexpr size_t kMaxReplaces = 3;
// A page this short lists every tag.
constexpr size_t kFullTagsPageSize = 5;

// chooseLayout counts "UNKNOWN" as 7 bytes, so a new wording here needs a new number there.
std::string tierText(const facade::Repo& r) { return r.CatalogTier.empty() ? "UNKNOWN" : r.CatalogTier; }

// withMore("a, b", 3) gives "a, b (+3 more)"; with 0 the text comes back bare.
std::string withMore(std::string text, size_t more) {
  return more == 0 ? text : fmt::format("{} (+{} more)", text, more);
}

// n must not be above list.size(), as the end iterator is not checked; both callers bound it
// first.
std::string joinFirst(const std::vector<std::string>& list, size_t n) {
  return gotext::Join(std::vector<std::string>(list.begin(), list.begin() + static_cast<long>(n)), ", ");
}

// The four cell values of one image.
struct values {
  std::string name, tier, tags, replaces;
};

values valuesOf(const facade::Repo& r, bool fullTags, int preview) {
  // Filled by position, so the order must follow the struct's fields. preview has no effect when
  // fullTags is set.
  return {style::SanitizeStripNewlines(r.Name), tierText(r),
          style::SanitizeStripNewlines(fullTags ? tags(r.ActiveTags) : tagPreview(r.ActiveTags, preview)),
          style::SanitizeStripNewlines(replaces(r.Aliases))};
}

// widths needs an entry for each cell; it is indexed without a check.
std::vector<std::string> wrapImagesCatalogCells(const std::vector<std::string>& cells, const std::vector<int>& widths) {
  std::vector<std::string> out;
  for (size_t i = 0; i < cells.size(); ++i) out.push_back(wrapImagesCatalogCell(cells[i], widths[i]));
  return out;
}

std::unique_ptr<table::Table> createImagesCatalogTable(const std::vector<std::string>& header, const printable::Writer& out,
                                                       std::vector<table::Option> options = {}) {
  options.push_back([](table::Config& c) {
    // Wrapping by the table is off because the terminal layouts pass cells already broken to
    // width, and a second wrap could break them again.
    c.headerAlign = table::Align::Left;
    c.autoWrap = false;
  });
  return table::CreateStandardTable(header, out, options);
}

// The leading runes of `word` that fit in `width` columns, at least one.
size_t fittingPrefix(std::string_view word, int width) {
  size_t at = 0;
  int used = 0;
  while (at < word.size()) {
    ui::Rune r = ui::DecodeRune(word, at);
    int w = ui::Width(word.substr(at, r.len));
    // The at > 0 test lets the first rune through even when it is too wide, so a caller cutting in
    // a loop always moves on. With width 3 and runes two columns wide, one rune fits, as a second
    // would make 4.
    if (at > 0 && used + w > width) break;
    used += w;
    at += r.len;
  }
  return at;
}

// The words of a line: the pieces between runs of white space.
std::vector<std::string> words(std::string_view line) {
  // Leading and trailing white space yields no empty words, and a blank line yields an empty list.
  std::vector<std::string> out;
  size_t at = 0;
  while (at < line.size()) {
    size_t start = line.find_first_not_of(" \t\n\v\f\r", at);
    if (start == std::string_view::npos) break;
    size_t end = line.find_first_of(" \t\n\v\f\r", start);
    if (end == std::string_view::npos) end = line.size();
    out.emplace_back(line.substr(start, end - start));
    at = end;
  }
  return out;
}

}  // namespace

// Measured in terminal columns, not bytes, over the widest line of the text.
int imagesCatalogTextWidth(std::string_view text) {
  int widest = 0;
  for (const std::string& line : gotext::Split(text, "\n")) widest = std::max(widest, ui::Width(line));
  return widest;
}

// The sum leaves the two free-text columns at least 20 columns each once chooseLayout has taken
// off its 11. A name of 30 and a tier of 7 need a width of 88; with a name of 20 the sum is only
// 78 and the floor of 80 decides.
bool canRenderWide(int width, int nameWidth, int tierWidth) { return width >= 80 && width >= nameWidth + tierWidth + 51; }

Layout chooseLayout(const std::vector<facade::Repo>& images, const Screen& screen) {
  // Starts at 4, the length of the headers "Name" and "Tier". n and t count terminal columns for
  // the terminal layouts; nb and tb count bytes for the piped one.
  int n = 4, t = 4;
  size_t nb = 4, tb = 4;
  for (const facade::Repo& r : images) {
    std::string name = style::SanitizeStripNewlines(r.Name);
    n = std::max(n, imagesCatalogTextWidth(name));
    t = std::max(t, imagesCatalogTextWidth(tierText(r)));
    nb = std::max(nb, name.size());
    tb = std::max(tb, r.CatalogTier.empty() ? size_t{7} : r.CatalogTier.size());
  }
  const int w = screen.width;
  if (!screen.terminal) {
    // With a width of 80, a longest name of 20 bytes and a tier of 7 this gives (80 - 20 - 7 - 3)
    // / 2 = 25. Names of 40 bytes would give 15, and the floor raises that to 20.
    int room = (w - static_cast<int>(nb) - static_cast<int>(tb) - 3) / 2;
    return {LayoutKind::WidePiped, {}, std::max(20, room)};
  }
  if (canRenderWide(w, n, t)) {
    // Tags and Replaces share what is left. With w 120, n 30 and t 8, r is 109 - 38 = 71, split
    // into 35 and 36, the odd column going to Replaces.
    int r = std::max(std::max(w - 11, 4) - n - t, 2);
    return {LayoutKind::WideTerminal, {n, t, r / 2, std::max(r - r / 2, 1)}, r / 2};
  }
  if (w < 36) {
    int s = std::max(w - 2, 1);
    // The 6 taken off is the length of the "Tags: " label that precedes the text in the cell.
    return {LayoutKind::OneColumn, {s}, std::max(s - 6, 1)};
  }
  // About a third goes to the name. At w 70 the columns are 21 and 44, and the tags get 44 - 6 =
  // 38, again less the label. As w is at least 36 here, c2 is at least 21.
  int c1 = (w - 5) / 3;
  int c2 = std::max(w - 5 - c1, 7);
  return {LayoutKind::TwoColumns, {c1, c2}, c2 - 6};
}

Status renderCatalogTable(const printable::Writer& out, const std::vector<facade::Repo>& images, const Screen& screen) {
  std::vector<facade::Repo> sorted = images;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const facade::Repo& a, const facade::Repo& b) { return a.Name < b.Name; });
  Layout layout = chooseLayout(sorted, screen);
  // Decided once for the whole page, so every row lists its tags the same way.
  bool fullTags = screen.allTags || sorted.size() <= kFullTagsPageSize;
  const std::vector<int>& w = layout.widths;
  std::unique_ptr<table::Table> t;
  switch (layout.kind) {
    case LayoutKind::WidePiped: {
      std::vector<std::string> header = {"Name", "Tier", "Tags", "Replaces"};
      // The names given to SoftWrap, the header and the row keys below have to agree.
      t = createImagesCatalogTable(header, out, {table::WithStringer(table::SoftWrap({"Tags", "Replaces"}, layout.preview))});
      for (const facade::Repo& r : sorted) {
        values v = valuesOf(r, fullTags, layout.preview);
        t->AppendValue(table::WrappedRow{header, {{"Name", v.name}, {"Tier", v.tier}, {"Tags", v.tags}, {"Replaces", v.replaces}}});
      }
      break;
    }
    case LayoutKind::WideTerminal:
      t = createImagesCatalogTable(wrapImagesCatalogCells({"Name", "Tier", "Tags", "Replaces"}, w), out);
      for (const facade::Repo& r : sorted) {
        values v = valuesOf(r, fullTags, layout.preview);
        t->Append(wrapImagesCatalogCells({v.name, v.tier, v.tags, v.replaces}, w));
      }
      break;
    case LayoutKind::TwoColumns:
      t = createImagesCatalogTable(wrapImagesCatalogCells({"Image", "Details"}, w), out);
      for (const facade::Repo& r : sorted) {
        values v = valuesOf(r, fullTags, layout.preview);
        // wrapImagesCatalogCell breaks at each newline first, so every label starts a line of its
        // own.
        std::string details = fmt::format("Tier: {}\nTags: {}\nReplaces: {}", v.tier, v.tags, v.replaces);
        t->Append(wrapImagesCatalogCells({v.name, details}, w));
      }
      break;
    case LayoutKind::OneColumn:
      t = createImagesCatalogTable(wrapImagesCatalogCells({"Image"}, w), out);
      for (const facade::Repo& r : sorted) {
        values v = valuesOf(r, fullTags, layout.preview);
        t->Append({wrapImagesCatalogCell(
            fmt::format("Name: {}\nTier: {}\nTags: {}\nReplaces: {}", v.name, v.tier, v.tags, v.replaces), w[0])});
      }
      break;
  }
  t->Render();
  out.flush();
  // Tested after the flush, since a buffered write may fail only then.
  if (!out) return NewError("write: output stream failed");
  return OkStatus();
}

std::string tags(const std::vector<std::string>& list) { return list.empty() ? "-" : gotext::Join(list, ", "); }

std::vector<std::string> withoutMirrors(const std::vector<std::string>& list) {
  auto has = [&](std::string_view t) { return std::find(list.begin(), list.end(), t) != list.end(); };
  std::vector<std::string> kept;
  for (const std::string& t : list) {
    // "v1.2" is dropped when "1.2" is in the list, and so is "1.2-dev"; a "v2" without a "2"
    // stays. The size tests keep a bare "v" or "-dev" from being looked up as an empty tag.
    bool vMirror = t.size() > 1 && t[0] == 'v' && has(std::string_view(t).substr(1));
    bool devMirror = t.size() > 4 && t.ends_with("-dev") && has(std::string_view(t).substr(0, t.size() - 4));
    if (!vMirror && !devMirror) kept.push_back(t);
  }
  return kept;
}

std::string tagPreview(const std::vector<std::string>& list, int preview) {
  if (list.empty()) return "-";
  std::vector<std::string> candidates = withoutMirrors(list);
  // Shorter tags come first, and among equal lengths the greater: "17", "16", "17.2".
  std::stable_sort(candidates.begin(), candidates.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a > b;
  });
  if (candidates.empty()) candidates = list;  // every tag mirrors another: keep one to show
  // One tag is shown even if it alone is over the budget.
  size_t k = 1;
  for (size_t i = 2; i <= std::min(kMaxPreviewTags, candidates.size()); ++i) {
    // The rest is counted against the full list, mirrors included. For 1, v1, 1.2, v1.2 and
    // 1.2-dev the candidates are 1 and 1.2; "1, 1.2 (+3 more)" takes 16 bytes, so a budget of 20
    // admits it, while one of 15 leaves "1 (+4 more)".
    std::string text = withMore(joinFirst(candidates, i), list.size() > i ? list.size() - i : 0);
    if (text.size() > static_cast<size_t>(std::max(preview, 0))) break;
    k = i;
  }
  return withMore(joinFirst(candidates, k), list.size() - k);
}

std::string replaces(const std::vector<std::string>& aliases) {
  std::vector<std::string> parts;
  for (const std::string& alias : aliases) {
    // The repository alone: a digest and a tag dropped, a registry's port kept.
    std::string part(oci::SplitReference(alias).name);
    // Aliases that differ only in tag or digest count once, in the order first met.
    if (part.empty() || std::find(parts.begin(), parts.end(), part) != parts.end()) continue;
    parts.push_back(std::move(part));
  }
  if (parts.empty()) return "-";
  if (parts.size() <= kMaxReplaces) return gotext::Join(parts, ", ");
  return withMore(joinFirst(parts, kMaxReplaces), parts.size() - kMaxReplaces);
}

// Greedy filling: at width 10, "alpha beta gamma" becomes "alpha beta" and "gamma". Runs of white
// space shrink to one space.
std::vector<std::string> wrapImagesCatalogLine(std::string_view line, int width) {
  std::vector<std::string> out;
  std::string current;
  for (const std::string& word : words(line)) {
    if (!current.empty() && ui::Width(current) + 1 + ui::Width(word) <= width) {
      current += " " + word;
      continue;
    }
    if (!current.empty()) out.push_back(std::move(current));
    std::string_view rest = word;
    // A word wider than the line is cut into pieces, and its tail stays open for the next word: at
    // width 5, "abcdefg ij" gives "abcde" and "fg ij".
    while (ui::Width(rest) > width) {
      size_t cut = fittingPrefix(rest, width);
      out.emplace_back(rest.substr(0, cut));
      rest.remove_prefix(cut);
    }
    // Also gives current a fresh value after the move above.
    current = std::string(rest);
  }
  if (!current.empty()) out.push_back(std::move(current));
  // A blank line still yields one empty line, so it keeps its place in the cell.
  if (out.empty()) out.emplace_back();
  return out;
}

std::string wrapImagesCatalogCell(std::string_view text, int width) {
  // With a negative width the cutting loop in wrapImagesCatalogLine would never end, as even an
  // empty rest is wider than that.
  width = std::max(width, 1);
  std::vector<std::string> lines;
  for (const std::string& line : gotext::Split(text, "\n")) {
    for (std::string& piece : wrapImagesCatalogLine(line, width)) lines.push_back(std::move(piece));
  }
  return gotext::Join(lines, "\n");
}

}  // namespace zolva::commands::images::catalog

/*
 * Lays out tab-separated text in two passes: a split cuts the text into lines of cells, then align
 * settles the width of the tab-ended cells column by column and writes the lines back with spaces
 * in place of the tabs. One template serves both text types; the view and appendSpaces overloads
 * cover where they differ.
 */
#include "base/tabalign.h"

#include <algorithm>
#include <vector>

namespace zolva::tabalign {

namespace {

template <class Text>
struct line {
  std::vector<Text> cells;  // all but the last end in a tab
  bool newline = false;
};

std::string_view view(const std::string& text) { return text; }
std::string_view view(const style::Trusted& text) { return text.str(); }
void appendSpaces(std::string& out, size_t count) { out.append(count, ' '); }
void appendSpaces(style::Trusted& out, size_t count) { out.AppendSpaces(count); }

// Counts the bytes that do not continue a UTF-8 character (10xxxxxx), so "é", two bytes, is one
// wide; a double-width character counts as one too.
size_t width(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// "a\tb\nc" gives {a, b} with a newline and {c} without. A final "\n" opens no further line, and a
// blank line still gets one empty cell, which align needs for cells.back().
std::vector<line<std::string>> split(std::string_view text) {
  std::vector<line<std::string>> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    line<std::string> l;
    l.newline = end != std::string_view::npos;
    std::string_view body = text.substr(start, (l.newline ? end : text.size()) - start);
    size_t from = 0;
    for (size_t tab; (tab = body.find('\t', from)) != std::string_view::npos; from = tab + 1)
      l.cells.emplace_back(body.substr(from, tab - from));
    l.cells.emplace_back(body.substr(from));
    start = l.newline ? end + 1 : text.size();
    out.push_back(std::move(l));
  }
  return out;
}

std::vector<line<style::Trusted>> split(const style::Trusted& text) {
  std::vector<line<style::Trusted>> out;
  std::vector<style::Trusted> pieces = text.Lines();
  for (size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    if (last && pieces[i].empty()) break;
    out.push_back({pieces[i].Fields(), !last});
  }
  return out;
}

template <class Text>
Text align(const std::vector<line<Text>>& lines, int minWidth, int gap) {
  // widths[i][k]: the padded width of cell k of line i.
  std::vector<std::vector<size_t>> widths(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) widths[i].assign(lines[i].cells.size(), 0);
  for (size_t column = 0;; ++column) {
    bool any = false;
    for (size_t i = 0; i < lines.size();) {
      // A line with no tab-ended cell in this column ends the block, so the lines above and below
      // it are measured apart.
      if (lines[i].cells.size() <= column + 1) {
        ++i;
        continue;
      }
      any = true;
      size_t end = i, widest = static_cast<size_t>(std::max(minWidth, 0));
      while (end < lines.size() && lines[end].cells.size() > column + 1) {
        // With minWidth 0 and gap 2, the cells "a" and "bbb" give max(0, 3, 5) = 5: four spaces
        // follow "a", two follow "bbb".
        widest = std::max(widest, width(view(lines[end].cells[column])) + static_cast<size_t>(gap));
        ++end;
      }
      for (; i < end; ++i) widths[i][column] = widest;
    }
    if (!any) break;
  }
  Text out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& cells = lines[i].cells;
    for (size_t k = 0; k + 1 < cells.size(); ++k) {
      out += cells[k];
      appendSpaces(out, widths[i][k] - std::min(widths[i][k], width(view(cells[k]))));
    }
    out += cells.back();
    if (lines[i].newline) out += "\n";
  }
  return out;
}

}  // namespace

std::string Align(std::string_view text, int minWidth, int gap) { return align(split(text), minWidth, gap); }

style::Trusted Align(const style::Trusted& text, int minWidth, int gap) { return align(split(text), minWidth, gap); }

}  // namespace zolva::tabalign

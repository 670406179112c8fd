/*
 * Keeps a filtered view of the entries, moves a cursor through it by key and draws one page at a
 * time. visible_ holds entry indexes and cursor_ is a position in visible_; the page is worked out
 * from the cursor and never stored. HandleKey edits the filter text, after which refilter rebuilds
 * visible_ and clamps the cursor, and View only reads that state. While Filtering, keys go to the
 * text; in the other two states they navigate.
 */
#include "ui/list.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/gotext.h"
#include "ui/text.h"

namespace zolva::ui {

namespace {

// Rows the list spends on everything but entries: title, gap, gap,
// page indicator, help and the help's bottom padding.
constexpr int kChromeRows = 6;

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A fuzzy score of `text` for `pattern` (higher is better), or -1.
int fuzzyScore(const std::string& pattern, const std::string& text) {
  size_t t = 0;
  int score = 0;
  // Starting at -2 keeps a first match at offset 0 from passing as adjacent to an earlier one.
  int previous = -2;
  int first = -1;
  for (size_t p = 0; p < pattern.size(); ++p) {
    char want = lowerAscii(pattern[p]);
    while (t < text.size() && lowerAscii(text[t]) != want) ++t;
    if (t == text.size()) return -1;
    if (first < 0) first = static_cast<int>(t);
    // A match right after the previous one earns 10, any other 1. For "ab", "xab" gives 1 + 10 and
    // ends as 11 * 1000 - 1 = 10999, while "a-b" gives 1 + 1 and ends as 2000.
    score += static_cast<int>(t) == previous + 1 ? 10 : 1;
    previous = static_cast<int>(t);
    ++t;
  }
  return score * 1000 - first;
}

void popRune(std::string& s) {
  if (s.empty()) return;
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  // The loop has stepped back over UTF-8 continuation bytes, so a whole character goes, not just
  // its last byte.
  s.erase(i);
}

}  // namespace

std::vector<int> FuzzyFilter(const std::string& filter, const std::vector<std::string>& texts) {
  std::vector<std::pair<int, int>> scored;
  for (size_t i = 0; i < texts.size(); ++i) {
    int s = fuzzyScore(filter, texts[i]);
    if (s >= 0) scored.emplace_back(s, static_cast<int>(i));
  }
  std::stable_sort(scored.begin(), scored.end(), [](auto& a, auto& b) { return a.first > b.first; });
  std::vector<int> out;
  for (auto& [s, i] : scored) out.push_back(i);
  return out;
}

List::List(std::vector<std::string> filterTexts, Delegate delegate, int width, int height)
    : texts_(std::move(filterTexts)), delegate_(std::move(delegate)), filter_(FuzzyFilter), width_(width),
      height_(height) {
  refilter();
}

// At least one entry per page, which also keeps Page and Pages from dividing by zero.
int List::PerPage() const { return std::max(1, height_ - kChromeRows); }
int List::Page() const { return cursor_ / PerPage(); }
int List::Pages() const {
  int n = static_cast<int>(visible_.size());
  // Rounds up: 15 entries at 14 per page make (15 + 13) / 14 = 2 pages. An empty list still has
  // one.
  return std::max(1, (n + PerPage() - 1) / PerPage());
}

int List::Current() const {
  if (visible_.empty()) return -1;
  return visible_[static_cast<size_t>(cursor_)];
}

void List::refilter() {
  visible_.clear();
  if (filterText_.empty()) {
    for (size_t i = 0; i < texts_.size(); ++i) visible_.push_back(static_cast<int>(i));
  } else {
    // The filter's order becomes the display order. A function set by SetFilterFunc takes effect
    // here, at the next refilter, not when it is set.
    visible_ = filter_(filterText_, texts_);
  }
  clampCursor();
}

void List::clampCursor() {
  int n = static_cast<int>(visible_.size());
  cursor_ = n == 0 ? 0 : std::clamp(cursor_, 0, n - 1);
}

bool List::HandleKey(const Key& key) {
  const std::string& k = key.name;
  // Tested before the navigation keys, so "k", "q" or "/" typed into a filter is text.
  if (state_ == FilterState::Filtering) {
    if (k == "ctrl+c") return true;
    if (k == "esc") {
      filterText_.clear();
      state_ = FilterState::Unfiltered;
      refilter();
    } else if (k == "enter" || k == "tab" || k == "shift+tab" || k == "ctrl+k" || k == "up" || k == "ctrl+j" ||
               k == "down") {
      // The arrows only end typing here; they do not move the cursor as well.
      state_ = filterText_.empty() ? FilterState::Unfiltered : FilterState::Applied;
    } else if (k == "backspace" || k == "ctrl+h") {
      popRune(filterText_);
      // The ranking is about to change, so the cursor goes back to the best match.
      cursor_ = 0;
      refilter();
    } else if (!key.runes.empty() && (key.IsRunes() || key.paste)) {
      // Typed runes and pastes both get here; an alt key does not, since its name differs from its
      // runes.
      filterText_ += key.runes;
      cursor_ = 0;
      refilter();
    }
    return false;
  }
  int n = static_cast<int>(visible_.size());
  int per = PerPage();
  if (k == "up" || k == "k") {
    cursor_ = std::max(0, cursor_ - 1);
  } else if (k == "down" || k == "j") {
    cursor_ = std::min(std::max(0, n - 1), cursor_ + 1);
  } else if (k == "left" || k == "h" || k == "pgup" || k == "b" || k == "u") {
    // On any page but the first the cursor is at least per, so this cannot go below 0.
    if (Page() > 0) cursor_ -= per;
  } else if (k == "right" || k == "l" || k == "pgdown" || k == "f" || k == "d") {
    if (Page() + 1 < Pages()) {
      // The last page may be short: with 16 entries, 14 per page and the cursor at 13, it lands on
      // 15, not 27.
      cursor_ = std::min(cursor_ + per, n - 1);
    }
  } else if (k == "home" || k == "g") {
    cursor_ = 0;
  } else if (k == "end" || k == "G") {
    cursor_ = std::max(0, n - 1);
  } else if (k == "/") {
    state_ = FilterState::Filtering;
  } else if (k == "esc") {
    // The first esc drops an applied filter; without one, esc ends the run.
    if (state_ == FilterState::Applied) {
      filterText_.clear();
      state_ = FilterState::Unfiltered;
      refilter();
    } else {
      return true;
    }
  } else if (k == "?") {
    fullHelp_ = !fullHelp_;
  }
  return false;
}

std::string List::titleView() const {
  if (state_ == FilterState::Filtering) return "  Filter: " + CleanText(filterText_) + "█";
  return Render(titleStyle_, CleanText(title_), color_);
}

std::string List::paginationView() const {
  int pages = Pages();
  if (pages <= 1) return "";
  std::string dots;
  if (pages > 10) {
    dots = fmt::format("{}/{}", Page() + 1, pages);
  } else {
    for (int p = 0; p < pages; ++p) dots += p == Page() ? "•" : "◦";
  }
  return Render(paginationStyle_, dots, color_);
}

std::string List::helpView() const {
  std::string text;
  if (state_ == FilterState::Filtering) {
    text = "enter apply filter • esc cancel";
  } else if (fullHelp_) {
    text = "↑/k up • ↓/j down • ←/h/pgup prev page • →/l/pgdn next page\n"
           "g/home go to start • G/end go to end • / filter • esc clear filter\n"
           "q quit • ? close help";
  } else {
    text = "↑/k up • ↓/j down • / filter • q quit • ? more";
  }
  return Render(helpStyle_, text, color_);
}

std::string List::View() const {
  std::vector<std::string> lines;
  lines.push_back(titleView());
  // The gap under the title names an applied filter.
  lines.push_back(state_ == FilterState::Applied
                      ? Render(Style{"240", false, false, 2}, "filter: " + CleanText(filterText_), color_)
                      : "");
  int per = PerPage();
  // With the cursor at 17 and 14 per page, the page is 1 and drawing starts at entry 14.
  int start = Page() * per;
  int n = static_cast<int>(visible_.size());
  if (n == 0) {
    lines.push_back(Render(Style{"240", false, false, 2}, "No items.", color_));
  }
  for (int i = start; i < std::min(n, start + per); ++i) {
    lines.push_back(delegate_(visible_[static_cast<size_t>(i)], i == cursor_));
  }
  lines.emplace_back();
  lines.push_back(paginationView());
  lines.push_back(helpView());
  std::string out = gotext::Join(lines, "\n");
  if (width_ > 0) {
    std::vector<std::string> cut = SplitLines(out);
    // Cut after joining and splitting again, because one element of lines, such as the full help,
    // can span several screen lines.
    for (auto& l : cut) l = Truncate(l, width_);
    out = gotext::Join(cut, "\n");
  }
  return out;
}

}  // namespace zolva::ui

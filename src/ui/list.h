// A paged list with a cursor and a typed filter: the widget under the list
// selector. It owns no entries' meaning; a delegate draws each entry.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/keys.h"
#include "ui/style.h"

namespace zolva::ui {

class List {
 public:
  enum class FilterState { Unfiltered, Filtering, Applied };
  // Ranks `texts` against `filter`: the indexes of the matches, best first.
  using FilterFunc = std::function<std::vector<int>(const std::string& filter, const std::vector<std::string>& texts)>;
  // Draws entry `index`; `underCursor` tells whether the cursor is on it.
  using Delegate = std::function<std::string(int index, bool underCursor)>;

  List(std::vector<std::string> filterTexts, Delegate delegate, int width, int height);

  void SetTitle(std::string title) { title_ = std::move(title); }
  void SetFilterFunc(FilterFunc fn) { filter_ = std::move(fn); }
  void SetStyles(Style title, Style pagination, Style help) {
    titleStyle_ = title;
    paginationStyle_ = pagination;
    helpStyle_ = help;
  }
  void SetColor(bool on) { color_ = on; }
  void SetWidth(int width) { width_ = width; }
  int Width() const { return width_; }
  int Height() const { return height_; }

  // Handles a key; true when the key ends the list's run.
  bool HandleKey(const Key& key);

  FilterState State() const { return state_; }
  bool Typing() const { return state_ == FilterState::Filtering; }
  // The entry index under the cursor, or -1 when nothing is shown.
  int Current() const;
  int Cursor() const { return cursor_; }
  int PerPage() const;
  int Page() const;
  int Pages() const;
  const std::vector<int>& Visible() const { return visible_; }
  std::string FilterText() const { return filterText_; }

  std::string View() const;

 private:
  void refilter();
  void clampCursor();
  std::string titleView() const;
  std::string paginationView() const;
  std::string helpView() const;

  std::vector<std::string> texts_;
  Delegate delegate_;
  FilterFunc filter_;
  int width_;
  int height_;
  std::string title_;
  Style titleStyle_, paginationStyle_, helpStyle_;
  bool color_ = false;
  bool fullHelp_ = false;
  FilterState state_ = FilterState::Unfiltered;
  std::string filterText_;
  std::vector<int> visible_;  // entry indexes shown, in order
  int cursor_ = 0;            // position in visible_
};

// The default filter: a case-insensitive fuzzy (subsequence) match, closer
// and earlier matches ranked first, ties in list order.
std::vector<int> FuzzyFilter(const std::string& filter, const std::vector<std::string>& texts);

}  // namespace zolva::ui

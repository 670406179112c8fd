// The pager: a long text shown full-screen in the alternate screen, with a
// title box on top and the scroll percentage at the bottom, until the user
// quits ("q", "esc", "ctrl+c").
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "ui/program.h"

namespace zolva::ui::pager {

// The scrolling window over the content's lines.
struct Viewport {
  int width = 0;
  int height = 0;
  int yOffset = 0;
  std::vector<std::string> lines;

  void SetContent(const std::string& content);
  int MaxOffset() const;
  void ScrollBy(int lines);
  double ScrollPercent() const;
  std::string View() const;
  void HandleKey(const Key& key);
};

class PagerModel : public Model {
 public:
  PagerModel(std::string title, std::string content) : title_(std::move(title)), content_(std::move(content)) {}
  Cmd Update(const Msg& msg) override;
  std::string View() const override;

  std::string headerView() const;
  std::string footerView() const;
  bool Ready() const { return ready_; }
  const Viewport& viewport() const { return viewport_; }

 private:
  std::string title_;
  std::string content_;
  bool ready_ = false;
  Viewport viewport_;
};

// Shows the pager on standard error with keys from standard input.
Status New(const std::string& title, const std::string& content);
// The same on the caller's streams (tests).
Status Show(const std::string& title, const std::string& content, ProgramOptions options);

}  // namespace zolva::ui::pager

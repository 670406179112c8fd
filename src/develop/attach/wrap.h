// Wrapping of the attach engine's own lines to the terminal's width: status
// lines (words never split, leads and tree bars kept, " · " groups kept
// together), the writer that wraps before the display takes the screen, and
// running text broken to a width.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "develop/attach/attacher.h"

namespace zolva::develop::attach {

// Cells of a text (escape sequences count 0) and the text without them.
int textWidth(std::string_view s);
std::string stripEscapes(std::string_view s);
// The first n cells of a text, whole clusters only, keeping every escape
// sequence of the text.
std::string cutTo(std::string_view s, int n);

std::string WrapText(std::string_view text, int width);
std::vector<std::string> wrapLine(std::string_view line, int width);
std::pair<std::string, std::string> splitLead(std::string_view line);
std::vector<std::string> wrapCells(std::string_view text, int width, std::string_view indent);

class WrapWriter final : public Writer {
 public:
  WrapWriter(Writer* w, std::function<int()> cols) : w_(w), cols_(std::move(cols)) {}
  Status Write(std::string_view bytes) override;
  int Fd() const override { return w_ ? w_->Fd() : -1; }
  void stop();

 private:
  Writer* w_;
  std::function<int()> cols_;
  std::mutex mu_;
  bool stopped_ = false, midline_ = false;
};

}  // namespace zolva::develop::attach

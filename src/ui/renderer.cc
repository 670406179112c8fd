/*
 * Builds the escape text that repaints a view in place, comparing it line by line with the lines
 * kept from the last Frame. This works only while the cursor stays where that frame left it, on
 * its final line; Finish then steps below it.
 */
#include "ui/renderer.h"

#include <fmt/format.h>

#include "ui/text.h"

namespace zolva::ui {

void Renderer::SetWidth(int width) {
  if (width != width_) invalid_ = true;
  width_ = width;
}

std::string Renderer::Frame(const std::string& view) {
  std::vector<std::string> next = SplitLines(view);
  if (view.empty()) next.clear();
  if (width_ > 0) {
    for (auto& line : next) {
      if (Width(line) > width_) line = Truncate(line, width_);
    }
  }
  if (drawn_ && !invalid_ && next == lines_) return "";
  std::string out;
  // After three lines the cursor is on the third, so moving up two reaches the first.
  if (lines_.size() > 1) out += fmt::format("\x1b[{}A", lines_.size() - 1);
  out += '\r';
  for (size_t i = 0; i < next.size(); ++i) {
    bool same = !invalid_ && i < lines_.size() && lines_[i] == next[i];
    if (!same) out += next[i] + "\x1b[K";
    if (i + 1 < next.size()) out += "\r\n";
  }
  // Clear what is left of a longer previous frame, below the kept lines.
  if (next.empty()) out += "\x1b[J";
  else if (next.size() < lines_.size()) out += "\r\n\x1b[J\x1b[1A";
  lines_ = std::move(next);
  invalid_ = false;
  drawn_ = true;
  return out;
}

std::string Renderer::Finish() const { return lines_.empty() ? "" : "\r\n"; }

}  // namespace zolva::ui

// Draws successive views in place: only lines that changed since the last
// frame are rewritten; lines are cut to the terminal's width so that the
// cursor arithmetic stays exact.
#pragma once

#include <string>
#include <vector>

namespace zolva::ui {

class Renderer {
 public:
  // The escape text that turns the previous frame into `view`; empty when
  // nothing changed.
  std::string Frame(const std::string& view);
  // After the last frame: the text that leaves the cursor below the view.
  std::string Finish() const;
  void SetWidth(int width);
  // Forget what is on the screen (after a resize or entering the alternate screen).
  void Invalidate() { invalid_ = true; }

 private:
  std::vector<std::string> lines_;
  int width_ = 0;
  bool invalid_ = false;
  bool drawn_ = false;
};

}  // namespace zolva::ui

// A static progress bar: a bar of a fixed total width showing done over
// total, followed by the count. Render again when the numbers change.
#pragma once

#include <functional>
#include <string>

#include "ui/style.h"

namespace zolva::ui::progress {

struct RGB {
  double r = 0, g = 0, b = 0;  // fractions 0..1
};

// "#rrggbb" or "#rgb"; anything else is black.
RGB ParseColor(const std::string& text);
std::string HexColor(const RGB& c);
// The colour at `t` (0..1) between a and b, blended in CIE L*u*v*.
RGB BlendLuv(const RGB& a, const RGB& b, double t);

struct Model {
  int Width = 40;
  std::string Full = "█";
  std::string FullColor = "#7571F9";
  std::string Empty = "░";
  std::string EmptyColor = "#606060";
  Style OutOfOfStyle;
  bool useRamp = false;
  RGB rampColorA, rampColorB;
  bool scaleRamp = false;
  bool color = false;  // the colour profile: escapes or plain characters

  style::Trusted Render(long long done, long long total) const;
  style::Trusted barView(long long done, long long total, int countWidth) const;
  style::Trusted ofView(long long done, long long total) const;
};

using Option = std::function<void(Model&)>;
Option WithGradient(const std::string& a, const std::string& b);
Option WithDefaultGradient();
// Colour on or off; by default it follows ColorOn.
Option WithColor(bool on);

Model New(const std::vector<Option>& options = {});

}  // namespace zolva::ui::progress

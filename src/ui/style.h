// The toolkit's own small style record and its rendering to ANSI escapes.
// Components describe their look with it; whether colour is on is decided by
// the caller (ColorOn by default), so the process-wide styles layer can take
// over that decision later without touching the components.
#pragma once

#include <string>
#include <string_view>

namespace zolva::ui {

struct Style {
  std::string fg;  // "#rrggbb", "#rgb" or a 256-colour palette number; empty: the terminal's own
  bool bold = false;
  bool faint = false;
  int paddingLeft = 0;
  int paddingBottom = 0;
  int marginLeft = 0;
  int marginTop = 0;
  int marginBottom = 0;
};

// The text with the style applied to each of its lines; without colour only
// the spacing remains.
std::string Render(const Style& style, std::string_view text, bool color);

// The foreground escape of a colour name, or empty for an unknown one.
std::string ForegroundEscape(std::string_view color);

// Whether components use colour: NO_COLOR absent (even empty counts as
// present), TERM not "dumb", standard output a terminal.
bool ColorOn();

}  // namespace zolva::ui

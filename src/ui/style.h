// The toolkit's small style record, and the one colour renderer of the
// program: the colour profile of standard output (detected once, set by
// --force-color and tests), the escape sequences of a colour for that profile
// (24-bit colours degraded to the 256- or 16-colour palette), and the test
// of whether colour is off. The frame's styles render through it as well.
#pragma once

#include <string>
#include <string_view>

#include "base/sanitize.h"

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

// The text with the style applied to each of its lines; without colour (or
// under a profile without colour) only the spacing remains. The program's
// own text in, the program's own text out, for a printable::Writer.
style::Trusted Paint(const Style& style, const style::Trusted& text, bool color);
// Paint of outside text, cleaned first (style::Sanitize), as the
// toolkit's components draw it on their own stream.
std::string Render(const Style& style, std::string_view text, bool color);

enum class Profile { Ascii, ANSI, ANSI256, TrueColor };

// Detected from standard output on first use: not a terminal or TERM=dumb
// gives Ascii; COLORTERM truecolor/24bit TrueColor; a 256color TERM ANSI256;
// any other terminal the 16 colours of ANSI.
Profile ColorProfile();
void SetColorProfile(Profile p);
// Whether the terminal's background is dark (COLORFGBG; dark without it).
bool DarkBackground();
void SetDarkBackground(bool dark);
// Whether the terminal says it shows 24-bit colour (COLORTERM).
bool SupportsTrueColor();

// The SGR parameters of a colour name for `profile` ("31", "38;5;196",
// "38;2;255;0;0", "48;…" for a background); empty for no colour, an unknown
// name or the Ascii profile.
style::Sgr ColorParams(std::string_view color, Profile profile, bool background = false);
// The foreground escape of a colour name for the current profile, or empty.
std::string ForegroundEscape(std::string_view color);

// Whether colour is off: NO_COLOR present (even empty), TERM "dumb", or
// standard output not a terminal. The program's one test of it.
bool NoColor();
// Whether components use colour: the opposite of NoColor.
inline bool ColorOn() { return !NoColor(); }

}  // namespace zolva::ui

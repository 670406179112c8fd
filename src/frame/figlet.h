// A FIGlet renderer for the banner of `zolva version`: reads a FIGlet font
// file (Debian's figlet package ships the standard one) and draws ASCII text
// with the font's horizontal smushing rules.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::figlet {

// Where the figlet package installs its standard font.
inline constexpr char kStandardFont[] = "/usr/share/figlet/standard.flf";

// The rows of `text` drawn in the font at `fontPath`, each ending in "\n".
Result<std::string> Render(std::string_view text, const std::string& fontPath = kStandardFont);

}  // namespace zolva::figlet

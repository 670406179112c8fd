// The opening text of an attach: two words in coloured block letters and,
// on the first attach to a session, guide lines on the menu keys and the
// guide file for agents; the menu's pages show the same letters on top.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zolva::develop::attach {

// The banner's rows for a terminal of that size; none when it does not fit.
std::vector<std::string> banner(int cols, int rows);
// One banner row coloured along a ramp spread over `width` cells.
std::string colorBanner(std::string_view row, int width);
// The coloured banner as one text, or "" when it does not fit.
std::string motd(int cols);
std::vector<std::string> guideLines(int cols, char escape, bool multi);
// What an attach writes when it goes live.
std::string opening(int rows, int cols, char escape, bool multi, bool first);

}  // namespace zolva::develop::attach

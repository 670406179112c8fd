/*
 * Turns line feeds into spaces before sanitizing, so words on separate lines stay apart.
 */
#include "checks/runs/guest.h"

#include "base/sanitize.h"

namespace zolva::runs {

std::string guestCell(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced)
    if (c == '\n') c = ' ';
  return style::SanitizeStripNewlines(spaced);
}

}  // namespace zolva::runs

// Text from a guest, the repository or the plane, made fit to show.
#pragma once

#include <string>
#include <string_view>

namespace zolva::runs {

// One line of text fit for a table cell or a message: line feeds become
// spaces, then controls, invisible and bidirectional marks and the remaining
// line breaks go.
std::string guestCell(std::string_view text);

}  // namespace zolva::runs

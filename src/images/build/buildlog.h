// The log of a build report as the user reads it: each line of the
// platform's JSON log ("level", "msg", "time") as "time [level] message",
// any other line as text. Lines of any length are shown, and what came
// from the server is cleaned for the terminal.
#pragma once

#include <string_view>

#include "base/sanitize.h"

namespace zolva::build {

style::Trusted RenderBuildLog(std::string_view log);

}  // namespace zolva::build

// Time limits the user sets through the environment.
#pragma once

#include <string>

#include "base/duration.h"

namespace zolva::agent::config {

// A positive duration ("90s", "1h30m") or a positive whole number of
// seconds; anything else warns once and gives `fallback`.
Duration GetTimeout(const std::string& env, Duration fallback);

}  // namespace zolva::agent::config

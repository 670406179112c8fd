// The per-user configuration folder on its own, for files that live beside
// the configuration without reading it.
#pragma once

#include <string>

#include "base/result.h"

namespace zolva::config {

// $XDG_CONFIG_HOME (absolute), else $HOME/.config.
Result<std::string> UserConfigDir();

}  // namespace zolva::config

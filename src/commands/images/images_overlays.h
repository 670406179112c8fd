// The overlay commands' shared pieces: the tag selector's description and
// the listing command.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "platform/facade/overlays.h"

namespace zolva::commands::images {

// "<none>", "EXACT [a b]", "ALL", "VARIANT(DEV)", else the kind's name.
std::string describeTagSelector(const platform::facade::TagSelector* selector);

std::unique_ptr<cli::Command> imagesOverlaysList();

}  // namespace zolva::commands::images

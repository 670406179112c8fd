// zolva starter: the caller's free catalog starter organization, its images
// and their readiness, and asking to join the one of the caller's domain.
#pragma once

#include <memory>

#include "cli/command.h"

namespace zolva::commands::starter {

std::unique_ptr<cli::Command> Starter();

}  // namespace zolva::commands::starter

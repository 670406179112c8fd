// The flags of `packages versions list`.
#pragma once

#include "cli/command.h"

namespace zolva::options {

struct ListPackageVersionsOptions {
  bool Active = false;
  bool EOL = false;
  bool FIPS = false;
  bool IncludeInactive = false;
  void AddFlags(cli::Command& cmd);
};

}  // namespace zolva::options

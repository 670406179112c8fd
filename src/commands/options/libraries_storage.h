// The flags of `libraries storage list`.
#pragma once

#include <string>

#include "commands/options/options.h"

namespace zolva::options {

struct LibraryStorageListOption {
  GroupOption Group{.Optional = true};
  std::string Ecosystem;
  void AddFlags(cli::Command& cmd);
};

}  // namespace zolva::options

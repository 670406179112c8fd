// The flag records of `libraries packages list`, `count` and `malware list`
// (`blocked` keeps its record beside the policy flags).
#pragma once

#include <string>

#include "cli/command.h"

namespace zolva::options {

struct LibraryPackagesListOption {
  std::string Ecosystem;
  std::string Query;
  bool Remediated = false;
  bool Upstream = false;
  int Limit = 50;
  void AddFlags(cli::Command& cmd);
};

struct LibraryPackagesCountOption {
  std::string Ecosystem;
  void AddFlags(cli::Command& cmd);
};

struct LibraryPackagesMalwareOption {
  std::string Ecosystem, Package, Version, Since, Before, Sort;
  int Limit = 50;
  bool ExitCode = false;
  void AddFlags(cli::Command& cmd);
};

}  // namespace zolva::options

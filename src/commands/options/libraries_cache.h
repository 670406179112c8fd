// The flag records of `libraries cache`. Their `Group` is a Maven group
// prefix; the organization is always --parent.
#pragma once

#include <string>

#include "commands/options/options.h"

namespace zolva::options {

struct LibraryCacheZapOption {
  GroupOption Parent{.Optional = true};
  std::string Ecosystem, Group, Scope, Package, Version, Registry;
  bool DryRun = false;
  bool AssumeYes = false;
  void AddFlags(cli::Command& cmd);
};

struct LibraryCacheListOption {
  GroupOption Parent{.Optional = true};
  std::string Ecosystem, Group, Scope, Package, Registry, Tier;
  bool Live = false;
  int Limit = 100;
  void AddFlags(cli::Command& cmd);
};

struct LibraryCacheOptOutOption {
  GroupOption Parent{.Optional = true};
  std::string Ecosystem;
  void AddFlags(cli::Command& cmd);
};

struct LibraryCacheStatusOption {
  GroupOption Parent{.Optional = true};
  void AddFlags(cli::Command& cmd);
};

}  // namespace zolva::options

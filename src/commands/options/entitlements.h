// The flags of `libraries entitlements list`, `create` and `delete`.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace zolva::options {

struct ListEntitlementsOptions {
  std::string Parent;
  void AddFlags(cli::Command& cmd);
};

struct CreateEntitlementsOptions {
  std::string Parent;
  std::vector<std::string> Ecosystems;
  std::string Policy;
  std::string Source = "trial";
  void AddFlags(cli::Command& cmd);
};

struct DeleteEntitlementsOptions {
  std::string Parent;
  std::string Ecosystem;
  void AddFlags(cli::Command& cmd);
};

}  // namespace zolva::options

// The flag sets of the `policy` family: one record per command, each
// registering its flags (reset to their defaults) on the command.
#pragma once

#include <string>
#include <vector>

#include "commands/options/options.h"

namespace zolva::options {

struct PolicyResourceTypeOption {
  std::string ResourceType;

  // Picks one policy among several of the same name.
  void AddResourceTypeFlag(cli::Command& cmd);
  // Narrows a listing.
  void AddResourceTypeFilterFlag(cli::Command& cmd);
};

struct PolicyGateListOption {
  GroupOption Group{.Optional = true};
  PolicyResourceTypeOption ResourceType;
  void AddFlags(cli::Command& cmd);
};

struct PolicyGateDescribeOption {
  GroupOption Group{.Optional = true};
  PolicyResourceTypeOption ResourceType;
  std::string Policy;
  void AddFlags(cli::Command& cmd);
};

struct PolicyGateBindingCreateOption {
  GroupOption Group{.Optional = true};
  std::string Policy;
  std::string Mode;
  std::vector<std::string> Resources;
  std::vector<std::string> Parameters;
  void AddFlags(cli::Command& cmd);
};

struct PolicyGateBindingListOption {
  GroupOption Group{.Optional = true};
  PolicyResourceTypeOption ResourceType;
  void AddFlags(cli::Command& cmd);
};

struct PolicyGateBindingDeleteOption {
  GroupOption Group{.Optional = true};
  std::string Policy;
  void AddFlags(cli::Command& cmd);
};

// --parent alone (no deprecated --group twin), with its own help text.
void AddPlainParentFlag(GroupOption& group, cli::Command& cmd, std::string usage);

}  // namespace zolva::options

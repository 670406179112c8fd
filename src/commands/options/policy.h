// The flag sets of the `policy` family: one record per command, each
// registering its flags (reset to their defaults) on the command.
#pragma once

#include <string>
#include <vector>

#include "commands/options/options.h"

namespace zolva::options {

// Shared by the records below that need a resource type next to their other flags. Both methods
// serve the one string, so a command takes one or the other: the first when it must settle on a
// single policy, the second when it only narrows rows.
struct PolicyResourceTypeOption {
  std::string ResourceType;

  // Picks one policy among several of the same name.
  void AddResourceTypeFlag(cli::Command& cmd);
  // Narrows a listing.
  void AddResourceTypeFilterFlag(cli::Command& cmd);
};

struct PolicyGateListOption {
  // The designated initializer needs GroupOption to stay an aggregate: a constructor added to it
  // would stop this line, and its copies in the records below, from compiling.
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

struct PolicyGateDecisionListOption {
  GroupOption Group{.Optional = true};
  PolicyResourceTypeOption ResourceType;
  // Since is held as text like the filters beside it, so reading it as a time is left to the code
  // that uses the record.
  std::string Policy, Mode, Result, Since, Repo, ArtifactID;
  // Registration writes the flag defaults into the record, so a new value here must match the
  // default given in AddFlags, or it is lost once the flags are registered.
  int Limit = 20;
  bool ShowDecisionDetails = false;
  bool ShowArtifactIDs = false;
  void AddFlags(cli::Command& cmd);
};

struct PolicyGateOverrideCreateOption {
  GroupOption Group{.Optional = true};
  PolicyResourceTypeOption ResourceType;
  std::string Policy, ArtifactID, Digest, Reason;
  void AddFlags(cli::Command& cmd);
};

struct PolicyGateOverrideListOption {
  GroupOption Group{.Optional = true};
  void AddFlags(cli::Command& cmd);
};

struct PolicyGateCustomCreateOption {
  GroupOption Group{.Optional = true};
  // ResourceType is a plain string here, while the sibling records embed PolicyResourceTypeOption
  // under the same name: there the text is at ResourceType.ResourceType, here at ResourceType
  // itself.
  std::string File, Expression, Name, Description, ResourceType;
  void AddFlags(cli::Command& cmd);
};

struct PolicyGateCustomUpdateOption {
  GroupOption Group{.Optional = true};
  PolicyResourceTypeOption ResourceType;
  std::string Policy, File, Name, Description, Expression;
  void AddFlags(cli::Command& cmd);
};

struct PolicyGateCustomDeleteOption {
  GroupOption Group{.Optional = true};
  PolicyResourceTypeOption ResourceType;
  std::string Policy;
  bool Force = false;
  void AddFlags(cli::Command& cmd);
};

// --parent alone (no deprecated --group twin), with its own help text.
void AddPlainParentFlag(GroupOption& group, cli::Command& cmd, std::string usage);

}  // namespace zolva::options

// The flag records of `libraries policy` and its binding commands, and of
// the blocked-packages listing that reads the same bindings' events.
#pragma once

#include <string>
#include <vector>

#include "commands/options/options.h"

namespace zolva::options {

// list and describe.
struct LibraryPolicyListOption {
  GroupOption Group{.Optional = true};
  void AddFlags(cli::Command& cmd);
};

// Holds just the organization; there is no field for the policy to delete.
struct LibraryPolicyDeleteOption {
  GroupOption Group{.Optional = true};
  void AddFlags(cli::Command& cmd);
};

// The initializers here repeat the defaults AddFlags registers; keep the two equal, so that a
// record used without flags behaves the same.
struct LibraryPolicyCreateOption {
  GroupOption Group{.Optional = true};
  std::string Name;
  std::string Description;
  // -1 means no value was given; 0 is a real setting that disables the cooldown.
  int CooldownDays = -1;
  std::vector<std::string> Block;
  std::vector<std::string> Allow;
  std::vector<std::string> BlockedLicenses;
  void AddFlags(cli::Command& cmd);
  // Given on the command line, whatever its value.
  static bool CooldownDaysSet(cli::Command& cmd);
};

// Each of the three lists has an add, a remove and a replace field. The add entries become the
// complete new list when the matching replace switch is on.
struct LibraryPolicyUpdateOption {
  GroupOption Group{.Optional = true};
  std::string Description;
  int CooldownDays = -1;
  std::vector<std::string> Block;
  std::vector<std::string> Allow;
  std::vector<std::string> RemoveBlock;
  std::vector<std::string> RemoveAllow;
  bool ReplaceBlock = false;
  bool ReplaceAllow = false;
  std::vector<std::string> BlockedLicenses;
  std::vector<std::string> RemoveBlockedLicense;
  bool ReplaceBlockedLicenses = false;
  void AddFlags(cli::Command& cmd);
  // Valid after parsing, and only for the command that AddFlags was called on.
  static bool CooldownDaysSet(cli::Command& cmd);
  static bool DescriptionSet(cli::Command& cmd);
};

// enable and disable.
struct LibraryPolicyEnableOption {
  GroupOption Group{.Optional = true};
  std::string Policy;
  std::string Ecosystem;
  std::string Mode;
  void AddFlags(cli::Command& cmd);
  static bool ModeSet(cli::Command& cmd);
};

struct LibraryPolicyBindingListOption {
  GroupOption Group{.Optional = true};
  void AddFlags(cli::Command& cmd);
};

struct LibraryPolicyBindingCreateOption {
  GroupOption Group{.Optional = true};
  std::string Policy;
  std::string Ecosystem;
  std::string Mode;
  void AddFlags(cli::Command& cmd);
};

// Has no organization field, unlike the other binding records.
struct LibraryPolicyBindingUpdateOption {
  std::string Mode;
  void AddFlags(cli::Command& cmd);
};

// The events are scoped by organization, then narrowed by the other fields; an empty Ecosystem or
// Package filters nothing.
struct LibraryPackagesBlockedOption {
  GroupOption Group{.Optional = true};
  std::string Ecosystem;
  std::string Package;
  std::string Mode;
  int Limit = 50;
  void AddFlags(cli::Command& cmd);
};

}  // namespace zolva::options

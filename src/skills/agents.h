// The AI coding agents whose skill folders we serve, which of them are on
// this machine, and placing an unpacked skill for them: one canonical copy
// under .agents/skills with a relative link per agent, or a copy per
// agent; removing it again. Below the working directory (or the home
// directory) no link is followed: one among the agents' folders is refused,
// named.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::skills {

enum class Scope { kProject = 0, kGlobal = 1 };
// "global" or "project-local".
std::string ScopeString(Scope s);

struct Agent {
  std::string ID, Name;
  std::vector<std::string> DetectPaths;
  bool Universal = false;  // reads the shared .agents/skills folder itself
  std::string ProjectDir, GlobalDir;

  std::string SkillsDir(Scope s) const;
};

const std::vector<Agent>& AgentTable();
std::vector<Agent> DetectAgents();

// The user's home directory; empty when it cannot be determined.
std::string HomeDir();
std::string expandHome(const std::string& path, const std::string& home);
std::string CanonicalDir(Scope s);

// A skill name usable as one folder name: not empty, ".", "..", and no separator.
bool IsSingleFolderName(std::string_view name);

inline constexpr char kModeSymlink[] = "symlink";
inline constexpr char kModeCanonical[] = "canonical copy";
inline constexpr char kModeCopy[] = "copy";

struct InstallResult {
  std::string AgentID, AgentName, Location, Mode, Target;
  bool Updated = false;
};

struct Installed {
  std::vector<InstallResult> results;
  bool fellBack = false;  // links were refused, so every agent got a copy
};

Result<Installed> Install(const std::string& source, const std::string& name, const std::vector<Agent>& agents,
                          Scope scope, bool copyMode);
bool IsInstalled(const std::string& name, const std::vector<Agent>& agents, Scope scope);
Result<bool> Uninstall(const std::string& name, const std::vector<Agent>& agents, Scope scope);

}  // namespace zolva::skills

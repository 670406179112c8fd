// The AI coding agents whose skill folders we serve, which of them are on
// this machine, and placing an unpacked skill for them: one canonical copy
// under .agents/skills with a relative link per agent, or a copy per
// agent; removing it again. Below the working directory (or the home
// directory) no link is followed: one among the agents' folders is refused,
// named.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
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

// What writes a skill's files into the folder an install stages.
using Fill = std::function<Status(files::Tree& staged)>;

// Installs the skill `fill` writes. Every folder the skill goes to (the
// canonical copy, or with `copyMode` each agent's copy) is staged beside
// where it goes, beneath its folder held open, filled, and put in place by
// one rename, whatever file system the temporary folder lies on: the first
// with `fill`, the others copied from it.
Result<Installed> InstallStaged(const Fill& fill, const std::string& name, const std::vector<Agent>& agents,
                                Scope scope, bool copyMode);
// The same with the skill copied from the folder `source`, the user's own.
Result<Installed> Install(const std::string& source, const std::string& name, const std::vector<Agent>& agents,
                          Scope scope, bool copyMode);
bool IsInstalled(const std::string& name, const std::vector<Agent>& agents, Scope scope);

// What Uninstall did. The canonical copy serves every agent linked to it
// and the universal agents, so it stays while one outside the list still
// uses it; `sharedWith` then names those (display names) when a listed
// agent had used it too, and `canonical` is where it stays.
struct Uninstalled {
  bool removed = false;
  std::vector<std::string> sharedWith;
  std::string canonical;
};

// Removes the listed agents' own entries (their links, wherever they lead,
// and their copies); the canonical copy goes with them once no agent
// outside the list uses it: none links into it, and no universal agent
// outside the list is on this machine. A listed agent that never used it
// leaves it alone.
Result<Uninstalled> Uninstall(const std::string& name, const std::vector<Agent>& agents, Scope scope);

}  // namespace zolva::skills

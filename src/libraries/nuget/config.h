// NuGet's layering of config files and what it makes of our "zolvane"
// source: the working folder's config, the files a restore layers under it
// (machine-wide, the user's, every parent folder's), and the directives in
// them that hide or disable the source. Nothing here writes a file.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::files {
class Confinement;
}  // namespace zolva::files

namespace zolva::nuget {

inline constexpr char kSourceKey[] = "zolvane";
// The name of a new config, and the name parse errors print.
inline constexpr char kConfigName[] = "nuget.config";
inline constexpr size_t kReadLimit = 4194304;

// The one too-large error, for callers to test with Is.
const Error& ErrTooLarge();

struct ConfigFile {
  std::string path;
  bool found = false;
};
// The config of `dir`: the first existing of nuget.config, NuGet.config,
// NuGet.Config (not following links); a link or folder there is refused.
Result<ConfigFile> ConfigPath(const std::string& dir);
// The bytes of `path`, refused over kReadLimit; opened in the confinement
// given, else in that of a path the user named.
Result<std::string> ReadConfig(const std::string& path);
Result<std::string> ReadConfig(const std::string& path, const files::Confinement& confinement);

// The files of NuGet's layering for `path`, weakest first.
Result<std::vector<std::string>> ConfigChain(const std::string& path);

struct ChainFinding {
  std::string Path, Reason;
};
// The files of the chain that defeat our source, with the reason, and
// those it cannot read (NuGet reads them), with why.
Result<std::vector<ChainFinding>> ChainDefeats(const std::string& path);

struct Effect {
  bool Effective = false;
  std::vector<std::string> Problems;
  std::vector<std::string> OtherSources;
};
// What one config makes of our source.
Result<Effect> EffectOf(std::string_view doc);

// The machine-wide files (NUGET_COMMON_APPLICATION_DATA or ProgramFiles(x86)
// NuGet/Config/*.config, sorted) and the user's (~/.nuget/NuGet/NuGet.Config;
// APPDATA's NuGet/NuGet.Config on Windows).
std::vector<std::string> DefaultMachineWideConfigs();
std::string DefaultUserConfig();
// The lookups the chain uses, replaceable for tests.
extern std::function<std::vector<std::string>()> machineWideConfigs;
extern std::function<std::string()> userConfig;

}  // namespace zolva::nuget

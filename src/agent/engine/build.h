// Image builds through the container CLI's `buildx build`, the Dockerfile
// on standard input, watched by a total deadline and an idle watchdog.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"

namespace zolva::agent::docker {

inline constexpr const char* kBuildTimeoutEnv = "ZOLVANE_TARPEN_BUILD_TIMEOUT";
inline constexpr const char* kBuildIdleTimeoutEnv = "ZOLVANE_TARPEN_BUILD_IDLE_TIMEOUT";

// The user's pass-through build options; each set field gives its CLI
// arguments.
struct DockerBuildFlags {
  std::string Target;
  bool NoCache = false;
  bool Pull = false;
  std::string Platform;
  std::string Progress;
  bool Quiet = false;
  std::vector<std::string> Secrets, SSH, CacheFrom, CacheTo, Labels;
  std::string Network;
  std::vector<std::string> AddHost;
  bool Compress = false, ForceRM = false, RM = false;
  std::string Memory, MemorySwap, CPUSetCPUs, CPUSetMems;
  int64_t CPUPeriod = 0, CPUQuota = 0, CPUShares = 0;
  std::string ShmSize;
  bool Squash = false;
  std::vector<std::string> SecurityOpt, Ulimit;
  std::string IIDFile;
};

struct BuildOptions {
  std::string Dockerfile;
  int TargetLine = 0;  // above 0: only the first lines are built
  std::string Tag;
  std::string ContextDir;  // empty: "."
  std::map<std::string, std::string> BuildArgs;
  Duration Timeout{0};      // zero: ZOLVANE_TARPEN_BUILD_TIMEOUT, else 30m
  Duration IdleTimeout{0};  // zero: ZOLVANE_TARPEN_BUILD_IDLE_TIMEOUT, else 3m
  DockerBuildFlags Flags;
};

struct BuildResult {
  bool Success = false;
  std::string ImageID;
  std::string Logs;  // both streams' lines in arrival order, each ending "\n"
  std::string Error;
};

// A build that ran and failed is a result; an error only when it could
// not be started or its image ID not read.
Result<BuildResult> Build(const Context& ctx, BuildOptions opts);

std::vector<std::string> buildCommandArgs(const std::string& iidfile, const std::string& context_dir,
                                          const std::string& cli, const BuildOptions& opts);
// The arguments as the user is shown them: build-argument values masked.
std::string announcedArgs(const std::vector<std::string>& args);
std::string truncateDockerfile(const std::string& text, int lines);
std::string parseBuildError(const std::string& logs, const Error& run_error);

}  // namespace zolva::agent::docker

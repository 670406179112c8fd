// The container command-line program (docker, podman or another
// docker-compatible CLI) and the child runs of it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zolva::agent::docker {

inline constexpr const char* kContainerCLIEnv = "ZOLVANE_TARPEN_CONTAINER_CLI";

// The CLI's path: the one the variable names, else docker, podman or
// podman-remote from the search path. Resolved again at every call.
Result<std::string> ResolveCLI();
// The last path element without a trailing ".exe".
std::string cliDisplayName(const std::string& path);
bool isPodman(const std::string& path);
// The display name of the resolved CLI; "docker" when none resolves.
std::string cliName();

// Runs a program and returns its trimmed standard output; a failed exit
// carries the summary of its standard error.
using CommandRunner = std::function<Result<std::string>(const Context& ctx, const std::string& program,
                                                         const std::vector<std::string>& args)>;
Result<std::string> runCommand(const Context& ctx, const std::string& program, const std::vector<std::string>& args);
// Standard error as one sanitised line of at most 256 code points.
std::string stderrSummary(const std::string& stderr_bytes);

// The executable `name` (a path, or a name looked up on PATH).
Result<std::string> LookPath(const std::string& name);

}  // namespace zolva::agent::docker

// Confined containers: commands run to their end, detached containers with
// ports on 127.0.0.1, execs inside them, and stops.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/engine/client.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"

namespace zolva::agent::docker {

struct RunResult {
  int ExitCode = 0;
  std::string Stdout, Stderr;
};
using ExecResult = RunResult;

struct PortMapping {
  std::string ContainerPort;  // "8080/tcp"
  std::string HostPort;
};
struct RunDetachedResult {
  std::string ContainerID;
  std::vector<PortMapping> PortMappings;
};

// The host configuration every created container gets; `network` "none"
// for runs, empty (the engine's default) for detached containers.
nlohmann::json confinement(const std::string& network);

// A zero timeout means 60 seconds.
Result<RunResult> Run(const Context& ctx, Client& client, const std::string& image,
                      const std::vector<std::string>& cmd, const std::string& workdir, const std::string& user,
                      Duration timeout);
Result<RunDetachedResult> RunDetached(const Context& ctx, Client& client, const std::string& image,
                                      const std::vector<std::string>& cmd, const std::string& workdir,
                                      const std::string& user, const std::vector<std::string>& ports);
// No timeout (or one below 1ns) means 60 seconds.
Result<ExecResult> Exec(const Context& ctx, Client& client, const std::string& container,
                        const std::vector<std::string>& cmd, std::optional<Duration> timeout = std::nullopt);
Status Stop(const Context& ctx, Client& client, const std::string& container);

}  // namespace zolva::agent::docker

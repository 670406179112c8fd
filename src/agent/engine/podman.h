// Where a podman installation's Engine API listens: DOCKER_HOST wins, then
// CONTAINER_HOST or CONTAINER_CONNECTION, then podman's connection list,
// machines and user socket. One 10-second deadline covers the discovery.
#pragma once

#include <string>
#include <vector>

#include "agent/engine/cli.h"
#include "base/context.h"
#include "base/result.h"

namespace zolva::agent::docker {

struct podmanConnection {
  std::string Name;
  std::string URI;
  bool IsMachine = false;
  bool Default = false;
};

struct podmanEnv {
  std::string dockerHost, containerConnection, containerHost;
};

// An empty host, with no error, leaves the client's host alone.
Result<std::string> podmanHost(const Context& ctx, const std::string& cli);
Result<std::string> resolvePodmanHost(const Context& ctx, const std::string& cli, const std::string& goos,
                                      const CommandRunner& run, const podmanEnv& env);
Result<std::vector<podmanConnection>> podmanConnections(const Context& ctx, const std::string& cli,
                                                        const CommandRunner& run);
Result<std::string> hostFromConnection(const Context& ctx, const std::string& cli, const std::string& goos,
                                       const CommandRunner& run, const podmanConnection& conn);
Result<std::string> hostFromURI(const std::string& uri, const std::string& source);
Result<std::string> liveHost(const std::string& scheme, const std::string& path, const std::string& hint);
bool endpointLive(const std::string& scheme, const std::string& path);

// A CLI is found and, for podman, an API endpoint answers.
Status CheckEngine(const Context& ctx);

}  // namespace zolva::agent::docker

// The four kinds of agent session: the tools each declares and serves, and
// the start request each sends.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/client/client.h"
#include "agent/engine/build.h"
#include "agent/tools/tool.h"

namespace zolva::agent::client {

// What every kind shares.
struct SessionConfig {
  std::string serverAddr;
  auth::CredentialsPtr credential;
  tools::RegistryClientPtr registryClient;  // may be null
  std::string dockerfile;                   // the content
  std::string contextRoot;
  std::string groupID;
  std::string registryDomain;
  std::string externalRegistry;
  std::optional<std::map<std::string, std::string>> buildArgs;
};

struct BuildOptions {
  std::string tag;
  bool resume = false, nonInteractive = false;
  tools::BuildCallback buildCallback;
  UserInputFunc userInput;
  std::optional<docker::DockerBuildFlags> flags;
};

struct Assembled {
  std::unique_ptr<Client> client;
  std::shared_ptr<pb::StartSessionRequest> start;
};

Result<Assembled> NewBuildClient(const SessionConfig& cfg, const BuildOptions& opts);
Result<Assembled> NewOptimizeClient(const SessionConfig& cfg, const std::vector<std::string>& optimizers);
Result<Assembled> NewUpgradeClient(const SessionConfig& cfg, bool dryRun, bool nonInteractive, UserInputFunc userInput);
Result<Assembled> NewValidateClient(const SessionConfig& cfg, int32_t level);

// The base images of a Dockerfile's FROM lines as written; flags and
// scratch are skipped.
std::vector<std::string> baseImages(const std::string& dockerfile);

// The session's tool registry and its state.
struct SessionTools {
  std::shared_ptr<tools::Registry> registry;
  tools::SessionStatePtr state;
};
SessionTools createClientRegistry(const SessionConfig& cfg, tools::BuildCallback callback,
                                  std::optional<docker::DockerBuildFlags> flags, bool withBuildArgs);

// The user-message line of a progress report when no interface shows it.
void defaultProgressFunc(const std::string& phase, int current, int total, const std::string& msg);

}  // namespace zolva::agent::client

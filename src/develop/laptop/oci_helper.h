// The registry's built-in helper: the registry host's entry in the user's
// Docker configuration, served by the Docker credential helper it names or
// by the login stored inline. The file is only read.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "develop/laptop/credential.h"

namespace zolva::laptop {

using DockerRunner = std::function<Result<std::string>(const Context&, const std::string& input,
                                                       const std::string& program,
                                                       const std::vector<std::string>& args)>;
Result<std::string> runDockerHelper(const Context& ctx, const std::string& input, const std::string& program,
                                    const std::vector<std::string>& args);

struct OCIHelperOptions {
  std::function<std::string(const std::string&)> getenv;  // the process environment when empty
  std::function<Result<std::string>()> home;               // $HOME when empty
  DockerRunner run;                                         // runDockerHelper when empty
};

HelperPtr newOCIHelper(std::string upstream, OCIHelperOptions options = {});

struct DockerAuth {
  std::string auth, username, password, identitytoken;
};

Status validHelperName(std::string_view name);
std::string registryHost(std::string_view key);
Result<Credential> parseDockerHelperReply(std::string_view output, std::string_view host);
Result<Credential> inlineDockerCredential(const DockerAuth& entry, std::string_view host);
Result<Credential> basicCredential(const std::string& user, const std::string& secret, std::string_view host);

// The members of config.json this helper reads.
struct DockerConfig {
  std::string credsStore;
  std::map<std::string, std::string> credHelpers;
  std::map<std::string, DockerAuth> auths;  // keys in byte order
};
Result<DockerConfig> parseDockerConfig(std::string_view text);

}  // namespace zolva::laptop

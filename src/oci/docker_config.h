// The Docker CLI configuration file (config.json): read, changed and saved
// without losing the members this program does not manage.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "oci/keychain.h"

namespace zolva::oci::dockerconfig {

// The folder: DOCKER_CONFIG when set and not empty, else ~/.docker.
std::string Dir();

// The key Docker uses for Docker Hub credentials.
inline constexpr std::string_view kDockerHubServer = "https://index.docker.io/v1/";

class ConfigFile {
 public:
  // Reads <dir>/config.json; a missing file is an empty configuration.
  static Result<ConfigFile> Load(const std::string& dir);
  static Result<ConfigFile> LoadDefault() { return Load(Dir()); }

  // Server address (as Docker keys it) -> stored entry.
  std::map<std::string, AuthConfig> auths;
  // Registry host -> helper suffix ("zvr" runs docker-credential-zvr).
  std::map<std::string, std::string> cred_helpers;
  std::string creds_store;

  const std::string& Filename() const { return filename_; }

  // Writes the file atomically, owner-only, keeping every other member.
  Status Save() const;

  // The credentials for a registry host (and repository, for repository-
  // scoped entries): its credential helper, else the credential store,
  // else the stored entries. Nothing found gives an empty AuthConfig.
  Result<AuthConfig> GetAuthConfig(const std::string& host, const std::string& repository = "") const;

 private:
  std::string filename_;
  std::string original_;  // the document as read, for the other members
  // Entries as read, so that untouched ones are written back unchanged.
  std::map<std::string, std::pair<AuthConfig, std::string>> loaded_auths_;
};

// Runs "docker-credential-<helper> get" with `server` on standard input.
// "credentials not found" gives an empty AuthConfig.
Result<AuthConfig> RunCredentialHelper(const std::string& helper, const std::string& server);

// The environment ("NAME=value" entries) laid over ours for one helper,
// asked for each time it runs. The program's own helper is a copy of the
// program, and Docker's protocol has no place for the endpoints and the
// configuration file this run uses: they reach it this way. Set once, at
// start.
using HelperEnvironment = std::function<std::vector<std::string>()>;
void SetHelperEnvironment(std::string helper, HelperEnvironment environment);

// Reads a containers auth file ({"auths": {...}}); a missing file is empty.
Result<AuthConfig> ContainersAuth(const std::string& path, const std::string& host, const std::string& repository);
// REGISTRY_AUTH_FILE, else $XDG_RUNTIME_DIR/containers/auth.json, else "".
std::string ContainersAuthFile();

// The "auth" member decoded into user name and password.
Status DecodeAuth(AuthConfig& cfg);

}  // namespace zolva::oci::dockerconfig

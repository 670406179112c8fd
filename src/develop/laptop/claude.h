// The Claude credential this laptop pushes to a session: a user's
// zolva-credential-claude, else what the local Claude Code would use (its
// environment variables, the apiKeyHelper of its settings, its stored
// login); and whether Claude Code sends Claude through Vertex AI.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "develop/laptop/credential.h"
#include "develop/laptop/files.h"
#include "develop/laptop/helper.h"

// Declared only: the sources are named in the .cc files.
namespace zolvane::sandbox::runtime::session::v1 {
enum AttachRequest_ModelCredential_Anthropic_Source : int;
}  // namespace zolvane::sandbox::runtime::session::v1

namespace zolva::laptop {

using ClaudeSource = zolvane::sandbox::runtime::session::v1::AttachRequest_ModelCredential_Anthropic_Source;

// "no Claude login or API key on this machine"
const Error& ErrNoClaudeLogin();

struct ClaudeCredential : Credential {
  ClaudeSource source{};
  std::string where;
  std::chrono::milliseconds recheck{0};
  ClaudeSource Source() const { return source; }
  // Claude Code's own stored login (not an API key).
  bool StoredLogin() const;
  const std::string& Where() const { return where; }
  std::chrono::milliseconds Recheck() const { return recheck; }
};

struct ClaudeCodeVertex {
  std::string Project, Region, ProjectFrom;
};

struct SettingsFile {
  std::string path, shown;
};

// The built-in reader of Claude Code's settings and login; a Helper too.
class ClaudeHelper final : public Helper {
 public:
  Getenv getenv;                              // the process environment
  std::function<Result<std::string>()> home;  // the user's home folder
  CredentialRunner run = runCredential;
  std::string managedSettings = "/etc/claude-code/managed-settings.json";

  ClaudeHelper();
  std::string Describe() override;
  Result<Credential> Get(const Context& ctx) override;

  enum class Kind { kAPIKey, kAPIKeyHelper, kOAuthToken, kStoredLogin };
  struct Choice {
    Kind kind;
    std::string described;
  };
  Result<Choice> source() const;
  Result<Credential> storedLogin(const Context& ctx) const;
  bool loggedIn(const Context& ctx) const;
  std::chrono::milliseconds apiKeyHelperTTL() const;
  Result<std::vector<SettingsFile>> settingsFiles() const;
  std::pair<ClaudeCodeVertex, bool> vertexConfig(Error* err) const;

 private:
  struct ConfigDir {
    std::string path, shown;
  };
  Result<ConfigDir> configDir() const;
  struct KeyHelper {
    std::string command, shown;
  };
  Result<std::optional<KeyHelper>> apiKeyHelper() const;
  Result<Credential> runAPIKeyHelper(const Context& ctx, const std::string& described) const;
  Result<std::string> readStoredLogin(const Context& ctx) const;
  std::string storedLoginName() const;
};

Result<Credential> parseClaudeCredentials(std::string_view text);
// The "env" object of a settings file, values as Claude Code reads them.
Result<std::map<std::string, std::string>> settingsEnv(const std::string& path, const std::string& shown);

class Claude {
 public:
  std::function<Result<std::string>(std::string_view)> lookPath;
  ClaudeHelper builtin;

  Claude();
  Result<ClaudeCredential> Get(const Context& ctx) const;
  bool HasClaude(const Context& ctx) const;
  bool ClaudeLoggedIn(const Context& ctx) const;
  std::optional<HelperPtr> VertexHelper() const;
  // The answer stays usable alongside an error of unreadable settings.
  std::pair<ClaudeCodeVertex, bool> ClaudeCodeVertexConfig(Error* err) const;
};

Claude NewClaude();

}  // namespace zolva::laptop

// Sources of the user name and password that the libraries registry clients
// send as basic authorisation, and the chain that asks them in order.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zolva::credentials {

struct CredentialPair {
  std::string Username;
  std::string Password;  // never printed
  std::string Source;    // where the pair came from, for messages
};

// Answers a pair, an error, or neither (nullopt and no error: nothing to offer).
class CredentialProvider {
 public:
  virtual ~CredentialProvider() = default;
  virtual Result<std::optional<CredentialPair>> GetCredentials(const Context& ctx, const std::string& ecosystem) = 0;
};

inline constexpr const char* kTokenUser = "token-user";
inline constexpr const char* kAuthTokenEnv = "ZOLVA_AUTH_TOKEN";

class LiteralCredentialProvider : public CredentialProvider {
 public:
  explicit LiteralCredentialProvider(std::string token) : Token(std::move(token)) {}
  Result<std::optional<CredentialPair>> GetCredentials(const Context& ctx, const std::string& ecosystem) override;
  std::string Token;
};

// A token from an environment variable, else from a file; either may be empty.
class EnvCredentialProvider : public CredentialProvider {
 public:
  EnvCredentialProvider(std::string env_var, std::string token_file)
      : EnvVarName(std::move(env_var)), TokenFile(std::move(token_file)) {}
  Result<std::optional<CredentialPair>> GetCredentials(const Context& ctx, const std::string& ecosystem) override;
  std::string EnvVarName;
  std::string TokenFile;
};

// Pull tokens minted by the running program's own `auth pull-token`, kept
// per ecosystem for 55 minutes and reused while more than 5 remain. The
// child is given `parentFlags` too (config::ChildArguments: the
// configuration file and endpoints this process was given), so it asks
// the platform the user chose, not the built-in one.
class ZolvaCredentialProvider : public CredentialProvider {
 public:
  ZolvaCredentialProvider(std::string executable, bool verbose, std::string parent,
                          std::vector<std::string> parentFlags);
  Result<std::optional<CredentialPair>> GetCredentials(const Context& ctx, const std::string& ecosystem) override;
  bool IsAvailable() const;
  const std::string& executable() const { return executable_; }

 private:
  std::mutex tokenLock_;
  std::map<std::string, CredentialPair> credCache_;
  std::map<std::string, std::chrono::system_clock::time_point> tokenExpiration_;
  std::string executable_;
  bool verbose_;
  std::string parent_;
  std::vector<std::string> parentFlags_;
};

// What a chain answers when no member had a pair and none failed; callers
// that may go without credentials test for it with Is.
const Error& ErrNoCredentialsAvailable();

class DefaultCredentialProvider : public CredentialProvider {
 public:
  explicit DefaultCredentialProvider(std::vector<std::shared_ptr<CredentialProvider>> providers)
      : providers_(std::move(providers)) {}
  Result<std::optional<CredentialPair>> GetCredentials(const Context& ctx, const std::string& ecosystem) override;
  const std::vector<std::shared_ptr<CredentialProvider>>& providers() const { return providers_; }

 private:
  std::vector<std::shared_ptr<CredentialProvider>> providers_;
};

// The path of the running executable (not a `zolva` found on the search
// path, which may be another program or another version).
std::string RunningExecutable();

// "$HOME/.zolvane/token".
Result<std::string> GetDefaultTokenFilePath();
// Whether the file can be read and holds more than white space.
bool TokenFileHasContent(const std::string& path);

// The chain of artifact verification: the token, ZOLVA_AUTH_TOKEN, the token
// file (the given one, else the default), and, when `use_program`, the
// running program's pull tokens, minted by a child given `parentFlags`.
std::shared_ptr<CredentialProvider> CreateDefaultCredentialProvider(const std::string& token,
                                                                    const std::string& token_file, bool use_program,
                                                                    bool verbose, const std::string& parent,
                                                                    const std::vector<std::string>& parentFlags);

}  // namespace zolva::credentials

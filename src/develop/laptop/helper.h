// Choosing the credential source of a catalog entry: a user's
// zolva-credential-NAME on PATH, else the built-in helpers (the registry's
// over the Docker configuration, GitHub's over git's credential helpers).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "develop/forwarding/catalog.h"
#include "develop/laptop/credential.h"

namespace zolva::laptop {

inline constexpr char kHelperPrefix[] = "zolva-credential-";

Result<HelperPtr> Resolve(const forwarding::Entry& entry);

// A user-supplied helper: run with "get\n" on standard input, it answers
// {"Secret": ..., "ExpiresAt": RFC 3339}.
class ExecHelper final : public Helper {
 public:
  ExecHelper(std::string name, std::string path) : name_(std::move(name)), path_(std::move(path)) {}
  std::string Describe() override;
  Result<Credential> Get(const Context& ctx) override;
  const std::string& path() const { return path_; }

 private:
  std::string name_;
  std::string path_;
};

// Runs a program with no input and returns its standard output; its
// standard error stays inside the failure.
using CredentialRunner =
    std::function<Result<std::string>(const Context&, const std::string& program, const std::vector<std::string>& args)>;
Result<std::string> runCredential(const Context& ctx, const std::string& program, const std::vector<std::string>& args);

// Runs git with the given standard input and arguments.
using GitRunner =
    std::function<Result<std::string>(const Context&, const std::string& input, const std::vector<std::string>& args)>;
Result<std::string> runGit(const Context& ctx, const std::string& input, const std::vector<std::string>& args);

// The built-in GitHub helper: `git credential fill` for the GitHub origin,
// scoped to one repository when `repo` is set.
class GitHubHelper final : public Helper {
 public:
  GitHubHelper(std::string upstream, forwarding::GitHubRepo repo, GitRunner run = runGit)
      : upstream_(std::move(upstream)), repo_(std::move(repo)), run_(std::move(run)) {}
  std::string Describe() override;
  Result<Credential> Get(const Context& ctx) override;
  Result<std::string> description() const;

 private:
  std::string host() const;
  // The helpers git would ask for `url`, in the order it asks them.
  Result<std::vector<std::string>> configuredHelpers(const Context& ctx, const std::string& url) const;
  std::string upstream_;
  forwarding::GitHubRepo repo_;
  GitRunner run_;
};

Result<Credential> parseGitCredential(std::string_view output, std::string_view host);
// A user helper's reply; `name` (its file name) leads every message.
Result<Credential> parseHelperReply(std::string_view output, const std::string& name);

}  // namespace zolva::laptop

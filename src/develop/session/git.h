// The git runner and the checkout behind a directory, as the session client
// and the checks commands read them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zolva::develop {

// A checkout reference; only the directory kind is read from disk here.
struct Ref {
  enum Kind { kHandle = 0, kRepository = 1, kDirectory = 2 };
  int Kind = kDirectory;
  std::string Dir;
  std::string Toplevel;    // the checkout's top directory; empty outside one
  std::string Revision;    // HEAD, empty in a checkout without commits
  std::string Origin;      // remote.origin.url as configured
  std::string Repository;  // https://github.com/owner/repo when origin is on GitHub
  std::string Remote;      // "origin" when Repository came from it
};

struct Git {
  using RunFunc = std::function<zolva::Result<std::string>(const Context& ctx, const std::string& dir,
                                                           const std::vector<std::string>& args)>;
  // Left empty, `git -C dir args...` runs as a child and its trimmed
  // standard output is the answer.
  RunFunc Run;

  zolva::Result<std::string> run(const Context& ctx, const std::string& dir,
                                 const std::vector<std::string>& args) const;
  // The checkout behind ref.Dir, completed.
  zolva::Result<Ref> Local(const Context& ctx, Ref ref) const;
};

// An address of a repository as "https://host/path" (lower-case host, no
// port, no ".git"), or an error when it names no repository.
zolva::Result<std::string> NormalizeRepository(const std::string& address);

inline constexpr char kGitHubWebHost[] = "github.com";

}  // namespace zolva::develop

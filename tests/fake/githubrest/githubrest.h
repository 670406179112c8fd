// GitHub's REST API on 127.0.0.1 and a free port, as an anonymous caller
// sees it: GET /repos/{owner}/{name} answers the repository's "private"
// member for a public one, 404 for a private or unknown one (GitHub hides
// private repositories from anonymous callers), and refuses a request that
// does not ask for GitHub's JSON media type (415) or carries credentials
// (401: the lookups must stay anonymous).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zolva::fake {

class GitHubREST {
 public:
  GitHubREST();
  ~GitHubREST();
  GitHubREST(const GitHubREST&) = delete;
  GitHubREST& operator=(const GitHubREST&) = delete;

  // Empty on failure.
  std::string Start();
  std::string url() const;

  // "owner/name" is public; every other repository answers 404.
  void SetPublic(const std::string& repository);
  // The raw body a repository is answered with (status 200), any bytes.
  void SetBody(const std::string& repository, std::string body);
  // Paths asked, in order ("/repos/acme/app").
  std::vector<std::string> Requests() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zolva::fake

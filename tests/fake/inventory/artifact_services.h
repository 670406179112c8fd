// The outside repositories of `libraries inventory` on 127.0.0.1 and a free
// port, as they answer: Artifactory's AQL search (POST
// /artifactory/api/search/aql, text/plain, a query that is no
// items.find(...) is a 400), the Cloudsmith packages API (GET
// /v1/packages/<org>/<repo>/, an unknown repository is a 404) and web
// directory pages by exact path. With a key required, a request without it
// or with another is refused with 401, as both services do. Every request
// is recorded.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zolva::fake {

struct ServiceRequest {
  std::string method, path, body;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string Header(const std::string& lower) const {
    auto it = headers.find(lower);
    return it == headers.end() ? "" : it->second;
  }
};

class ArtifactServices {
 public:
  ArtifactServices();
  ~ArtifactServices();
  ArtifactServices(const ArtifactServices&) = delete;
  ArtifactServices& operator=(const ArtifactServices&) = delete;

  // "http://127.0.0.1:PORT"; empty on failure.
  std::string Start();
  std::string url() const;

  // AQL searches need "Authorization: Bearer <key>".
  void RequireJFrogKey(const std::string& key);
  // The answer of every AQL search (a JSON document).
  void SetAQLAnswer(std::string json);
  // Every AQL search answered with a 307 to `location` instead.
  void RedirectAQL(std::string location);
  // Cloudsmith requests need "X-Api-Key: <key>".
  void RequireCloudsmithKey(const std::string& key);
  // The package list of one repository (a JSON document).
  void SetCloudsmithPackages(const std::string& org, const std::string& repo, std::string json);
  // A page or file of the web directory, by exact path.
  void SetPage(const std::string& path, std::string body, int status = 200);

  std::vector<ServiceRequest> Requests() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zolva::fake

// A fake artifact repository on 127.0.0.1 and a free port: files by exact
// request path, scripted statuses, redirects to any URL, and an optional
// bearer or X-Api-Key that a request must carry (401 otherwise, as
// Artifactory and Cloudsmith answer). Every request is recorded with all
// its headers.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zolva::fake {

struct ArtifactRequest {
  std::string method, target;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string Header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? "" : it->second;
  }
};

class FakeArtifactServer {
 public:
  FakeArtifactServer();
  ~FakeArtifactServer();
  FakeArtifactServer(const FakeArtifactServer&) = delete;
  FakeArtifactServer& operator=(const FakeArtifactServer&) = delete;

  // "http://127.0.0.1:PORT"; empty on failure.
  std::string Start();
  std::string url() const;

  void RequireBearer(const std::string& token);
  void RequireApiKey(const std::string& key);
  void SetFile(const std::string& target, std::string body);
  void SetStatus(const std::string& target, int status);
  void SetRedirect(const std::string& target, const std::string& location);

  std::vector<ArtifactRequest> Requests() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zolva::fake

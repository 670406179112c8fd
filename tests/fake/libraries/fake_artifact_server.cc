/*
 * Serves scripted files, statuses and redirects through a single catch-all GET handler on an
 * httplib server with its own thread. The handler records the request and then decides in a fixed
 * order: redirect, credentials, scripted status, stored file. State::mu is held for the whole
 * decision, and the setters take it too, so a test may change the script while clients are active.
 */
#include "fake/libraries/fake_artifact_server.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "fake/libraries/serve_file.h"

namespace zolva::fake {

struct FakeArtifactServer::State {
  httplib::Server server;
  std::thread serving;
  int port = 0;
  mutable std::mutex mu;
  std::string bearer, api_key;
  std::map<std::string, std::string> files;
  std::map<std::string, int> statuses;
  std::map<std::string, std::string> redirects;
  std::vector<ArtifactRequest> requests;
};

FakeArtifactServer::FakeArtifactServer() : state_(std::make_shared<State>()) {}

FakeArtifactServer::~FakeArtifactServer() {
  if (state_->serving.joinable()) {
    while (!state_->server.is_running()) std::this_thread::yield();
    state_->server.stop();
    state_->serving.join();
  }
}

std::string FakeArtifactServer::Start() {
  auto s = state_;
  // An idle client connection is dropped after a second, so the destructor is not held up long by
  // it.
  s->server.set_keep_alive_timeout(1);
  // The init-capture turns the shared pointer into a plain one. A shared copy inside the server,
  // which State owns, would be a cycle and State would never be freed.
  s->server.Get(".*", [s = s.get()](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(s->mu);
    ArtifactRequest r{req.method, req.target, {}};
    for (const auto& [k, v] : req.headers) {
      std::string name = k;
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      r.headers[name] = v;
    }
    s->requests.push_back(r);
    // Redirects come before the credentials check, so they answer even a request without a key.
    // The lookup uses the raw target, query included: "/a" and "/a?x=1" are different entries.
    if (auto it = s->redirects.find(req.target); it != s->redirects.end()) {
      res.status = 302;
      res.set_header("Location", it->second);
      return;
    }
    // Each check applies only when its value is set; with both set, a request must carry both
    // headers.
    if ((!s->bearer.empty() && r.Header("authorization") != "Bearer " + s->bearer) ||
        (!s->api_key.empty() && r.Header("x-api-key") != s->api_key)) {
      res.status = 401;
      res.set_content("unauthorized", "text/plain");
      return;
    }
    // A scripted status hides a file stored under the same target, and it stays in force for every
    // later request.
    if (auto it = s->statuses.find(req.target); it != s->statuses.end()) {
      res.status = it->second;
      return;
    }
    ServeStoredFile(s->files, req.target, res);
  });
  s->port = s->server.bind_to_any_port("127.0.0.1");
  if (s->port <= 0) return {};
  // The thread's own shared copy ends once listening ends, which the destructor brings about
  // before it joins.
  s->serving = std::thread([s] { s->server.listen_after_bind(); });
  return url();
}

std::string FakeArtifactServer::url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void FakeArtifactServer::RequireBearer(const std::string& token) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->bearer = token;
}
void FakeArtifactServer::RequireApiKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->api_key = key;
}
void FakeArtifactServer::SetFile(const std::string& target, std::string body) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->files[target] = std::move(body);
}
void FakeArtifactServer::SetStatus(const std::string& target, int status) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->statuses[target] = status;
}
void FakeArtifactServer::SetRedirect(const std::string& target, const std::string& location) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->redirects[target] = location;
}
std::vector<ArtifactRequest> FakeArtifactServer::Requests() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->requests;
}

}  // namespace zolva::fake

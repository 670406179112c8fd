/*
 * Runs an httplib server on a background thread and answers AQL searches, package lists and web
 * pages from values the test sets. Start() registers the routes, binds a port and launches the
 * thread; the handlers then record each request and choose an answer from State. Handlers run on
 * server threads while the setters run on the test's own, so both hold State::mu when they touch
 * the scripted values or the request list. The destructor has to stop the server and join the
 * thread before State goes away.
 */
#include "fake/inventory/artifact_services.h"

#include <httplib.h>

#include <mutex>
#include <thread>

namespace zolva::fake {

struct ArtifactServices::State {
  httplib::Server server;
  std::thread serving;
  int port = 0;
  mutable std::mutex mu;
  std::string jfrogKey, cloudsmithKey, aqlAnswer = "{\"results\":[]}", aqlRedirect;
  std::map<std::string, std::string> cloudsmith;                // "org/repo" -> packages
  std::map<std::string, std::pair<int, std::string>> pages;     // path -> status, body
  std::vector<ServiceRequest> requests;

  // Locks mu itself, and std::mutex is not recursive, so a handler must call this before taking
  // the lock. Because it runs ahead of the checks, refused and unknown requests are listed too.
  void record(const httplib::Request& req) {
    ServiceRequest r{req.method, req.path, req.body, {}};
    for (const auto& [k, v] : req.headers) {
      std::string lower = k;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // A header sent twice under one name keeps just the value met last.
      r.headers[lower] = v;
    }
    std::lock_guard<std::mutex> lock(mu);
    requests.push_back(std::move(r));
  }

  void aql(const httplib::Request& req, httplib::Response& res) {
    record(req);
    std::lock_guard<std::mutex> lock(mu);
    // Tested before the key, so a redirected search gets its 307 even without credentials. A 307
    // makes the client repeat the POST with its body at the new address.
    if (!aqlRedirect.empty()) {
      res.status = 307;
      res.set_header("Location", aqlRedirect);
      return;
    }
    if (!jfrogKey.empty() && req.get_header_value("Authorization") != "Bearer " + jfrogKey) {
      res.status = 401;
      res.set_content("{\"errors\":[{\"status\":401,\"message\":\"Bad credentials\"}]}", "application/json");
      return;
    }
    // rfind with position 0 can match only at the start, so this is a prefix test. The content
    // type must be equal as a whole: "text/plain; charset=utf-8" gets the 400.
    if (req.get_header_value("Content-Type") != "text/plain" || req.body.rfind("items.find(", 0) != 0) {
      res.status = 400;
      res.set_content("Failed to parse query", "text/plain");
      return;
    }
    res.set_content(aqlAnswer, "application/json");
  }

  void packages(const httplib::Request& req, httplib::Response& res) {
    record(req);
    std::lock_guard<std::mutex> lock(mu);
    if (!cloudsmithKey.empty() && req.get_header_value("X-Api-Key") != cloudsmithKey) {
      res.status = 401;
      res.set_content("{\"detail\":\"Invalid API key.\"}", "application/json");
      return;
    }
    // "/v1/packages/acme/tools/" gives the captures "acme" and "tools", hence "acme/tools", the
    // key that SetCloudsmithPackages builds.
    auto it = cloudsmith.find(req.matches[1].str() + "/" + req.matches[2].str());
    if (it == cloudsmith.end()) {
      res.status = 404;
      res.set_content("{\"detail\":\"Not found.\"}", "application/json");
      return;
    }
    res.set_content(it->second, "application/json");
  }

  void page(const httplib::Request& req, httplib::Response& res) {
    record(req);
    std::lock_guard<std::mutex> lock(mu);
    auto it = pages.find(req.path);
    if (it == pages.end()) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.status = it->second.first;
    res.set_content(it->second.second, "text/html");
  }
};

ArtifactServices::ArtifactServices() : state_(std::make_shared<State>()) {}

ArtifactServices::~ArtifactServices() {
  if (!state_->serving.joinable()) return;
  while (!state_->server.is_running()) std::this_thread::yield();
  // stop() acts on a running server, so without the wait above an early call could be lost and
  // join() would block.
  state_->server.stop();
  state_->serving.join();
}

std::string ArtifactServices::Start() {
  State* s = state_.get();
  s->server.Post("/artifactory/api/search/aql",
                 [s](const httplib::Request& req, httplib::Response& res) { s->aql(req, res); });
  s->server.Get(R"(/v1/packages/([^/]+)/([^/]+)/)",
                [s](const httplib::Request& req, httplib::Response& res) { s->packages(req, res); });
  // httplib tries routes in the order they were added, so this catch-all must come last among the
  // GET routes.
  s->server.Get(".*", [s](const httplib::Request& req, httplib::Response& res) { s->page(req, res); });
  s->port = s->server.bind_to_any_port("127.0.0.1");
  if (s->port <= 0) return {};
  s->serving = std::thread([s] { s->server.listen_after_bind(); });
  return url();
}

std::string ArtifactServices::url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void ArtifactServices::RequireJFrogKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->jfrogKey = key;
}
void ArtifactServices::SetAQLAnswer(std::string json) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->aqlAnswer = std::move(json);
}
void ArtifactServices::RedirectAQL(std::string location) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->aqlRedirect = std::move(location);
}
void ArtifactServices::RequireCloudsmithKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->cloudsmithKey = key;
}
void ArtifactServices::SetCloudsmithPackages(const std::string& org, const std::string& repo, std::string json) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->cloudsmith[org + "/" + repo] = std::move(json);
}
void ArtifactServices::SetPage(const std::string& path, std::string body, int status) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->pages[path] = {status, std::move(body)};
}
std::vector<ServiceRequest> ArtifactServices::Requests() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->requests;
}

}  // namespace zolva::fake

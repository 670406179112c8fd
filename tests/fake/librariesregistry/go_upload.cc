/*
 * Answers module uploads from a background thread that runs an httplib server. Start binds the
 * port and launches the thread, whose handler passes each matching PUT to State::upload; the
 * destructor stops the server and joins the thread. A test scripts answers and reads results from
 * its own thread while uploads arrive, so mu guards the script, the recorded requests and the
 * stored zips.
 */
#include "fake/librariesregistry/go_upload.h"

#include <httplib.h>

#include <mutex>
#include <thread>

namespace zolva::fake {

struct GoUploadRegistry::State {
  httplib::Server server;
  std::thread serving;
  int port = 0;
  std::string token;
  mutable std::mutex mu;
  int status = 0;
  std::string statusBody, redirect;
  std::vector<GoUploadRequest> requests;
  std::map<std::string, std::string> stored;

  void upload(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    // Recording comes before every check, so refused and redirected uploads are listed too, while
    // stored gains an entry only at the very end.
    requests.push_back({req.method, req.path, req.get_header_value("Authorization"),
                        req.get_header_value("Content-Type"), req.get_header_value("Content-Length"), req.body});
    // A redirect wins over a scripted status when both are set; 307 makes a client that follows it
    // repeat the PUT with its body.
    if (!redirect.empty()) {
      res.status = 307;
      res.set_header("Location", redirect);
      return;
    }
    if (status != 0) {
      res.status = status;
      if (!statusBody.empty()) res.set_content(statusBody, "text/plain");
      return;
    }
    if (req.get_header_value("Authorization") != "Bearer " + token) {
      res.status = 401;
      res.set_content("invalid or missing bearer token", "text/plain");
      return;
    }
    if (req.get_header_value("Content-Type") != "application/zip") {
      res.status = 415;
      return;
    }
    if (stored.count(req.path)) {
      res.status = 409;
      res.set_content("module version already exists", "text/plain");
      return;
    }
    stored[req.path] = req.body;
    res.status = 201;
  }
};

GoUploadRegistry::GoUploadRegistry(std::string token) : state_(std::make_shared<State>()) {
  state_->token = std::move(token);
}

GoUploadRegistry::~GoUploadRegistry() {
  // Not joinable means that Start was not called or could not bind. Otherwise wait until the
  // server runs: stop() has no effect before that, and join() would then block.
  if (!state_->serving.joinable()) return;
  while (!state_->server.is_running()) std::this_thread::yield();
  state_->server.stop();
  state_->serving.join();
}

std::string GoUploadRegistry::Start() {
  State* s = state_.get();
  // The pattern must match the whole path: /go/a/@v/v1.zip reaches upload, /go/@v/v1.zip does not
  // and is not recorded.
  s->server.Put(R"(/go/.+/@v/[^/]+\.zip)",
                [s](const httplib::Request& req, httplib::Response& res) { s->upload(req, res); });
  s->port = s->server.bind_to_any_port("127.0.0.1");
  if (s->port <= 0) return {};
  s->serving = std::thread([s] { s->server.listen_after_bind(); });
  return url();
}

std::string GoUploadRegistry::url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void GoUploadRegistry::SetStatus(int status, std::string body) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->status = status;
  state_->statusBody = std::move(body);
}

void GoUploadRegistry::SetRedirect(std::string location) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->redirect = std::move(location);
}

std::vector<GoUploadRequest> GoUploadRegistry::Requests() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->requests;
}

std::map<std::string, std::string> GoUploadRegistry::Stored() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->stored;
}

}  // namespace zolva::fake

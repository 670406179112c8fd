/*
 * Runs an HTTP server on its own thread that answers repository lookups from a table of prepared
 * bodies and keeps the paths it was asked for. The handler and the calling threads share both, so
 * one mutex guards them. Start has to succeed before url gives a usable address, and the
 * destructor ends the thread.
 */
#include "fake/githubrest/githubrest.h"

#include <httplib.h>

#include <map>
#include <mutex>
#include <thread>

namespace zolva::fake {

struct GitHubREST::State {
  httplib::Server server;
  std::thread serving;
  int port = 0;
  std::mutex mu;
  std::map<std::string, std::string> bodies;
  std::vector<std::string> requests;
};

GitHubREST::GitHubREST() : state_(std::make_shared<State>()) {}

GitHubREST::~GitHubREST() {
  // stop makes listen_after_bind return; without it the join would wait for ever. The thread is
  // joinable only if Start got as far as launching it.
  state_->server.stop();
  if (state_->serving.joinable()) state_->serving.join();
}

std::string GitHubREST::Start() {
  // The handler lives in the state's server, so it holds the state by a plain
  // pointer: a shared one would keep the state alive through its own server.
  State* st = state_.get();
  st->server.Get(R"(/repos/([^/]+)/([^/]+))", [st](const httplib::Request& req, httplib::Response& res) {
    std::string repo = req.matches[1].str() + "/" + req.matches[2].str();
    std::lock_guard<std::mutex> lock(st->mu);
    // Recorded before the checks, so refused lookups show up in Requests too.
    st->requests.push_back(req.path);
    if (req.has_header("Authorization")) {
      res.status = 401;
      res.set_content(R"({"message":"Bad credentials"})", "application/json");
      return;
    }
    if (req.get_header_value("Accept") != "application/vnd.github+json") {
      res.status = 415;
      res.set_content(R"({"message":"Unsupported media type"})", "application/json");
      return;
    }
    auto it = st->bodies.find(repo);
    if (it == st->bodies.end()) {
      res.status = 404;
      res.set_content(R"({"message":"Not Found"})", "application/json");
      return;
    }
    res.status = 200;
    res.set_content(it->second, "application/json");
  });
  // Binding here and not on the thread means the port is known when url is built below.
  st->port = st->server.bind_to_any_port("127.0.0.1");
  if (st->port <= 0) return "";
  st->serving = std::thread([st] { st->server.listen_after_bind(); });
  return url();
}

std::string GitHubREST::url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void GitHubREST::SetPublic(const std::string& repository) {
  SetBody(repository, R"({"full_name":")" + repository + R"(","private":false})");
}

void GitHubREST::SetBody(const std::string& repository, std::string body) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->bodies[repository] = std::move(body);
}

std::vector<std::string> GitHubREST::Requests() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->requests;
}

}  // namespace zolva::fake

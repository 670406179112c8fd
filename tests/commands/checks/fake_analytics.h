// A fake of the Vuziv analytics API on 127.0.0.1 (cpp-httplib): answers
// GET /v1/instances/<id>/analytics from a script used in order (the last
// one keeps answering), refuses a request without the expected bearer (when
// one is set) with 401, and records every request it saw.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace zolva::testing {

// Serves scripted replies from a background thread while the test's own thread queues them and
// reads back what was asked. The constructor returns once the server is running, so url() can be
// used at once. The mutex guards the bearer, the replies and the record of requests, which both
// threads touch; the handler copies its reply under the lock and writes the response after letting
// it go.
class FakeAnalytics {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::multimap<std::string, std::string> headers;
  };
  struct Seen {
    std::string path;
    std::map<std::string, std::string> params;
    std::string authorization, accept, userAgent;
  };

  FakeAnalytics() {
    server_.Get(R"(/v1/instances/([^/]+)/analytics)", [this](const httplib::Request& req, httplib::Response& res) {
      Reply reply;
      {
        std::lock_guard<std::mutex> lock(mu_);
        Seen s{req.path, {}, req.get_header_value("Authorization"), req.get_header_value("Accept"),
               req.get_header_value("User-Agent")};
        // A parameter given twice keeps its last value, since the map holds one value per key.
        for (const auto& [k, v] : req.params) s.params[k] = v;
        // Recorded ahead of the bearer check, so refused requests show up in Requests() too. A
        // refusal uses up no reply.
        seen_.push_back(s);
        if (!bearer_.empty() && s.authorization != "Bearer " + bearer_) {
          res.status = 401;
          res.set_content("missing or wrong bearer", "text/plain");
          return;
        }
        if (replies_.empty()) {
          res.status = 500;
          res.set_content("fake: nothing scripted", "text/plain");
          return;
        }
        reply = replies_.front();
        // The last reply is never removed: with A and B scripted, three requests get A, B and B.
        if (replies_.size() > 1) replies_.erase(replies_.begin());
      }
      res.status = reply.status;
      for (const auto& [k, v] : reply.headers) res.set_header(k, v);
      res.set_content(reply.body, "application/json");
    });
    // Binding here, before the thread starts, makes the port known to url() without waiting for
    // the thread.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeAnalytics() {
    // listen_after_bind() returns only after the server is stopped, so joining first would hang.
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void Answer(Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    replies_.push_back(std::move(reply));
  }
  void Answer(int status, std::string body, std::multimap<std::string, std::string> headers = {}) {
    Answer(Reply{status, std::move(body), std::move(headers)});
  }
  void RequireBearer(std::string token) {
    std::lock_guard<std::mutex> lock(mu_);
    bearer_ = std::move(token);
  }
  std::vector<Seen> Requests() const {
    // Returns a copy made under the lock, so later requests do not change what the caller holds.
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::string bearer_;
  std::vector<Reply> replies_;
  std::vector<Seen> seen_;
};

}  // namespace zolva::testing

/*
 * Answers GET requests from scripted redirects, statuses and files, optionally after a delay, and
 * counts requests and client connections. Start() sets the server's limits, installs one catch-all
 * handler and starts the listening thread. The handler locks State::mu twice, first to record the
 * request and then to choose the answer, and sleeps between the two without the lock so that
 * delayed requests can overlap. Setters and counters use the same mutex and may be called while
 * the server runs.
 */
#include "fake/libraries/fake_libraries_registry.h"

#include <chrono>
#include <set>
#include <thread>

#include <httplib.h>

#include "base/base64.h"
#include "fake/libraries/serve_file.h"

namespace zolva::fake {

struct FakeLibrariesRegistry::State {
  httplib::Server server;
  std::thread serving;
  int port = 0;
  mutable std::mutex mu;
  std::string want_auth;  // the whole header value; empty: none needed
  std::map<std::string, std::string> files;
  // `times` counts down to 0, at which point the entry is ignored; a negative value never runs
  // out.
  struct Scripted {
    int status;
    int times;
  };
  std::map<std::string, Scripted> statuses;
  std::map<std::string, std::string> redirects;
  int latency_ms = 0;
  std::vector<LibrariesRequest> requests;
  // Pairs of remote address and port. Requests over one kept-alive connection share a pair and
  // count once.
  std::set<std::pair<std::string, int>> connections;
};

FakeLibrariesRegistry::FakeLibrariesRegistry() : state_(std::make_shared<State>()) {}

FakeLibrariesRegistry::~FakeLibrariesRegistry() {
  if (state_->serving.joinable()) {
    while (!state_->server.is_running()) std::this_thread::yield();
    // Called only once the server runs, since an earlier stop could go unnoticed and leave join()
    // blocked.
    state_->server.stop();
    state_->serving.join();
  }
}

std::string FakeLibrariesRegistry::Start() {
  auto s = state_;
  // High enough that the server does not end a busy connection by itself; otherwise the connection
  // count would reflect its limit and not the client's reuse.
  s->server.set_keep_alive_max_count(100000);
  // Short, so stopping the fake never waits long on a client's idle pool.
  s->server.set_keep_alive_timeout(1);
  // A thread per client connection: a keep-alive connection holds its
  // thread, and clients run up to 16 requests at once.
  s->server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // The handler holds the state by plain pointer: the server lives inside it
  // and is stopped before it goes, and a shared pointer here would keep it forever.
  s->server.Get(".*", [s = s.get()](const httplib::Request& req, httplib::Response& res) {
    int latency = 0;
    {
      std::lock_guard<std::mutex> lock(s->mu);
      // Recorded before the delay, so a test can see a request that is still waiting for its
      // answer.
      s->requests.push_back({req.method, req.target, req.get_header_value("Authorization")});
      s->connections.insert({req.remote_addr, req.remote_port});
      latency = s->latency_ms;
    }
    if (latency > 0) std::this_thread::sleep_for(std::chrono::milliseconds(latency));
    // The script is read after the sleep, so a file or status set during the delay already applies
    // to this request.
    std::lock_guard<std::mutex> lock(s->mu);
    if (auto it = s->redirects.find(req.target); it != s->redirects.end()) {
      res.status = 302;
      res.set_header("Location", it->second);
      return;
    }
    if (!s->want_auth.empty() && req.get_header_value("Authorization") != s->want_auth) {
      res.status = 401;
      res.set_content("{\"error\":\"unauthorized\"}", "application/json");
      return;
    }
    // With SetStatus("/a", 503, 2) two requests get 503 and the third falls through to the stored
    // file. Requests redirected or refused with 401 above do not use up a turn.
    if (auto it = s->statuses.find(req.target); it != s->statuses.end() && it->second.times != 0) {
      if (it->second.times > 0) --it->second.times;
      res.status = it->second.status;
      res.set_content("{\"error\":\"scripted\"}", "application/json");
      return;
    }
    ServeStoredFile(s->files, req.target, res);
  });
  s->port = s->server.bind_to_any_port("127.0.0.1");
  if (s->port <= 0) return {};
  s->serving = std::thread([s] { s->server.listen_after_bind(); });
  return url();
}

std::string FakeLibrariesRegistry::url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void FakeLibrariesRegistry::RequireBasicAuth(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // The complete header value is built once and compared as a string. The "Basic " prefix keeps it
  // non-empty, so even an empty user and password switch the check on.
  state_->want_auth = "Basic " + base64::Encode(user + ":" + password);
}

void FakeLibrariesRegistry::SetFile(const std::string& target, std::string body) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->files[target] = std::move(body);
}

void FakeLibrariesRegistry::SetStatus(const std::string& target, int status, int times) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Setting a target again replaces its entry and starts the count anew.
  state_->statuses[target] = {status, times};
}

void FakeLibrariesRegistry::SetRedirect(const std::string& target, const std::string& location) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->redirects[target] = location;
}

void FakeLibrariesRegistry::SetLatencyMillis(int millis) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->latency_ms = millis;
}

std::vector<LibrariesRequest> FakeLibrariesRegistry::Requests() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->requests;
}

int FakeLibrariesRegistry::RequestCount(const std::string& target) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  int n = 0;
  // The comparison adds 1 or 0, and refused and redirected requests count as well.
  for (const auto& r : state_->requests) n += r.target == target;
  return n;
}

int FakeLibrariesRegistry::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return static_cast<int>(state_->connections.size());
}

void FakeLibrariesRegistry::ClearRequests() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->requests.clear();
  // A connection that is still open is counted again with its next request.
  state_->connections.clear();
}

std::string FakeLibrariesRegistry::NpmAttestations(
    const std::vector<std::pair<std::string, std::string>>& typed_bundles) {
  // One pair {"T", "{}"} gives {"attestations":[{"predicateType":"T","bundle":{}}]}, and an empty
  // list gives an empty array. The bundle is inserted as it stands, so it must be JSON already,
  // while the type is put in quotes without escaping.
  std::string out = "{\"attestations\":[";
  for (size_t i = 0; i < typed_bundles.size(); ++i) {
    if (i) out += ",";
    out += "{\"predicateType\":\"" + typed_bundles[i].first + "\",\"bundle\":" + typed_bundles[i].second + "}";
  }
  return out + "]}";
}

}  // namespace zolva::fake

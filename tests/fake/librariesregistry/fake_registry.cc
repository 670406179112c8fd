/*
 * Serves a scripted package registry over HTTP or TLS, built to take many clients at once and to
 * measure how many overlap. Start() configures the server, sends GET through a catch-all route and
 * HEAD through a pre-routing hook, widens the listen queue and launches the thread. Both ways end
 * in State::answer, which counts the request as in flight, picks the reply under the mutex and
 * then sleeps for the scripted delay. The package, feed and page helpers only build a path and a
 * document and store them through SetBody. Keep-alive settings and the choice of TLS must be made
 * before the server starts.
 */
#include "fake/librariesregistry/fake_registry.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "base/base64.h"

namespace zolva::fake {

namespace {

// httplib listens with a backlog of 5: a hundred workers connecting at once
// overflow it, and the connections the kernel dropped are tried again a
// second later. A production registry takes them all, so the listening
// socket on `port` gets the queue one would have.
void widenBacklog(int port) {
  // Each entry names an open descriptor of this process. Where /proc cannot be read, the queue
  // simply keeps its old length.
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return;
  while (dirent* e = ::readdir(fds)) {
    const int fd = std::atoi(e->d_name);
    sockaddr_in addr{};
    // getsockname overwrites the length, so it is set afresh for each descriptor.
    socklen_t len = sizeof addr;
    int listening = 0;
    socklen_t optlen = sizeof listening;
    // "." and ".." turn into 0 with atoi and are skipped along with the standard streams.
    // getsockname fails on descriptors that are not sockets, such as the one for this directory.
    if (fd <= 2 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) continue;
    if (addr.sin_family != AF_INET || ntohs(addr.sin_port) != port) continue;
    // An accepted connection has the same local port as the listener, so the port alone is not
    // enough. On Linux a second listen() on a listening socket just updates its backlog, which the
    // system may cap.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optlen) == 0 && listening) ::listen(fd, 1024);
  }
  ::closedir(fds);
}

}  // namespace

struct LibrariesRegistry::State {
  // Held by pointer so that StartTLS can put an SSLServer in its place before any route is
  // registered.
  std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>();
  bool tls = false;
  std::thread serving;
  int port = 0;
  mutable std::mutex mu;
  std::string wantAuth;
  struct Body {
    std::string text, type;
  };
  std::map<std::string, Body> bodies;
  std::map<std::string, int64_t> sizes;
  struct Scripted {
    int status, times;
    std::string body;
  };
  std::map<std::string, Scripted> statuses;
  std::map<std::string, std::string> redirects;
  std::vector<RegistryRequest> requests;
  int delayMillis = 0;
  int keepRequests = 5, keepSeconds = 1;
  int inFlight = 0;
  int maxInFlight = 0;

  // The reply is chosen on arrival and only its sending is delayed, so a script change during the
  // sleep does not affect it. The sleep runs without the lock; holding it would make requests take
  // turns and the peak would stay at 1.
  void answer(const httplib::Request& req, httplib::Response& res) {
    int delay = 0;
    {
      std::lock_guard<std::mutex> lock(mu);
      // Three overlapping requests bring inFlight to 3 and the peak to 3; when they finish,
      // inFlight returns to 0 and the peak stays.
      maxInFlight = std::max(maxInFlight, ++inFlight);
      delay = delayMillis;
      answerLocked(req, res);
    }
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::lock_guard<std::mutex> lock(mu);
    --inFlight;
  }

  // The caller must hold mu. The order decides which script wins: redirect, authorization,
  // scripted status, then size or body.
  void answerLocked(const httplib::Request& req, httplib::Response& res) {
    requests.push_back({req.method, req.target, req.get_header_value("Authorization")});
    if (auto it = redirects.find(req.target); it != redirects.end()) {
      res.status = 302;
      res.set_header("Location", it->second);
      return;
    }
    if (!wantAuth.empty() && req.get_header_value("Authorization") != wantAuth) {
      res.status = 401;
      res.set_content("unauthorized", "text/plain");
      return;
    }
    // GET and HEAD share the counter, so a HEAD uses up one of the scripted turns too.
    if (auto it = statuses.find(req.target); it != statuses.end() && it->second.times != 0) {
      if (it->second.times > 0) --it->second.times;
      res.status = it->second.status;
      res.set_content(it->second.body, "text/plain");
      return;
    }
    // Sizes are stored apart from bodies: a target with only a body answers HEAD with 404, and one
    // with only a size answers GET with 404.
    if (req.method == "HEAD") {
      auto it = sizes.find(req.target);
      if (it == sizes.end()) {
        res.status = 404;
        return;
      }
      res.status = 200;
      res.set_header("Content-Length", std::to_string(it->second));
      return;
    }
    auto it = bodies.find(req.target);
    if (it == bodies.end()) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.status = 200;
    res.set_content(it->second.text, it->second.type);
  }
};

LibrariesRegistry::LibrariesRegistry() : state_(std::make_shared<State>()) {}

LibrariesRegistry::~LibrariesRegistry() {
  if (!state_->serving.joinable()) return;
  while (!state_->server->is_running()) std::this_thread::yield();
  // The wait above makes sure that the stop reaches a running server; join() then returns before
  // State is released.
  state_->server->stop();
  state_->serving.join();
}

std::string LibrariesRegistry::StartTLS(const std::string& certFile, const std::string& keyFile) {
  auto server = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
  // With an unusable certificate or key the plain server stays in place and nothing has been
  // started.
  if (!server->is_valid()) return {};
  state_->server = std::move(server);
  state_->tls = true;
  return Start();
}

std::string LibrariesRegistry::Start() {
  State* s = state_.get();
  httplib::Server& server = *s->server;
  server.set_keep_alive_max_count(static_cast<size_t>(s->keepRequests));
  server.set_keep_alive_timeout(s->keepSeconds);
  // A kept-alive connection occupies its worker thread, so 128 connections can be served at once
  // and further ones wait.
  server.new_task_queue = [] { return new httplib::ThreadPool(128); };
  auto handler = [s](const httplib::Request& req, httplib::Response& res) { s->answer(req, res); };
  server.Get(".*", handler);
  // HEAD answers only the header: httplib would otherwise derive it from
  // the GET route's body.
  server.set_pre_routing_handler([s](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "HEAD") return httplib::Server::HandlerResponse::Unhandled;
    s->answer(req, res);
    // Handled ends the processing here, so a HEAD does not reach the GET route and is recorded
    // once.
    return httplib::Server::HandlerResponse::Handled;
  });
  s->port = server.bind_to_any_port("127.0.0.1");
  if (s->port <= 0) return {};
  // Possible only after the bind, since the socket is found by its port number.
  widenBacklog(s->port);
  s->serving = std::thread([s] { s->server->listen_after_bind(); });
  return url();
}

// Takes effect only before Start(), which copies both values into the server. They are written
// without the lock, as no server thread uses them.
void LibrariesRegistry::KeepAlive(int requests, int seconds) {
  state_->keepRequests = requests;
  state_->keepSeconds = seconds;
}

std::string LibrariesRegistry::url() const {
  return (state_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(state_->port);
}

void LibrariesRegistry::RequireBasicAuth(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Shares one field with RequireBearer, so the later call of the two decides what is needed.
  state_->wantAuth = "Basic " + base64::Encode(user + ":" + password);
}

void LibrariesRegistry::RequireBearer(const std::string& token) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->wantAuth = "Bearer " + token;
}

void LibrariesRegistry::AddNpmVersion(const std::string& name, const std::string& version,
                                      const std::string& integrity, const std::string& tarball,
                                      const std::string& shasum) {
  std::string doc = "{\"name\":\"" + name + "\",\"version\":\"" + version + "\",\"dist\":{\"integrity\":\"" +
                    integrity + "\",\"tarball\":\"" + tarball + "\",\"shasum\":\"" + shasum + "\"}}";
  // The name enters the path as given, and lookups compare the raw target, so a client that
  // escapes part of the name will not find it.
  SetBody("/javascript/" + name + "/" + version, std::move(doc));
}

void LibrariesRegistry::AddNpmPackument(const std::string& name, const std::vector<std::string>& versions) {
  std::string doc = "{\"name\":\"" + name + "\",\"versions\":{";
  // Versions "1.0.0" and "1.1.0" give "1.0.0":{},"1.1.0":{}; the comma goes before every entry but
  // the first.
  for (size_t i = 0; i < versions.size(); ++i) doc += (i ? ",\"" : "\"") + versions[i] + "\":{}";
  SetBody("/javascript/" + name, doc + "}}");
}

void LibrariesRegistry::SetFeedIndex(std::string json) { SetBody("/openvex/v1/index.json", std::move(json)); }

void LibrariesRegistry::SetFeedDocument(const std::string& location, std::string json) {
  SetBody("/openvex/v1/" + location, std::move(json));
}

void LibrariesRegistry::SetDelayMillis(int millis) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->delayMillis = millis;
}

int LibrariesRegistry::MaxInFlight() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->maxInFlight;
}

void LibrariesRegistry::SetSimplePage(const std::string& index, const std::string& name, std::string html) {
  // Index "/simple" and name "six" make "/simple/six/". The final slash is part of the key, so
  // "/simple/six" is a 404.
  SetBody(index + "/" + name + "/", std::move(html), "text/html");
}

void LibrariesRegistry::SetFileSize(const std::string& target, int64_t size) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Only HEAD reads this value; a GET body keeps its own length.
  state_->sizes[target] = size;
}

void LibrariesRegistry::SetBody(const std::string& target, std::string body, std::string contentType) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->bodies[target] = {std::move(body), std::move(contentType)};
}

void LibrariesRegistry::SetStatus(const std::string& target, int status, int times, std::string body) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->statuses[target] = {status, times, std::move(body)};
}

void LibrariesRegistry::SetRedirect(const std::string& target, const std::string& location) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->redirects[target] = location;
}

std::vector<RegistryRequest> LibrariesRegistry::Requests() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->requests;
}

int LibrariesRegistry::RequestCount(const std::string& target) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  int n = 0;
  // Counts by exact raw target whatever the method or the outcome, so a HEAD followed by a GET
  // makes 2.
  for (const RegistryRequest& r : state_->requests) n += r.target == target;
  return n;
}

}  // namespace zolva::fake

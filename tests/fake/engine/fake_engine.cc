#include "fake/engine/fake_engine.h"

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <thread>

namespace zolva::fake {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

struct container {
  std::string image;
  std::vector<std::string> cmd;
  json body;
  bool running = false, stopped = false, finished = false;
  Clock::time_point started;
  CommandOutcome outcome;
  std::map<std::string, std::string> ports;  // "8080/tcp" -> host port
};

struct execInstance {
  std::string container;
  std::vector<std::string> cmd;
  int exit_code = 0;
  bool ran = false;
};

namespace {

std::pair<int, int> versionOf(const std::string& v) {
  int a = 0, b = 0;
  std::sscanf(v.c_str(), "%d.%d", &a, &b);
  return {a, b};
}

std::string frames(const std::string& out, const std::string& err) {
  std::string s;
  auto add = [&](char stream, const std::string& data) {
    if (data.empty()) return;
    uint32_t n = static_cast<uint32_t>(data.size());
    s += stream;
    s += std::string(3, '\0');
    s += static_cast<char>(n >> 24);
    s += static_cast<char>(n >> 16);
    s += static_cast<char>(n >> 8);
    s += static_cast<char>(n);
    s += data;
  };
  add(1, out);
  add(2, err);
  return s;
}

la_ssize_t appendTo(archive*, void* dst, const void* buf, size_t n) {
  static_cast<std::string*>(dst)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

// A tar of the files under `path` named as docker cp names them (from the
// base name of `path` on).
std::string tarOf(const std::map<std::string, std::string>& files, const std::string& path, bool& found) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_open(a, &out, nullptr, appendTo, nullptr);
  std::string base = path.substr(path.rfind('/') + 1);
  found = false;
  for (const auto& [p, content] : files) {
    std::string name;
    if (p == path) {
      name = base;
    } else if (p.rfind(path + "/", 0) == 0) {
      if (!found) {
        archive_entry* d = archive_entry_new();
        archive_entry_set_pathname(d, (base + "/").c_str());
        archive_entry_set_filetype(d, AE_IFDIR);
        archive_entry_set_perm(d, 0755);
        archive_write_header(a, d);
        archive_entry_free(d);
      }
      name = base + "/" + p.substr(path.size() + 1);
    } else {
      continue;
    }
    found = true;
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::string newID(int n) {
  static std::atomic<int> counter{0};
  char buf[80];
  std::snprintf(buf, sizeof buf, "%064x", ++counter * 7919 + n);
  return buf;
}

}  // namespace

struct FakeEngine::state {
  std::string version;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<EngineRequest> requests;
  std::map<std::string, FakeImage> images, pullable;
  std::map<std::string, std::string> pullFailures;
  std::map<std::string, container> containers;
  std::map<std::string, execInstance> execs;
  std::function<CommandOutcome(const std::vector<std::string>&)> command = [](const std::vector<std::string>&) {
    return CommandOutcome{};
  };
  int nextHostPort = 49153;

  static void fail(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(json{{"message", message}}.dump(), "application/json");
  }
  static void reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  }

  // Images are found as named, or with ":latest" when no tag is given,
  // as the engine normalises them: "index.docker.io/library/app:1" is "app:1".
  FakeImage* image(std::string name) {
    for (const char* prefix : {"index.docker.io/", "docker.io/"}) {
      if (name.rfind(prefix, 0) == 0) name = name.substr(std::string(prefix).size());
    }
    if (name.rfind("library/", 0) == 0 && name.find('/', 8) == std::string::npos) name = name.substr(8);
    auto it = images.find(name);
    if (it == images.end() && name.find(':') == std::string::npos) it = images.find(name + ":latest");
    return it == images.end() ? nullptr : &it->second;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    std::string path = req.path;
    static const std::regex versioned(R"(^/v(\d+\.\d+)(/.*)$)");
    std::smatch m;
    std::string asked;
    if (std::regex_match(path, m, versioned)) {
      asked = m[1];
      if (versionOf(m[1]) > versionOf(version)) {
        return fail(res, 400, "client version " + m[1].str() + " is too new. Maximum supported API version is " +
                                  version);
      }
      path = m[2];
    }
    {
      std::lock_guard lock(mu);
      EngineRequest r{req.method, path, "", req.body, asked, {}};
      std::string q;
      for (const auto& [k, v] : req.params) q += (q.empty() ? "" : "&") + k + "=" + v;
      r.query = q;
      for (const auto& [k, v] : req.headers) {
        std::string lower = k;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers[lower] = v;
      }
      requests.push_back(std::move(r));
    }
    route(req, res, path);
  }

  void route(const httplib::Request& req, httplib::Response& res, const std::string& path) {
    std::smatch m;
    if (path == "/_ping") {
      res.set_header("API-Version", version);
      res.set_content("OK", "text/plain");
      return;
    }
    static const std::regex imageJSON(R"(^/images/(.+)/json$)"), imageHistory(R"(^/images/(.+)/history$)");
    static const std::regex containerOp(R"(^/containers/([0-9a-f]+)(/[a-z]+)?$)"), execOp(R"(^/exec/([0-9a-f]+)/(start|json)$)");
    std::unique_lock lock(mu);
    if (req.method == "GET" && std::regex_match(path, m, imageJSON)) {
      FakeImage* img = image(m[1]);
      if (!img) return fail(res, 404, "No such image: " + m[1].str());
      return reply(res, 200, {{"Id", "sha256:" + newID(1)}, {"Config", img->config}});
    }
    if (req.method == "GET" && std::regex_match(path, m, imageHistory)) {
      FakeImage* img = image(m[1]);
      if (!img) return fail(res, 404, "No such image: " + m[1].str());
      return reply(res, 200, img->history);
    }
    if (req.method == "GET" && path == "/images/get") {
      FakeImage* img = image(req.get_param_value("names"));
      if (!img) return fail(res, 404, "No such image: " + req.get_param_value("names"));
      res.set_content(img->export_tar, "application/x-tar");
      return;
    }
    if (req.method == "POST" && path == "/images/create") {
      std::string name = req.get_param_value("fromImage");
      if (auto f = pullFailures.find(name); f != pullFailures.end()) {
        res.set_content("{\"status\":\"Pulling from " + name + "\"}\n" +
                            json{{"errorDetail", {{"message", f->second}}}, {"error", f->second}}.dump() + "\n",
                        "application/json");
        return;
      }
      auto it = pullable.find(name);
      if (it == pullable.end()) {
        return fail(res, 404, "pull access denied for " + name + ", repository does not exist or may require 'docker login'");
      }
      images[name] = it->second;
      res.set_content("{\"status\":\"Pulling from " + name + "\"}\n{\"status\":\"Downloaded newer image\"}\n",
                      "application/json");
      return;
    }
    if (req.method == "POST" && path == "/containers/create") {
      json body = json::parse(req.body, nullptr, false);
      if (!body.is_object() || !body.contains("Image") || !body["Image"].is_string()) {
        return fail(res, 400, "config cannot be empty in order to create a container");
      }
      std::string name = body["Image"];
      if (!image(name)) return fail(res, 404, "No such image: " + name);
      container c;
      c.image = name;
      c.body = body;
      if (body.contains("Cmd") && body["Cmd"].is_array()) c.cmd = body["Cmd"].get<std::vector<std::string>>();
      std::string id = newID(2);
      containers[id] = std::move(c);
      return reply(res, 201, {{"Id", id}, {"Warnings", json::array()}});
    }
    if (std::regex_match(path, m, containerOp)) return containerRoute(req, res, m[1], m[2], lock);
    if (std::regex_match(path, m, execOp)) return execRoute(req, res, m[1], m[2], lock);
    fail(res, 404, "page not found");
  }

  void containerRoute(const httplib::Request& req, httplib::Response& res, const std::string& id,
                      const std::string& op, std::unique_lock<std::mutex>& lock) {
    auto it = containers.find(id);
    if (it == containers.end()) return fail(res, 404, "No such container: " + id);
    container& c = it->second;
    if (req.method == "POST" && op == "/start") {
      c.outcome = command(c.cmd);
      c.running = true;
      c.started = Clock::now();
      const json& host = c.body.value("HostConfig", json::object());
      if (host.contains("PortBindings") && host["PortBindings"].is_object()) {
        for (const auto& [port, binds] : host["PortBindings"].items()) c.ports[port] = std::to_string(nextHostPort++);
      }
      res.status = 204;
      return;
    }
    if (req.method == "POST" && op == "/wait") {
      auto deadline = c.started + c.outcome.runs_for;
      cv.wait_until(lock, deadline, [&] { return !containers.count(id) || containers[id].stopped; });
      auto again = containers.find(id);
      if (again == containers.end()) return fail(res, 404, "No such container: " + id);
      again->second.running = false;
      again->second.finished = true;
      return reply(res, 200, {{"StatusCode", again->second.stopped ? 137 : again->second.outcome.exit_code}});
    }
    if (req.method == "GET" && op == "/logs") {
      res.set_content(frames(c.outcome.out, c.outcome.err), "application/vnd.docker.multiplexed-stream");
      return;
    }
    if (req.method == "POST" && op == "/stop") {
      c.stopped = true;
      c.running = false;
      cv.notify_all();
      res.status = 204;
      return;
    }
    if (req.method == "DELETE" && op.empty()) {
      if (c.running && req.get_param_value("force") != "1") {
        return fail(res, 409, "cannot remove container " + id + ": container is running: stop the container before removing or force remove");
      }
      containers.erase(it);
      cv.notify_all();
      res.status = 204;
      return;
    }
    if (req.method == "GET" && op == "/json") {
      json ports = json::object();
      for (const auto& [p, hostPort] : c.ports) ports[p] = json::array({{{"HostIp", "127.0.0.1"}, {"HostPort", hostPort}}});
      return reply(res, 200, {{"Id", id}, {"State", {{"Running", c.running}}}, {"NetworkSettings", {{"Ports", ports}}}});
    }
    if (req.method == "GET" && op == "/archive") {
      FakeImage* img = image(c.image);
      bool found = false;
      std::string tar = img ? tarOf(img->files, req.get_param_value("path"), found) : "";
      if (!found) return fail(res, 404, "Could not find the file " + req.get_param_value("path") + " in container " + id);
      res.set_content(tar, "application/x-tar");
      return;
    }
    if (req.method == "POST" && op == "/exec") {
      if (!c.running) return fail(res, 409, "container " + id + " is not running");
      json body = json::parse(req.body, nullptr, false);
      execInstance e;
      e.container = id;
      if (body.is_object() && body.contains("Cmd") && body["Cmd"].is_array()) e.cmd = body["Cmd"].get<std::vector<std::string>>();
      std::string execID = newID(3);
      execs[execID] = e;
      return reply(res, 201, {{"Id", execID}});
    }
    fail(res, 404, "page not found");
  }

  void execRoute(const httplib::Request& req, httplib::Response& res, const std::string& id, const std::string& op,
                 std::unique_lock<std::mutex>& lock) {
    auto it = execs.find(id);
    if (it == execs.end()) return fail(res, 404, "No such exec instance: " + id);
    if (req.method == "POST" && op == "start") {
      CommandOutcome o = command(it->second.cmd);
      it->second.exit_code = o.exit_code;
      it->second.ran = true;
      lock.unlock();
      std::this_thread::sleep_for(o.runs_for);
      res.set_content(frames(o.out, o.err), "application/vnd.docker.raw-stream");
      return;
    }
    if (req.method == "GET" && op == "json") {
      return reply(res, 200, {{"ID", id}, {"Running", false}, {"ExitCode", it->second.exit_code}});
    }
    fail(res, 404, "page not found");
  }
};

FakeEngine::FakeEngine(std::string api_version) : s_(std::make_unique<state>()) {
  s_->version = std::move(api_version);
  auto h = [this](const httplib::Request& req, httplib::Response& res) { s_->handle(req, res); };
  s_->server.Get(".*", h);
  s_->server.Post(".*", h);
  s_->server.Delete(".*", h);
  s_->server.set_keep_alive_max_count(1000);
  s_->port = s_->server.bind_to_any_port("127.0.0.1");
  s_->thread = std::thread([this] { s_->server.listen_after_bind(); });
  while (!s_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeEngine::~FakeEngine() {
  {
    std::lock_guard lock(s_->mu);
    for (auto& [id, c] : s_->containers) c.stopped = true;
    s_->cv.notify_all();
  }
  s_->server.stop();
  s_->thread.join();
}

std::string FakeEngine::host() const { return "tcp://127.0.0.1:" + std::to_string(s_->port); }

void FakeEngine::AddImage(const std::string& name, FakeImage image) {
  std::lock_guard lock(s_->mu);
  s_->images[name] = std::move(image);
}

void FakeEngine::AddPullable(const std::string& name, FakeImage image) {
  std::lock_guard lock(s_->mu);
  s_->pullable[name] = std::move(image);
}

void FakeEngine::FailPullInStream(const std::string& name, const std::string& message) {
  std::lock_guard lock(s_->mu);
  s_->pullFailures[name] = message;
}

void FakeEngine::SetCommand(std::function<CommandOutcome(const std::vector<std::string>&)> fn) {
  std::lock_guard lock(s_->mu);
  s_->command = std::move(fn);
}

std::vector<EngineRequest> FakeEngine::Requests() const {
  std::lock_guard lock(s_->mu);
  return s_->requests;
}

std::vector<EngineRequest> FakeEngine::RequestsTo(const std::string& method, const std::string& prefix) const {
  std::vector<EngineRequest> out;
  for (auto& r : Requests()) {
    if (r.method == method && r.path.rfind(prefix, 0) == 0) out.push_back(r);
  }
  return out;
}

std::set<std::string> FakeEngine::Containers() const {
  std::lock_guard lock(s_->mu);
  std::set<std::string> ids;
  for (const auto& [id, c] : s_->containers) ids.insert(id);
  return ids;
}

}  // namespace zolva::fake

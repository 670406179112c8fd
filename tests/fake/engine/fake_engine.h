// A fake container engine speaking the Docker Engine API on 127.0.0.1:
// images (inspect, history, export, pull), confined containers whose
// commands the test scripts, execs, and copying a file out as tar. It
// refuses what the engine refuses (unknown images, containers and execs,
// an API version above its own, unversioned paths are served as the
// engine serves them) and records every request with its body.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"

namespace zolva::fake {

struct EngineRequest {
  std::string method, path, query, body;
  std::string version;  // of the path's "/v1.NN" prefix; empty when unversioned
  std::map<std::string, std::string> headers;  // lower-case names
};

// What a command does inside the fake: its exit code, its two streams and
// how long it runs (until stopped).
struct CommandOutcome {
  int exit_code = 0;
  std::string out, err;
  std::chrono::milliseconds runs_for{0};
};

struct FakeImage {
  nlohmann::json config = nlohmann::json::object();  // the inspect's "Config"
  nlohmann::json history = nlohmann::json::array();
  std::string export_tar;                    // the "docker save" stream
  std::map<std::string, std::string> files;  // path in the image -> content
};

class FakeEngine {
 public:
  explicit FakeEngine(std::string api_version = "1.43");
  ~FakeEngine();
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  std::string host() const;  // "tcp://127.0.0.1:<port>"

  void AddImage(const std::string& name, FakeImage image);
  // Images the fake "pulls" from its registry when asked to create them.
  void AddPullable(const std::string& name, FakeImage image);
  // A pull the engine starts (200) and then reports failed inside its
  // progress stream, as it does for a manifest it cannot find.
  void FailPullInStream(const std::string& name, const std::string& message);
  void SetCommand(std::function<CommandOutcome(const std::vector<std::string>& cmd)> fn);

  std::vector<EngineRequest> Requests() const;
  // The requests whose method and path (after the version) match.
  std::vector<EngineRequest> RequestsTo(const std::string& method, const std::string& path_prefix) const;
  // Containers that exist now.
  std::set<std::string> Containers() const;

 private:
  struct state;
  std::unique_ptr<state> s_;
};

}  // namespace zolva::fake

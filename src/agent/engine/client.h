// Our Docker Engine API client: HTTP over the engine's unix socket or TCP
// (TLS with a client certificate as Docker reads DOCKER_TLS_VERIFY and
// DOCKER_CERT_PATH), the API version negotiated once with the engine, and
// the image, container, exec and archive operations the agent uses.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/result.h"
#include "oci/io.h"
#include "oci/transport.h"

namespace zolva::agent::docker {

// The engine's refusal, with its status and its own words.
class EngineError : public ErrorNode {
 public:
  EngineError(int status, std::string message) : status_(status), message_(std::move(message)) {}
  std::string Message() const override { return "Error response from daemon: " + message_; }
  int status() const { return status_; }

 private:
  int status_;
  std::string message_;
};
bool IsNotFound(const Error& err);

struct ClientOptions {
  // "unix:///path" or "tcp://host:port"; empty: DOCKER_HOST, else the
  // default socket.
  std::string host;
  // Empty: negotiated with the engine (DOCKER_API_VERSION pins it).
  std::string api_version{};
  bool tls = false;
  std::string ca_file{}, cert_file{}, key_file{};
};
// Options as Docker reads the environment.
Result<ClientOptions> OptionsFromEnv();

inline constexpr const char* kMaxAPIVersion = "1.45";

class Client {
 public:
  static Result<std::shared_ptr<Client>> New(ClientOptions opts);

  const std::string& Host() const { return host_; }
  // The version used in request paths (after negotiation).
  std::string APIVersion(const Context& ctx);

  Result<nlohmann::json> ImageInspect(const Context& ctx, const std::string& ref);
  Result<nlohmann::json> ImageHistory(const Context& ctx, const std::string& ref);
  // The pull's progress stream; `auth` is the X-Registry-Auth value.
  Result<oci::ReaderPtr> ImagePull(const Context& ctx, const std::string& ref, const std::string& auth);
  // The "docker save" stream of one image.
  Result<oci::ReaderPtr> ImageExport(const Context& ctx, const std::string& ref);

  Result<std::string> ContainerCreate(const Context& ctx, const nlohmann::json& body);
  Status ContainerStart(const Context& ctx, const std::string& id);
  // Blocks until the container is not running; its exit code.
  Result<int64_t> ContainerWait(const Context& ctx, const std::string& id);
  Result<oci::ReaderPtr> ContainerLogs(const Context& ctx, const std::string& id);
  Status ContainerStop(const Context& ctx, const std::string& id);
  Status ContainerRemove(const Context& ctx, const std::string& id);
  Result<nlohmann::json> ContainerInspect(const Context& ctx, const std::string& id);
  // The tar stream of `path` inside the container.
  Result<oci::ReaderPtr> CopyFromContainer(const Context& ctx, const std::string& id, const std::string& path);

  Result<std::string> ExecCreate(const Context& ctx, const std::string& container, const std::vector<std::string>& cmd);
  // The multiplexed output of the started exec.
  Result<oci::ReaderPtr> ExecAttach(const Context& ctx, const std::string& exec_id);
  Result<nlohmann::json> ExecInspect(const Context& ctx, const std::string& exec_id);

 private:
  explicit Client(ClientOptions opts);
  Result<oci::HttpResponse> send(const Context& ctx, const std::string& method, const std::string& path,
                                 const nlohmann::json* body, oci::HttpHeaders headers = {});
  // The answer's body when the status is 2xx, else the engine's error.
  Result<oci::ReaderPtr> stream(const Context& ctx, const std::string& method, const std::string& path,
                                const nlohmann::json* body = nullptr, oci::HttpHeaders headers = {});
  Result<nlohmann::json> call(const Context& ctx, const std::string& method, const std::string& path,
                              const nlohmann::json* body = nullptr);

  ClientOptions opts_;
  std::string host_, base_;
  std::shared_ptr<oci::Transport> transport_;
  std::once_flag negotiated_;
  std::string version_;
};
using ClientPtr = std::shared_ptr<Client>;

// Runs NewClient once per process; later calls get the same client or the
// same error.
Result<ClientPtr> GetSharedClient();
// The client the environment describes, on the podman host when the CLI
// is podman and DOCKER_HOST is not set.
Result<ClientPtr> NewClient();

}  // namespace zolva::agent::docker

#include "agent/engine/podman.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/gotext.h"
#include "base/json.h"
#include "base/url.h"
#include "base/json_bounded.h"

namespace zolva::agent::docker {
namespace {

constexpr const char* kMachineHint =
    "start the podman machine with `podman machine start` (create it first with `podman machine init`)";
constexpr const char* kSocketHint = "start it with `systemctl --user enable --now podman.socket`";
constexpr const char* kServiceHint = "check that its podman service is running";

std::string envOf(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string trimPrefix(const std::string& s, const std::string& prefix) {
  return gotext::HasPrefix(s, prefix) ? s.substr(prefix.size()) : s;
}

bool unixSocketAnswers(const std::string& path, std::chrono::milliseconds within) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (!ok && (errno == EINPROGRESS || errno == EAGAIN)) {
    pollfd p{fd, POLLOUT, 0};
    int soerr = 0;
    socklen_t len = sizeof soerr;
    ok = ::poll(&p, 1, static_cast<int>(within.count())) == 1 &&
         ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr == 0;
  }
  ::close(fd);
  return ok;
}

Result<std::string> fromDefaultSocket(const Context& ctx, const std::string& cli, const CommandRunner& run) {
  auto out = run(ctx, cli, {"info", "--format", "{{.Host.RemoteSocket.Path}}"});
  if (!out.ok()) {
    return WrapText(out.error(), fmt::format("finding the podman API socket (`podman info`): {}; {}, or set {}",
                                             out.error().Message(), kSocketHint, "DOCKER_HOST"));
  }
  return liveHost("unix://", trimPrefix(*out, "unix://"), kSocketHint);
}

}  // namespace

bool endpointLive(const std::string& scheme, const std::string& path) {
  if (scheme == "unix://") return unixSocketAnswers(path, std::chrono::seconds(1));
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> liveHost(const std::string& scheme, const std::string& path, const std::string& hint) {
  if (path.empty()) return Errorf("podman reported no API endpoint; {}, or set {}", hint, "DOCKER_HOST");
  if (!endpointLive(scheme, path)) {
    return Errorf("podman API endpoint {} is not available; {}, or set {}", gotext::Quote(path), hint, "DOCKER_HOST");
  }
  std::string host = path;
  std::replace(host.begin(), host.end(), '\\', '/');
  return scheme + host;
}

Result<std::string> hostFromURI(const std::string& uri, const std::string& source) {
  auto u = ParseURL(uri);
  if (!u.ok()) {
    return WrapText(u.error(), fmt::format("parsing {} URI {}: {}", source, gotext::Quote(uri), u.error().Message()));
  }
  if (u->scheme == "ssh") {
    return Errorf("{} uses ssh ({}), which the Docker API client cannot reach; forward the remote podman socket and set {} to it",
                  source, gotext::Quote(uri), "DOCKER_HOST");
  }
  if (u->scheme == "tcp") return uri;
  if (u->scheme == "unix") return liveHost("unix://", u->path, kServiceHint);
  if (u->scheme == "npipe") {
    std::string p = u->path;
    std::replace(p.begin(), p.end(), '/', '\\');
    return liveHost("npipe://", p, kServiceHint);
  }
  return Errorf("{} URI {} has unsupported scheme {}; set {}", source, gotext::Quote(uri), gotext::Quote(u->scheme),
                "DOCKER_HOST");
}

Result<std::vector<podmanConnection>> podmanConnections(const Context& ctx, const std::string& cli,
                                                        const CommandRunner& run) {
  auto out = run(ctx, cli, {"system", "connection", "list", "--format", "json"});
  if (!out.ok()) {
    return WrapText(out.error(), "listing podman connections (`podman system connection list`): " +
                                     out.error().Message());
  }
  std::vector<podmanConnection> conns;
  if (out->empty()) return conns;
  auto doc = boundedjson::ParseOrDiscarded(*out);
  if (!doc.is_array()) return NewError("parsing podman connections: not a JSON array of connections");
  for (const auto& e : doc) {
    if (!e.is_object()) return NewError("parsing podman connections: an entry is not an object");
    podmanConnection c;
    auto text = [&](const char* k, std::string& dst) {
      if (e.contains(k) && e[k].is_string()) dst = e[k].get<std::string>();
    };
    auto flag = [&](const char* k, bool& dst) {
      if (e.contains(k) && e[k].is_boolean()) dst = e[k].get<bool>();
    };
    text("Name", c.Name);
    text("URI", c.URI);
    flag("IsMachine", c.IsMachine);
    flag("Default", c.Default);
    conns.push_back(std::move(c));
  }
  return conns;
}

Result<std::string> hostFromConnection(const Context& ctx, const std::string& cli, const std::string& goos,
                                       const CommandRunner& run, const podmanConnection& conn) {
  if (!conn.IsMachine) return hostFromURI(conn.URI, fmt::format("podman connection {}", gotext::Quote(conn.Name)));
  std::string machine = gotext::HasSuffix(conn.Name, "-root") ? conn.Name.substr(0, conn.Name.size() - 5) : conn.Name;
  bool windows = goos == "windows";
  std::string scheme = windows ? "npipe://" : "unix://";
  std::string tmpl = windows ? "{{.ConnectionInfo.PodmanPipe.Path}}" : "{{.ConnectionInfo.PodmanSocket.Path}}";
  auto out = run(ctx, cli, {"machine", "inspect", machine, "--format", tmpl});
  if (!out.ok()) {
    return WrapText(out.error(), fmt::format("finding the API endpoint of podman machine {}: {}; {}, or set {}",
                                             gotext::Quote(machine), out.error().Message(), kMachineHint,
                                             "DOCKER_HOST"));
  }
  return liveHost(scheme, trimPrefix(*out, scheme), kMachineHint);
}

Result<std::string> resolvePodmanHost(const Context& parent, const std::string& cli, const std::string& goos,
                                      const CommandRunner& run, const podmanEnv& env) {
  if (!isPodman(cli) || !env.dockerHost.empty()) return std::string();
  auto [ctx, cancel] = WithTimeout(parent, std::chrono::seconds(10));
  struct release {
    CancelFunc f;
    ~release() { f(); }
  } released{cancel};
  if (env.containerConnection.empty() && !env.containerHost.empty()) {
    return hostFromURI(env.containerHost, "CONTAINER_HOST");
  }
  ZOLVA_ASSIGN_OR_RETURN(auto conns, podmanConnections(ctx, cli, run));
  if (!env.containerConnection.empty()) {
    for (const auto& c : conns) {
      if (c.Name == env.containerConnection) return hostFromConnection(ctx, cli, goos, run, c);
    }
    return Errorf("podman connection {} from {} not found; list them with `podman system connection list`",
                  gotext::Quote(env.containerConnection), "CONTAINER_CONNECTION");
  }
  for (const auto& c : conns) {
    if (c.Default) return hostFromConnection(ctx, cli, goos, run, c);
  }
  if (goos == "linux") return fromDefaultSocket(ctx, cli, run);
  return Errorf("podman has no connection configured; {}, or set {}", kMachineHint, "DOCKER_HOST");
}

Result<std::string> podmanHost(const Context& ctx, const std::string& cli) {
  podmanEnv env{envOf("DOCKER_HOST"), envOf("CONTAINER_CONNECTION"), envOf("CONTAINER_HOST")};
  return resolvePodmanHost(ctx, cli, "linux", runCommand, env);
}

Status CheckEngine(const Context& ctx) {
  ZOLVA_ASSIGN_OR_RETURN(std::string cli, ResolveCLI());
  ZOLVA_ASSIGN_OR_RETURN(std::string host, podmanHost(ctx, cli));
  (void)host;
  return OkStatus();
}

}  // namespace zolva::agent::docker

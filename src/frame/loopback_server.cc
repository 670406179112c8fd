#include "frame/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"

namespace zolva::frame {

namespace {

// A request head larger than this is no browser's redirect.
constexpr size_t kMaxHead = 16 * 1024;
// Browsers open speculative connections and leave them idle; each is
// dropped after this long so it holds nothing open.
constexpr auto kIdle = std::chrono::seconds(10);
// Every connection held has yet to send a whole head (one that has is
// answered and closed at once). When they fill the table the oldest gives
// way to the newest, so connections another local account opens and
// leaves half-sent cannot keep the browser's redirect out: the browser's
// head has until a table's worth of connections came after it.
constexpr size_t kMaxConnections = 128;
// Taken a turn, so the connections held are read between the takings.
constexpr size_t kTakenATurn = 32;
// Connections waiting to be taken.
constexpr int kBacklog = 128;

std::string_view reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 431: return "Request Header Fields Too Large";
    default: return status < 500 ? "Client Error" : "Server Error";
  }
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 32 || c >= 127) return false;
    if (std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void sendAll(int fd, std::string_view bytes) {
  // Blocking for the write, bounded so a client that stops reading cannot
  // hold the server.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  timeval limit{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  shutdown(fd, SHUT_WR);
}

}  // namespace

Result<LoopbackRequest> ParseRequestHead(std::string_view head) {
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return NewError("malformed request line");
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!isToken(method)) return NewError("malformed request method");
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return NewError("unsupported HTTP version");
  if (target.empty() || target[0] != '/') return NewError("request target is not a path");
  // Some clients send control bytes of a query unescaped; they stay in the
  // decoded values, which callers clean before showing them.
  if (target.find('\0') != std::string_view::npos) return NewError("malformed request target");

  // Header lines: "name: value", nothing else.
  std::string_view rest = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
  while (!rest.empty()) {
    size_t end = rest.find("\r\n");
    std::string_view header = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    if (header.empty()) break;
    size_t colon = header.find(':');
    if (colon == std::string_view::npos || !isToken(header.substr(0, colon))) return NewError("malformed header line");
    for (unsigned char c : header.substr(colon + 1))
      if ((c < 32 && c != '\t') || c == 127) return NewError("malformed header value");
  }

  LoopbackRequest request;
  request.method = std::string(method);
  size_t q = target.find('?');
  std::string_view rawPath = target.substr(0, q);
  Result<URL> path = ParseRequestURI(rawPath);
  if (!path.ok()) return NewError("malformed request path");
  request.path = path->path;
  request.rawPath = std::string(rawPath);
  if (q != std::string_view::npos) request.query = ParseQuery(target.substr(q + 1));
  return request;
}

std::string FormatResponse(const LoopbackResponse& response) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", response.status, reasonOf(response.status));
  if (!response.location.empty()) out += fmt::format("Location: {}\r\n", response.location);
  if (!response.contentType.empty()) out += fmt::format("Content-Type: {}\r\n", response.contentType);
  if (response.noSniff) out += "X-Content-Type-Options: nosniff\r\n";
  out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", response.body.size());
  out += response.body;
  return out;
}

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::Listen(int port) {
  // As the system says it, in lower case after the step that failed.
  auto failed = [port](const char* step) {
    std::string why = std::strerror(errno);
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    return Errorf("listen tcp 127.0.0.1:{}: {}: {}", port, step, why);
  };
  if (port < 0 || port > 65535) return Errorf("listen tcp 127.0.0.1:{}: invalid port", port);
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return failed("socket");
  // Only SO_REUSEADDR, so that a port left in TIME_WAIT by the last login
  // binds again; SO_REUSEPORT would let another process share the port and
  // take the callback.
  int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  const char* step = nullptr;
  if (Status bound = files::BindLoopback(listener, port); !bound.ok()) {
    errno = files::ErrnoOf(bound.error());
    step = "bind";
  } else if (listen(listener, kBacklog) != 0) step = "listen";
  else if (getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) step = "getsockname";
  if (step) {
    Error e = failed(step);
    close(listener);
    return e;
  }
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) {
    Error e = failed("pipe");
    close(listener);
    return e;
  }
  setNonBlocking(listener);
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(listener, wake[0], wake[1], ntohs(addr.sin_port)));
}

LoopbackServer::LoopbackServer(int listener, int wakeRead, int wakeWrite, int port)
    : listener_(listener), wakeRead_(wakeRead), wakeWrite_(wakeWrite), port_(port) {}

void LoopbackServer::Serve(LoopbackHandler handler) {
  if (serving_.joinable()) return;
  handler_ = std::move(handler);
  serving_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  Close();
  if (listener_ >= 0) close(listener_);
  close(wakeRead_);
  close(wakeWrite_);
}

void LoopbackServer::Close() {
  if (serving_.joinable()) {
    char byte = 0;
    while (write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
    }
    serving_.join();
  }
  // Closed, the port refuses connections instead of queueing them unheard.
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}

// Reads what the connection has sent; once its head is whole, answers it.
// Whether the connection is done with.
bool LoopbackServer::readFrom(Connection& c) {
  char buf[4096];
  ssize_t n = recv(c.fd, buf, sizeof buf, 0);
  if (n < 0) return errno != EAGAIN && errno != EINTR;
  if (n == 0) return true;
  c.head.append(buf, static_cast<size_t>(n));
  size_t end = c.head.find("\r\n\r\n");
  if (end != std::string::npos) {
    Result<LoopbackRequest> request = ParseRequestHead(std::string_view(c.head).substr(0, end + 2));
    LoopbackResponse response =
        request.ok() ? handler_(*request) : LoopbackResponse{400, "text/plain; charset=utf-8", "400 Bad Request\n", ""};
    sendAll(c.fd, FormatResponse(response));
    return true;
  }
  if (c.head.size() > kMaxHead) {
    sendAll(c.fd, FormatResponse({431, "text/plain; charset=utf-8", "431 Request Header Fields Too Large\n", ""}));
    return true;
  }
  return false;
}

void LoopbackServer::serve() {
  std::deque<Connection> open;
  for (;;) {
    std::vector<pollfd> fds{{wakeRead_, POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const Connection& c : open) fds.push_back({c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;

    auto now = std::chrono::steady_clock::now();
    std::deque<Connection> kept;
    for (size_t i = 0; i < open.size(); ++i) {
      Connection& c = open[i];
      if ((fds[i + 2].revents != 0 && readFrom(c)) || now > c.deadline) close(c.fd);
      else kept.push_back(std::move(c));
    }
    open = std::move(kept);

    // A new connection is read at once (a browser's head is mostly there
    // by now), and the one it displaces once more, its head may have come.
    for (size_t taken = 0; (fds[1].revents & POLLIN) && taken < kTakenATurn; ++taken) {
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) break;
      if (open.size() >= kMaxConnections) {
        (void)readFrom(open.front());
        close(open.front().fd);
        open.pop_front();
      }
      Connection c{fd, {}, now + kIdle};
      if (readFrom(c)) close(c.fd);
      else open.push_back(std::move(c));
    }
  }
  for (const Connection& c : open) close(c.fd);
}

}  // namespace zolva::frame

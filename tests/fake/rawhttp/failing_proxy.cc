#include "fake/rawhttp/failing_proxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <thread>

namespace zolva::fake {

namespace {

std::string page(const std::string& status, const std::string& extra) {
  const std::string body = "<!DOCTYPE html>\n<html><head><title>" + status +
                           "</title></head><body><h1>" + status +
                           "</h1><p>Contact your network administrator.</p></body></html>\n";
  return "HTTP/1.1 " + status + "\r\n" + extra + "Content-Type: text/html\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

bool writeAll(int fd, const std::string& s) { return ::write(fd, s.data(), s.size()) == static_cast<ssize_t>(s.size()); }

}  // namespace

FailingProxy::FailingProxy(Mode mode, std::chrono::milliseconds every) : mode_(mode), every_(every) {
  std::signal(SIGPIPE, SIG_IGN);
  acceptor_.start([this](int fd, int) { serve(fd); });
}

FailingProxy::~FailingProxy() { acceptor_.stop(); }

std::vector<std::string> FailingProxy::requests() const {
  std::lock_guard<std::mutex> held(mu_);
  std::vector<std::string> lines;
  for (const std::string& h : heads_) lines.push_back(h.substr(0, h.find("\r\n")));
  return lines;
}

std::vector<std::string> FailingProxy::heads() const {
  std::lock_guard<std::mutex> held(mu_);
  return heads_;
}

bool FailingProxy::Saw(const std::string& what) const {
  std::lock_guard<std::mutex> held(mu_);
  for (const std::string& h : heads_)
    if (h.find(what) != std::string::npos) return true;
  return false;
}

void FailingProxy::serve(int fd) {
  if (mode_ == Mode::kReset) {
    acceptor_.Reset(fd);
    return;
  }
  if (mode_ == Mode::kSSH && !writeAll(fd, "SSH-2.0-OpenSSH_9.6p1 Debian-3\r\n")) return;
  std::string got;
  char buf[4096];
  // The head, at most 64 KiB of it.
  while (!acceptor_.stopping() && got.find("\r\n\r\n") == std::string::npos && got.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    got.append(buf, static_cast<size_t>(n));
  }
  if (acceptor_.stopping()) return;
  {
    std::lock_guard<std::mutex> held(mu_);
    heads_.push_back(got.substr(0, got.find("\r\n\r\n") + 4));
  }
  switch (mode_) {
    case Mode::k407:
      writeAll(fd, page("407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"corp\"\r\n"));
      return;
    case Mode::k403: writeAll(fd, page("403 Forbidden", "")); return;
    case Mode::k502: writeAll(fd, page("502 Bad Gateway", "")); return;
    case Mode::kSilent: break;
    case Mode::kReset: return;
    // What OpenSSH says to a line that is no SSH greeting, and a SOCKS 5
    // server's "no acceptable method"; each then closes, as does kClose.
    case Mode::kSSH: writeAll(fd, "Invalid SSH identification string.\r\n"); [[fallthrough]];
    case Mode::kClose: ::shutdown(fd, SHUT_RDWR); return;
    case Mode::kBinary:
      writeAll(fd, std::string("\x05\xff\x00\x01\xfe\r\n", 7));
      ::shutdown(fd, SHUT_RDWR);
      return;
    case Mode::kGreeting: writeAll(fd, "220 mail.example ESMTP ready\r\n"); break;
    case Mode::kTunnelSilent: writeAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n"); break;
    case Mode::kTunnelReset:
      // What the client sends next (its TLS greeting) is met with a reset.
      if (writeAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n")) {
        pollfd p{fd, POLLIN, 0};
        (void)::poll(&p, 1, 2000);
      }
      acceptor_.Reset(fd);
      return;
    case Mode::kTunnelDrip:
      if (!writeAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n")) return;
      // A TLS record header of a long record, then its body a byte at a
      // time: to a TLS client, a server's greeting that never completes.
      if (!writeAll(fd, std::string("\x16\x03\x03\x40\x00", 5))) return;
      while (!acceptor_.stopping()) {
        std::this_thread::sleep_for(every_);
        if (!writeAll(fd, std::string(1, '\0'))) return;
      }
      return;
  }
  // Holds the connection, reading what comes, until the client or the
  // test hangs up.
  while (!acceptor_.stopping()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    if (::read(fd, buf, sizeof buf) <= 0) return;
  }
}

}  // namespace zolva::fake

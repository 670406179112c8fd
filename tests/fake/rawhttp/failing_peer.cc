#include "fake/rawhttp/failing_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <csignal>
#include <thread>

namespace zolva::fake {

namespace {

constexpr std::string_view kH2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
const unsigned char kOffersH2[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

int pickH2(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
                   void*) {
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outlen, kOffersH2, sizeof kOffersH2, in, inlen) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

std::string h2Frame(uint8_t type, uint8_t flags, uint32_t stream, std::string_view payload) {
  return H2FrameHeader(static_cast<uint32_t>(payload.size()), type, flags, stream) + std::string(payload);
}

// ":status: 200" (static table 8) and "content-type: application/grpc"
// (a literal under the static name 31), as a gRPC server answers a call.
const std::string kGrpcHeaders = std::string("\x88\x0f\x10\x10", 4) + "application/grpc";

}  // namespace

struct FailingPeer::Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  std::string buf;  // received, not yet consumed
  FailingPeer* peer = nullptr;
  int nth = 0;

  ~Conn() {
    if (ssl) SSL_free(ssl);
  }
  // Waits up to `ms` for bytes; false at the end of the connection.
  bool more(int ms) {
    if (!ssl || SSL_pending(ssl) == 0) {
      pollfd p{fd, POLLIN, 0};
      int ready = ::poll(&p, 1, ms);
      if (ready == 0) return !peer->acceptor_.stopping();
      if (ready < 0) return false;
    }
    char chunk[16384];
    long n = ssl ? SSL_read(ssl, chunk, sizeof chunk) : ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    std::lock_guard<std::mutex> held(peer->mu_);
    peer->got_[nth].append(chunk, static_cast<size_t>(n));
    return true;
  }
  bool write(std::string_view data) {
    if (ssl) return SSL_write(ssl, data.data(), static_cast<int>(data.size())) > 0;
    return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }
  bool stopping() const { return peer->acceptor_.stopping(); }
};

FailingPeer::FailingPeer(Options options) : options_(std::move(options)) {
  // A client that hangs up while a byte is on its way must not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  if (!options_.cert_file.empty() && !options_.key_file.empty()) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx, options_.cert_file.c_str());
    SSL_CTX_use_PrivateKey_file(ctx, options_.key_file.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_set_alpn_select_cb(ctx, pickH2, nullptr);
    tls_ = ctx;
  }
  acceptor_.start([this](int fd, int nth) { serve(fd, nth); });
}

FailingPeer::~FailingPeer() {
  acceptor_.stop();
  if (tls_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::vector<std::string> FailingPeer::received() const {
  const int accepted = acceptor_.connections();
  std::lock_guard<std::mutex> held(mu_);
  return InAcceptedOrder(got_, accepted);
}

bool FailingPeer::Saw(const std::string& what) const {
  for (const std::string& got : received())
    if (got.find(what) != std::string::npos) return true;
  return false;
}

void FailingPeer::serve(int fd, int nth) {
  // A connection it is done with is closed, as a server closes it (a
  // handshake it refused, a request of another protocol).
  struct Closer {
    int fd;
    ~Closer() { ::shutdown(fd, SHUT_RDWR); }
  } closer{fd};
  Conn c;
  c.fd = fd;
  c.peer = this;
  c.nth = nth;
  if (tls_) {
    c.ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
    SSL_set_fd(c.ssl, fd);
    // A client that refuses the certificate ends the handshake here.
    if (SSL_accept(c.ssl) != 1) {
      ERR_clear_error();
      return;
    }
  }
  while (c.buf.size() < kH2Preface.size() && c.buf.find("\r\n") == std::string::npos) {
    if (c.stopping() || !c.more(50)) return;
    // A TLS greeting at a plain-text port: a real server refuses it at once.
    if (!c.ssl && c.buf[0] == '\x16') return;
  }
  if (c.buf.rfind("PRI * HTTP/2.0", 0) == 0) {
    serveHTTP2(c);
  } else {
    serveHTTP1(c);
  }
}

// Frames are read and answered as the client sends them: its settings are
// acknowledged and its pings answered, as a live server's transport does
// while the call itself is held.
void FailingPeer::serveHTTP2(Conn& c) {
  while (c.buf.size() < kH2Preface.size())
    if (c.stopping() || !c.more(50)) return;
  c.buf.erase(0, kH2Preface.size());
  if (!c.write(h2Frame(4, 0, 0, ""))) return;
  const Mode mode = options_.mode;
  auto next = std::chrono::steady_clock::now() + options_.every;
  uint32_t call = 0;       // the stream of the call, once its headers came
  bool answered = false;   // what the mode answers the call has been sent
  for (;;) {
    if (c.stopping()) return;
    // One frame at a time from what has arrived.
    while (c.buf.size() >= 9) {
      const auto* b = reinterpret_cast<const unsigned char*>(c.buf.data());
      const uint32_t length = (b[0] << 16) | (b[1] << 8) | b[2];
      if (c.buf.size() < 9 + length) break;
      const uint8_t type = b[3], flags = b[4];
      const uint32_t stream = ((b[5] & 0x7f) << 24) | (b[6] << 16) | (b[7] << 8) | b[8];
      const std::string payload = c.buf.substr(9, length);
      c.buf.erase(0, 9 + length);
      if (type == 4 && !(flags & 0x1) && !c.write(h2Frame(4, 0x1, 0, ""))) return;
      if (type == 6 && !(flags & 0x1) && !c.write(h2Frame(6, 0x1, 0, payload))) return;
      if (type == 1 && call == 0) call = stream;
      if (type == 7) return;  // GOAWAY
    }
    if (call != 0 && !answered) {
      answered = true;
      std::string out;
      if (mode == Mode::kH2Headers || mode == Mode::kH2HalfFrame || mode == Mode::kH2Drip)
        out += h2Frame(1, 0x4, call, kGrpcHeaders);
      if (mode == Mode::kH2HalfFrame) out += h2Frame(0, 0, call, std::string("\0\0", 2));
      // ":status: 502" (a literal under the static name 8), "content-type:
      // text/html", and "X-Proxy: 1", whose capitals HTTP/2 forbids.
      if (mode == Mode::kH2ErrorPage) {
        out += h2Frame(1, 0x4, call,
                       std::string("\x08\x03" "502" "\x0f\x10\x09" "text/html" "\x00\x07" "X-Proxy" "\x01" "1", 28));
        out += h2Frame(0, 0x1, call, "<html><body>502 Bad Gateway</body></html>");
      }
      // Not compressed, 1,000,000 bytes long.
      if (mode == Mode::kH2Drip) out += h2Frame(0, 0, call, std::string("\0\x00\x0f\x42\x40", 5));
      if (!out.empty() && !c.write(out)) return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= next) {
      next = now + options_.every;
      if (mode == Mode::kH2Pings && !c.write(h2Frame(6, 0, 0, std::string(8, 'z')))) return;
      if (mode == Mode::kH2Drip && answered && !c.write(h2Frame(0, 0, call, "x"))) return;
    }
    if (!c.more(20)) return;
  }
}

void FailingPeer::serveHTTP1(Conn& c) {
  for (;;) {
    size_t end;
    while ((end = c.buf.find("\r\n\r\n")) == std::string::npos)
      if (c.stopping() || !c.more(50)) return;
    const std::string line = c.buf.substr(0, c.buf.find("\r\n"));
    c.buf.erase(0, end + 4);
    if (!options_.headOnlyPing && line.rfind("GET /v2/ ", 0) == 0) {
      if (!c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}")) return;
      continue;
    }
    if (!c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n")) return;
    auto next = std::chrono::steady_clock::now() + options_.every;
    for (int sent = 0; !c.stopping();) {
      if (options_.mode == Mode::kH1Drip && sent < 999 && std::chrono::steady_clock::now() >= next) {
        next += options_.every;
        if (!c.write(" ")) return;
        ++sent;
      }
      if (!c.more(20)) return;
    }
    return;
  }
}

}  // namespace zolva::fake

/*
 * Serves each accepted connection on its own thread and records what the client sent. A
 * connection's state lives in a Conn, whose buffer may hold more than was asked for: both protocol
 * loops take one complete unit off its front and leave the rest for the next round. With a
 * certificate and key set, a TLS handshake comes first and its ALPN result picks the loop. The
 * serving threads share the recorded lists under mu_, and the accessors return copies.
 */
#include "fake/rawhttp/raw_upstream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace zolva::fake {

namespace {

// Tested before each read, so a kept head may exceed this by up to one chunk.
constexpr size_t kMaxHead = 1 << 20;
constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr char kOK[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";

// "h2" and "http/1.1" in ALPN's wire form, in the order the server prefers.
const unsigned char kWithH2[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
const unsigned char kH1Only[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// A non-null arg means h2 is offered; the pointer is never followed. With no protocol in common,
// NOACK lets the handshake go on without ALPN, and the connection is served as HTTP/1.1.
int selectProtocol(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
                   void* arg) {
  const bool h2 = arg != nullptr;
  const unsigned char* ours = h2 ? kWithH2 : kH1Only;
  unsigned int oursLen = h2 ? sizeof kWithH2 : sizeof kH1Only;
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outlen, ours, oursLen, in, inlen) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

// The Content-Length a head declares, 0 when none.
size_t declaredLength(std::string_view head) {
  constexpr std::string_view kName = "content-length:";
  for (size_t at = 0; at < head.size();) {
    size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(at, end - at);
    // The first matching line wins, whatever its letter case. strtoull skips the blank after the
    // colon, so "Content-Length: 5" gives 5, and a value that is no number gives 0.
    if (line.size() > kName.size() &&
        std::equal(kName.begin(), kName.end(), line.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        }))
      return std::strtoull(std::string(line.substr(kName.size())).c_str(), nullptr, 10);
    at = end + 2;
  }
  return 0;
}

}  // namespace

// One connection; its descriptor is the acceptor's to close.
struct RawUpstream::Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  std::string buf;  // received, not yet consumed

  // SSL_set_fd leaves the descriptor open when the SSL is freed, so the acceptor can still close
  // it.
  ~Conn() {
    if (ssl) SSL_free(ssl);
  }
  // Appends what arrives next; false at the end of the connection.
  bool more() {
    char chunk[16384];
    long n = ssl ? SSL_read(ssl, chunk, sizeof chunk) : ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    return true;
  }
  // Waits until buf holds at least n bytes, counting those already there.
  bool fill(size_t n) {
    while (buf.size() < n)
      if (!more()) return false;
    return true;
  }
  void write(std::string_view data) {
    if (ssl) SSL_write(ssl, data.data(), static_cast<int>(data.size()));
    else (void)::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
  }
};

RawUpstream::RawUpstream(RawUpstreamOptions options) : options_(std::move(options)) {
  if (!options_.cert_file.empty() && !options_.key_file.empty()) {
    // SSL_write sends with write(2): a client that hangs up before the
    // answer is written would end the whole test program with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx, options_.cert_file.c_str());
    SSL_CTX_use_PrivateKey_file(ctx, options_.key_file.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_set_alpn_select_cb(ctx, selectProtocol, options_.h2 ? this : nullptr);
    tls_ = ctx;
  }
  // Started last, since serving threads read tls_ without a lock.
  acceptor_.start([this](int fd, int) { serve(fd); });
}

RawUpstream::~RawUpstream() {
  // Joins the serving threads first: they may still be using the SSL_CTX.
  acceptor_.stop();
  if (tls_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::vector<std::string> RawUpstream::heads() const {
  std::lock_guard<std::mutex> held(mu_);
  return heads_;
}

std::vector<std::string> RawUpstream::protocols() const {
  std::lock_guard<std::mutex> held(mu_);
  return protocols_;
}

void RawUpstream::serve(int fd) {
  Conn c;
  c.fd = fd;
  bool h2 = false;
  if (tls_) {
    c.ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
    SSL_set_fd(c.ssl, c.fd);
    // A failed handshake adds no entry to protocols_, which can thus be shorter than the count of
    // connections.
    if (SSL_accept(c.ssl) != 1) {
      ERR_clear_error();
      return;
    }
    const unsigned char* proto = nullptr;
    unsigned int len = 0;
    SSL_get0_alpn_selected(c.ssl, &proto, &len);
    std::string agreed(reinterpret_cast<const char*>(proto), len);
    h2 = agreed == "h2";
    // Released at the end of this block, before serveHTTP1 takes the same mutex.
    std::lock_guard<std::mutex> held(mu_);
    protocols_.push_back(agreed);
  }
  if (h2) serveHTTP2(c);
  else serveHTTP1(c);
  if (c.ssl) SSL_shutdown(c.ssl);
}

void RawUpstream::serveHTTP1(Conn& c) {
  auto keep = [this](std::string head) {
    std::lock_guard<std::mutex> held(mu_);
    heads_.push_back(std::move(head));
  };
  for (;;) {
    size_t end;
    while ((end = c.buf.find("\r\n\r\n")) == std::string::npos) {
      if (c.buf.size() > kMaxHead || !c.more()) {
        // A connection closed right after a complete request leaves an empty buffer and adds no
        // entry.
        if (!c.buf.empty()) keep(std::move(c.buf));
        return;
      }
    }
    std::string head = c.buf.substr(0, end + 4);
    size_t body = declaredLength(head);
    // Kept before the body is awaited, so a request cut off in its body still shows.
    keep(head);
    if (!c.fill(end + 4 + body)) return;
    // Bytes past the declared length start the next head: with a length of 5 and 30 bytes after
    // the blank line, 25 stay.
    c.buf.erase(0, end + 4 + body);
    c.write(kOK);
  }
}

void RawUpstream::serveHTTP2(Conn& c) {
  if (!c.fill(kPreface.size()) || std::string_view(c.buf).substr(0, kPreface.size()) != kPreface) return;
  c.buf.erase(0, kPreface.size());
  c.write(H2FrameHeader(0, 4, 0, 0));  // our SETTINGS: all defaults
  auto answer = [&](uint32_t stream) {
    // ":status: 200" from the static table, headers and stream ended.
    c.write(H2FrameHeader(1, 1, 0x5, stream) + "\x88");
    ++h2Requests_;
  };
  // The stream whose header block is still open, and whether its request ends with that block.
  uint32_t continued = 0;
  bool endsAfterHeaders = false;
  for (;;) {
    if (!c.fill(9)) return;
    const auto* b = reinterpret_cast<const unsigned char*>(c.buf.data());
    // Big-endian: bytes 0, 1, 2 give 258. The fields are copied out before the next fill, which
    // may move the buffer that b points into.
    uint32_t length = (b[0] << 16) | (b[1] << 8) | b[2];
    uint8_t type = b[3], flags = b[4];
    uint32_t stream = ((b[5] & 0x7f) << 24) | (b[6] << 16) | (b[7] << 8) | b[8];
    if (!c.fill(9 + length)) return;
    std::string payload = c.buf.substr(9, length);
    c.buf.erase(0, 9 + length);
    switch (type) {
      case 0:  // DATA
        if (flags & 0x1) answer(stream);
        break;
      case 1:  // HEADERS
        // 0x4 is END_HEADERS and 0x1 END_STREAM. A request with a body is answered at its last
        // DATA frame; the header block itself is never decoded.
        if (flags & 0x4) {
          if (flags & 0x1) answer(stream);
        } else {
          continued = stream;
          endsAfterHeaders = flags & 0x1;
        }
        break;
      case 9:  // CONTINUATION
        if ((flags & 0x4) && endsAfterHeaders) answer(continued);
        break;
      case 4:  // SETTINGS
        // An acknowledgement (0x1) gets no reply, or the two sides would answer each other
        // endlessly.
        if (!(flags & 0x1)) c.write(H2FrameHeader(0, 4, 0x1, 0));
        break;
      case 6:  // PING
        if (!(flags & 0x1)) c.write(H2FrameHeader(8, 6, 0x1, 0) + payload);
        break;
      case 7: return;  // GOAWAY
      default: break;
    }
  }
}

}  // namespace zolva::fake

// HTTP for the registry client, on libcurl. One Transport is one
// connection pool (a curl share handle: connections, DNS and TLS sessions)
// that any number of threads use at once. Bodies stream both ways; the
// caller's Context cancels a transfer at any point. Redirects are not
// followed here: the registry layer follows them and decides what
// credentials travel.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "oci/io.h"

namespace zolva::oci {

struct HttpHeader {
  std::string name, value;
};
using HttpHeaders = std::vector<HttpHeader>;

// First value of `name` (ASCII case-insensitive), or "".
std::string HeaderValue(const HttpHeaders& headers, std::string_view name);
std::vector<std::string> HeaderValues(const HttpHeaders& headers, std::string_view name);

// What an observer sees of a request: credentials already masked
// (Authorization keeps its scheme, then "<masked>"), URLs redacted.
struct HttpRequestInfo {
  std::string method, url;
  HttpHeaders headers;
};
struct HttpResponseInfo {
  std::string method, url;
  int status = 0;  // 0 when the transfer failed
  HttpHeaders headers;
  std::chrono::milliseconds elapsed{0};
  std::string error;
};

// The seam for request logging: called once per request and once per
// response (or failure), on the calling thread.
class HttpObserver {
 public:
  virtual ~HttpObserver() = default;
  virtual void OnRequest(const HttpRequestInfo& req) = 0;
  virtual void OnResponse(const HttpResponseInfo& resp) = 0;
};

struct TransportOptions {
  // Extra trust anchors (PEM file); empty: the system's store.
  std::string ca_file;
  // A client certificate and its key (PEM files), for engines that ask one.
  std::string client_cert, client_key;
  std::string user_agent = "zolva";
  std::shared_ptr<HttpObserver> observer;
  // Speak HTTP over this unix socket instead of TCP (the local engine).
  std::string unix_socket;
  // Connecting, TLS handshake included; a peer that accepted and then
  // says nothing is given the idle deadline however short this is.
  std::chrono::milliseconds connect_timeout{30000};
  // Idle connections kept in the pool.
  long max_idle_connections = 100;
  // An idle connection older than this is not reused.
  std::chrono::seconds idle_timeout{90};
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  // A body given whole (replayable) ...
  std::string body;
  // ... or streamed (sent once); size -1 for chunked transfer.
  ReaderPtr body_stream;
  int64_t body_size = -1;
  // The peer's silence that ends the transfer; 0: the idle deadline
  // (base/idle_deadline.h). Attempts that share the deadline take less.
  std::chrono::milliseconds idle{0};
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  std::string url;  // the URL answered
  ReaderPtr body;   // streamed; honours the request's Context
  std::string Header(std::string_view name) const { return HeaderValue(headers, name); }
};

class Transport {
 public:
  explicit Transport(TransportOptions opts = {});
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends the request and returns once the response headers are in; the
  // body is read from the response afterwards. A body still uses the pool:
  // the Transport must outlive it (the registry operations see to that).
  // Dropping a body before its end closes that connection.
  Result<HttpResponse> RoundTrip(const Context& ctx, HttpRequest req);

  const TransportOptions& options() const { return opts_; }
  // Unique per transport in the process; caches built on a transport key
  // their entries by it.
  uint64_t id() const { return id_; }

 private:
  struct Pool;
  TransportOptions opts_;
  uint64_t id_;
  std::unique_ptr<Pool> pool_;
};

// The process-wide transport (created on first use).
std::shared_ptr<Transport> DefaultTransport();


// "Bearer <masked>" for "Bearer abc"; other headers unchanged.
HttpHeaders MaskHeaders(const HttpHeaders& headers);

}  // namespace zolva::oci

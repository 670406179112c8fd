// The process's default HTTP client: libcurl underneath, replaceable as a
// whole (the root's pre-run hook installs a transport that logs every
// request, platform/http/httplog.h). Every plain HTTP fetch of the program
// goes through Do.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zolva::httplog {

// Name look-ups, TLS sessions and idle handles kept between the requests
// that name the same pool, from any thread; live connections are kept for
// every request of the run by its one multi handle (lazycurl/driver.h).
class ConnectionPool {
 public:
  explicit ConnectionPool(int maxIdlePerHost = 64);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  int maxIdlePerHost() const { return maxIdle_; }
  void* handle() const;  // the libcurl share handle
  // An idle easy handle with its live connections, or none; and back again
  // once its request is done (closed beyond maxIdlePerHost idle handles).
  void* takeHandle() const;
  void giveBack(void* handle) const;
  struct State;

 private:
  std::unique_ptr<State> state_;
  int maxIdle_;
};

// What one exchange may take, which every request names: its time,
// redirects and body included, and the bytes of its body kept. Neither has
// a default, since a peer that drips or answers without end would hold the
// command, or fill its memory, for as long as it chose.
struct Bounds {
  std::chrono::milliseconds time;  // kUntilIdle: the context's deadline and the idle deadline alone
  int64_t body;                    // above 0
};

// For a download whose size sets its time: nothing but the context's
// deadline and the idle deadline ends it.
inline constexpr std::chrono::milliseconds kUntilIdle{0};

struct Request {
  explicit Request(Bounds bounds) : timeout(bounds.time), bodyLimit(bounds.body) {}

  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds timeout;  // kUntilIdle: none beyond the context's and the idle deadline
  bool followRedirects = false;       // up to 10, as a browser would
  std::string body;                   // sent when not empty; never logged
  // Bytes of the response body kept. A longer body is cut there and marked
  // (Response::bodyOverflow), never passed off as whole.
  int64_t bodyLimit;
  // When set, the body is handed here piece by piece as it arrives (counted
  // against bodyLimit) instead of being kept in Response::body; an error it
  // returns ends the transfer and is the exchange's error.
  std::function<Status(std::string_view)> bodyWriter;
  std::shared_ptr<ConnectionPool> pool;  // none: a connection of its own
};

struct Response {
  int statusCode = 0;
  std::string status;  // "200 OK"
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers{};  // as received, in order
  std::string remoteIP{};  // the address of the connection used; empty when unknown
  bool bodyOverflow = false;  // the body went past Request::bodyLimit
  std::string url{};            // the URL that answered (after redirects); may be empty

  // The first header of that name (any case), or "".
  std::string Header(std::string_view name) const;
};

using RoundTrip = std::function<Result<Response>(const Context& ctx, const Request& request)>;

// The plain libcurl transport; honours the context's deadline and cancellation.
RoundTrip CurlTransport();

// The default client's transport and its replacement.
// A copy: a replacement meanwhile never pulls it from under a request.
RoundTrip DefaultTransport();
void SetDefaultTransport(RoundTrip transport);

// The reason phrase of a status code ("No Content" for 204), or "".
std::string ReasonPhrase(int code);

// One exchange through the default client.
Result<Response> Do(const Context& ctx, const Request& request);

}  // namespace zolva::httplog

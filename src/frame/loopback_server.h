// A small HTTP/1.1 server on 127.0.0.1 for a browser's redirect back to this
// program (the sign-in and authorization callbacks). It answers each request
// with one handler call and closes the connection: nothing here is meant to
// serve more than the one browser of the person at the keyboard.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/result.h"
#include "base/url.h"

namespace zolva::frame {

struct LoopbackRequest {
  std::string method;
  std::string path;     // decoded, without the query
  std::string rawPath;  // as the request line wrote it, without the query
  QueryValues query;
};

struct LoopbackResponse {
  int status = 200;
  std::string contentType;
  std::string body;
  std::string location;  // a Location header when not empty
  bool noSniff = false;  // "X-Content-Type-Options: nosniff"
};

using LoopbackHandler = std::function<LoopbackResponse(const LoopbackRequest&)>;

// The head of one request (the request line and headers, up to the blank
// line). Only the request line matters to the callers; header lines must
// still be well formed.
Result<LoopbackRequest> ParseRequestHead(std::string_view head);

// The bytes of a whole response, "Connection: close" included.
std::string FormatResponse(const LoopbackResponse& response);

class LoopbackServer {
 public:
  // Binds 127.0.0.1 on `port`, or on one the system picks for 0;
  // connections wait in the queue until Serve. The error reads as
  // "listen tcp 127.0.0.1:PORT: bind: address already in use".
  static Result<std::unique_ptr<LoopbackServer>> Listen(int port = 0);
  // Serves on a thread of its own until Close; the handler runs there.
  void Serve(LoopbackHandler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int Port() const { return port_; }
  // Stops serving and waits for the serving thread; a second call does nothing.
  void Close();

 private:
  struct Connection {
    int fd;
    std::string head;
    std::chrono::steady_clock::time_point deadline;
  };
  LoopbackServer(int listener, int wakeRead, int wakeWrite, int port);
  void serve();
  bool readFrom(Connection& c);

  int listener_;
  int wakeRead_;   // a byte here ends serve()
  int wakeWrite_;
  int port_;
  LoopbackHandler handler_;
  std::thread serving_;
};

// Room for one outcome of a callback: the first offer wins, later ones are
// dropped, so a handler never waits on the caller.
template <class T>
class FirstOutcome {
 public:
  void Offer(T value) {
    std::lock_guard<std::mutex> lock(mu_);
    if (value_) return;
    value_ = std::move(value);
    cv_.notify_all();
  }
  // The outcome, or none once `ctx` ends first.
  std::optional<T> Wait(const Context& ctx) {
    std::unique_lock<std::mutex> lock(mu_);
    while (!value_ && !ctx.Done()) cv_.wait_for(lock, std::chrono::milliseconds(20));
    return value_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
};

}  // namespace zolva::frame

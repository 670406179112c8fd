// A small HTTP/1.1 server on 127.0.0.1 for a browser's redirect back to this
// program (the sign-in callback). It answers each request with one handler
// call and closes the connection: nothing here is meant to serve more than
// the one browser of the person at the keyboard.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"
#include "base/url.h"

namespace zolva::frame {

struct LoopbackRequest {
  std::string method;
  std::string path;  // decoded, without the query
  QueryValues query;
};

struct LoopbackResponse {
  int status = 200;
  std::string contentType;
  std::string body;
  std::string location;  // a Location header when not empty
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
  // Binds 127.0.0.1 on a port the system picks; connections wait in the
  // queue until Serve.
  static Result<std::unique_ptr<LoopbackServer>> Listen();
  // Serves on a thread of its own until Close; the handler runs there.
  void Serve(LoopbackHandler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int Port() const { return port_; }
  // Stops serving and waits for the serving thread; a second call does nothing.
  void Close();

 private:
  LoopbackServer(int listener, int wakeRead, int wakeWrite, int port);
  void serve();

  int listener_;
  int wakeRead_;   // a byte here ends serve()
  int wakeWrite_;
  int port_;
  LoopbackHandler handler_;
  std::thread serving_;
};

}  // namespace zolva::frame

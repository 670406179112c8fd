// A plain HTTP/1.1 server on 127.0.0.1 that answers each request by its
// path with an answer the test wrote whole (a redirect, say), and keeps
// every request it read, head and body, in order. One request per
// connection: each answer closes it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake/rawhttp/loopback_listener.h"

namespace zolva::fake {

class ScriptedHTTP {
 public:
  ScriptedHTTP();
  ~ScriptedHTTP();
  ScriptedHTTP(const ScriptedHTTP&) = delete;
  ScriptedHTTP& operator=(const ScriptedHTTP&) = delete;

  int port() const { return acceptor_.port(); }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }
  // The answer to `path` from now on: status line, fields and body as sent
  // (a Content-Length and "Connection: close" are added). "*" answers
  // every path that has no answer of its own; without it, 404.
  void Answer(const std::string& path, int status, const std::vector<std::string>& fields, const std::string& body);
  // Each request received: its head, up to the blank line, and its body.
  std::vector<std::string> requests() const;

 private:
  void serve(int fd);

  mutable std::mutex mu_;
  std::map<std::string, std::string> answers_;
  std::vector<std::string> requests_;
  LoopbackAcceptor acceptor_;  // last: its threads use the members above
};

}  // namespace zolva::fake

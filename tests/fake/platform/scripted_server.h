// The fake platform: a gRPC server on 127.0.0.1 (a free port) that answers
// any unary method of the generated pool from scripted replies, given as
// protobuf JSON or as a status with google.rpc.Status details, and records
// every request with its metadata. Typed fakes (services built on the
// generated bases, for tests that need state) are served beside it and take
// their methods first.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "base/result.h"
#include "tests/fake/platform/hostile.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace zolva::fake {

struct RecordedCall {
  std::string method;         // "/pkg.Service/Method"
  std::string request_json;   // the request in the protobuf JSON mapping
  std::string request_bytes;  // the request as sent
  std::multimap<std::string, std::string> metadata;

  // The first value of a metadata key, or "".
  std::string Metadata(std::string_view key) const;
};

// What the server answers one call with.
struct ScriptedReply {
  std::string json{};  // the response message, used when status is OK
  grpc::StatusCode code = grpc::StatusCode::OK;
  std::string message{};
  std::string details_bin{};  // a serialized google.rpc.Status, or empty
  std::chrono::milliseconds delay{0};  // how long the server stalls before it answers
};

class ScriptedServer {
 public:
  ScriptedServer();
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // A typed fake; only before Start. The server does not own it.
  void AddService(grpc::Service* service);

  // Listens on 127.0.0.1 and a free port; the address is "127.0.0.1:PORT".
  Result<std::string> Start();
  void Shutdown();
  const std::string& address() const { return address_; }
  std::string url() const { return "http://" + address_; }

  // Queues replies for a method ("/pkg.Service/Method"). Replies are used in
  // order; the last one keeps answering.
  void ReplyJSON(const std::string& method, std::string json);
  void ReplyStatus(const std::string& method, grpc::StatusCode code, std::string message,
                   const std::vector<const google::protobuf::Message*>& details = {});
  // Answers every method that has no reply of its own with this status (in
  // place of UNIMPLEMENTED): a platform that refuses whatever it is asked.
  void ReplyStatusToEveryOther(grpc::StatusCode code, std::string message,
                               const std::vector<const google::protobuf::Message*>& details = {});

  // Makes the reply at the front of `method`'s queue (the last one keeps
  // answering, and stalling) wait `delay` before it is sent: a server that
  // stalls past a deadline.
  void Stall(const std::string& method, std::chrono::milliseconds delay);

  // Accepts calls carrying "authorization: Bearer <token>". Once one bearer
  // is accepted, a call without an accepted one is refused UNAUTHENTICATED
  // (and still recorded), as the real service refuses it.
  void AcceptBearer(const std::string& token);

  // Every answer and error from now on, of the typed fakes as of the
  // scripted replies, ends each of its strings in terminal controls
  // (hostile.h).
  void Hostile(bool on) { hostile_ = on ? kHostileStrings : kHostileOff; }
  // The same, every segment of a path-shaped string poisoned too (an id's
  // ancestors).
  void HostileIds(bool on) { hostile_ = on ? kHostileIds : kHostileOff; }

  // The recorded calls, in arrival order; only those of `method` when given.
  std::vector<RecordedCall> Calls(std::string_view method = {}) const;

  // Called by the call handlers.
  ScriptedReply NextReply(const std::string& method);
  // Whether the bearer of a call is one the server accepts.
  bool Authorized(const RecordedCall& call) const;
  void Record(RecordedCall call);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
  std::string address_;
  mutable std::mutex mu_;
  std::map<std::string, std::vector<ScriptedReply>> replies_;
  std::optional<ScriptedReply> otherwise_;
  std::vector<RecordedCall> calls_;
  std::set<std::string> bearers_;
  std::atomic<int> hostile_{0};
};

// Starts a fake platform for a test (failing the test when it cannot) and
// hands back the running server; its address() is what clients dial.
std::unique_ptr<ScriptedServer> StartFakePlatform(const std::vector<grpc::Service*>& typed = {});

}  // namespace zolva::fake

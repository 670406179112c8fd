// The session stream and its logging wrapper: every message sent or
// received after the start goes to stream.jsonl as one JSON line.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "base/result.h"
#include "zolvane/platform/agent/v1alpha1/tarpen.pb.h"

namespace zolva::agent::session {

namespace pb = ::zolvane::platform::agent::v1alpha1;

// One open Session stream.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual Status Send(const pb::TARPENServiceSessionRequest& req) = 0;
  // The next message; none at the server's clean end of the stream.
  virtual Result<std::optional<pb::TARPENServiceSessionResponse>> Recv() = 0;
  // Ends the stream from this side; safe from any task.
  virtual void Cancel() {}
};
using StreamPtr = std::shared_ptr<Stream>;

std::string clientMessageType(const pb::TARPENServiceSessionRequest& m);
std::string serverMessageType(const pb::TARPENServiceSessionResponse& m);

// The protobuf JSON mapping of an envelope whose one set member is a message
// of plain ASCII string and bytes fields, byte for byte as the library
// prints it; none for any other message (the library prints those).
std::optional<std::string> flatEnvelopeJSON(const google::protobuf::Message& m);

// Whole lines under one lock, so sending and receiving tasks never
// interleave; write failures are dropped.
class StreamLogger {
 public:
  explicit StreamLogger(std::shared_ptr<std::ostream> w) : w_(std::move(w)) {}
  void Log(const std::string& direction, const std::string& type, const google::protobuf::Message& m);

 private:
  std::mutex mu_;
  std::shared_ptr<std::ostream> w_;
};

class LoggingStream : public Stream {
 public:
  LoggingStream(StreamPtr inner, std::shared_ptr<std::ostream> w) : inner_(std::move(inner)), log_(std::move(w)) {}
  // Logged also when the send fails.
  Status Send(const pb::TARPENServiceSessionRequest& req) override;
  // Logged only when a message came.
  Result<std::optional<pb::TARPENServiceSessionResponse>> Recv() override;
  void Cancel() override { inner_->Cancel(); }

 private:
  StreamPtr inner_;
  StreamLogger log_;
};

}  // namespace zolva::agent::session

// The session stream and its logging wrapper: every message sent or
// received after the start goes to stream.jsonl as one JSON line.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "agent/session/background_writer.h"
#include "base/result.h"

// Declared only: the messages are built and read in the engine's .cc files.
namespace google::protobuf {
class Message;
}  // namespace google::protobuf
namespace zolvane::platform::agent::v1alpha1 {
class TARPENServiceSessionRequest;
class TARPENServiceSessionResponse;
}  // namespace zolvane::platform::agent::v1alpha1

namespace zolva::agent::session {

namespace pb = ::zolvane::platform::agent::v1alpha1;

// The stream's messages are shared and never changed once made, so the
// stream log keeps them as they are rather than copies: a session moves
// tool payloads of many kilobytes each way.
using RequestPtr = std::shared_ptr<const pb::TARPENServiceSessionRequest>;
using ResponsePtr = std::shared_ptr<const pb::TARPENServiceSessionResponse>;

// One open Session stream.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual Status Send(RequestPtr req) = 0;
  // The next message; null at the server's clean end of the stream.
  virtual Result<ResponsePtr> Recv() = 0;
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
// interleave; write failures are dropped. With a background writer the lines
// are made and written on its thread, in the order logged.
class StreamLogger {
 public:
  explicit StreamLogger(std::shared_ptr<std::ostream> w, std::shared_ptr<BackgroundWriter> background = nullptr)
      : state_(std::make_shared<Shared>(std::move(w))), background_(std::move(background)) {}
  // Copies `m` when the line is made later.
  void Log(const std::string& direction, const std::string& type, const google::protobuf::Message& m);
  void Log(const std::string& direction, const std::string& type, std::shared_ptr<const google::protobuf::Message> m);

 private:
  // What a background job needs after the logger is gone.
  struct Shared {
    explicit Shared(std::shared_ptr<std::ostream> out) : w(std::move(out)) {}
    void write(const std::string& line);
    std::mutex mu;
    std::shared_ptr<std::ostream> w;
  };
  std::shared_ptr<Shared> state_;
  std::shared_ptr<BackgroundWriter> background_;
};

class LoggingStream : public Stream {
 public:
  LoggingStream(StreamPtr inner, std::shared_ptr<std::ostream> w, std::shared_ptr<BackgroundWriter> background = nullptr)
      : inner_(std::move(inner)), log_(std::move(w), std::move(background)) {}
  // Logged also when the send fails.
  Status Send(RequestPtr req) override;
  // Logged only when a message came.
  Result<ResponsePtr> Recv() override;
  void Cancel() override { inner_->Cancel(); }

 private:
  StreamPtr inner_;
  StreamLogger log_;
};

}  // namespace zolva::agent::session

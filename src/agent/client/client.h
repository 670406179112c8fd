// The client of the Dockerfile agent service: one connection, one Session
// stream, and the loop that serves the agent's tool requests and questions
// until a result or an error ends the session.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/session/folder.h"
#include "agent/session/stream_log.h"
#include "agent/tools/tool.h"
#include "base/context.h"
#include "base/result.h"
#include "platform/connection/connection.h"
#include "primitives/auth/credentials.h"

// Declared only: the service's messages are built and read in the engine's
// .cc files.
namespace zolvane::platform::agent::v1alpha1 {
class SessionResult;
class StartSessionRequest;
class TARPENServiceSessionResponse;
class ToolExecutionRequest;
class UserInputRequest;
}  // namespace zolvane::platform::agent::v1alpha1

namespace zolva::agent::client {

namespace pb = ::zolvane::platform::agent::v1alpha1;

// Where a server address leads: "host:port" and the transport.
struct ServerTarget {
  std::string target;
  bool plaintext = false;
};
ServerTarget parseServerAddr(const std::string& addr);
// localhost, 127.0.0.0/8 or ::1, with or without port and brackets.
bool isLoopbackTarget(const std::string& target);

using ProgressFunc = std::function<void(const std::string& phase, int current, int total, const std::string& msg)>;
using UserInputFunc = std::function<Result<std::string>(const std::string& question,
                                                        const std::vector<std::string>& suggestions,
                                                        const std::string& context)>;

// Opens one stream on a connection; replaceable for tests of the loop.
using StreamOpener = std::function<Result<session::StreamPtr>(const Context& ctx)>;

class Session;

// One test of a session's test-results.json.
struct TestResult {
  bool passed = false;
  std::string name, phase, error;
};

class Client {
 public:
  // Dials lazily. Plain text only to a loopback target: the bearer rides
  // every call as "authorization" metadata.
  static Result<std::unique_ptr<Client>> New(const std::string& server_addr, auth::CredentialsPtr credential,
                                             std::shared_ptr<tools::Registry> registry);
  // Over a given opener (tests).
  Client(StreamOpener opener, std::shared_ptr<tools::Registry> registry)
      : opener_(std::move(opener)), registry_(std::move(registry)) {}

  // Sends the start request (its tools declared once), waits for
  // SessionInfo and opens the session folder.
  Result<std::unique_ptr<Session>> StartSession(const Context& ctx, const pb::StartSessionRequest& req);
  Status Close();

  ProgressFunc progress;
  UserInputFunc userInput;
  // Stopped and removed when the session closes.
  tools::SessionStatePtr state;
  // False: no stream.jsonl and no tool records (the cost of keeping them is
  // measured against this).
  bool recordMessages = true;
  const std::shared_ptr<tools::Registry>& registry() const { return registry_; }

 private:
  friend class Session;
  StreamOpener opener_;
  std::shared_ptr<tools::Registry> registry_;
  platform::connection::ConnectionPtr conn_;
};

class Session {
 public:
  Session(session::StreamPtr stream, Client* client, std::string id, session::DiskWriterPtr writer)
      : stream_(std::move(stream)), client_(client), id_(std::move(id)), writer_(std::move(writer)) {}
  ~Session();

  // The loop; none when the session ended with success.
  Status Run(const Context& ctx);
  const std::string& ID() const { return id_; }
  std::string Path() const { return writer_ ? writer_->Path() : ""; }
  bool Success() const { return success_; }
  Result<std::string> ReadFile(const std::string& name) const;
  Status WriteFile(const std::string& name, std::string_view data);
  // The tests of the session's test-results.json; none when the file is
  // absent, empty, or not a list of objects.
  std::optional<std::vector<TestResult>> TestResults() const;
  // Closes the folder's files and stops the containers the session left.
  Status Close();

 private:
  // `received` is the message `req` came in, kept by the tool record.
  Status handleToolRequest(const Context& ctx, const pb::ToolExecutionRequest& req,
                           const session::ResponsePtr& received);
  Status handleUserInputRequest(const Context& ctx, const pb::UserInputRequest& req);
  Status storeResult(const Context& ctx, const pb::SessionResult& res);

  session::StreamPtr stream_;
  Client* client_;
  std::string id_;
  session::DiskWriterPtr writer_;
  std::unique_ptr<session::ToolLogger> toolLog_;
  // Writes the stream log and the tool records off the loop's thread.
  std::shared_ptr<session::BackgroundWriter> logWriter_;
  bool success_ = false;
  bool closed_ = false;
};

// The message kind of a response, for errors about unexpected ones.
// The start request of a session of group `groupID` with nothing else set
// (accepting the group's terms).
std::shared_ptr<const pb::StartSessionRequest> GroupStartRequest(const std::string& groupID);
// The group a start request names.
const std::string& StartGroupID(const pb::StartSessionRequest& req);

std::string responseKind(const pb::TARPENServiceSessionResponse& m);

}  // namespace zolva::agent::client

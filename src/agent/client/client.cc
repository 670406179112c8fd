/*
 * Connects to the agent service over gRPC and serves a session on its two-way stream. Client::New
 * turns an address into a stream opener; StartSession sends the start request and needs
 * SessionInfo back before a Session exists; Session::Run then takes messages one by one, answering
 * tool requests and questions on the same stream until a result or an error ends it. A Session
 * keeps a plain pointer to its Client and follows it even while closing, so the Client has to
 * outlive it. The stream and the folder writer are shared by the loop, its handlers and the log
 * writers.
 */
#include "agent/client/client.h"

#include <arpa/inet.h>
#include <chrono>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/sync_stream.h>

#include "agent/shared/progress.h"
#include "base/gorune.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/url.h"
#include "base/json_bounded.h"
#include "frame/logger.h"
#include "platform/call.h"
#include "zolvane/platform/agent/v1alpha1/tarpen.grpc.pb.h"

namespace zolva::agent::client {

namespace {

// Names the method for PrepareStream, while the call itself goes through the stub: both have to
// mean the same method.
constexpr char kSessionMethod[] = "/zolvane.platform.agent.v1alpha1.TARPENService/Session";

// The Session stream on a gRPC connection.
class grpcStream : public session::Stream {
 public:
  grpcStream(std::unique_ptr<grpc::ClientContext> call, platform::connection::PreparedStream prepared,
             std::unique_ptr<grpc::ClientReaderWriter<pb::TARPENServiceSessionRequest, pb::TARPENServiceSessionResponse>>
                 rw,
             Context ctx)
      : call_(std::move(call)), prepared_(std::move(prepared)), rw_(std::move(rw)), ctx_(std::move(ctx)) {}
  // A gRPC stream is to be finished before it is destroyed, and Finish on a live call would wait
  // for the server, so the call is cancelled first. The status is dropped because no caller is
  // left to read it.
  ~grpcStream() override {
    if (!finished_) {
      call_->TryCancel();
      (void)rw_->Finish();
    }
    prepared_.release();
  }
  // A failed Write says only that the stream is broken; the status comes from Finish, which Recv
  // calls. A caller that wants the reason follows a failed Send with Recv, as StartSession does.
  Status Send(session::RequestPtr req) override {
    if (finished_ || !rw_->Write(*req)) return NewError("EOF");
    return OkStatus();
  }
  // Gives a message, a null pointer when the server ended the stream with an OK status, or an
  // error for another status. Once the end was met, further calls return null, even if that end
  // was first reported as an error.
  Result<session::ResponsePtr> Recv() override {
    if (finished_) return session::ResponsePtr();
    auto m = std::make_shared<pb::TARPENServiceSessionResponse>();
    if (rw_->Read(m.get())) return session::ResponsePtr(std::move(m));
    // Set before Finish, which is for one call per stream: the destructor and later calls of Send
    // and Recv look at this flag first.
    finished_ = true;
    grpc::Status status = rw_->Finish();
    if (status.ok()) return session::ResponsePtr();
    return prepared_.error(status);
  }
  // Can come from another thread while Recv is blocked, as Run hooks it to its context; TryCancel
  // allows that and makes the pending Read return false.
  void Cancel() override { call_->TryCancel(); }

 private:
  // Declared before `rw_` and so destroyed after it: the reader-writer needs its ClientContext for
  // as long as it exists.
  std::unique_ptr<grpc::ClientContext> call_;
  platform::connection::PreparedStream prepared_;
  std::unique_ptr<grpc::ClientReaderWriter<pb::TARPENServiceSessionRequest, pb::TARPENServiceSessionResponse>> rw_;
  Context ctx_;
  bool finished_ = false;
};

// The credential's metadata without the transport-security demand: used
// only once the target is known to be loopback.
class insecureRPCCreds : public auth::PerRPCCredentials {
 public:
  // `inner` must not be null, since GetRequestMetadata follows it unchecked; New leaves a null
  // credential unwrapped.
  explicit insecureRPCCreds(auth::CredentialsPtr inner) : inner_(std::move(inner)) {}
  Result<auth::Metadata> GetRequestMetadata() const override { return inner_->GetRequestMetadata(); }
  bool RequireTransportSecurity() const override { return false; }

 private:
  auth::CredentialsPtr inner_;
};

// Only a JSON object carries an "error" member: other outputs (often large)
// are not parsed. As the parser reads it: a byte-order mark, then blanks.
bool mayBeObject(std::string_view out) {
  out.remove_prefix(gorune::ByteOrderMarkLength(out));
  size_t i = out.find_first_not_of(" \t\n\r");
  // Empty or all-blank text gives npos and is refused. The brace is only a hint: "{oops" passes
  // here, so handleToolRequest still checks what the parser made of it.
  return i != std::string_view::npos && out[i] == '{';
}

// Keeps one decimal and leaves the unit to the caller: 2340 ms becomes "2.3".
std::string seconds(Duration d) {
  return fmt::format("{:.1f}", std::chrono::duration<double>(d).count());
}

}  // namespace

ServerTarget parseServerAddr(const std::string& addr) {
  if (addr.find("://") != std::string::npos) {
    auto u = ParseURL(addr);
    // An address that holds "://" but does not parse is handled as bare text below, and so with
    // TLS.
    if (u.ok()) {
      if (u->scheme == "http") return {u->host, true};
      std::string host = u->host;
      if (host.find(':') == std::string::npos) host += ":443";
      return {host, false};
    }
  }
  std::string target = addr;
  if (target.find(':') == std::string::npos) target += ":443";
  return {target, false};
}

// Judges the text alone, without a name lookup: a host name other than "localhost" is refused even
// if it resolves to 127.0.0.1. New depends on this answer before a bearer may travel unencrypted.
bool isLoopbackTarget(const std::string& target) {
  std::string host = target;
  size_t colon = target.rfind(':');
  size_t bracket = target.rfind(']');
  // In "[::1]:8080" the last colon follows the bracket, so it starts a port; in "[::1]" it lies
  // inside and does not. For a bare "::1" this is true as well, and the next test keeps it whole
  // because its first and last colons differ.
  bool hasPort = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  // A bare IPv6 address has colons but no port.
  if (hasPort && (target.front() == '[' || target.find(':') == colon)) host = target.substr(0, colon);
  while (!host.empty() && host.front() == '[') host.erase(0, 1);
  while (!host.empty() && host.back() == ']') host.pop_back();
  if (host == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

Result<std::unique_ptr<Client>> Client::New(const std::string& server_addr, auth::CredentialsPtr credential,
                                            std::shared_ptr<tools::Registry> registry) {
  ServerTarget t = parseServerAddr(server_addr);
  platform::connection::ConnectionOptions options;
  options.log_calls = true;
  // The loopback test comes before the credential is wrapped and before Dial. It applies without a
  // credential too: plain text to a remote host is refused either way.
  if (t.plaintext) {
    if (!isLoopbackTarget(t.target)) {
      return Errorf(
          "refusing to send OAuth bearer to insecure non-loopback target {}: http:// transport is only allowed for "
          "localhost / 127.0.0.1 / [::1]; use https:// for any non-loopback TARPEN server",
          gotext::Quote(t.target));
    }
    if (credential) options.credential = std::make_shared<insecureRPCCreds>(credential);
  } else {
    options.credential = credential;
  }
  auto conn = platform::connection::Dial((t.plaintext ? "http://" : "https://") + t.target, options);
  if (!conn.ok()) return Wrap(conn.error(), "failed to connect to server");
  platform::connection::ConnectionPtr c = *conn;
  auto stub = std::shared_ptr<pb::TARPENService::Stub>(pb::TARPENService::NewStub(c->channel()));
  // The opener holds its own references to the connection and the stub, so both last as long as
  // the Client's opener does, whatever happens to `conn_`.
  StreamOpener opener = [c, stub](const Context& ctx) -> Result<session::StreamPtr> {
    // A ClientContext serves a single call, so each opening makes a new one. PrepareStream
    // receives it before Session starts the call, because metadata added after the start would not
    // be sent.
    auto call = std::make_unique<grpc::ClientContext>();
    ZOLVA_ASSIGN_OR_RETURN(platform::connection::PreparedStream prepared,
                           platform::connection::PrepareStream(ctx, *c, kSessionMethod, call.get()));
    auto rw = stub->Session(call.get());
    if (!rw) {
      // No grpcStream takes over `prepared` on this path, so the release its destructor would do
      // is done here.
      prepared.release();
      return NewError("the stream could not be opened");
    }
    return session::StreamPtr(std::make_shared<grpcStream>(std::move(call), std::move(prepared), std::move(rw), ctx));
  };
  auto client = std::make_unique<Client>(std::move(opener), std::move(registry));
  client->conn_ = c;
  return client;
}

// `conn_` is null for a client made over a given opener, and resetting it again changes nothing,
// so this may be called in both cases and more than once.
Status Client::Close() {
  conn_.reset();
  return OkStatus();
}

std::shared_ptr<const pb::StartSessionRequest> GroupStartRequest(const std::string& groupID) {
  auto req = std::make_shared<pb::StartSessionRequest>();
  req->set_group_id(groupID);
  return req;
}

// The reference points into `req` and is valid only while that message lives and is not changed.
const std::string& StartGroupID(const pb::StartSessionRequest& req) { return req.group_id(); }

// For error texts only. A message without a set kind, which is also how protobuf presents a kind
// unknown to this build, reads "<nil>".
std::string responseKind(const pb::TARPENServiceSessionResponse& m) {
  switch (m.msg_case()) {
    case pb::TARPENServiceSessionResponse::kToolRequest: return "*TARPENServiceSessionResponse_ToolRequest";
    case pb::TARPENServiceSessionResponse::kUserInputRequest: return "*TARPENServiceSessionResponse_UserInputRequest";
    case pb::TARPENServiceSessionResponse::kProgress: return "*TARPENServiceSessionResponse_Progress";
    case pb::TARPENServiceSessionResponse::kResult: return "*TARPENServiceSessionResponse_Result";
    case pb::TARPENServiceSessionResponse::kError: return "*TARPENServiceSessionResponse_Error";
    case pb::TARPENServiceSessionResponse::kSessionInfo: return "*TARPENServiceSessionResponse_SessionInfo";
    default: return "<nil>";
  }
}

// An early return drops the last reference to the stream, and its destructor then cancels the
// call, so no failure here leaves a stream open.
Result<std::unique_ptr<Session>> Client::StartSession(const Context& ctx, const pb::StartSessionRequest& given) {
  pb::StartSessionRequest req = given;
  // The registry alone decides which tools are declared: whatever the caller put in the list is
  // dropped, and without a registry the list stays empty. Run looks tools up in the same registry.
  req.clear_client_tools();
  if (registry_) {
    for (const auto& tool : registry_->List()) {
      auto* def = req.add_client_tools();
      def->set_name(tool->Name());
      def->set_description(tool->Description());
      def->set_parameters_schema(tool->Parameters());
    }
  }
  auto opened = opener_(ctx);
  if (!opened.ok()) return Wrap(opened.error(), "failed to start session");
  session::StreamPtr stream = *opened;
  auto first = std::make_shared<pb::TARPENServiceSessionRequest>();
  *first->mutable_start_session() = std::move(req);
  if (Status s = stream->Send(std::move(first)); !s.ok()) {
    // The stream's own status (a refusal of the service) is the better reason;
    // whether the send or the first receive meets it first is a race, so it
    // reads the same either way.
    auto got = stream->Recv();
    if (!got.ok()) return Wrap(got.error(), "stream error waiting for SessionInfo");
    // Recv brought a message or an ordinary end, neither of which explains the failed send, so the
    // send's own error is reported.
    return Wrap(s.error(), "failed to send start session");
  }
  auto got = stream->Recv();
  if (!got.ok()) return Wrap(got.error(), "stream error waiting for SessionInfo");
  if (!*got) return NewError("server closed stream before sending SessionInfo");
  const pb::TARPENServiceSessionResponse& m = **got;
  // The session id names the folder and the Session, so nothing can go on without it, and another
  // kind of message is an error even if Run could handle it.
  if (m.msg_case() != pb::TARPENServiceSessionResponse::kSessionInfo) {
    return Errorf("expected SessionInfo as first server message, got {}", responseKind(m));
  }
  auto writer = std::make_shared<session::DiskWriter>(m.session_info().session_id());
  // Read from `given`, because `req` has been moved into the first message by now. The flag tells
  // the writer whether the folder belongs to a resumed session.
  const auto earlier = given.resume() ? session::DiskWriter::Earlier::kResumed : session::DiskWriter::Earlier::kCleared;
  if (Status s = writer->Open(ctx, earlier); !s.ok()) return Wrap(s.error(), "failed to create session directory");
  return std::make_unique<Session>(std::move(stream), this, m.session_info().session_id(), std::move(writer));
}

Session::~Session() { (void)Close(); }

Result<std::string> Session::ReadFile(const std::string& name) const {
  if (!writer_) return NewError("session not started");
  return writer_->ReadFile(name);
}

Status Session::WriteFile(const std::string& name, std::string_view data) {
  if (!writer_) return NewError("session not started");
  return writer_->WriteFile(name, data);
}

// The flag makes a second call do nothing, so an explicit Close followed by the destructor is
// fine. `logWriter_` is null if Run never started or messages are not recorded.
Status Session::Close() {
  if (closed_) return OkStatus();
  closed_ = true;
  // A background context is used because the run's own may already be cancelled, and the
  // containers have to be stopped in that case too.
  if (client_ && client_->state) (void)client_->state->StopRemainingContainers(Context::Background());
  // What the logs still hold reaches the folder before its files close.
  if (logWriter_) logWriter_->Stop();
  if (!writer_) return OkStatus();
  return writer_->Close();
}

// Handles one message at a time on the calling thread: while a tool runs or a question is open,
// nothing further is read. Ending without a result is an error, even when the server closes the
// stream normally.
Status Session::Run(const Context& parent) {
  Context ctx = tools::WithLogStore(parent, writer_);
  auto logger = writer_->Logger(ctx, logging::FromContext(ctx).GetHandler());
  if (!logger.ok()) return Wrap(logger.error(), "failed to create session logger");
  ctx = logging::WithLogger(ctx, *logger);
  // The logging stream replaces `stream_` before the first receive of the loop, so requests,
  // answers and tool records share one background writer. The exchange in StartSession took place
  // before this and does not pass through it.
  if (client_->recordMessages) {
    auto streamFile = writer_->Create("stream.jsonl");
    if (!streamFile.ok()) return Wrap(streamFile.error(), "failed to create stream log");
    logWriter_ = std::make_shared<session::BackgroundWriter>();
    stream_ = std::make_shared<session::LoggingStream>(stream_, *streamFile, logWriter_);
    toolLog_ = std::make_unique<session::ToolLogger>(writer_, logWriter_);
  }
  // The stream belongs to the start's context; this run's context ends it too.
  session::StreamPtr stream = stream_;
  // The callback owns a reference to the stream instead of using the Session, so a cancellation
  // that arrives as Run returns still has a valid object. It is taken after the wrapping above, so
  // Cancel goes through the logging stream.
  CancelFunc unhook = ctx.OnDone([stream] { stream->Cancel(); });
  // Removes the hook on each of the returns below; otherwise a later cancellation of the parent
  // context would still reach this stream.
  struct Unhook {
    CancelFunc& f;
    ~Unhook() { f(); }
  } unhookOnReturn{unhook};
  logger->InfoContext(ctx, fmt::format("Session started: {}", id_));
  if (auto sink = shared::CurrentProgressSink()) {
    shared::ProgressEvent ev;
    ev.Type = shared::EventType::Message;
    ev.SessionID = id_;
    ev.Message = "Session ID: " + id_;
    sink->SendEvent(ev);
  }
  for (;;) {
    auto got = stream_->Recv();
    if (!got.ok()) {
      logger->ErrorContext(ctx, fmt::format("Stream error: {}", got.error().Message()));
      return Wrap(got.error(), "stream error");
    }
    if (!*got) return NewError("server closed stream unexpectedly");
    const pb::TARPENServiceSessionResponse& m = **got;
    switch (m.msg_case()) {
      case pb::TARPENServiceSessionResponse::kToolRequest: {
        const auto& req = m.tool_request();
        auto started = std::chrono::steady_clock::now();
        logger->InfoContext(ctx, fmt::format("[tool] {} params={}", req.tool_name(), req.parameters()));
        // An error here means that the answer could not be sent. A tool that fails or is unknown
        // is reported to the server inside the answer, and the session continues. `*got` goes
        // along so that the tool record can keep the message after this round.
        if (Status s = handleToolRequest(ctx, req, *got); !s.ok()) {
          logger->ErrorContext(ctx, fmt::format("[tool] {} failed: {}", req.tool_name(), s.error().Message()));
          return Wrap(s.error(), "tool execution failed");
        }
        logger->InfoContext(ctx, fmt::format("[tool] {} completed ({}s)", req.tool_name(),
                                             seconds(std::chrono::steady_clock::now() - started)));
        break;
      }
      case pb::TARPENServiceSessionResponse::kProgress: {
        const auto& p = m.progress();
        // The callback and the sink are both told; defaultProgressFunc stays quiet when a sink
        // exists, so the text does not appear twice.
        if (client_->progress) client_->progress(p.phase(), p.current_step(), p.total_steps(), p.message());
        logger->InfoContext(ctx, fmt::format("[{}] {}", p.phase(), p.message()));
        if (auto sink = shared::CurrentProgressSink()) {
          shared::ProgressEvent ev;
          ev.Type = shared::EventType::Progress;
          ev.Phase = p.phase();
          ev.CurrentStep = p.current_step();
          ev.TotalSteps = p.total_steps();
          ev.Message = p.message();
          sink->SendEvent(ev);
        }
        break;
      }
      case pb::TARPENServiceSessionResponse::kUserInputRequest: {
        logger->InfoContext(ctx, fmt::format("[input] {}", m.user_input_request().question()));
        if (Status s = handleUserInputRequest(ctx, m.user_input_request()); !s.ok()) {
          logger->ErrorContext(ctx, fmt::format("[input] failed: {}", s.error().Message()));
          return Wrap(s.error(), "user input failed");
        }
        break;
      }
      case pb::TARPENServiceSessionResponse::kResult:
        // Ends the loop: what storeResult returns is what Run returns, so a result that reports
        // failure becomes an error.
        return storeResult(ctx, m.result());
      case pb::TARPENServiceSessionResponse::kError: {
        // No result files are written on this path, and Success() stays false.
        const auto& e = m.error();
        logger->ErrorContext(ctx, fmt::format("Session error: {} (resumable={})", e.message(), e.resumable()));
        return Errorf("server error (resumable={}): {}", e.resumable(), e.message());
      }
      default:
        return Errorf("unexpected server message type: {}", responseKind(m));
    }
  }
}

Status Session::handleToolRequest(const Context& ctx, const pb::ToolExecutionRequest& req,
                                  const session::ResponsePtr& received) {
  // A client without a registry answers like one that lacks the tool. That path returns before the
  // timing, the progress events and the tool record.
  tools::ToolPtr tool = client_->registry() ? client_->registry()->Get(req.tool_name()) : nullptr;
  auto out = std::make_shared<pb::TARPENServiceSessionRequest>();
  auto* resp = out->mutable_tool_result();
  resp->set_request_id(req.request_id());
  if (!tool) {
    shared::UserMessage("[tool] {}: not found in client registry\n", req.tool_name());
    resp->set_error(fmt::format("tool {} not found in client registry", gotext::Quote(req.tool_name())));
    return stream_->Send(std::move(out));
  }
  auto sink = shared::CurrentProgressSink();
  if (sink) {
    shared::ProgressEvent ev;
    ev.Type = shared::EventType::ToolStart;
    ev.ToolName = req.tool_name();
    ev.ToolParams = req.parameters();
    sink->SendEvent(ev);
  } else {
    shared::UserMessage("[tool] {} params={}\n", req.tool_name(), req.parameters());
  }
  // The wall clock gives the record its start time; the steady clock measures the duration, which
  // a change of the system time must not distort.
  auto startedAt = std::chrono::system_clock::now();
  auto started = std::chrono::steady_clock::now();
  Result<std::string> result = tool->Execute(ctx, req.parameters());
  Duration took = std::chrono::steady_clock::now() - started;
  // The failure text for people, kept apart from the answer. If a tool succeeds with {"error":"no
  // such file"}, `shown` is "no such file" and the display reports a failure, while the server
  // gets the whole JSON as a result and no error.
  std::string shown;
  std::string output = result.ok() ? std::move(*result) : std::string();
  if (!result.ok()) {
    shown = result.error().Message();
  } else if (mayBeObject(output)) {
    auto j = boundedjson::ParseOrDiscarded(output);
    if (j.is_object() && j.contains("error") && j["error"].is_string()) shown = j["error"].get<std::string>();
  }
  if (sink) {
    shared::ProgressEvent ev;
    ev.Type = shared::EventType::ToolEnd;
    ev.ToolName = req.tool_name();
    ev.ToolParams = req.parameters();
    ev.ToolDuration = took;
    ev.ToolResult = output;
    ev.ToolError = shown;
    sink->SendEvent(ev);
  } else if (!shown.empty()) {
    shared::UserMessage("[tool] {} failed ({}s): {}\n", req.tool_name(), seconds(took), shown);
  } else {
    // Shortens the display only: 1025 bytes print as the first 1024 and "...", while the answer
    // carries them in full.
    std::string cut = output.size() > 1024 ? output.substr(0, 1024) + "..." : output;
    shared::UserMessage("[tool] {} completed ({}s) result={}\n", req.tool_name(), seconds(took), cut);
  }
  std::string error = result.ok() ? "" : result.error().Message();
  // The output is moved only now, after the sink and the display have read it; the record below
  // therefore takes it from `resp`.
  if (result.ok()) resp->set_result(std::move(output));
  else resp->set_error(error);
  if (toolLog_) {
    // The record reads the payloads where they are: in the messages both
    // ways, which nothing changes from here on.
    auto keep = std::make_shared<std::pair<session::ResponsePtr, session::RequestPtr>>(received, out);
    toolLog_->LogToolCall(req.request_id(), req.tool_name(), req.parameters(), took, resp->result(), error, startedAt,
                          std::move(keep));
  }
  return stream_->Send(std::move(out));
}

// Without a callback the first suggestion is the answer: "yes" and "no" give "yes". With neither,
// or if the callback fails, the server receives "ERROR: " and the reason as the response, so it is
// not left waiting.
Status Session::handleUserInputRequest(const Context&, const pb::UserInputRequest& req) {
  Result<std::string> answer = NewError("user input required but no UserInputFunc configured");
  if (client_->userInput) {
    std::vector<std::string> suggestions(req.suggestions().begin(), req.suggestions().end());
    answer = client_->userInput(req.question(), suggestions, req.context());
  } else if (req.suggestions_size() > 0) {
    answer = req.suggestions(0);
  }
  auto out = std::make_shared<pb::TARPENServiceSessionRequest>();
  auto* resp = out->mutable_user_input();
  resp->set_request_id(req.request_id());
  resp->set_response(answer.ok() ? *answer : "ERROR: " + answer.error().Message());
  return stream_->Send(std::move(out));
}

std::optional<std::vector<TestResult>> Session::TestResults() const {
  auto text = ReadFile("test-results.json");
  if (!text.ok() || text->empty()) return std::nullopt;
  auto j = boundedjson::ParseOrDiscarded(*text);
  // An empty list passes and gives an empty vector, which callers can tell from nullopt for an
  // unusable file.
  if (!j.is_array()) return std::nullopt;
  std::vector<TestResult> out;
  for (const auto& item : j) {
    // One element that is no object rejects the whole list, so a partial count of tests is never
    // returned. Members that are absent read as false or empty: {"name":"a"} is a test that did
    // not pass.
    if (!item.is_object()) return std::nullopt;
    TestResult e;
    e.passed = item.value("passed", false);
    e.name = item.value("name", "");
    e.phase = item.value("phase", "");
    e.error = item.value("error", "");
    out.push_back(std::move(e));
  }
  return out;
}

// The outcome depends on the server's success flag alone. A file that cannot be written is logged
// and the rest are still tried.
Status Session::storeResult(const Context& ctx, const pb::SessionResult& res) {
  auto logger = logging::FromContext(ctx);
  logger.InfoContext(ctx, fmt::format("Session completed (success={})", res.success()));
  success_ = res.success();
  auto store = [&](const std::string& name, const std::string& data) {
    // An empty field means there is nothing to store, so no empty file is made for it.
    if (data.empty()) return;
    if (Status s = writer_->WriteFile(name, data); !s.ok()) {
      logger.ErrorContext(ctx, fmt::format("failed to write {}: {}", name, s.error().Message()));
    }
  };
  store("decisions.json", res.decisions_json());
  store("test-results.json", res.test_results_json());
  store("validation-result.json", res.validation_result_json());
  store("metrics.json", res.metrics_json());
  if (res.migrated_instructions_size() > 0) {
    std::string text;
    for (const auto& line : res.migrated_instructions()) text += line + "\n";
    store("Dockerfile.migrated", text);
  }
  // Checked here as well, because the added newline would get an empty text past the check in
  // `store`.
  if (!res.optimized_dockerfile().empty()) store("Dockerfile.optimized", res.optimized_dockerfile() + "\n");
  if (!res.upgraded_dockerfile().empty()) store("Dockerfile.upgraded", res.upgraded_dockerfile() + "\n");
  store("build-report.md", res.build_report());
  store("optimization-report.md", res.optimization_report());
  store("validation-report.md", res.validation_report());
  store("upgrade-report.md", res.upgrade_report());
  nlohmann::ordered_json r;
  r["success"] = res.success();
  r["session_id"] = id_;
  // Written for failed sessions too. The replace handler substitutes invalid UTF-8 in the id,
  // where the default one would throw.
  if (Status s = writer_->WriteFile("result.json", r.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      !s.ok()) {
    logger.ErrorContext(ctx, fmt::format("failed to write result.json: {}", s.error().Message()));
  }
  if (!res.success()) return NewError("session completed with failure");
  return OkStatus();
}

}  // namespace zolva::agent::client

#include "agent/session/stream_log.h"

#include <chrono>

#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

#include "agent/session/folder.h"

namespace zolva::agent::session {

std::string clientMessageType(const pb::TARPENServiceSessionRequest& m) {
  switch (m.msg_case()) {
    case pb::TARPENServiceSessionRequest::kStartSession: return "StartSessionRequest";
    case pb::TARPENServiceSessionRequest::kToolResult: return "ToolExecutionResponse";
    case pb::TARPENServiceSessionRequest::kUserInput: return "UserInputResponse";
    default: return "unknown";
  }
}

std::string serverMessageType(const pb::TARPENServiceSessionResponse& m) {
  switch (m.msg_case()) {
    case pb::TARPENServiceSessionResponse::kToolRequest: return "ToolExecutionRequest";
    case pb::TARPENServiceSessionResponse::kUserInputRequest: return "UserInputRequest";
    case pb::TARPENServiceSessionResponse::kProgress: return "SessionProgress";
    case pb::TARPENServiceSessionResponse::kResult: return "SessionResult";
    case pb::TARPENServiceSessionResponse::kError: return "SessionError";
    default: return "unknown";
  }
}

void StreamLogger::Log(const std::string& direction, const std::string& type, const google::protobuf::Message& m) {
  std::string stamp = localTimestamp(std::chrono::system_clock::now());
  std::string payload;
  google::protobuf::util::JsonPrintOptions opts;
  auto status = google::protobuf::util::MessageToJsonString(m, &payload, opts);
  nlohmann::ordered_json rec;
  rec["timestamp"] = stamp;
  rec["direction"] = direction;
  rec["message_type"] = type;
  if (status.ok()) {
    rec["payload"] = nlohmann::ordered_json::parse(payload, nullptr, false);
  } else {
    rec["payload"] = nullptr;
    rec["error"] = std::string(status.message());
  }
  std::string line;
  try {
    line = rec.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {
    return;
  }
  std::lock_guard<std::mutex> held(mu_);
  *w_ << line << '\n';
  w_->flush();
}

Status LoggingStream::Send(const pb::TARPENServiceSessionRequest& req) {
  log_.Log("sent", clientMessageType(req), req);
  return inner_->Send(req);
}

Result<std::optional<pb::TARPENServiceSessionResponse>> LoggingStream::Recv() {
  auto got = inner_->Recv();
  if (got.ok() && got->has_value()) log_.Log("received", serverMessageType(**got), **got);
  return got;
}

}  // namespace zolva::agent::session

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
  nlohmann::ordered_json head;
  head["timestamp"] = localTimestamp(std::chrono::system_clock::now());
  head["direction"] = direction;
  head["message_type"] = type;
  std::string payload;
  google::protobuf::util::JsonPrintOptions opts;
  auto status = google::protobuf::util::MessageToJsonString(m, &payload, opts);
  if (!status.ok()) {
    head["payload"] = nullptr;
    head["error"] = std::string(status.message());
  }
  std::string line;
  try {
    line = head.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {
    return;
  }
  // The printer's compact JSON goes in as it is: parsing and writing a large
  // message again was most of the cost of keeping this log.
  if (status.ok()) {
    line.pop_back();
    line.append(",\"payload\":").append(payload).push_back('}');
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

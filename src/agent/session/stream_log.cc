#include "agent/session/stream_log.h"

#include <chrono>

#include <google/protobuf/util/json_util.h>

#include "agent/session/folder.h"
#include "base/base64.h"
#include "base/json.h"
#include "zolvane/platform/agent/v1alpha1/tarpen.pb.h"

namespace zolva::agent::session {

namespace {

namespace gpb = ::google::protobuf;

// Appends an ASCII string field's JSON text as the protobuf printer escapes
// it; false for any byte above 0x7F (the printer's UTF-8 handling is left
// to the printer).
bool appendAsciiString(std::string& out, const std::string& s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return false;
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (c < 0x20 || c == '<' || c == '>' || c == 0x7F) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
      continue;
    }
    out.push_back(ch);
  }
  out.push_back('"');
  return true;
}

// A message of singular string and bytes fields without presence, as the
// protobuf JSON printer writes it with default options: set fields in
// field-number order under their JSON names, bytes in padded base64.
bool appendFlatMessage(std::string& out, const gpb::Message& m) {
  const gpb::Reflection* r = m.GetReflection();
  std::vector<const gpb::FieldDescriptor*> fields;
  r->ListFields(m, &fields);
  out.push_back('{');
  bool first = true;
  for (const gpb::FieldDescriptor* f : fields) {
    if (f->is_repeated() || f->has_presence()) return false;
    bool bytes = f->type() == gpb::FieldDescriptor::TYPE_BYTES;
    if (!bytes && f->type() != gpb::FieldDescriptor::TYPE_STRING) return false;
    if (!first) out.push_back(',');
    first = false;
    if (!appendAsciiString(out, f->json_name())) return false;
    out.push_back(':');
    std::string scratch;
    const std::string& value = r->GetStringReference(m, f, &scratch);
    if (bytes) {
      out.push_back('"');
      base64::EncodeTo(out, value);
      out.push_back('"');
    } else if (!appendAsciiString(out, value)) {
      return false;
    }
  }
  out.push_back('}');
  return true;
}

}  // namespace

// The envelopes that carry tool requests and results are most of a session's
// stream and have one flat message set; the library's printer goes through
// the binary form and escapes character by character, which made printing
// them most of the cost of keeping this log. Any other shape, or text that
// is not plain ASCII, is left to the library's printer (false, `out` as it
// was).
bool appendFlatEnvelopeJSON(std::string& out, const gpb::Message& m) {
  const gpb::Reflection* r = m.GetReflection();
  std::vector<const gpb::FieldDescriptor*> fields;
  r->ListFields(m, &fields);
  if (fields.size() != 1 || fields[0]->is_repeated() || fields[0]->type() != gpb::FieldDescriptor::TYPE_MESSAGE) {
    return false;
  }
  const gpb::FieldDescriptor* f = fields[0];
  const gpb::Message& inner = r->GetMessage(m, f);
  if (inner.GetDescriptor()->well_known_type() != gpb::Descriptor::WELLKNOWNTYPE_UNSPECIFIED) return false;
  size_t at = out.size();
  out.reserve(at + inner.ByteSizeLong() / 3 * 4 + 64);
  out.push_back('{');
  bool ok = appendAsciiString(out, f->json_name());
  out.push_back(':');
  ok = ok && appendFlatMessage(out, inner);
  out.push_back('}');
  if (!ok) out.resize(at);
  return ok;
}

std::optional<std::string> flatEnvelopeJSON(const gpb::Message& m) {
  std::string out;
  if (!appendFlatEnvelopeJSON(out, m)) return std::nullopt;
  return out;
}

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

namespace {

std::string streamLogLine(std::chrono::system_clock::time_point at, const std::string& direction,
                          const std::string& type, const google::protobuf::Message& m) {
  nlohmann::ordered_json head;
  head["timestamp"] = localTimestamp(at);
  head["direction"] = direction;
  head["message_type"] = type;
  std::string line;
  try {
    line = head.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {
    return "";
  }
  // The payload's JSON goes in as printed: parsing and writing a large
  // message again was most of the cost of keeping this log.
  line.pop_back();
  line.append(",\"payload\":");
  if (!appendFlatEnvelopeJSON(line, m)) {
    std::string payload;
    google::protobuf::util::JsonPrintOptions opts;
    auto status = google::protobuf::util::MessageToJsonString(m, &payload, opts);
    if (status.ok()) {
      line.append(payload);
    } else {
      nlohmann::ordered_json failed;
      failed["error"] = std::string(status.message());
      std::string error = failed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      line.append("null,").append(error.substr(1, error.size() - 2));
    }
  }
  line.append("}\n");
  return line;
}

}  // namespace

void StreamLogger::Log(const std::string& direction, const std::string& type, const google::protobuf::Message& m) {
  if (!background_) {
    state_->write(streamLogLine(std::chrono::system_clock::now(), direction, type, m));
    return;
  }
  // The message is copied as it is now: the caller may reuse it.
  std::shared_ptr<google::protobuf::Message> copy(m.New());
  copy->CopyFrom(m);
  Log(direction, type, std::shared_ptr<const google::protobuf::Message>(std::move(copy)));
}

void StreamLogger::Log(const std::string& direction, const std::string& type,
                       std::shared_ptr<const google::protobuf::Message> m) {
  auto at = std::chrono::system_clock::now();
  auto shared = state_;
  if (!background_) {
    shared->write(streamLogLine(at, direction, type, *m));
    return;
  }
  size_t bytes = m->ByteSizeLong();
  background_->Post(bytes, [shared, at, direction, type, m = std::move(m)] {
    shared->write(streamLogLine(at, direction, type, *m));
  });
}

void StreamLogger::Shared::write(const std::string& line) {
  if (line.empty()) return;
  std::lock_guard<std::mutex> held(mu);
  w->write(line.data(), static_cast<std::streamsize>(line.size()));
  w->flush();
}

Status LoggingStream::Send(RequestPtr req) {
  log_.Log("sent", clientMessageType(*req), req);
  return inner_->Send(std::move(req));
}

Result<ResponsePtr> LoggingStream::Recv() {
  auto got = inner_->Recv();
  if (got.ok() && *got) log_.Log("received", serverMessageType(**got), *got);
  return got;
}

}  // namespace zolva::agent::session

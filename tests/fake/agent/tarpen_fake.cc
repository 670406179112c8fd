#include "tests/fake/agent/tarpen_fake.h"

#include <chrono>
#include <thread>

#include <google/protobuf/util/json_util.h>

#include "google/rpc/status.pb.h"
#include "zolvane/platform/iam/v2/terms.pb.h"

namespace zolva::fake::agent {

std::string RecordedStream::Metadata(const std::string& key) const {
  auto it = metadata.find(key);
  return it == metadata.end() ? "" : it->second;
}

pb::TARPENServiceSessionResponse Reply(const std::string& json) {
  pb::TARPENServiceSessionResponse m;
  auto s = google::protobuf::util::JsonStringToMessage(json, &m);
  if (!s.ok()) throw std::runtime_error("bad scripted reply: " + std::string(s.message()) + ": " + json);
  return m;
}

void TarpenFake::AddScript(Script s) {
  std::lock_guard<std::mutex> held(mu_);
  scripts_.push_back(std::move(s));
}

std::vector<RecordedStream> TarpenFake::Streams() const {
  std::lock_guard<std::mutex> held(mu_);
  return streams_;
}

Script TarpenFake::nextScript() {
  std::lock_guard<std::mutex> held(mu_);
  if (scripts_.empty()) return {};
  size_t i = next_ < scripts_.size() ? next_++ : scripts_.size() - 1;
  return scripts_[i];
}

void TarpenFake::record(size_t index, const pb::TARPENServiceSessionRequest& m) {
  std::lock_guard<std::mutex> held(mu_);
  streams_[index].received.push_back(m);
}

namespace {

grpc::Status termsRefusal(const std::vector<std::string>& docs) {
  ::zolvane::platform::iam::v2::TermsNotAcceptedDetail detail;
  for (const auto& d : docs) {
    auto* m = detail.add_missing();
    size_t a = d.find('|'), b = d.rfind('|');
    m->set_id(d.substr(0, a));
    if (a != std::string::npos) m->set_label(d.substr(a + 1, b - a - 1));
    if (b != a) m->set_url(d.substr(b + 1));
  }
  google::rpc::Status st;
  st.set_code(grpc::StatusCode::FAILED_PRECONDITION);
  st.set_message("terms not accepted");
  st.add_details()->PackFrom(detail);
  return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "terms not accepted", st.SerializeAsString());
}

}  // namespace

grpc::Status TarpenFake::Session(
    grpc::ServerContext* ctx,
    grpc::ServerReaderWriter<pb::TARPENServiceSessionResponse, pb::TARPENServiceSessionRequest>* stream) {
  size_t index = 0;
  {
    std::lock_guard<std::mutex> held(mu_);
    RecordedStream rec;
    for (const auto& [k, v] : ctx->client_metadata()) {
      rec.metadata.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
    }
    streams_.push_back(std::move(rec));
    index = streams_.size() - 1;
  }
  if (!bearer_.empty() && Streams()[index].Metadata("authorization") != bearer_) {
    return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "missing or invalid bearer");
  }
  pb::TARPENServiceSessionRequest in;
  if (!stream->Read(&in)) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no start request");
  record(index, in);
  if (!in.has_start_session()) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "first message must start");
  Script script = nextScript();
  if (!script.missingTerms.empty()) return termsRefusal(script.missingTerms);
  for (const auto& reply : script.replies) {
    if (!stream->Write(reply)) return grpc::Status::OK;
    bool answered = reply.has_tool_request() || reply.has_user_input_request();
    if (answered) {
      if (!stream->Read(&in)) return grpc::Status::OK;
      record(index, in);
    }
  }
  if (script.holdOpen) {
    while (!ctx->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return grpc::Status::OK;
}

}  // namespace zolva::fake::agent

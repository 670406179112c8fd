#include "fake_workflow_runs.h"

#include <google/protobuf/util/json_util.h>

#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"

namespace zolva::runs::testing {

namespace pb = ::google::protobuf;

std::string LogToken(const wr::GetJobLogRequest& request) {
  return request.tail_bytes() > 0 ? "tail" : std::to_string(request.offset());
}

void FakeWorkflowRuns::Answer(const std::string& method, const std::string& token, std::string json) {
  std::lock_guard<std::mutex> lock(mu_);
  Reply reply;
  reply.json = std::move(json);
  replies_[method][token].push_back(std::move(reply));
}

void FakeWorkflowRuns::Fail(const std::string& method, const std::string& token, grpc::StatusCode code,
                            std::string message, std::string details) {
  std::lock_guard<std::mutex> lock(mu_);
  Reply reply;
  reply.code = code;
  reply.message = std::move(message);
  reply.details = std::move(details);
  replies_[method][token].push_back(std::move(reply));
}

std::vector<Received> FakeWorkflowRuns::Requests(const std::string& method) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = received_.find(method);
  return it == received_.end() ? std::vector<Received>() : it->second;
}

void FakeWorkflowRuns::SetBearer(std::string bearer) {
  std::lock_guard<std::mutex> lock(mu_);
  bearer_ = std::move(bearer);
}

grpc::Status FakeWorkflowRuns::answer(const char* method, grpc::ServerContext* context, const pb::Message& request,
                                      const std::string& token, pb::Message* response, const std::string& scope,
                                      bool byName) {
  Received got;
  (void)pb::util::MessageToJsonString(request, &got.request_json);
  auto auth = context->client_metadata().find("authorization");
  if (auth != context->client_metadata().end()) got.authorization = std::string(auth->second.data(), auth->second.size());
  Reply reply;
  {
    std::lock_guard<std::mutex> lock(mu_);
    received_[method].push_back(got);
    if (got.authorization != bearer_) {
      return grpc::Status(grpc::StatusCode::UNAUTHENTICATED,
                          bearer_.empty() ? "a bearer over plain text" : "missing or wrong bearer");
    }
    auto& byToken = replies_[method];
    auto it = scope.empty() ? byToken.end() : byToken.find(scope + "@" + token);
    if (it == byToken.end() || it->second.empty()) it = byToken.find(token);
    if (it == byToken.end() || it->second.empty()) {
      if (byName) return grpc::Status(grpc::StatusCode::NOT_FOUND, token + " not found");
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "unknown page token \"" + token + "\"");
    }
    reply = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
  }
  if (reply.code != grpc::StatusCode::OK) return grpc::Status(reply.code, reply.message, reply.details);
  if (!pb::util::JsonStringToMessage(reply.json, response).ok()) {
    return grpc::Status(grpc::StatusCode::INTERNAL, std::string("fake: scripted reply is not a ") + response->GetTypeName());
  }
  return grpc::Status::OK;
}

grpc::Status FakeWorkflowRuns::CreateWorkflowRun(grpc::ServerContext* c, const wr::CreateWorkflowRunRequest* r,
                                                 google::longrunning::Operation* out) {
  return answer("CreateWorkflowRun", c, *r, "", out);
}
grpc::Status FakeWorkflowRuns::GetWorkflowRun(grpc::ServerContext* c, const wr::GetWorkflowRunRequest* r,
                                              wr::WorkflowRun* out) {
  return answer("GetWorkflowRun", c, *r, r->name(), out, "", true);
}
grpc::Status FakeWorkflowRuns::ListWorkflowRuns(grpc::ServerContext* c, const wr::ListWorkflowRunsRequest* r,
                                                wr::ListWorkflowRunsResponse* out) {
  return answer("ListWorkflowRuns", c, *r, r->page_token(), out,
                r->pull_request().empty() ? r->parent() : r->pull_request());
}
grpc::Status FakeWorkflowRuns::ListRuns(grpc::ServerContext* c, const wr::ListRunsRequest* r,
                                        wr::ListRunsResponse* out) {
  return answer("ListRuns", c, *r, r->page_token(), out, r->revision().empty() ? r->parent() : r->revision());
}
grpc::Status FakeWorkflowRuns::GetRun(grpc::ServerContext* c, const wr::GetRunRequest* r, wr::Run* out) {
  return answer("GetRun", c, *r, r->name(), out, "", true);
}
grpc::Status FakeWorkflowRuns::CancelRun(grpc::ServerContext* c, const wr::CancelRunRequest* r, wr::Run* out) {
  return answer("CancelRun", c, *r, r->name(), out, "", true);
}
grpc::Status FakeWorkflowRuns::GetWorkflowRunStats(grpc::ServerContext* c, const wr::GetWorkflowRunStatsRequest* r,
                                                   wr::WorkflowRunStats* out) {
  return answer("GetWorkflowRunStats", c, *r, "", out);
}
grpc::Status FakeWorkflowRuns::GetJobLog(grpc::ServerContext* c, const wr::GetJobLogRequest* r,
                                         wr::GetJobLogResponse* out) {
  return answer("GetJobLog", c, *r, LogToken(*r), out);
}
grpc::Status FakeWorkflowRuns::ReadJobEvents(grpc::ServerContext* c, const wr::ReadJobEventsRequest* r,
                                             wr::ReadJobEventsResponse* out) {
  return answer("ReadJobEvents", c, *r, r->cursor(), out);
}
grpc::Status FakeWorkflowRuns::ReadRunEvents(grpc::ServerContext* c, const wr::ReadRunEventsRequest* r,
                                             wr::ReadRunEventsResponse* out) {
  return answer("ReadRunEvents", c, *r, r->cursor(), out);
}
grpc::Status FakeWorkflowRuns::ListJobAttempts(grpc::ServerContext* c, const wr::ListJobAttemptsRequest* r,
                                               wr::ListJobAttemptsResponse* out) {
  return answer("ListJobAttempts", c, *r, r->page_token(), out, r->job());
}
grpc::Status FakeWorkflowRuns::GetExecTree(grpc::ServerContext* c, const wr::GetExecTreeRequest* r,
                                           wr::GetExecTreeResponse* out) {
  return answer("GetExecTree", c, *r, "", out);
}

grpc::Status FakeWorkflowRuns::PlanRun(grpc::ServerContext* c, const wr::PlanRunRequest* r, wr::Run* out) {
  return answer("PlanRun", c, *r, "", out);
}
grpc::Status FakeWorkflowRuns::RerunRun(grpc::ServerContext* c, const wr::RerunRunRequest* r, wr::Run* out) {
  return answer("RerunRun", c, *r, r->name(), out, "", true);
}

std::string BadRequestDetails(const std::vector<std::pair<std::string, std::string>>& violations) {
  google::rpc::BadRequest bad;
  for (const auto& [field, description] : violations) {
    auto* v = bad.add_field_violations();
    v->set_field(field);
    v->set_description(description);
  }
  google::rpc::Status status;
  status.set_code(grpc::StatusCode::INVALID_ARGUMENT);
  status.add_details()->PackFrom(bad);
  return status.SerializeAsString();
}

}  // namespace zolva::runs::testing

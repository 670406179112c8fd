// A typed fake of the WorkflowRuns service for the run engine's tests. Its
// answers are scripted per method and per page token (or cursor, or log
// offset, or resource name), as protobuf JSON or as a status; it refuses
// what the plane refuses: a call without the expected bearer, and a token,
// cursor or offset it never handed out; an unscripted name is NOT_FOUND.
// Listings may be scripted per scope ("SCOPE@TOKEN", the scope being the
// pull request, revision or parent the request names), which wins over the
// bare token. Every request is recorded with its metadata.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "sandbox/runtime/workflowrun/v1/workflowrun.grpc.pb.h"

namespace zolva::runs::testing {

namespace wr = ::zolvane::sandbox::runtime::workflowrun::v1;

inline constexpr char kBearer[] = "Bearer sandbox-token";

struct Received {
  std::string request_json;
  std::string authorization;
  // When the call arrived, so that tests can see how calls are spaced.
  std::chrono::steady_clock::time_point at;
};

class FakeWorkflowRuns : public wr::WorkflowRuns::Service {
 public:
  // Queues an answer of `method` to requests at `token` ("" for the first
  // page, or a request without one). Answers are used in order; the last
  // keeps answering.
  void Answer(const std::string& method, const std::string& token, std::string json);
  void Fail(const std::string& method, const std::string& token, grpc::StatusCode code, std::string message,
            std::string details = "");

  std::vector<Received> Requests(const std::string& method) const;

  // The bearer every call must carry; empty for a plain-text plane, which
  // refuses any call that carries one (a token must not cross in clear).
  void SetBearer(std::string bearer);

  grpc::Status CreateWorkflowRun(grpc::ServerContext* c, const wr::CreateWorkflowRunRequest* r,
                                 google::longrunning::Operation* out) override;
  grpc::Status GetWorkflowRun(grpc::ServerContext* c, const wr::GetWorkflowRunRequest* r,
                              wr::WorkflowRun* out) override;
  grpc::Status ListWorkflowRuns(grpc::ServerContext* c, const wr::ListWorkflowRunsRequest* r,
                                wr::ListWorkflowRunsResponse* out) override;
  grpc::Status ListRuns(grpc::ServerContext* c, const wr::ListRunsRequest* r, wr::ListRunsResponse* out) override;
  grpc::Status GetRun(grpc::ServerContext* c, const wr::GetRunRequest* r, wr::Run* out) override;
  grpc::Status CancelRun(grpc::ServerContext* c, const wr::CancelRunRequest* r, wr::Run* out) override;
  grpc::Status GetWorkflowRunStats(grpc::ServerContext* c, const wr::GetWorkflowRunStatsRequest* r,
                                   wr::WorkflowRunStats* out) override;
  grpc::Status GetJobLog(grpc::ServerContext* c, const wr::GetJobLogRequest* r, wr::GetJobLogResponse* out) override;
  grpc::Status ReadJobEvents(grpc::ServerContext* c, const wr::ReadJobEventsRequest* r,
                             wr::ReadJobEventsResponse* out) override;
  grpc::Status ReadRunEvents(grpc::ServerContext* c, const wr::ReadRunEventsRequest* r,
                             wr::ReadRunEventsResponse* out) override;
  grpc::Status ListJobAttempts(grpc::ServerContext* c, const wr::ListJobAttemptsRequest* r,
                               wr::ListJobAttemptsResponse* out) override;
  grpc::Status GetExecTree(grpc::ServerContext* c, const wr::GetExecTreeRequest* r,
                           wr::GetExecTreeResponse* out) override;

  // Planning (one script for every plan) and reruns (by the rerun's name).
  grpc::Status PlanRun(grpc::ServerContext* c, const wr::PlanRunRequest* r, wr::Run* out) override;
  grpc::Status RerunRun(grpc::ServerContext* c, const wr::RerunRunRequest* r, wr::Run* out) override;

  // Logs, annotations and exec trees of several checks: a log page may be
  // scripted under "JOB@OFFSET" or "JOB#ATTEMPT@OFFSET" besides the bare
  // offset; annotations under "JOB#ATTEMPT" (a plane with none scripted does
  // not implement them); an exec tree under "JOB/STEP@" besides "".
  grpc::Status GetJobLogAnnotations(grpc::ServerContext* c, const wr::GetJobLogAnnotationsRequest* r,
                                    wr::GetJobLogAnnotationsResponse* out) override;

  // A log served at any offset, as the plane pages it: plain bytes (`bytes`
  // `repeat` times over, so a long log costs no memory), and stretches not
  // retained (`gap` bytes, shown by one marker line).
  struct LogPart {
    std::string bytes;
    int64_t gap = 0;
    std::string reason{};
    int64_t repeat = 1;
  };
  // Serves `parts` to GetJobLog calls for `job` ("JOB" or "JOB#ATTEMPT"),
  // at most `pageBytes` log bytes a page (or the request's limit).
  void ServeLog(const std::string& job, std::vector<LogPart> parts, int64_t pageBytes = 65536);

 private:
  struct Reply {
    std::string json;
    grpc::StatusCode code = grpc::StatusCode::OK;
    std::string message;
    std::string details;
  };

  // `scope` narrows a listing ("" for none); `byName` makes an unscripted
  // key NOT_FOUND, as a read of a missing resource is.
  grpc::Status answer(const char* method, grpc::ServerContext* context, const google::protobuf::Message& request,
                      const std::string& token, google::protobuf::Message* response, const std::string& scope = "",
                      bool byName = false);

  // Records the call and checks its bearer; an error status when refused.
  grpc::Status admit(const char* method, grpc::ServerContext* context, const google::protobuf::Message& request);
  struct ServedLog {
    std::vector<LogPart> parts;
    int64_t pageBytes = 65536;
  };
  std::map<std::string, std::shared_ptr<const ServedLog>> served_;

  mutable std::mutex mu_;
  std::string bearer_ = kBearer;
  std::map<std::string, std::map<std::string, std::deque<Reply>>> replies_;
  std::map<std::string, std::vector<Received>> received_;
};

// The serialized status details of an INVALID_ARGUMENT refusal carrying
// one BadRequest detail with these (field, description) violations.
std::string BadRequestDetails(const std::vector<std::pair<std::string, std::string>>& violations);

// The token under which GetJobLog answers are scripted: the offset, or
// "tail" for a tail request.
std::string LogToken(const wr::GetJobLogRequest& request);

}  // namespace zolva::runs::testing

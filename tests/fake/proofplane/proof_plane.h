// A stateful fake of the sandbox plane's Workflows and WorkflowRuns, as the
// proof loop uses them. Documents are stored by the digest of their bytes;
// CreateWorkflowRun takes a digest it handed out (anything else is
// NOT_FOUND), runs the stored document's jobs as the next scripted run
// says (a job it does not name passes), or refuses the document with
// BadRequest field violations. Runs finish after a scripted number of
// polls, or never. Logs answer tail and offset reads; an offset never
// handed out is refused. With an expected bearer, a call without it is
// UNAUTHENTICATED; every request is recorded with its authorization.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "sandbox/runtime/workflowrun/v1/workflowrun.grpc.pb.h"

namespace zolva::fake::proofplane {

namespace wr = ::zolvane::sandbox::runtime::workflowrun::v1;
namespace wf = ::zolvane::sandbox::runtime::workflow::v1;

struct ScriptedJob {
  std::string name{};
  int outcome = 1;  // OUTCOME_PASSED
  int32_t exit_code = 0;
  std::vector<std::string> suggested_egress{};
  int denied = 0;  // DNS observations refused by the netstack
  std::string log{};
  bool has_log = true;
};

struct Violation {
  std::string field, reason, description;
};

struct ScriptedRun {
  std::vector<ScriptedJob> jobs{};
  std::string error{};             // the run's error status message
  std::vector<Violation> refuse{};  // refuse the document instead of running it
  bool never_done = false;
  int running_polls = 1;  // polls answered RUNNING before DONE
};

struct Call {
  std::string method, request_json, authorization;
};

class ProofPlane {
 public:
  ProofPlane();
  // Served beside the fake platform.
  grpc::Service* workflows();
  grpc::Service* workflowRuns();

  void ExpectBearer(std::string bearer);
  void ExpectParent(std::string parent);
  // Queued in order; once they are used, every run passes every job.
  void Script(ScriptedRun run);

  // The stored documents in the order CreateWorkflow received them.
  std::vector<wf::Workflow> Stored() const;
  std::vector<wr::CreateWorkflowRunRequest> Created() const;
  std::vector<Call> Calls(const std::string& method = "") const;

 private:
  class workflowsService;
  class runsService;
  friend class workflowsService;
  friend class runsService;

  struct RunState {
    wr::WorkflowRun run;
    ScriptedRun script;
    int polls = 0;
    std::map<std::string, std::string> logs;
  };

  grpc::Status admit(const char* method, grpc::ServerContext* c, const google::protobuf::Message& request);

  mutable std::mutex mu_;
  std::string bearer_, parent_;
  std::vector<ScriptedRun> scripts_;
  size_t nextScript_ = 0;
  std::map<std::string, wf::Workflow> byDigest_;
  std::vector<wf::Workflow> stored_;
  std::vector<wr::CreateWorkflowRunRequest> created_;
  std::map<std::string, RunState> runs_;
  std::vector<Call> calls_;
  std::shared_ptr<grpc::Service> workflows_, runsSvc_;
};

}  // namespace zolva::fake::proofplane

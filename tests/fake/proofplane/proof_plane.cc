/*
 * Answers the two gRPC services of a scripted sandbox backend from memory: a created document is
 * filed under its digest, a run is built from that document and the next queued script, and polls
 * and log reads are then served from the finished result. Both services are thin shells over one
 * ProofPlane, whose mutex guards the maps, queues and recordings they share. Each handler passes
 * through admit first, which records the call and checks its credentials. No job is executed: a
 * run's outcome is settled when it is created, and polling merely delays showing it.
 */
#include "tests/fake/proofplane/proof_plane.h"

#include <set>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/json_util.h>

#include "base/sha256.h"
#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"

namespace zolva::fake::proofplane {
namespace {

namespace pb = ::google::protobuf;

std::string deterministicBytes(const pb::Message& m) {
  std::string bytes;
  {
    pb::io::StringOutputStream out(&bytes);
    pb::io::CodedOutputStream coded(&out);
    // A document's jobs are a map, whose serialization order is otherwise unspecified; without
    // this, equal documents could hash to different digests.
    coded.SetSerializationDeterministic(true);
    m.SerializeToCodedStream(&coded);
  }
  return bytes;
}

// Packs the violations into a BadRequest inside a serialized google.rpc.Status, carried as the
// call's binary error details, where clients of the rich error model look for them. Code and
// message are set in both the outer and the inner status so that they agree.
grpc::Status refusal(const std::vector<Violation>& violations) {
  google::rpc::BadRequest bad;
  for (const Violation& v : violations) {
    auto* fv = bad.add_field_violations();
    fv->set_field(v.field);
    fv->set_reason(v.reason);
    fv->set_description(v.description);
  }
  google::rpc::Status status;
  status.set_code(grpc::StatusCode::INVALID_ARGUMENT);
  status.set_message("workflow refused");
  status.add_details()->PackFrom(bad);
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "workflow refused", status.SerializeAsString());
}

}  // namespace

class ProofPlane::workflowsService final : public wr::Workflows::Service {
 public:
  explicit workflowsService(ProofPlane* p) : p_(p) {}
  grpc::Status CreateWorkflow(grpc::ServerContext* c, const wr::CreateWorkflowRequest* r,
                              wr::CreateWorkflowResponse* out) override {
    // Must come before the lock below: admit takes the same non-recursive mutex and releases it on
    // return.
    if (auto st = p_->admit("CreateWorkflow", c, *r); !st.ok()) return st;
    if (!r->has_workflow()) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "workflow is required");
    std::string bytes = deterministicBytes(r->workflow());
    std::string hash = "sha256:" + Sha256Hex(bytes);
    std::lock_guard<std::mutex> lock(p_->mu_);
    // Sending the same document twice leaves one entry here but two in stored_, which keeps every
    // accepted request.
    p_->byDigest_[hash] = r->workflow();
    p_->stored_.push_back(r->workflow());
    out->mutable_digest()->set_hash(hash);
    out->mutable_digest()->set_size_bytes(static_cast<int64_t>(bytes.size()));
    return grpc::Status::OK;
  }

 private:
  ProofPlane* p_;
};

class ProofPlane::runsService final : public wr::WorkflowRuns::Service {
 public:
  explicit runsService(ProofPlane* p) : p_(p) {}

  grpc::Status CreateWorkflowRun(grpc::ServerContext* c, const wr::CreateWorkflowRunRequest* r,
                                 google::longrunning::Operation* out) override {
    if (auto st = p_->admit("CreateWorkflowRun", c, *r); !st.ok()) return st;
    std::lock_guard<std::mutex> lock(p_->mu_);
    // Recorded ahead of the digest checks, so Created() also lists requests refused below, though
    // not those admit turned away.
    p_->created_.push_back(*r);
    auto doc = p_->byDigest_.find(r->workflow_digest().hash());
    if (doc == p_->byDigest_.end()) return grpc::Status(grpc::StatusCode::NOT_FOUND, "no workflow with that digest");
    if (r->input_digest().hash() != r->workflow_digest().hash())
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "input_digest does not name the stored workflow");
    ScriptedRun script;
    // A script is used up only once both digests are accepted; a NOT_FOUND leaves it for the next
    // request, while a scripted refusal does consume it. With the queue exhausted, the default
    // script stays in place.
    if (p_->nextScript_ < p_->scripts_.size()) script = p_->scripts_[p_->nextScript_++];
    if (!script.refuse.empty()) return refusal(script.refuse);
    // Runs are never erased and a refusal adds none, so names are unique and dense: r1, r2, even
    // with a refused request between them.
    std::string name = "r" + std::to_string(p_->runs_.size() + 1);
    RunState state;
    state.script = script;
    state.run.set_name(name);
    state.run.set_phase(wr::DONE);
    if (!script.error.empty()) {
      state.run.mutable_error()->set_code(grpc::StatusCode::UNKNOWN);
      state.run.mutable_error()->set_message(script.error);
    }
    // The stored document decides which jobs exist; a scripted job it lacks is ignored, and if two
    // scripted entries share a name the last one wins.
    for (const auto& [job, spec] : doc->second.jobs()) {
      ScriptedJob scripted;
      scripted.name = job;
      for (const ScriptedJob& s : script.jobs)
        if (s.name == job) scripted = s;
      wr::JobRun* run = state.run.add_jobs();
      run->set_name(job);
      run->set_phase(wr::DONE);
      run->set_outcome(static_cast<::zolvane::sandbox::runtime::verdict::v1::Outcome>(scripted.outcome));
      run->set_exit_code(scripted.exit_code);
      for (const std::string& e : scripted.suggested_egress) run->add_suggested_egress(e);
      // Two denials, for example, become denied0.test and denied1.test.
      for (int i = 0; i < scripted.denied; ++i) {
        auto* dns = run->mutable_egress()->add_dns();
        dns->set_qname("denied" + std::to_string(i) + ".test");
        dns->set_verdict("deny");
      }
      if (scripted.has_log) {
        run->set_log_digest("sha256:" + Sha256Hex(scripted.log));
        // Without an entry here, GetJobLog answers NOT_FOUND for the job.
        state.logs[job] = scripted.log;
      }
    }
    p_->runs_[name] = std::move(state);
    wr::OperationMetadata meta;
    meta.set_target(name);
    // The operation name carries a prefix, but runs are looked up by the bare name in the
    // metadata's target: "r1", not "operations/r1".
    out->set_name("operations/" + name);
    out->mutable_metadata()->PackFrom(meta);
    return grpc::Status::OK;
  }

  grpc::Status GetWorkflowRun(grpc::ServerContext* c, const wr::GetWorkflowRunRequest* r,
                              wr::WorkflowRun* out) override {
    if (auto st = p_->admit("GetWorkflowRun", c, *r); !st.ok()) return st;
    std::lock_guard<std::mutex> lock(p_->mu_);
    auto it = p_->runs_.find(r->name());
    if (it == p_->runs_.end()) return grpc::Status(grpc::StatusCode::NOT_FOUND, "no run " + r->name());
    RunState& s = it->second;
    // The count is taken before it is raised: with running_polls at 1, the first poll compares 0 <
    // 1 and sees RUNNING, the second compares 1 < 1 and gets the full run.
    if (s.script.never_done || s.polls++ < s.script.running_polls) {
      out->set_name(s.run.name());
      out->set_phase(wr::RUNNING);
      return grpc::Status::OK;
    }
    *out = s.run;
    return grpc::Status::OK;
  }

  // Does not look at the run's phase, so logs can be read while polls still answer RUNNING.
  grpc::Status GetJobLog(grpc::ServerContext* c, const wr::GetJobLogRequest* r, wr::GetJobLogResponse* out) override {
    if (auto st = p_->admit("GetJobLog", c, *r); !st.ok()) return st;
    std::lock_guard<std::mutex> lock(p_->mu_);
    auto run = p_->runs_.find(r->name());
    if (run == p_->runs_.end()) return grpc::Status(grpc::StatusCode::NOT_FOUND, "no run " + r->name());
    auto log = run->second.logs.find(r->job());
    if (log == run->second.logs.end()) return grpc::Status(grpc::StatusCode::NOT_FOUND, "no log for " + r->job());
    const std::string& text = log->second;
    int64_t size = static_cast<int64_t>(text.size());
    int64_t from = r->offset();
    if (r->tail_bytes() > 0) {
      // A tail longer than the log starts at 0. A tail read takes precedence over any offset in
      // the request, which then goes unchecked.
      from = std::max<int64_t>(0, size - r->tail_bytes());
    } else if (from != 0 && !handedOut_.count({r->name(), r->job(), from})) {
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "offset was never handed out");
    }
    int64_t end = size;
    // A 10-byte log read with limit 4 gives bytes 0-3, 4-7 and 8-9, with next offsets 4, 8 and 10;
    // only the last read sets ended.
    if (r->limit() > 0) end = std::min(size, from + r->limit());
    out->set_offset(from);
    out->set_content(text.substr(from, end - from));
    out->set_next_offset(end);
    out->set_ended(end == size);
    out->set_log_digest("sha256:" + Sha256Hex(text));
    handedOut_.insert({r->name(), r->job(), end});
    return grpc::Status::OK;
  }

 private:
  ProofPlane* p_;
  // Guarded by the plane's mutex, like the state in ProofPlane itself.
  std::set<std::tuple<std::string, std::string, int64_t>> handedOut_;
};

// Both services keep a raw pointer to this object, so it must outlive the server they are
// registered with.
ProofPlane::ProofPlane()
    : workflows_(std::make_shared<workflowsService>(this)), runsSvc_(std::make_shared<runsService>(this)) {}

grpc::Service* ProofPlane::workflows() { return workflows_.get(); }
grpc::Service* ProofPlane::workflowRuns() { return runsSvc_.get(); }

void ProofPlane::ExpectBearer(std::string bearer) {
  std::lock_guard<std::mutex> lock(mu_);
  bearer_ = std::move(bearer);
}
void ProofPlane::ExpectParent(std::string parent) {
  std::lock_guard<std::mutex> lock(mu_);
  parent_ = std::move(parent);
}
void ProofPlane::Script(ScriptedRun run) {
  std::lock_guard<std::mutex> lock(mu_);
  scripts_.push_back(std::move(run));
}

std::vector<wf::Workflow> ProofPlane::Stored() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stored_;
}
std::vector<wr::CreateWorkflowRunRequest> ProofPlane::Created() const {
  std::lock_guard<std::mutex> lock(mu_);
  return created_;
}
std::vector<Call> ProofPlane::Calls(const std::string& method) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Call> out;
  for (const Call& c : calls_)
    if (method.empty() || c.method == method) out.push_back(c);
  return out;
}

// Returns with the mutex released, so a handler's own work is a second critical section and other
// calls may run in between.
grpc::Status ProofPlane::admit(const char* method, grpc::ServerContext* c, const pb::Message& request) {
  Call call{method, "", ""};
  (void)pb::util::MessageToJsonString(request, &call.request_json);
  auto auth = c->client_metadata().find("authorization");
  if (auth != c->client_metadata().end()) call.authorization = std::string(auth->second.data(), auth->second.size());
  std::lock_guard<std::mutex> lock(mu_);
  // Recorded before the checks, so Calls() includes refused calls too.
  calls_.push_back(call);
  // Compares the whole metadata value, so the expected string must include any scheme prefix the
  // client sends.
  if (!bearer_.empty() && call.authorization != bearer_)
    return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "missing or wrong bearer");
  std::string parent;
  // Reflection lets one function serve all request types; a request without such a field leaves
  // the parent empty, and only the two create methods are held to it.
  if (auto* f = request.GetDescriptor()->FindFieldByName("parent"))
    parent = request.GetReflection()->GetString(request, f);
  if (!parent_.empty() && (std::string(method) == "CreateWorkflow" || std::string(method) == "CreateWorkflowRun") &&
      parent != parent_)
    return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "not your instance: " + parent);
  return grpc::Status::OK;
}

}  // namespace zolva::fake::proofplane

/*
 * Plays the harden service from a script: a job is a name, its request and a poll count, and
 * render turns that count into an Operation by picking a step. Each RPC passes through begin,
 * which records the call and then checks the bearer. HardenSkill and AddJob append jobs, and
 * GetHardenOperation advances the newest job of the asked name. One mutex guards all state, but
 * the poll hook runs outside it so that a test can change the script between polls.
 */
#include "tests/fake/skills/harden_service.h"

#include <algorithm>

#include "google/rpc/status.pb.h"
#include "primitives/auth/claims.h"
#include "skills/jobid/jobid.h"
#include "tests/fake/platform/uidp_match.h"

namespace zolva::fake::skills {

namespace jobid = ::zolva::skills::jobid;

void SkillsHardenService::AcceptBearer(std::string token) {
  std::lock_guard<std::mutex> held(mu_);
  bearers_.insert(std::move(token));
}

void SkillsHardenService::RevokeBearer(const std::string& token) {
  std::lock_guard<std::mutex> held(mu_);
  bearers_.erase(token);
}

void SkillsHardenService::OnPoll(std::function<void(size_t)> hook) {
  std::lock_guard<std::mutex> held(mu_);
  onPoll_ = std::move(hook);
}

// Sets the name from one of two sources: a first submission hashes out a job id from group,
// subject, skill and digest, so the same four inputs give the same name, while a retry derives it
// from retry_of alone. On a refusal *name is left untouched.
grpc::Status SkillsHardenService::nameOf(const v1alpha1::HardenSkillRequest& req, const std::string& subject,
                                         std::string* name) {
  if (req.retry_of().empty()) {
    *name = std::string(jobid::kHardenPrefix) + req.group() + "/" +
            jobid::HardenJobID(req.group(), subject, req.skill_name(), req.content_digest());
    return grpc::Status::OK;
  }
  auto retry = jobid::HardenRetryOperationName(req.retry_of());
  if (!retry.ok()) return {grpc::StatusCode::INVALID_ARGUMENT, retry.error().Message()};
  *name = *retry;
  return grpc::Status::OK;
}

std::string SkillsHardenService::AddJob(const v1alpha1::HardenSkillRequest& request, const std::string& subject) {
  std::string name;
  (void)nameOf(request, subject, &name);
  std::lock_guard<std::mutex> held(mu_);
  // Starts at poll 0, as a job from HardenSkill does, so the first GetHardenOperation shows the
  // second step, if there is one.
  jobs_.push_back(Job{name, request, 0});
  return name;
}

void SkillsHardenService::SetSteps(std::vector<HardenStep> steps) {
  std::lock_guard<std::mutex> held(mu_);
  // An empty script is ignored, because render computes steps_.size() - 1, which would wrap around
  // for size 0 and index past the end.
  if (!steps.empty()) steps_ = std::move(steps);
}

void SkillsHardenService::AnswerWithName(std::string name) {
  std::lock_guard<std::mutex> held(mu_);
  answerName_ = std::move(name);
}

std::string SkillsHardenService::LastOperation() const {
  std::lock_guard<std::mutex> held(mu_);
  return jobs_.empty() ? "" : jobs_.back().name;
}

std::vector<RecordedCall> SkillsHardenService::Calls(std::string_view method) const {
  std::lock_guard<std::mutex> held(mu_);
  std::vector<RecordedCall> out;
  for (const RecordedCall& c : calls_) {
    if (method.empty() || c.method == kHardenService + std::string(method)) out.push_back(c);
  }
  return out;
}

// The subject is taken from the token itself, so an accepted bearer must also be one that claims
// can be read from. Callers that don't need the subject pass null.
grpc::Status SkillsHardenService::begin(grpc::ServerContext* ctx, const char* method,
                                        const google::protobuf::Message& req, std::string* subject) {
  RecordedCall call = RecordCall(ctx, kHardenService + std::string(method), req);
  std::string auth = call.Metadata("authorization");
  std::lock_guard<std::mutex> held(mu_);
  calls_.push_back(call);
  constexpr std::string_view kBearer = "Bearer ";
  // rfind from position 0 is a prefix test. The substr after it runs only when the prefix matched,
  // so it can't start past the end of a short header.
  if (auth.rfind(kBearer, 0) != 0 || !bearers_.count(auth.substr(kBearer.size()))) {
    return {grpc::StatusCode::UNAUTHENTICATED, "missing or invalid bearer token"};
  }
  auto claims = auth::ExtractIssuerAndSubject(auth.substr(kBearer.size()));
  if (!claims.ok() || claims->second.empty()) return {grpc::StatusCode::UNAUTHENTICATED, "token has no subject"};
  if (subject) *subject = claims->second;
  return grpc::Status::OK;
}

void SkillsHardenService::render(const Job& job, google::longrunning::Operation* op) const {
  // With three steps, polls 0, 1 and 2 show steps 0, 1 and 2, and poll 7 still shows step 2. The
  // caller must hold mu_, as steps_ and answerName_ are read here.
  const HardenStep& step = steps_[std::min(job.polls, steps_.size() - 1)];
  op->set_name(answerName_ ? *answerName_ : job.name);
  if (!step.noMetadata) {
    v1alpha1::HardenOperationMetadata md;
    // The id is what follows the last slash of the job's own name, even when answerName_ replaces
    // the name in the answer.
    md.set_job_id(job.name.substr(job.name.rfind('/') + 1));
    md.set_group(job.request.group());
    md.set_skill_name(job.request.skill_name());
    md.set_content_digest(job.request.content_digest());
    md.set_trigger(v1alpha1::HARDEN_TRIGGER_USER);
    md.set_phase(step.phase);
    md.set_stage(step.stage);
    *md.mutable_failure() = step.failure;
    op->mutable_metadata()->PackFrom(md);
  }
  op->set_done(step.done);
  // An unfinished operation carries neither error nor response, whatever the step holds.
  if (!step.done) return;
  // Error and response share a oneof in Operation, so a step with both reports the error. A done
  // step with neither leaves the result unset.
  if (step.errorCode != grpc::StatusCode::OK) {
    google::rpc::Status* status = op->mutable_error();
    status->set_code(step.errorCode);
    status->set_message(step.errorMessage);
    if (step.errorDetail) status->add_details()->PackFrom(*step.errorDetail);
  } else if (step.response) {
    op->mutable_response()->PackFrom(*step.response);
  }
}

grpc::Status SkillsHardenService::HardenSkill(grpc::ServerContext* ctx, const v1alpha1::HardenSkillRequest* req,
                                              google::longrunning::Operation* resp) {
  std::string subject;
  if (auto s = begin(ctx, "HardenSkill", *req, &subject); !s.ok()) return s;
  if (req->group().empty() || req->skill_name().empty() || req->content_digest().empty()) {
    return {grpc::StatusCode::INVALID_ARGUMENT, "group, skill_name and content_digest are required"};
  }
  std::string name;
  if (auto s = nameOf(*req, subject, &name); !s.ok()) return s;
  // Held through render, since another push_back could move the job that back() refers to.
  std::lock_guard<std::mutex> held(mu_);
  jobs_.push_back(Job{name, *req, 0});
  render(jobs_.back(), resp);
  return grpc::Status::OK;
}

grpc::Status SkillsHardenService::GetHardenOperation(grpc::ServerContext* ctx,
                                                     const v1alpha1::GetHardenOperationRequest* req,
                                                     google::longrunning::Operation* resp) {
  if (auto s = begin(ctx, "GetHardenOperation", *req, nullptr); !s.ok()) return s;
  auto group = jobid::GroupFromHardenName(req->name());
  if (!group.ok()) return {grpc::StatusCode::INVALID_ARGUMENT, group.error().Message()};
  // Judged before the lookup, so a foreign group gets PERMISSION_DENIED whether or not the
  // operation exists.
  if (*group != req->group()) return {grpc::StatusCode::PERMISSION_DENIED, "operation is not in group " + req->group()};
  std::function<void(size_t)> hook;
  size_t poll = 0;
  {
    std::lock_guard<std::mutex> held(mu_);
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.name == req->name(); });
    if (it != jobs_.end()) poll = it->polls + 1;
    hook = onPoll_;
  }
  // Called without mu_, so the hook may use SetSteps, RevokeBearer and the other setters without
  // deadlock. A poll of 0 means that no job has this name, and the hook is skipped.
  if (hook && poll > 0) hook(poll);
  std::lock_guard<std::mutex> held(mu_);
  // Looked up afresh, because jobs_ may have grown while the lock was free. The search from the
  // back finds the newest job of that name.
  auto it = std::find_if(jobs_.rbegin(), jobs_.rend(), [&](const Job& j) { return j.name == req->name(); });
  if (it == jobs_.rend()) return {grpc::StatusCode::NOT_FOUND, "harden operation " + req->name() + " not found"};
  // Counted before rendering: step 0 was the submission's answer, so the first poll shows step 1.
  ++it->polls;
  render(*it, resp);
  return grpc::Status::OK;
}

grpc::Status SkillsHardenService::CancelHardenOperation(grpc::ServerContext* ctx,
                                                        const v1alpha1::CancelHardenOperationRequest* req,
                                                        google::longrunning::Operation*) {
  // The record made by begin is the whole effect; the job's steps go on as before.
  if (auto s = begin(ctx, "CancelHardenOperation", *req, nullptr); !s.ok()) return s;
  return {grpc::StatusCode::FAILED_PRECONDITION, "cancel is recorded, not carried out"};
}

}  // namespace zolva::fake::skills

// A typed fake of the skills harden service. It names each job as the real
// service does (from the group, the bearer's subject, the skill name and
// the digest, or from the attempt a retry names), answers HardenSkill with
// the first state of the scripted job and each GetHardenOperation with the
// next one (the last keeps answering), refuses calls without an accepted
// bearer, an unknown operation and a group that does not own it, and
// records every call (a cancel included).
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "tests/fake/platform/scripted_server.h"
#include "zolvane/platform/skills/v1alpha1/harden.grpc.pb.h"

namespace zolva::fake::skills {

namespace v1alpha1 = ::zolvane::platform::skills::v1alpha1;

inline constexpr char kHardenService[] = "/zolvane.platform.skills.v1alpha1.SkillsHarden/";

// One state of a job as the service reports it.
struct HardenStep {
  v1alpha1::HardenPhase phase = v1alpha1::HARDEN_PHASE_UNSPECIFIED;
  v1alpha1::HardenStage stage = v1alpha1::HARDEN_STAGE_UNSPECIFIED;
  bool done = false;
  // Once done: the response, or an error status (whose details may carry a
  // response of their own).
  std::optional<v1alpha1::HardenOperationResponse> response{};
  grpc::StatusCode errorCode = grpc::StatusCode::OK;
  std::string errorMessage{};
  std::optional<v1alpha1::HardenOperationResponse> errorDetail{};
  v1alpha1::HardenFailure failure{};
  bool noMetadata = false;
};

class SkillsHardenService final : public v1alpha1::SkillsHarden::Service {
 public:
  void AcceptBearer(std::string token);
  void RevokeBearer(const std::string& token);
  // A job as if `subject` had submitted it; its operation name.
  std::string AddJob(const v1alpha1::HardenSkillRequest& request, const std::string& subject);
  // Runs before each GetHardenOperation answer, with the job's poll number
  // (1 for the first look after the submission).
  void OnPoll(std::function<void(size_t poll)> hook);
  // The states every job goes through, one per answer.
  void SetSteps(std::vector<HardenStep> steps);
  // Answers name this operation instead of the job's own.
  void AnswerWithName(std::string name);

  // The operation name the last HardenSkill was given; "" before one.
  std::string LastOperation() const;
  std::vector<RecordedCall> Calls(std::string_view method = {}) const;

  grpc::Status HardenSkill(grpc::ServerContext* ctx, const v1alpha1::HardenSkillRequest* req,
                           google::longrunning::Operation* resp) override;
  grpc::Status GetHardenOperation(grpc::ServerContext* ctx, const v1alpha1::GetHardenOperationRequest* req,
                                  google::longrunning::Operation* resp) override;
  grpc::Status CancelHardenOperation(grpc::ServerContext* ctx, const v1alpha1::CancelHardenOperationRequest* req,
                                     google::longrunning::Operation* resp) override;

 private:
  struct Job {
    std::string name;
    v1alpha1::HardenSkillRequest request;
    size_t polls = 0;
  };
  // Records the call; the refusal of a missing or unknown bearer, or OK.
  grpc::Status begin(grpc::ServerContext* ctx, const char* method, const google::protobuf::Message& req,
                     std::string* subject);
  void render(const Job& job, google::longrunning::Operation* op) const;
  // The name the service gives a submission; a refusal for a bad retry.
  static grpc::Status nameOf(const v1alpha1::HardenSkillRequest& req, const std::string& subject, std::string* name);

  mutable std::mutex mu_;
  std::set<std::string> bearers_;
  std::vector<HardenStep> steps_{HardenStep{}};
  std::optional<std::string> answerName_;
  std::vector<Job> jobs_;
  std::vector<RecordedCall> calls_;
  std::function<void(size_t)> onPoll_;
};

}  // namespace zolva::fake::skills

// The client of the skills harden service: submitting a job and reading its
// operation, each through the connection's call wrapper. It offers no
// cancel: an interrupted or timed-out command leaves the server's job
// running, so nothing here can stop it.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/result.h"
#include "platform/connection/connection.h"
#include "zolvane/platform/skills/v1alpha1/harden.grpc.pb.h"

namespace zolva::platform::skillsharden {

namespace v1alpha1 = ::zolvane::platform::skills::v1alpha1;

class SkillsHardenClient {
 public:
  explicit SkillsHardenClient(connection::ConnectionPtr conn);

  Result<google::longrunning::Operation> HardenSkill(const Context& ctx, const v1alpha1::HardenSkillRequest& request);
  Result<google::longrunning::Operation> GetHardenOperation(const Context& ctx,
                                                            const v1alpha1::GetHardenOperationRequest& request);

 private:
  connection::ConnectionPtr conn_;
  std::unique_ptr<v1alpha1::SkillsHarden::StubInterface> stub_;
};

}  // namespace zolva::platform::skillsharden

#include "platform/skillsharden/client.h"

#include <grpcpp/channel.h>

#include "platform/call.h"

namespace zolva::platform::skillsharden {

SkillsHardenClient::SkillsHardenClient(connection::ConnectionPtr conn)
    : conn_(std::move(conn)), stub_(v1alpha1::SkillsHarden::NewStub(conn_->channel())) {}

Result<google::longrunning::Operation> SkillsHardenClient::HardenSkill(const Context& ctx,
                                                                       const v1alpha1::HardenSkillRequest& request) {
  return CallMethod<v1alpha1::SkillsHarden>(ctx, conn_, *stub_, "HardenSkill",
                                            &v1alpha1::SkillsHarden::StubInterface::HardenSkill, request);
}

Result<google::longrunning::Operation> SkillsHardenClient::GetHardenOperation(
    const Context& ctx, const v1alpha1::GetHardenOperationRequest& request) {
  return CallMethod<v1alpha1::SkillsHarden>(ctx, conn_, *stub_, "GetHardenOperation",
                                            &v1alpha1::SkillsHarden::StubInterface::GetHardenOperation, request);
}

}  // namespace zolva::platform::skillsharden

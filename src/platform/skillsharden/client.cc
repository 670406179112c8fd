/*
 * Translates between the plain records of the header and the generated harden messages. Both calls
 * follow one path: copy the request fields, send through CallMethod, then let converted pass an
 * error on or hand the Operation to operationOf. That function unpacks the metadata, error and
 * response and keeps the received message beside them, so a payload that does not decode is still
 * available in its original form.
 */
#include "platform/skillsharden/client.h"

#include <grpcpp/channel.h>

#include "platform/call.h"
#include "zolvane/platform/skills/v1alpha1/harden.grpc.pb.h"

namespace zolva::platform::skillsharden {

namespace v1alpha1 = ::zolvane::platform::skills::v1alpha1;
using ::google::longrunning::Operation;

// The header cannot see the generated enumeration, so this ties its constant to the real value at
// build time.
static_assert(kStageUnspecified == v1alpha1::HARDEN_STAGE_UNSPECIFIED);

// Wraps the generated stub so that the header can declare the member without including generated
// code.
struct SkillsHardenClient::Stub {
  std::unique_ptr<v1alpha1::SkillsHarden::StubInterface> stub;
};

namespace {

HardenResponse responseOf(const v1alpha1::HardenOperationResponse& r) {
  HardenResponse out;
  out.hardenedRef = r.hardened_ref();
  // Presence is checked first so that an explicit false stays distinct from a field the service
  // left out.
  if (r.has_hardened()) out.hardened = r.hardened();
  return out;
}

HardenMetadata metadataOf(const v1alpha1::HardenOperationMetadata& md) {
  return HardenMetadata{md.phase(), md.stage(), HardenFailure{md.failure().scanner(), md.failure().rule_id()}};
}

// The caller must have checked that `answered` is ok, as it is dereferenced at once.
HardenOperation operationOf(Result<Operation> answered) {
  auto op = std::make_shared<Operation>(std::move(*answered));
  HardenOperation out;
  out.name = op->name();
  out.done = op->done();
  if (op->has_metadata()) {
    out.metadata.present = true;
    out.metadata.typeURL = op->metadata().type_url();
    v1alpha1::HardenOperationMetadata md;
    // A payload of another type, or one that fails to parse, leaves value unset while present and
    // typeURL still tell what arrived.
    if (op->metadata().UnpackTo(&md)) out.metadata.value = metadataOf(md);
  }
  if (op->has_error()) {
    HardenOperationError& e = out.error.emplace();
    e.code = op->error().code();
    e.message = op->error().message();
    for (const auto& detail : op->error().details()) {
      v1alpha1::HardenOperationResponse r;
      // Details of other types are skipped: with a response, some other message and a second
      // response, e.responses ends up with two entries.
      if (detail.Is<v1alpha1::HardenOperationResponse>() && detail.UnpackTo(&r)) e.responses.push_back(responseOf(r));
    }
  }
  // Operation keeps error and response in one oneof, so at most one of these two blocks runs.
  if (op->has_response()) {
    out.response.present = true;
    out.response.typeURL = op->response().type_url();
    v1alpha1::HardenOperationResponse r;
    if (op->response().UnpackTo(&r)) out.response.value = responseOf(r);
  }
  // This has to come last: the reads above go through op, which is null once moved.
  out.message = std::move(op);
  return out;
}

Result<HardenOperation> converted(Result<Operation> answered) {
  if (!answered.ok()) return answered.error();
  return operationOf(std::move(answered));
}

}  // namespace

std::string HardenPhaseName(int phase) { return v1alpha1::HardenPhase_Name(phase); }
std::string HardenStageName(int stage) { return v1alpha1::HardenStage_Name(stage); }
std::string HardenMetadataTypeName() { return v1alpha1::HardenOperationMetadata::descriptor()->full_name(); }
std::string HardenResponseTypeName() { return v1alpha1::HardenOperationResponse::descriptor()->full_name(); }

SkillsHardenClient::SkillsHardenClient(connection::ConnectionPtr conn)
    : conn_(std::move(conn)), stub_(std::make_unique<Stub>(Stub{v1alpha1::SkillsHarden::NewStub(conn_->channel())})) {}

// Defined here, where Stub is complete; unique_ptr could not delete it from the header.
SkillsHardenClient::~SkillsHardenClient() = default;

Result<HardenOperation> SkillsHardenClient::HardenSkill(const Context& ctx, const HardenSkillRequest& request) {
  v1alpha1::HardenSkillRequest req;
  req.set_group(request.group);
  req.set_skill_name(request.skillName);
  req.set_content_digest(request.contentDigest);
  req.set_retry_of(request.retryOf);
  return converted(CallMethod<v1alpha1::SkillsHarden>(ctx, conn_, *stub_->stub, "HardenSkill",
                                                      &v1alpha1::SkillsHarden::StubInterface::HardenSkill, req));
}

Result<HardenOperation> SkillsHardenClient::GetHardenOperation(const Context& ctx,
                                                               const GetHardenOperationRequest& request) {
  v1alpha1::GetHardenOperationRequest req;
  req.set_group(request.group);
  req.set_name(request.name);
  return converted(CallMethod<v1alpha1::SkillsHarden>(ctx, conn_, *stub_->stub, "GetHardenOperation",
                                                      &v1alpha1::SkillsHarden::StubInterface::GetHardenOperation, req));
}

}  // namespace zolva::platform::skillsharden

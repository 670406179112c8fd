// The client of the skills harden service: submitting a job and reading its
// operation, each through the connection's call wrapper. Requests and
// operations are plain records; the generated messages stay in client.cc.
// It offers no cancel: an interrupted or timed-out command leaves the
// server's job running, so nothing here can stop it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/connection/connection.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace zolva::platform::skillsharden {

struct HardenSkillRequest {
  std::string group, skillName, contentDigest, retryOf;
};

struct GetHardenOperationRequest {
  std::string group, name;
};

// HardenPhase and HardenStage travel as their numbers.
inline constexpr int kStageUnspecified = 0;
// The value's name in the service's enumeration ("HARDEN_STAGE_POST_EVAL");
// empty for a number this client does not know.
std::string HardenPhaseName(int phase);
std::string HardenStageName(int stage);

// The full names of the messages an operation packs, for messages about them.
std::string HardenMetadataTypeName();
std::string HardenResponseTypeName();

struct HardenFailure {
  std::string scanner, ruleID;
};

struct HardenMetadata {
  int phase = 0, stage = 0;
  HardenFailure failure;
};

struct HardenResponse {
  std::string hardenedRef;
  std::optional<bool> hardened;  // unset when the service did not say
};

// A packed (google.protobuf.Any) member of the operation: whether it is
// set, the type it names, and its value when it decodes as T's message.
template <class T>
struct Packed {
  bool present = false;
  std::string typeURL;
  std::optional<T> value;
};

struct HardenOperationError {
  int code = 0;
  std::string message;
  std::vector<HardenResponse> responses;  // the details that decode as responses, in order
};

// One google.longrunning.Operation of the service.
struct HardenOperation {
  std::string name;
  bool done = false;
  Packed<HardenMetadata> metadata;
  std::optional<HardenOperationError> error;
  Packed<HardenResponse> response;
  std::shared_ptr<const google::protobuf::Message> message;  // as received, for its JSON form
};

class SkillsHardenClient {
 public:
  explicit SkillsHardenClient(connection::ConnectionPtr conn);
  ~SkillsHardenClient();

  Result<HardenOperation> HardenSkill(const Context& ctx, const HardenSkillRequest& request);
  Result<HardenOperation> GetHardenOperation(const Context& ctx, const GetHardenOperationRequest& request);

 private:
  struct Stub;
  connection::ConnectionPtr conn_;
  std::unique_ptr<Stub> stub_;
};

}  // namespace zolva::platform::skillsharden

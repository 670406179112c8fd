// A stateful fake of the skills Entitlements service: each organization's
// entitlements in creation order. Create converges (a second one for an
// entitled organization answers the existing entitlement) and calls the
// folder maker, which a test points at the groups fake so the skills folder
// appears; Delete of an unknown id is refused NOT_FOUND. Every call needs
// the expected bearer and is recorded with its metadata.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "tests/fake/platform/scripted_server.h"
#include "zolvane/platform/skills/v1/entitlements.skills.platform.grpc.pb.h"

namespace zolva::fake::skills {

namespace sv1 = ::zolvane::platform::skills;

// "/zolvane.platform.skills.Entitlements/<method>".
std::string EntitlementsMethod(std::string_view method);

class EntitlementsService final : public sv1::Entitlements::Service {
 public:
  // Every call must carry "authorization: Bearer <token>"; empty accepts any.
  void RequireBearer(std::string token);
  // Makes the skills folder of a new entitlement and gives its id; without
  // one the id is the organization's and "/skills".
  void SetFolderMaker(std::function<std::string(const std::string& org)> maker);
  // An existing entitlement of `org` whose skills folder is `folderID`.
  void Entitle(const std::string& org, const std::string& folderID);
  std::vector<std::string> EntitlementsOf(const std::string& org) const;

  std::vector<RecordedCall> Calls(std::string_view method = {}) const;

  grpc::Status Create(grpc::ServerContext* ctx, const sv1::CreateSkillEntitlementRequest* req,
                      sv1::SkillEntitlement* resp) override;
  grpc::Status List(grpc::ServerContext* ctx, const sv1::SkillEntitlementFilter* req,
                    sv1::SkillEntitlementList* resp) override;
  grpc::Status Delete(grpc::ServerContext* ctx, const sv1::DeleteSkillEntitlementRequest* req,
                      google::protobuf::Empty* resp) override;

 private:
  grpc::Status begin(grpc::ServerContext* ctx, const char* method, const google::protobuf::Message& req);

  mutable std::mutex mu_;
  std::string bearer_;
  std::function<std::string(const std::string&)> maker_;
  std::map<std::string, std::vector<std::string>> byOrg_;
  std::vector<RecordedCall> calls_;
};

}  // namespace zolva::fake::skills

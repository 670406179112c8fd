// The skills services over the command's API connection: the Entitlements
// client. Every operation is one unary call through the connection's call
// wrapper; a failure is the remote status as our error, unchanged. The
// bundle built on the shared connection does not own it.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/result.h"
#include "platform/connection/connection.h"
#include "zolvane/platform/skills/v1/entitlements.skills.platform.grpc.pb.h"

namespace zolva::platform::skillsv1 {

namespace sv1 = ::zolvane::platform::skills;

class EntitlementsClient {
 public:
  explicit EntitlementsClient(connection::ConnectionPtr conn);
  Result<sv1::SkillEntitlement> Create(const Context& ctx, const sv1::CreateSkillEntitlementRequest& req);
  Result<sv1::SkillEntitlementList> List(const Context& ctx, const sv1::SkillEntitlementFilter& req);
  Status Delete(const Context& ctx, const sv1::DeleteSkillEntitlementRequest& req);

 private:
  connection::ConnectionPtr conn_;
  std::unique_ptr<sv1::Entitlements::Stub> stub_;
};

class Clients {
 public:
  virtual ~Clients() = default;
  virtual EntitlementsClient& Entitlements() = 0;
  // Closes an owned connection; the shared one stays open.
  virtual Status Close() = 0;
};

// The clients over the shared `conn`; no network work, never fails.
std::unique_ptr<Clients> NewClientsFromConnection(connection::ConnectionPtr conn);

}  // namespace zolva::platform::skillsv1

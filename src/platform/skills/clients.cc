/*
 * Sends the create, list and delete calls for skill entitlements through CallMethod, which is
 * given the connection, the generated stub and the method name. NewClientsFromConnection wraps one
 * such client in a bundle holding its own reference to the shared connection, so Close has nothing
 * to release and the client stays usable after it.
 */
#include "platform/skills/clients.h"

#include <grpcpp/channel.h>

#include "platform/call.h"

namespace zolva::platform::skillsv1 {

namespace {

class bundle : public Clients {
 public:
  explicit bundle(const connection::ConnectionPtr& conn) : entitlements_(conn) {}
  EntitlementsClient& Entitlements() override { return entitlements_; }
  Status Close() override { return OkStatus(); }

 private:
  EntitlementsClient entitlements_;
};

}  // namespace

// conn_ is declared before stub_ and so is initialized first. The stub must be built from conn_,
// since the parameter is already moved from by then; swapping the two declarations would break
// this.
EntitlementsClient::EntitlementsClient(connection::ConnectionPtr conn)
    : conn_(std::move(conn)), stub_(sv1::Entitlements::NewStub(conn_->channel())) {}

Result<sv1::SkillEntitlement> EntitlementsClient::Create(const Context& ctx,
                                                         const sv1::CreateSkillEntitlementRequest& req) {
  return CallMethod<sv1::Entitlements, sv1::SkillEntitlement>(ctx, conn_, *stub_, "Create",
                                                              &sv1::Entitlements::Stub::Create, req);
}

Result<sv1::SkillEntitlementList> EntitlementsClient::List(const Context& ctx, const sv1::SkillEntitlementFilter& req) {
  return CallMethod<sv1::Entitlements, sv1::SkillEntitlementList>(ctx, conn_, *stub_, "List",
                                                                  &sv1::Entitlements::Stub::List, req);
}

Status EntitlementsClient::Delete(const Context& ctx, const sv1::DeleteSkillEntitlementRequest& req) {
  Result<::google::protobuf::Empty> r = CallMethod<sv1::Entitlements, ::google::protobuf::Empty>(
      ctx, conn_, *stub_, "Delete", &sv1::Entitlements::Stub::Delete, req);
  // The Empty reply carries nothing, so only success or the error is passed on.
  if (!r.ok()) return r.error();
  return OkStatus();
}

std::unique_ptr<Clients> NewClientsFromConnection(connection::ConnectionPtr conn) {
  return std::make_unique<bundle>(conn);
}

}  // namespace zolva::platform::skillsv1

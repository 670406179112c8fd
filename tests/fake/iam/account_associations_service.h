// A stateful fake of the IAM v2 account-associations service over the
// shared access state (bearer check, call record, scripted failures): one
// association per location, keyed by the location's id; an update writes
// only the top-level fields its mask names ("*" or no mask: all of them)
// and refuses a path it does not know. A switch makes it refuse every mask
// but "*", as an older server would.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tests/fake/iam/roles_service.h"
#include "zolvane/platform/iam/v2/account_associations.grpc.pb.h"

namespace zolva::fake::iam {

// "/zolvane.platform.iam.v2.AccountAssociationsService/<Method>".
std::string AccountAssociationsMethod(std::string_view method);

class AccountAssociationsService final : public v2::AccountAssociationsService::Service {
 public:
  explicit AccountAssociationsService(AccessState& state) : s_(state) {}

  void Put(v2::AccountAssociation association);  // by uid
  std::optional<v2::AccountAssociation> Find(std::string_view uid) const;
  void SetOnlyWholeMasks(bool on);
  void SetCheckReply(v2::CheckAccountAssociationResponse reply);

  grpc::Status GetAccountAssociation(grpc::ServerContext* ctx, const v2::GetAccountAssociationRequest* req,
                                     v2::AccountAssociation* resp) override;
  grpc::Status CreateAccountAssociation(grpc::ServerContext* ctx, const v2::CreateAccountAssociationRequest* req,
                                        v2::AccountAssociation* resp) override;
  grpc::Status UpdateAccountAssociation(grpc::ServerContext* ctx, const v2::UpdateAccountAssociationRequest* req,
                                        v2::AccountAssociation* resp) override;
  grpc::Status DeleteAccountAssociation(grpc::ServerContext* ctx, const v2::DeleteAccountAssociationRequest* req,
                                        google::protobuf::Empty* resp) override;
  grpc::Status CheckAccountAssociation(grpc::ServerContext* ctx, const v2::CheckAccountAssociationRequest* req,
                                       v2::CheckAccountAssociationResponse* resp) override;

 private:
  AccessState& s_;
  std::map<std::string, v2::AccountAssociation, std::less<>> stored_;  // guarded by s_.mu
  bool onlyWholeMasks_ = false;
  v2::CheckAccountAssociationResponse check_;
};

}  // namespace zolva::fake::iam

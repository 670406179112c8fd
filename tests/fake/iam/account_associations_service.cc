/*
 * Keeps account associations in a map by uid and serves get, create, update, delete and check
 * calls from it. Each handler first goes through the shared state's begin, which can refuse the
 * call, and only then locks the shared mutex and touches the map. Put, Find and the setters take
 * the same mutex, so data can be arranged or inspected while the server runs. Check hands out a
 * prepared reply instead of working one out.
 */
#include "tests/fake/iam/account_associations_service.h"

#include <algorithm>
#include <set>

namespace zolva::fake::iam {

namespace {

grpc::Status notFound(std::string_view uid) {
  return {grpc::StatusCode::NOT_FOUND, "account association " + std::string(uid) + " not found"};
}

// Copies the top-level field `path` of `from` into `to` (an absent part removes it).
void copyField(const std::string& path, const v2::AccountAssociation& from, v2::AccountAssociation& to) {
  // The two strings are copied by hand, as the reflection below handles message fields only. An
  // empty string is copied as well, which is how a mask clears the description.
  if (path == "name") return to.set_name(from.name());
  if (path == "description") return to.set_description(from.description());
  // UpdateAccountAssociation lets through only names in its known set, so the field is found here.
  // A name added there must be a message field or get its own line above.
  const auto* field = v2::AccountAssociation::descriptor()->FindFieldByName(path);
  const auto* r = v2::AccountAssociation::GetReflection();
  // Clearing first drops the old part whole, so none of its members are left to mix with the new
  // ones.
  r->ClearField(&to, field);
  if (r->HasField(from, field)) r->MutableMessage(&to, field)->CopyFrom(r->GetMessage(from, field));
}

}  // namespace

std::string AccountAssociationsMethod(std::string_view method) {
  return "/zolvane.platform.iam.v2.AccountAssociationsService/" + std::string(method);
}

void AccountAssociationsService::Put(v2::AccountAssociation association) {
  std::lock_guard<std::mutex> held(s_.mu);
  std::string uid = association.uid();
  stored_[uid] = std::move(association);
}

std::optional<v2::AccountAssociation> AccountAssociationsService::Find(std::string_view uid) const {
  std::lock_guard<std::mutex> held(s_.mu);
  auto it = stored_.find(uid);
  if (it == stored_.end()) return std::nullopt;
  return it->second;
}

void AccountAssociationsService::SetOnlyWholeMasks(bool on) {
  std::lock_guard<std::mutex> held(s_.mu);
  onlyWholeMasks_ = on;
}

void AccountAssociationsService::SetCheckReply(v2::CheckAccountAssociationResponse reply) {
  std::lock_guard<std::mutex> held(s_.mu);
  check_ = std::move(reply);
}

grpc::Status AccountAssociationsService::GetAccountAssociation(grpc::ServerContext* ctx,
                                                               const v2::GetAccountAssociationRequest* req,
                                                               v2::AccountAssociation* resp) {
  if (auto st = s_.begin(ctx, AccountAssociationsMethod("GetAccountAssociation"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  auto it = stored_.find(req->uid());
  if (it == stored_.end()) return notFound(req->uid());
  *resp = it->second;
  return grpc::Status::OK;
}

grpc::Status AccountAssociationsService::CreateAccountAssociation(grpc::ServerContext* ctx,
                                                                  const v2::CreateAccountAssociationRequest* req,
                                                                  v2::AccountAssociation* resp) {
  if (auto st = s_.begin(ctx, AccountAssociationsMethod("CreateAccountAssociation"), *req); !st.ok()) return st;
  if (req->parent().empty()) return {grpc::StatusCode::INVALID_ARGUMENT, "parent is required"};
  if (req->account_association().name().empty()) return {grpc::StatusCode::INVALID_ARGUMENT, "name is required"};
  std::lock_guard<std::mutex> held(s_.mu);
  // The parent doubles as the uid, so this lookup is what holds a location to one association.
  if (stored_.count(req->parent())) return {grpc::StatusCode::ALREADY_EXISTS, "the location has an association"};
  v2::AccountAssociation made = req->account_association();
  // Whatever uid or create time the caller sent is overwritten; the fixed time keeps replies the
  // same from run to run.
  made.set_uid(req->parent());
  made.mutable_create_time()->set_seconds(1700000000);
  *resp = stored_[req->parent()] = made;
  return grpc::Status::OK;
}

grpc::Status AccountAssociationsService::UpdateAccountAssociation(grpc::ServerContext* ctx,
                                                                  const v2::UpdateAccountAssociationRequest* req,
                                                                  v2::AccountAssociation* resp) {
  if (auto st = s_.begin(ctx, AccountAssociationsMethod("UpdateAccountAssociation"), *req); !st.ok()) return st;
  static const std::set<std::string> known{"name", "description", "amazon", "google", "azure", "zolvane", "github"};
  const auto& paths = req->update_mask().paths();
  // An absent mask, an empty one and one with a star among other paths all mean a full
  // replacement: name plus star is whole, name alone is not.
  bool whole = paths.empty() || std::find(paths.begin(), paths.end(), "*") != paths.end();
  std::lock_guard<std::mutex> held(s_.mu);
  // Tested before the paths, so with the switch on an unknown path gets this refusal and not the
  // one below.
  if (onlyWholeMasks_ && !whole) return {grpc::StatusCode::INVALID_ARGUMENT, "update_mask must be \"*\""};
  for (const std::string& path : paths)
    if (path != "*" && !known.count(path)) return {grpc::StatusCode::INVALID_ARGUMENT, "unknown update path " + path};
  auto it = stored_.find(req->account_association().uid());
  if (it == stored_.end()) return notFound(req->account_association().uid());
  // Changes go to a copy, so a refusal further down leaves the stored association as it was.
  v2::AccountAssociation next = it->second;
  if (whole) {
    next = req->account_association();
    next.mutable_create_time()->CopyFrom(it->second.create_time());
  } else {
    for (const std::string& path : paths) copyField(path, req->account_association(), next);
  }
  // Tested on the result, so it catches both a full replacement without a name and a mask that
  // copies an empty one.
  if (next.name().empty()) return {grpc::StatusCode::INVALID_ARGUMENT, "name is required"};
  *resp = it->second = next;
  return grpc::Status::OK;
}

grpc::Status AccountAssociationsService::DeleteAccountAssociation(grpc::ServerContext* ctx,
                                                                  const v2::DeleteAccountAssociationRequest* req,
                                                                  google::protobuf::Empty*) {
  if (auto st = s_.begin(ctx, AccountAssociationsMethod("DeleteAccountAssociation"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  if (!stored_.erase(req->uid())) return notFound(req->uid());
  return grpc::Status::OK;
}

grpc::Status AccountAssociationsService::CheckAccountAssociation(grpc::ServerContext* ctx,
                                                                 const v2::CheckAccountAssociationRequest* req,
                                                                 v2::CheckAccountAssociationResponse* resp) {
  if (auto st = s_.begin(ctx, AccountAssociationsMethod("CheckAccountAssociation"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  // Only the uid matters here; the same prepared reply serves every stored association, and it is
  // an empty message until SetCheckReply is called.
  if (!stored_.count(req->uid())) return notFound(req->uid());
  *resp = check_;
  return grpc::Status::OK;
}

}  // namespace zolva::fake::iam

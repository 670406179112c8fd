// The writing half of the fake identities service: create, update, delete.
#include <fmt/format.h>

#include <algorithm>

#include "tests/fake/iam/roles_service.h"

namespace zolva::fake::iam {

namespace {

grpc::Status invalid(std::string message) { return {grpc::StatusCode::INVALID_ARGUMENT, std::move(message)}; }

// The first failing rule decides the message. These checks need only the request, so
// CreateIdentity runs them before taking the lock.
grpc::Status checkRelationship(const v2::Identity& id) {
  if (id.relationship_case() == v2::Identity::RELATIONSHIP_NOT_SET) return invalid("identity relationship is required");
  if (id.delegation_only() && !id.has_claim_match()) return invalid("a delegate needs a claim match");
  // Presence and value are separate here: a service principal can be the chosen relationship and
  // still hold the unspecified value.
  if (id.has_service_principal() && id.service_principal() == v2::SERVICE_PRINCIPAL_UNSPECIFIED)
    return invalid("service principal is unspecified");
  return grpc::Status::OK;
}

// The names double as update mask paths, which lets UpdateIdentity compare a path with the
// relationship actually sent. An unset relationship gives an empty string.
const char* relationshipPath(const v2::Identity& id) {
  switch (id.relationship_case()) {
    case v2::Identity::kClaimMatch:
      return "claim_match";
    case v2::Identity::kStaticKeys:
      return "static_keys";
    case v2::Identity::kAwsIdentity:
      return "aws_identity";
    case v2::Identity::kServicePrincipal:
      return "service_principal";
    default:
      return "";
  }
}

// The relationship is a oneof, so writing one kind clears whichever other kind the target held. An
// unset source leaves the target as it was.
void copyRelationship(const v2::Identity& from, v2::Identity& to) {
  switch (from.relationship_case()) {
    case v2::Identity::kClaimMatch:
      *to.mutable_claim_match() = from.claim_match();
      break;
    case v2::Identity::kStaticKeys:
      *to.mutable_static_keys() = from.static_keys();
      break;
    case v2::Identity::kAwsIdentity:
      *to.mutable_aws_identity() = from.aws_identity();
      break;
    case v2::Identity::kServicePrincipal:
      to.set_service_principal(from.service_principal());
      break;
    default:
      break;
  }
}

}  // namespace

grpc::Status IdentitiesService::CreateIdentity(grpc::ServerContext* ctx, const v2::CreateIdentityRequest* req,
                                               v2::Identity* resp) {
  if (auto st = s_.begin(ctx, IdentitiesMethod("CreateIdentity"), *req); !st.ok()) return st;
  const v2::Identity& in = req->identity();
  if (in.name().empty()) return invalid("identity name is required");
  if (!in.uid().empty()) return invalid("uid is assigned by the server");
  if (auto st = checkRelationship(in); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  if (!s_.groups.count(req->parent())) return {grpc::StatusCode::NOT_FOUND, "group " + req->parent() + " not found"};
  v2::Identity made = in;
  // Uids queued by a test are used first, in order. Otherwise one is built from the counter: a
  // value of 1 under "p" gives "p/00000000d0000001". The counter does not move here when a queued
  // uid is taken.
  if (!s_.identityIDs.empty()) {
    made.set_uid(s_.identityIDs.front());
    s_.identityIDs.pop_front();
  } else {
    made.set_uid(fmt::format("{}/{:016x}", req->parent(), 0xd0000000L + ++s_.counter));
  }
  // Asked for once, so a new identity has equal create and update times.
  int64_t now = s_.nextCreateSeconds();
  made.mutable_create_time()->set_seconds(now);
  made.mutable_update_time()->set_seconds(now);
  *resp = s_.identities[made.uid()] = made;
  return grpc::Status::OK;
}

grpc::Status IdentitiesService::UpdateIdentity(grpc::ServerContext* ctx, const v2::UpdateIdentityRequest* req,
                                               v2::Identity* resp) {
  if (auto st = s_.begin(ctx, IdentitiesMethod("UpdateIdentity"), *req); !st.ok()) return st;
  const v2::Identity& in = req->identity();
  std::lock_guard<std::mutex> held(s_.mu);
  auto it = s_.identities.find(in.uid());
  if (it == s_.identities.end()) return {grpc::StatusCode::NOT_FOUND, "identity " + in.uid() + " not found"};
  // Edits go to a copy that is stored only after the whole loop, so an error on a later path
  // discards the earlier changes too.
  v2::Identity stored = it->second;
  const auto& paths = req->update_mask().paths();
  std::vector<std::string> wanted(paths.begin(), paths.end());
  // No mask: every writable field (a service principal stays as it is).
  if (wanted.empty()) wanted = {"name", "description", in.has_service_principal() ? "" : relationshipPath(in)};
  // An empty path is passed over, which is how the default list above leaves the relationship
  // alone. Naming "service_principal" ends in the unknown path error.
  for (const std::string& path : wanted) {
    if (path == "name") {
      stored.set_name(in.name());
    } else if (path == "description") {
      stored.set_description(in.description());
    } else if (path == "claim_match" || path == "static_keys" || path == "aws_identity") {
      // With "static_keys" in the mask and a claim match in the request, the update is refused
      // instead of copying the wrong kind.
      if (path != relationshipPath(in)) return invalid("update path " + path + " does not match the identity sent");
      // Looks at the stored identity, not the one sent: an existing service principal cannot be
      // turned into another kind, even by an update without a mask.
      if (stored.has_service_principal())
        return {grpc::StatusCode::FAILED_PRECONDITION, "service principals are fixed"};
      copyRelationship(in, stored);
    } else if (!path.empty()) {
      return invalid("unknown update path " + path);
    }
  }
  stored.mutable_update_time()->set_seconds(s_.nextCreateSeconds());
  *resp = it->second = stored;
  return grpc::Status::OK;
}

grpc::Status IdentitiesService::DeleteIdentity(grpc::ServerContext* ctx, const v2::DeleteIdentityRequest* req,
                                               google::protobuf::Empty*) {
  if (auto st = s_.begin(ctx, IdentitiesMethod("DeleteIdentity"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  // erase returns the number of entries removed, so zero means the uid was unknown; a second
  // delete of the same identity gets NOT_FOUND.
  if (!s_.identities.erase(req->uid())) return {grpc::StatusCode::NOT_FOUND, "identity " + req->uid() + " not found"};
  return grpc::Status::OK;
}

}  // namespace zolva::fake::iam

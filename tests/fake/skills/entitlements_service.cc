/*
 * Keeps each organization's entitlement ids in memory and serves Create, List and Delete from
 * them. Each of the three RPCs starts in begin, which records the call before it judges the
 * bearer, so a refused call still shows up in Calls. The test's setters and the RPC handlers share
 * one mutex, so a test may change the setup while the server is answering. Create lets go of that
 * mutex while the folder maker runs.
 */
#include "tests/fake/skills/entitlements_service.h"

#include <algorithm>

#include "tests/fake/platform/uidp_match.h"

namespace zolva::fake::skills {

using grpc::Status;
using grpc::StatusCode;

std::string EntitlementsMethod(std::string_view method) {
  return "/zolvane.platform.skills.Entitlements/" + std::string(method);
}

void EntitlementsService::RequireBearer(std::string token) {
  std::lock_guard<std::mutex> held(mu_);
  bearer_ = std::move(token);
}

void EntitlementsService::SetFolderMaker(std::function<std::string(const std::string&)> maker) {
  std::lock_guard<std::mutex> held(mu_);
  maker_ = std::move(maker);
}

void EntitlementsService::Entitle(const std::string& org, const std::string& folderID) {
  std::lock_guard<std::mutex> held(mu_);
  byOrg_[org].push_back(folderID);
}

// Looks the organization up with find, not operator[], so asking about an unknown one gives an
// empty list and leaves no entry behind.
std::vector<std::string> EntitlementsService::EntitlementsOf(const std::string& org) const {
  std::lock_guard<std::mutex> held(mu_);
  auto it = byOrg_.find(org);
  return it == byOrg_.end() ? std::vector<std::string>{} : it->second;
}

// Takes the bare name, such as "List", and compares full method paths; an empty name gives the
// whole record.
std::vector<RecordedCall> EntitlementsService::Calls(std::string_view method) const {
  std::lock_guard<std::mutex> held(mu_);
  if (method.empty()) return calls_;
  std::vector<RecordedCall> out;
  for (const RecordedCall& c : calls_)
    if (c.method == EntitlementsMethod(method)) out.push_back(c);
  return out;
}

Status EntitlementsService::begin(grpc::ServerContext* ctx, const char* method, const google::protobuf::Message& req) {
  RecordedCall call = RecordCall(ctx, EntitlementsMethod(method), req);
  // Read before the move below empties the call.
  std::string bearer = call.Metadata("authorization");
  std::lock_guard<std::mutex> held(mu_);
  calls_.push_back(std::move(call));
  if (!bearer_.empty() && bearer != "Bearer " + bearer_) return {StatusCode::UNAUTHENTICATED, "missing or invalid bearer"};
  return Status::OK;
}

Status EntitlementsService::Create(grpc::ServerContext* ctx, const sv1::CreateSkillEntitlementRequest* req,
                                   sv1::SkillEntitlement* resp) {
  if (Status s = begin(ctx, "Create", *req); !s.ok()) return s;
  const std::string& org = req->parent_id();
  // A folder id such as "acme/skills" is refused here, since only a name without a slash counts as
  // an organization.
  if (org.empty() || org.find('/') != std::string::npos)
    return {StatusCode::INVALID_ARGUMENT, "parent_id must name an organization"};
  std::function<std::string(const std::string&)> maker;
  {
    std::lock_guard<std::mutex> held(mu_);
    if (auto it = byOrg_.find(org); it != byOrg_.end() && !it->second.empty()) {
      resp->set_id(it->second.front());
      return Status::OK;
    }
    // Copied under the lock so that it can be called after the lock is released.
    maker = maker_;
  }
  // Runs unlocked because mu_ is not recursive: a maker that calls Entitle on this object would
  // otherwise deadlock. Without a maker, "acme" gets "acme/skills".
  std::string id = maker ? maker(org) : org + "/skills";
  std::lock_guard<std::mutex> held(mu_);
  byOrg_[org].push_back(id);
  resp->set_id(id);
  return Status::OK;
}

Status EntitlementsService::List(grpc::ServerContext* ctx, const sv1::SkillEntitlementFilter* req,
                                 sv1::SkillEntitlementList* resp) {
  if (Status s = begin(ctx, "List", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(mu_);
  for (const auto& [org, ids] : byOrg_) {
    // An empty parent_id lists every organization, in the map's sorted order.
    if (!req->parent_id().empty() && org != req->parent_id()) continue;
    for (const std::string& id : ids) resp->add_items()->set_id(id);
  }
  return Status::OK;
}

Status EntitlementsService::Delete(grpc::ServerContext* ctx, const sv1::DeleteSkillEntitlementRequest* req,
                                   google::protobuf::Empty*) {
  if (Status s = begin(ctx, "Delete", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(mu_);
  for (auto& [org, ids] : byOrg_) {
    auto it = std::find(ids.begin(), ids.end(), req->id());
    if (it == ids.end()) continue;
    // Erasing invalidates the iterators into ids, so the search ends here, with one entry removed.
    ids.erase(it);
    return Status::OK;
  }
  return {StatusCode::NOT_FOUND, "skill entitlement not found"};
}

}  // namespace zolva::fake::skills

/*
 * Answers the entitlement calls from maps guarded by `mu_`, which tests fill through the setters
 * and the calls then read and change. Each call first passes `begin` on the shared RegistryState
 * and returns its error unchanged, and only then takes `mu_`. An entitlement's organization isn't
 * stored apart: it is read back from the id that `Add` builds, so lookups by parent rest on that
 * id's form. Changes to images find their entitlement through `target` and answer with views built
 * by `entitled`. Removals and swaps run their refusal checks before they touch the attached
 * images.
 */
#include "tests/fake/registry/registry_entitlements.h"

#include <fmt/format.h>

#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"

namespace zolva::fake::registry {

namespace {

// Cuts the last segment off: "org/00000000e0000001" gives "org", and "a/b/c" gives "a/b". An id
// without a slash has no parent and gives the empty string.
std::string parentOf(const std::string& id) {
  size_t slash = id.rfind('/');
  return slash == std::string::npos ? "" : id.substr(0, slash);
}

grpc::Status notFound(const std::string& what) { return {grpc::StatusCode::NOT_FOUND, what + " not found"}; }

}  // namespace

// Overwrites any id the caller set. The first entitlement of "org" gets "org/00000000e0000001",
// and since the counter is shared by all organizations, no number is used twice. The reference
// returned stays valid until that entry is erased, as a map doesn't move its entries.
v1::Entitlement& EntitlementsService::Add(const std::string& org, v1::Entitlement e) {
  std::lock_guard<std::mutex> held(mu_);
  e.set_id(fmt::format("{}/{:016x}", org, 0xe0000000L + ++counter_));
  // Copied out because `e.id()` refers into `e`, which is moved into the map under this key.
  std::string id = e.id();
  return entitlements_[id] = std::move(e);
}

// Neither the entitlement nor the image name is checked here: images may be attached before their
// entitlement exists, and a repeated name is stored twice.
void EntitlementsService::AttachImage(const std::string& entitlement, v1::EntitlementImage image) {
  std::lock_guard<std::mutex> held(mu_);
  images_[entitlement].push_back(std::move(image));
}

// Replaces the whole earlier answer, including the swaps counted in it so far.
void EntitlementsService::SetEffective(const std::string& org, v1::GetEffectiveEntitlementsResponse eff) {
  std::lock_guard<std::mutex> held(mu_);
  effective_[org] = std::move(eff);
}

// Keyed by image name alone, so the refusal holds for every entitlement. Empty metadata still
// marks the image as grouped.
void EntitlementsService::PutInImageGroup(const std::string& image, std::map<std::string, std::string> meta) {
  std::lock_guard<std::mutex> held(mu_);
  grouped_[image] = std::move(meta);
}

bool EntitlementsService::Has(const std::string& id) const {
  std::lock_guard<std::mutex> held(mu_);
  return entitlements_.count(id) > 0;
}

// Call with `mu_` held, and use the pointer only while it stays held. By parent, the first match
// in id order is the oldest entitlement left of those `Add` made there, since the padded hex
// numbers sort as they were counted.
v1::Entitlement* EntitlementsService::target(bool byID, const std::string& value) {
  if (byID) {
    auto it = entitlements_.find(value);
    return it == entitlements_.end() ? nullptr : &it->second;
  }
  for (auto& [id, e] : entitlements_)
    if (parentOf(id) == value) return &e;
  return nullptr;
}

// Call with `mu_` held. An OK status means the image is in no group and may be removed.
grpc::Status EntitlementsService::imageGroupRefusal(const std::string& image) const {
  auto it = grouped_.find(image);
  if (it == grouped_.end()) return grpc::Status::OK;
  google::rpc::PreconditionFailure failure;
  auto* v = failure.add_violations();
  v->set_type("IMAGE_IN_IMAGE_GROUP");
  v->set_subject(image);
  google::rpc::ErrorInfo info;
  info.set_reason("IMAGE_IN_IMAGE_GROUP");
  info.set_domain(kRegistryErrorDomain);
  for (const auto& [k, val] : it->second) (*info.mutable_metadata())[k] = val;
  // Rich gRPC errors travel as a serialized google.rpc.Status in the binary details of the
  // grpc::Status, so the code and message are set in both and must agree.
  google::rpc::Status status;
  status.set_code(grpc::StatusCode::FAILED_PRECONDITION);
  status.set_message("image belongs to an image group");
  status.add_details()->PackFrom(failure);
  status.add_details()->PackFrom(info);
  return {grpc::StatusCode::FAILED_PRECONDITION, status.message(), status.SerializeAsString()};
}

// Builds the view of an image that change calls answer with. Its id is prefixed with the
// entitlement's, as in "org/00000000e0000001/img-nginx", while the attached image itself is stored
// as "img-nginx". An entitlement without an expiry leaves the field unset.
v1::EntitledImage EntitlementsService::entitled(const v1::Entitlement& e, const std::string& name) const {
  v1::EntitledImage out;
  out.set_id(fmt::format("{}/img-{}", e.id(), name));
  out.set_name(name);
  out.set_catalog_tier(v1::BASE);
  out.set_type(e.type());
  if (e.has_expiration_time()) *out.mutable_expiration_time() = e.expiration_time();
  out.set_entitlement_id(e.id());
  return out;
}

grpc::Status EntitlementsService::ListEntitlements(grpc::ServerContext* ctx, const v1::EntitlementFilter* req,
                                                   v1::EntitlementList* resp) {
  if (auto s = s_.begin(ctx, "ListEntitlements", *req); !s.ok()) return s;
  if (req->parent().empty()) return {grpc::StatusCode::INVALID_ARGUMENT, "parent is required"};
  std::lock_guard<std::mutex> held(mu_);
  // Compares the whole parent, so entitlements of a nested group aren't listed. An unknown parent
  // gets an empty list, not an error.
  for (const auto& [id, e] : entitlements_)
    if (parentOf(id) == req->parent()) *resp->add_items() = e;
  return grpc::Status::OK;
}

grpc::Status EntitlementsService::ListEntitlementCatalogImages(grpc::ServerContext* ctx,
                                                               const v1::EntitlementImagesFilter* req,
                                                               v1::EntitlementImagesList* resp) {
  if (auto s = s_.begin(ctx, "ListEntitlementCatalogImages", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(mu_);
  // Tested first because `images_[...]` below would otherwise create an entry for an unknown id. A
  // known entitlement without images answers an empty list.
  if (!entitlements_.count(req->parent())) return notFound("entitlement " + req->parent());
  for (const auto& i : images_[req->parent()]) *resp->add_images() = i;
  return grpc::Status::OK;
}

grpc::Status EntitlementsService::GetEffectiveEntitlements(grpc::ServerContext* ctx,
                                                           const v1::GetEffectiveEntitlementsRequest* req,
                                                           v1::GetEffectiveEntitlementsResponse* resp) {
  if (auto s = s_.begin(ctx, "GetEffectiveEntitlements", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(mu_);
  auto it = effective_.find(req->parent());
  if (it == effective_.end()) return notFound("organization " + req->parent());
  *resp = it->second;
  return grpc::Status::OK;
}

grpc::Status EntitlementsService::CreateEntitlement(grpc::ServerContext* ctx, const v1::CreateEntitlementRequest* req,
                                                    v1::Entitlement* resp) {
  if (auto s = s_.begin(ctx, "CreateEntitlement", *req); !s.ok()) return s;
  if (req->parent().empty()) return {grpc::StatusCode::INVALID_ARGUMENT, "parent is required"};
  // `mu_` isn't taken in this call because `Add` locks it, and a std::mutex can't be locked twice
  // by one thread.
  const v1::Entitlement& e = req->entitlement();
  // Only both together are refused; an entitlement with neither is accepted.
  if (e.tiers_size() > 0 && !e.quota().empty())
    return {grpc::StatusCode::INVALID_ARGUMENT, "an entitlement grants tiers or quotas, not both"};
  *resp = Add(req->parent(), e);
  return grpc::Status::OK;
}

grpc::Status EntitlementsService::DeleteEntitlement(grpc::ServerContext* ctx, const v1::DeleteEntitlementRequest* req,
                                                    google::protobuf::Empty*) {
  if (auto s = s_.begin(ctx, "DeleteEntitlement", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(mu_);
  if (!entitlements_.erase(req->id())) return notFound("entitlement " + req->id());
  // The attached images live in a map of their own and have to be dropped along with the
  // entitlement.
  images_.erase(req->id());
  return grpc::Status::OK;
}

grpc::Status EntitlementsService::AddEntitlementImages(grpc::ServerContext* ctx,
                                                       const v1::AddEntitlementImagesRequest* req,
                                                       v1::AddEntitlementImagesResponse* resp) {
  if (auto s = s_.begin(ctx, "AddEntitlementImages", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(mu_);
  bool byID = req->has_id();
  // An id in the request wins over the parent, which is read only when no id is set.
  v1::Entitlement* e = target(byID, byID ? req->id() : req->parent());
  if (!e) return notFound("entitlement");
  auto& attached = images_[e->id()];
  // Looks through `attached` afresh for each name, so names added by this same call count too.
  // With "a" attached, a request for "a", "b", "b" adds and answers "b" once.
  for (const auto& name : req->image_names()) {
    bool present = false;
    for (const auto& i : attached) present = present || i.name() == name;
    if (present) continue;
    v1::EntitlementImage img;
    img.set_id("img-" + name);
    img.set_name(name);
    img.set_tier(v1::BASE);
    attached.push_back(img);
    *resp->add_images() = entitled(*e, name);
  }
  // Taken from the entitlement found, as a request by id needn't name the parent.
  resp->set_parent(parentOf(e->id()));
  return grpc::Status::OK;
}

grpc::Status EntitlementsService::RemoveEntitlementImages(grpc::ServerContext* ctx,
                                                          const v1::RemoveEntitlementImagesRequest* req,
                                                          v1::RemoveEntitlementImagesResponse* resp) {
  if (auto s = s_.begin(ctx, "RemoveEntitlementImages", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(mu_);
  bool byID = req->has_id();
  v1::Entitlement* e = target(byID, byID ? req->id() : req->parent());
  if (!e) return notFound("entitlement");
  // All names are checked before any is erased, so a refusal leaves the attached images as they
  // were. A grouped image is refused even if it isn't attached here.
  for (const auto& name : req->image_names())
    if (auto refused = imageGroupRefusal(name); !refused.ok()) return refused;
  auto& attached = images_[e->id()];
  for (const auto& name : req->image_names()) {
    auto it = std::find_if(attached.begin(), attached.end(), [&](const auto& i) { return i.name() == name; });
    // A name that isn't attached is skipped and left out of the answer, where a swap would fail on
    // it.
    if (it == attached.end()) continue;
    attached.erase(it);
    *resp->add_images() = entitled(*e, name);
  }
  resp->set_parent(parentOf(e->id()));
  return grpc::Status::OK;
}

grpc::Status EntitlementsService::SwapEntitlementImages(grpc::ServerContext* ctx,
                                                        const v1::SwapEntitlementImagesRequest* req,
                                                        v1::SwapEntitlementImagesResponse* resp) {
  if (auto s = s_.begin(ctx, "SwapEntitlementImages", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> held(mu_);
  bool byID = req->has_id();
  v1::Entitlement* e = target(byID, byID ? req->id() : req->parent());
  if (!e) return notFound("entitlement");
  // A set, so that each added name can be looked up among the removed ones; a name in both lists
  // refuses the swap before anything changes.
  std::set<std::string> removing(req->remove_image_names().begin(), req->remove_image_names().end());
  for (const auto& name : req->add_image_names())
    if (removing.count(name)) return {grpc::StatusCode::INVALID_ARGUMENT, name + " is both removed and added"};
  for (const auto& name : req->remove_image_names())
    if (auto refused = imageGroupRefusal(name); !refused.ok()) return refused;
  std::string org = parentOf(e->id());
  auto& attached = images_[e->id()];
  // A name that isn't attached fails the whole swap here, while the images are still untouched.
  for (const auto& name : req->remove_image_names()) {
    auto it = std::find_if(attached.begin(), attached.end(), [&](const auto& i) { return i.name() == name; });
    if (it == attached.end()) return {grpc::StatusCode::FAILED_PRECONDITION, name + " is not attached"};
  }
  for (const auto& name : req->remove_image_names()) {
    attached.erase(std::find_if(attached.begin(), attached.end(), [&](const auto& i) { return i.name() == name; }));
    *resp->add_removed() = entitled(*e, name);
  }
  for (const auto& name : req->add_image_names()) {
    v1::EntitlementImage img;
    img.set_id("img-" + name);
    img.set_name(name);
    img.set_tier(v1::BASE);
    attached.push_back(img);
    *resp->add_added() = entitled(*e, name);
  }
  // One accepted call counts as one swap however many images it moves: replacing three images
  // takes 4 used swaps to 5. `find` is used because `[]` would create an entry, and
  // GetEffectiveEntitlements would then answer for an organization it should report as not found.
  auto eff = effective_.find(org);
  if (eff != effective_.end()) eff->second.set_swaps_used(eff->second.swaps_used() + 1);
  resp->set_parent(org);
  return grpc::Status::OK;
}

}  // namespace zolva::fake::registry

#include "platform/facade/registry_entitlements.h"

#include "base/rpc_status.h"
#include "frame/endpoints.h"
#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"
#include "platform/facade/internal/registry_v1call.h"

namespace zolva::platform::facade {

namespace {

using EntitlementsStub = regv1::Entitlements::StubInterface;

template <class Resp, class Req>
Result<Resp> callEntitlements(const Context& ctx, Clients& clients, std::string_view method,
                              grpc::Status (EntitlementsStub::*fn)(grpc::ClientContext*, const Req&, Resp*),
                              const Req& req) {
  return callRegistryService<regv1::Entitlements>(ctx, clients, clients.V1().Registry().Entitlements(), method, fn,
                                                  req);
}

std::string tierName(int tier) { return regv1::CatalogTier_Name(static_cast<regv1::CatalogTier>(tier)); }

std::optional<std::int64_t> secondsOf(bool has, const google::protobuf::Timestamp& t) {
  if (!has) return std::nullopt;
  return t.seconds();
}

template <class Map>
std::map<std::string, ImageQuota> quotaFrom(const Map& m) {
  std::map<std::string, ImageQuota> out;
  for (const auto& [tier, q] : m) out[tier] = {q.current(), q.max()};
  return out;
}

template <class List>
std::vector<std::string> tiersFrom(const List& list) {
  std::vector<std::string> out;
  for (int t : list) out.push_back(tierName(t));
  return out;
}

RegistryEntitlement entitlementFrom(const regv1::Entitlement& m) {
  RegistryEntitlement e;
  e.ID = m.id();
  e.Type = regv1::Entitlement::Type_Name(m.type());
  e.ExpirationSeconds = secondsOf(m.has_expiration_time(), m.expiration_time());
  e.Tiers = tiersFrom(m.tiers());
  e.Quota = quotaFrom(m.quota());
  e.Reply = std::make_shared<regv1::Entitlement>(m);
  return e;
}

EntitledImage entitledFrom(const regv1::EntitledImage& m) {
  EntitledImage i;
  i.Name = m.name();
  i.Tier = regv1::CatalogTier_Name(m.catalog_tier());
  i.Type = regv1::Entitlement::Type_Name(m.type());
  i.ExpirationSeconds = secondsOf(m.has_expiration_time(), m.expiration_time());
  i.IncludedInImageGroup = m.included_in_image_group();
  i.ImageGroupName = m.image_group_name();
  i.ExternalImageGroupID = m.external_image_group_id();
  return i;
}

template <class List>
std::vector<EntitledImage> entitledFrom(const List& list) {
  std::vector<EntitledImage> out;
  for (const regv1::EntitledImage& m : list) out.push_back(entitledFrom(m));
  return out;
}

template <class Req>
Req targeted(const EntitlementTarget& target) {
  Req req;
  if (!target.ID.empty()) req.set_id(target.ID);
  else req.set_parent(target.Parent);
  return req;
}

// One add or remove of images; the changed images and the reply.
template <class Req, class Resp>
Result<ChangedEntitlementImages> changeImages(const Context& ctx, Clients& clients, const char* method,
                                              grpc::Status (EntitlementsStub::*fn)(grpc::ClientContext*, const Req&,
                                                                                   Resp*),
                                              const EntitlementTarget& target,
                                              const std::vector<std::string>& imageNames) {
  Req req = targeted<Req>(target);
  for (const std::string& name : imageNames) req.add_image_names(name);
  auto reply = std::make_shared<Resp>();
  ZOLVA_ASSIGN_OR_RETURN(*reply, callEntitlements<Resp>(ctx, clients, method, fn, req));
  ChangedEntitlementImages out;
  out.Images = entitledFrom(reply->images());
  out.Reply = std::move(reply);
  return out;
}

}  // namespace

bool IsCatalogTier(const std::string& name) {
  regv1::CatalogTier t;
  return regv1::CatalogTier_Parse(name, &t) && t != regv1::UNKNOWN;
}

Result<EffectiveEntitlements> GetEffectiveEntitlements(const Context& ctx, Clients& clients, const std::string& parent) {
  regv1::GetEffectiveEntitlementsRequest req;
  req.set_parent(parent);
  auto eff = std::make_shared<regv1::GetEffectiveEntitlementsResponse>();
  ZOLVA_ASSIGN_OR_RETURN(*eff, callEntitlements<regv1::GetEffectiveEntitlementsResponse>(
                                   ctx, clients, "GetEffectiveEntitlements",
                                   &EntitlementsStub::GetEffectiveEntitlements, req));
  EffectiveEntitlements out;
  out.Plan = regv1::Plan_Name(eff->plan());
  out.ActiveTiers = tiersFrom(eff->active_tiers());
  out.ActiveImages = entitledFrom(eff->active_images());
  out.Quota = quotaFrom(eff->quota());
  out.MaxTotalImages = eff->max_total_images();
  out.SwapQuota = eff->swap_quota();
  out.SwapsUsed = eff->swaps_used();
  out.SwapRefillSeconds = secondsOf(eff->has_swap_refill_time(), eff->swap_refill_time());
  out.Reply = std::move(eff);
  return out;
}

Result<std::vector<RegistryEntitlement>> ListRegistryEntitlements(const Context& ctx, Clients& clients,
                                                                  const std::string& parent) {
  regv1::EntitlementFilter filter;
  filter.set_parent(parent);
  ZOLVA_ASSIGN_OR_RETURN(regv1::EntitlementList answer,
                         callEntitlements<regv1::EntitlementList>(ctx, clients, "ListEntitlements",
                                                                  &EntitlementsStub::ListEntitlements, filter));
  std::vector<RegistryEntitlement> out;
  for (const regv1::Entitlement& e : answer.items()) out.push_back(entitlementFrom(e));
  return out;
}

Result<std::vector<EntitlementImage>> ListEntitlementCatalogImages(const Context& ctx, Clients& clients,
                                                                   const std::string& entitlementID) {
  regv1::EntitlementImagesFilter filter;
  filter.set_parent(entitlementID);
  ZOLVA_ASSIGN_OR_RETURN(regv1::EntitlementImagesList got,
                         callEntitlements<regv1::EntitlementImagesList>(
                             ctx, clients, "ListEntitlementCatalogImages", &EntitlementsStub::ListEntitlementCatalogImages,
                             filter));
  std::vector<EntitlementImage> out;
  for (const regv1::EntitlementImage& m : got.images())
    out.push_back({m.id(), m.name(), tierName(m.tier()), std::make_shared<regv1::EntitlementImage>(m)});
  return out;
}

Result<RegistryEntitlement> CreateRegistryEntitlement(const Context& ctx, Clients& clients,
                                                      const CreateRegistryEntitlementRequest& request) {
  regv1::CreateEntitlementRequest req;
  req.set_parent(request.Parent);
  regv1::Entitlement* e = req.mutable_entitlement();
  e->set_type(regv1::Entitlement::EXTRA);
  for (const std::string& name : request.Tiers) {
    regv1::CatalogTier t = regv1::UNKNOWN;
    regv1::CatalogTier_Parse(name, &t);
    e->add_tiers(t);
  }
  for (const auto& [tier, max] : request.Quotas) {
    regv1::ImageQuota q;
    q.set_max(max);
    (*e->mutable_quota())[tier] = q;
  }
  ZOLVA_ASSIGN_OR_RETURN(regv1::Entitlement created,
                         callEntitlements<regv1::Entitlement>(ctx, clients, "CreateEntitlement",
                                                              &EntitlementsStub::CreateEntitlement, req));
  return entitlementFrom(created);
}

Status DeleteRegistryEntitlement(const Context& ctx, Clients& clients, const std::string& id) {
  regv1::DeleteEntitlementRequest req;
  req.set_id(id);
  Result<google::protobuf::Empty> done = callEntitlements<google::protobuf::Empty>(
      ctx, clients, "DeleteEntitlement", &EntitlementsStub::DeleteEntitlement, req);
  if (!done.ok()) return done.error();
  return OkStatus();
}

Result<ChangedEntitlementImages> AddEntitlementImages(const Context& ctx, Clients& clients,
                                                      const EntitlementTarget& target,
                                                      const std::vector<std::string>& imageNames) {
  return changeImages<regv1::AddEntitlementImagesRequest, regv1::AddEntitlementImagesResponse>(
      ctx, clients, "AddEntitlementImages", &EntitlementsStub::AddEntitlementImages, target, imageNames);
}

Result<ChangedEntitlementImages> RemoveEntitlementImages(const Context& ctx, Clients& clients,
                                                         const EntitlementTarget& target,
                                                         const std::vector<std::string>& imageNames) {
  return changeImages<regv1::RemoveEntitlementImagesRequest, regv1::RemoveEntitlementImagesResponse>(
      ctx, clients, "RemoveEntitlementImages", &EntitlementsStub::RemoveEntitlementImages, target, imageNames);
}

Result<ChangedEntitlementImages> SwapEntitlementImages(const Context& ctx, Clients& clients,
                                                       const EntitlementTarget& target,
                                                       const std::vector<std::string>& remove,
                                                       const std::vector<std::string>& add) {
  auto req = targeted<regv1::SwapEntitlementImagesRequest>(target);
  for (const std::string& n : remove) req.add_remove_image_names(n);
  for (const std::string& n : add) req.add_add_image_names(n);
  auto reply = std::make_shared<regv1::SwapEntitlementImagesResponse>();
  ZOLVA_ASSIGN_OR_RETURN(*reply, callEntitlements<regv1::SwapEntitlementImagesResponse>(
                                     ctx, clients, "SwapEntitlementImages", &EntitlementsStub::SwapEntitlementImages,
                                     req));
  ChangedEntitlementImages out;
  out.Removed = entitledFrom(reply->removed());
  out.Added = entitledFrom(reply->added());
  out.Reply = std::move(reply);
  return out;
}

std::optional<std::map<std::string, std::string>> ImageGroupRefusal(const Error& err) {
  std::optional<RpcStatus> status = FindRpcStatus(err);
  if (!status || status->code != rpccode::kFailedPrecondition) return std::nullopt;
  google::rpc::Status details;
  if (status->details.empty() || !details.ParseFromString(status->details)) return std::nullopt;
  std::optional<google::rpc::ErrorInfo> lastInfo;
  bool inGroup = false;
  for (const auto& any : details.details()) {
    google::rpc::ErrorInfo info;
    google::rpc::PreconditionFailure failure;
    if (any.Is<google::rpc::ErrorInfo>() && any.UnpackTo(&info)) lastInfo = info;
    else if (any.Is<google::rpc::PreconditionFailure>() && any.UnpackTo(&failure))
      for (const auto& v : failure.violations())
        if (v.type() == "IMAGE_IN_IMAGE_GROUP") inGroup = true;
  }
  if (!inGroup || !lastInfo || lastInfo->domain() != endpoints::kRegistryErrorDomain) return std::nullopt;
  return std::map<std::string, std::string>(lastInfo->metadata().begin(), lastInfo->metadata().end());
}

}  // namespace zolva::platform::facade

/*
 * Converts repository records between the facade's structs and the messages of two registry
 * generations, and runs the repository operations on the generation the facade's version table
 * selects. An operation asks onV1, builds that generation's request, sends it through callV1 or
 * callV2, and converts a returned record back into a Repo. Listing on v2 goes through the registry
 * client's ListReposAll instead. The message converters answer a null pointer with an empty
 * optional, so callers dereference the result directly only where the argument cannot be null.
 * Tier names pass through the first-generation enum in both directions, which gives both
 * generations one vocabulary.
 */
#include "platform/facade/repos.h"

#include <grpcpp/client_context.h>

#include "base/gotext.h"
#include "base/json.h"
#include "base/rpc_status.h"
#include "platform/bundles/bundles.h"
#include "platform/call.h"
#include "platform/connection/connection.h"
#include "platform/facade/facade.h"
#include "platform/facade/internal/overlays_convert.h"
#include "platform/facade/internal/repos_convert.h"
#include "platform/facade/internal/time_convert.h"
#include "platform/facade/internal/uidp_convert.h"
#include "platform/facade/tags.h"
#include "platform/factory/factory.h"
#include "platform/registry/generations.h"
#include "platform/registry/registry_v1_clients.h"
#include "platform/registry/registry_v2_clients.h"
#include "zolvane/platform/registry/v1/registry.platform.pb.h"

namespace zolva::platform::facade {

namespace v1 = ::zolvane::platform::registry;
namespace v2 = ::zolvane::platform::registry::v2;

// ---- Conversions.

namespace {

// The test is whether TierToV2 finds a counterpart, not whether the number has a name: a tier only
// the first generation has also reads as "UNKNOWN".
std::string tierFromV1(v1::CatalogTier tier) {
  // Only the tiers both generations know have a text; the rest is unknown.
  if (registry::TierToV2(tier) == v2::CATALOG_TIER_UNSPECIFIED) return "UNKNOWN";
  return v1::CatalogTier_Name(tier);
}

// Inverse of tierFromV1, with the same limit to tiers both generations know. Parsing matches the
// enum name exactly, so "BASE" gives BASE, while "base" or an empty text gives UNKNOWN rather than
// an error.
v1::CatalogTier tierToV1(const std::string& text) {
  v1::CatalogTier tier = v1::UNKNOWN;
  if (!v1::CatalogTier_Parse(text, &tier) || registry::TierToV2(tier) == v2::CATALOG_TIER_UNSPECIFIED) {
    return v1::UNKNOWN;
  }
  return tier;
}

// Copies a repeated string field into a vector, so the record does not depend on the message's
// lifetime.
template <class List>
std::vector<std::string> strings(const List& list) {
  return {list.begin(), list.end()};
}

// Appends without clearing first, so the target list has to start empty to end up equal to the
// source; the callers here pass fields of a fresh message.
template <class List>
void addAll(const std::vector<std::string>& from, List* to) {
  for (const auto& s : from) *to->Add() = s;
}

}  // namespace

// Expiration stays empty unless the message carries one, which keeps "no expiration" distinct from
// a timestamp of zero.
std::optional<SyncConfig> syncConfigFromV1(const v1::SyncConfig* m) {
  if (!m) return std::nullopt;
  SyncConfig s;
  s.Source = m->source();
  s.UniqueTags = m->unique_tags();
  if (m->has_expiration()) s.Expiration = timeFromProto(m->expiration());
  s.Google = m->google();
  s.Amazon = m->amazon();
  s.Azure = m->azure();
  // The field is deprecated on the server but still carried.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  s.SyncApks = m->sync_apks();
#pragma GCC diagnostic pop
  s.KestilOverlay = m->kestil_overlay();
  s.GracePeriod = m->grace_period();
  return s;
}

// The v2 counterpart of syncConfigFromV1. The expiration field is named differently here, and
// SyncApks is not read, so it keeps its default of false.
std::optional<SyncConfig> syncConfigFromV2(const v2::SyncConfig* m) {
  if (!m) return std::nullopt;
  SyncConfig s;
  s.Source = m->source();
  s.UniqueTags = m->unique_tags();
  if (m->has_expiration_time()) s.Expiration = timeFromProto(m->expiration_time());
  s.Google = m->google();
  s.Amazon = m->amazon();
  s.Azure = m->azure();
  s.KestilOverlay = m->kestil_overlay();
  s.GracePeriod = m->grace_period();
  return s;
}

std::optional<v1::SyncConfig> syncConfigToV1(const SyncConfig* s) {
  if (!s) return std::nullopt;
  v1::SyncConfig m;
  m.set_source(s->Source);
  m.set_unique_tags(s->UniqueTags);
  // Calling mutable_expiration() already marks the field as present. When timeToProto reports that
  // there was no time to write, the field must be cleared again, or the request would carry an
  // empty timestamp instead of none.
  if (!timeToProto(s->Expiration, m.mutable_expiration())) m.clear_expiration();
  m.set_google(s->Google);
  m.set_amazon(s->Amazon);
  m.set_azure(s->Azure);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // The same deprecated field that syncConfigFromV1 reads; writing it back keeps the setting
  // through a v1 read and update, which sends the whole record.
  m.set_sync_apks(s->SyncApks);
#pragma GCC diagnostic pop
  m.set_kestil_overlay(s->KestilOverlay);
  m.set_grace_period(s->GracePeriod);
  return m;
}

// Narrower than syncConfigToV1: UniqueTags, GracePeriod and SyncApks are not sent, so changing
// them in the record has no effect on a v2 request.
std::optional<v2::SyncConfig> syncConfigToV2(const SyncConfig* s) {
  if (!s) return std::nullopt;
  // The unique-tags switch and the grace period are the server's to set.
  v2::SyncConfig m;
  m.set_source(s->Source);
  // Cleared for the same reason as in syncConfigToV1: the mutable accessor alone makes the field
  // present.
  if (!timeToProto(s->Expiration, m.mutable_expiration_time())) m.clear_expiration_time();
  m.set_google(s->Google);
  m.set_amazon(s->Amazon);
  m.set_azure(s->Azure);
  m.set_kestil_overlay(s->KestilOverlay);
  return m;
}

// The nested sync config, overlay and creation time are converted only when present, so an absent
// message stays an empty optional instead of becoming a record of defaults.
std::optional<Repo> repoFromV1(const v1::Repo* m) {
  if (!m) return std::nullopt;
  Repo r;
  r.ID = m->id();
  r.Name = m->name();
  r.Description = m->description();
  r.CatalogTier = tierFromV1(m->catalog_tier());
  r.Bundles = strings(m->bundles());
  r.Readme = m->readme();
  r.Aliases = strings(m->aliases());
  r.ActiveTags = strings(m->active_tags());
  if (m->has_sync_config()) r.SyncConfig = syncConfigFromV1(&m->sync_config());
  if (m->has_custom_overlay()) r.CustomOverlay = customOverlayFromV1(&m->custom_overlay());
  if (m->has_create_time()) r.CreateTime = timeFromProto(m->create_time());
  return r;
}

// Readme is left empty because it is not read from v2 messages. A caller that gets a record here
// cannot take an empty Readme to mean the repository has none.
std::optional<Repo> repoFromV2(const v2::Repo* m) {
  if (!m) return std::nullopt;
  Repo r;
  r.ID = m->uid();
  r.Name = m->name();
  r.Description = m->description();
  // The v2 tier is mapped to the first-generation enum before it is named, so the text has the
  // same form as in repoFromV1 and can be fed back through tierToV1.
  r.CatalogTier = tierFromV1(registry::TierToV1(m->catalog_tier()));
  r.Bundles = strings(m->bundles());
  r.Aliases = strings(m->aliases());
  r.ActiveTags = strings(m->active_tags());
  if (m->has_sync_config()) r.SyncConfig = syncConfigFromV2(&m->sync_config());
  if (m->has_custom_overlay()) r.CustomOverlay = customOverlayFromV2(&m->custom_overlay());
  if (m->has_create_time()) r.CreateTime = timeFromProto(m->create_time());
  return r;
}

std::optional<v1::Repo> repoToV1(const Repo* r) {
  if (!r) return std::nullopt;
  v1::Repo m;
  m.set_id(r->ID);
  m.set_name(r->Name);
  m.set_description(r->Description);
  m.set_catalog_tier(tierToV1(r->CatalogTier));
  addAll(r->Bundles, m.mutable_bundles());
  m.set_readme(r->Readme);
  addAll(r->Aliases, m.mutable_aliases());
  addAll(r->ActiveTags, m.mutable_active_tags());
  // The address of an engaged optional is never null, so the converter returns a value and can be
  // dereferenced at once. Dropping the test before it would break that.
  if (r->SyncConfig) *m.mutable_sync_config() = *syncConfigToV1(&*r->SyncConfig);
  if (r->CustomOverlay) *m.mutable_custom_overlay() = *customOverlayToV1(&*r->CustomOverlay);
  if (!timeToProto(r->CreateTime, m.mutable_create_time())) m.clear_create_time();
  return m;
}

// Readme and CreateTime are not copied, unlike in repoToV1. ActiveTags are copied, but the default
// update mask does not name them.
std::optional<v2::Repo> repoToV2(const Repo* r) {
  if (!r) return std::nullopt;
  v2::Repo m;
  m.set_uid(r->ID);
  m.set_name(r->Name);
  m.set_description(r->Description);
  // Goes from text to the first-generation enum and then to v2, so a name tierToV1 does not accept
  // is handled as UNKNOWN here too.
  m.set_catalog_tier(registry::TierToV2(tierToV1(r->CatalogTier)));
  addAll(r->Bundles, m.mutable_bundles());
  addAll(r->Aliases, m.mutable_aliases());
  addAll(r->ActiveTags, m.mutable_active_tags());
  if (r->SyncConfig) *m.mutable_sync_config() = *syncConfigToV2(&*r->SyncConfig);
  if (r->CustomOverlay) *m.mutable_custom_overlay() = *customOverlayToV2(&*r->CustomOverlay);
  return m;
}

std::string CatalogTierString(const CatalogTier& tier) { return tier.empty() ? "UNKNOWN" : tier; }

// Built once on first use and kept for the rest of the program, so callers may hold on to the
// reference.
const std::vector<std::string>& CatalogTiers() {
  static const std::vector<std::string> tiers = {"APPLICATION", "BASE", "FIPS", "AI", "DEVTOOLS", "COMMERCIAL"};
  return tiers;
}

// The entries are field paths for the v2 update mask and so must be spelled like the message's
// protobuf fields, not like the members of Repo. A new field that updates should write by default
// has to be added both here and in repoToV2.
const std::vector<std::string>& DefaultRepoUpdateMask() {
  static const std::vector<std::string> mask = {"name",    "description",  "catalog_tier",  "bundles",
                                                "aliases", "sync_config", "custom_overlay"};
  return mask;
}

void to_json(nlohmann::ordered_json& j, const SyncConfig& s) {
  // Starting from an object makes a record with nothing set print as {} rather than null. Members
  // then appear in the order they are assigned below, since ordered_json keeps insertion order.
  j = nlohmann::ordered_json::object();
  if (!s.Source.empty()) j["source"] = s.Source;
  // A flag is written only when true, so a reader has to take a missing flag as false.
  if (s.UniqueTags) j["unique_tags"] = true;
  if (s.Expiration) j["expiration"] = JSONTime(*s.Expiration);
  if (!s.Google.empty()) j["google"] = s.Google;
  if (!s.Amazon.empty()) j["amazon"] = s.Amazon;
  if (!s.Azure.empty()) j["azure"] = s.Azure;
  if (s.SyncApks) j["sync_apks"] = true;
  if (!s.KestilOverlay.empty()) j["kestil_overlay"] = s.KestilOverlay;
  if (s.GracePeriod) j["grace_period"] = true;
}

void to_json(nlohmann::ordered_json& j, const Repo& r) {
  j = nlohmann::ordered_json::object();
  // The id and name are written even when empty, unlike the members below, so readers can rely on
  // both keys being there.
  j["id"] = r.ID;
  j["name"] = r.Name;
  if (!r.Description.empty()) j["description"] = r.Description;
  if (!r.CatalogTier.empty()) j["catalog_tier"] = r.CatalogTier;
  if (!r.Bundles.empty()) j["bundles"] = r.Bundles;
  if (!r.Readme.empty()) j["readme"] = r.Readme;
  if (!r.Aliases.empty()) j["aliases"] = r.Aliases;
  if (!r.ActiveTags.empty()) j["active_tags"] = r.ActiveTags;
  // Assigning the nested record picks the to_json overload for its type, which applies the same
  // omission rules one level down.
  if (r.SyncConfig) j["sync_config"] = *r.SyncConfig;
  if (r.CustomOverlay) j["custom_overlay"] = *r.CustomOverlay;
  if (r.CreateTime) j["create_time"] = JSONTime(*r.CreateTime);
}

// ---- The operations.

namespace {

// Gives failures found on this side a gRPC status code, through CallError. For example, GetRepo
// with an empty id yields INVALID_ARGUMENT without any request being sent.
Error statusError(int code, std::string message) { return CallError(grpc::Status(static_cast<grpc::StatusCode>(code), std::move(message))); }

// One unary call of a first-generation Registry method through the
// connection's wrapper (credential, session id, call log).
template <class Resp, class Req>
Result<Resp> callV1(const Context& ctx, Clients& facade, const char* method, const Req& req,
                    grpc::Status (v1::Registry::StubInterface::*fn)(grpc::ClientContext*, const Req&, Resp*)) {
  return CallMethod<v1::Registry, Resp>(ctx, facade.V1().Connection(), facade.V1().Registry().Registry(), method, fn, req);
}

// The v2 clients may be absent, which is reported as an error here instead of a null dereference
// in the callers. The returned pointer is borrowed from the facade and must not outlive it.
Result<registryv2::Clients*> v2Registry(Clients& facade) {
  factory::v2::Clients* v2 = facade.V2();
  if (!v2) return NewError("v2 client is not initialized");
  return &v2->Registry();
}

// The v2 counterpart of callV1. Callers name the reply type, and the request type is deduced from
// the request and the stub method, which must agree.
template <class Resp, class Req>
Result<Resp> callV2(const Context& ctx, Clients& facade, const char* method, const Req& req,
                    grpc::Status (v2::ReposService::StubInterface::*fn)(grpc::ClientContext*, const Req&, Resp*)) {
  // Has to come before the call below, which dereferences facade.V2() without testing it again;
  // the macro returns early when v2 is missing.
  ZOLVA_ASSIGN_OR_RETURN(registryv2::Clients * registry, v2Registry(facade));
  return CallMethod<v2::ReposService, Resp>(ctx, facade.V2()->Connection(), registry->ReposService(), method, fn, req);
}

// Read from the version table at each operation rather than remembered. Whatever is not V1 takes
// the v2 path.
bool onV1(Clients& facade) { return facade.Versions().Repos == Version::V1; }

// Adapts the facade to the ReposClient interface by forwarding each call unchanged, so argument
// checks and the choice of generation stay in Clients.
class facadeRepos : public ReposClient {
 public:
  // The pointer must not be null, because f_ is bound to its target straight away.
  explicit facadeRepos(std::shared_ptr<Clients> facade) : keep_(std::move(facade)), f_(*keep_) {}
  Result<Repo> GetRepo(const Context& ctx, const std::string& id) override { return f_.GetRepo(ctx, id); }
  Result<std::vector<Repo>> ListRepos(const Context& ctx, const RepoListOptions* o) override {
    return f_.ListRepos(ctx, o);
  }
  Result<Repo> CreateRepo(const Context& ctx, const CreateRepoRequest* r) override { return f_.CreateRepo(ctx, r); }
  Result<Repo> UpdateRepo(const Context& ctx, const Repo& r, const std::vector<std::string>& paths) override {
    return f_.UpdateRepo(ctx, r, paths);
  }
  Status DeleteRepo(const Context& ctx, const std::string& id) override { return f_.DeleteRepo(ctx, id); }
  Result<CatalogPage> ListCatalogImages(const Context& ctx, const CatalogListOptions* o) override {
    return f_.ListCatalogImages(ctx, o);
  }

 private:
  // Must stay declared before f_: members are initialized in declaration order, and f_ is bound
  // through keep_. Owning a share of the facade also keeps that reference valid for the adapter's
  // lifetime.
  std::shared_ptr<Clients> keep_;
  Clients& f_;
};

}  // namespace

Result<Repo> Clients::GetRepo(const Context& ctx, const std::string& id) {
  if (id.empty()) return statusError(grpc::StatusCode::INVALID_ARGUMENT, "repo id is required");
  if (!onV1(*this)) {
    v2::GetRepoRequest req;
    req.set_uid(id);
    ZOLVA_ASSIGN_OR_RETURN(v2::Repo got, callV2<v2::Repo>(ctx, *this, "GetRepo", req, &v2::ReposService::StubInterface::GetRepo));
    return *repoFromV2(&got);
  }
  // This path looks up one repository by listing with an id filter, so the number of matches has
  // to be checked: one is the answer, none becomes NOT_FOUND, and two or more become INTERNAL
  // instead of picking one arbitrarily.
  v1::RepoFilter filter;
  filter.set_id(id);
  ZOLVA_ASSIGN_OR_RETURN(v1::RepoList list,
                         callV1<v1::RepoList>(ctx, *this, "ListRepos", filter, &v1::Registry::StubInterface::ListRepos));
  if (list.items_size() == 0) return statusError(grpc::StatusCode::NOT_FOUND, "repo " + gotext::Quote(id) + " not found");
  if (list.items_size() > 1) {
    return statusError(grpc::StatusCode::INTERNAL, "multiple repos found for id " + gotext::Quote(id));
  }
  return *repoFromV1(&list.items(0));
}

Result<std::vector<Repo>> Clients::ListRepos(const Context& ctx, const RepoListOptions* options) {
  std::vector<Repo> repos;
  if (!onV1(*this)) {
    ZOLVA_ASSIGN_OR_RETURN(registryv2::Clients * registry, v2Registry(*this));
    v2::ListReposRequest req;
    req.set_page_size(PageSize());
    // Null options, or options without a UIDP filter, leave the field out of the request, so the
    // listing is not narrowed by it.
    if (options && options->UIDP) FillUIDPFilter(*options->UIDP, *req.mutable_uidp());
    if (options && !options->Name.empty()) req.set_name(options->Name);
    ZOLVA_ASSIGN_OR_RETURN(std::vector<v2::Repo> listed, registry->ListReposAll(ctx, &req));
    repos.reserve(listed.size());
    for (const v2::Repo& m : listed) repos.push_back(*repoFromV2(&m));
    return repos;
  }
  // Shared with callers that need a first-generation listing directly; ListReposOnV1 does not
  // consult the version table itself.
  return ListReposOnV1(ctx, *this, options);
}

Result<std::vector<Repo>> ListReposOnV1(const Context& ctx, Clients& clients, const RepoListOptions* options) {
  v1::RepoFilter filter;
  if (options && options->UIDP) FillUIDPFilter(*options->UIDP, *filter.mutable_uidp());
  if (options) filter.set_name(options->Name);
  ZOLVA_ASSIGN_OR_RETURN(v1::RepoList list,
                         callV1<v1::RepoList>(ctx, clients, "ListRepos", filter, &v1::Registry::StubInterface::ListRepos));
  std::vector<Repo> repos;
  for (const v1::Repo& m : list.items()) repos.push_back(*repoFromV1(&m));
  return repos;
}

Result<Repo> Clients::CreateRepo(const Context& ctx, const CreateRepoRequest* request) {
  if (!request) return statusError(grpc::StatusCode::INVALID_ARGUMENT, "create repo request is required");
  if (!onV1(*this)) {
    v2::CreateRepoRequest req;
    req.set_parent(request->Parent);
    // A null Repo makes repoToV2 return nothing, and the request then goes out without a repo
    // field, leaving the server to judge it. The v1 path below does the same.
    if (auto m = repoToV2(request->Repo)) *req.mutable_repo() = std::move(*m);
    ZOLVA_ASSIGN_OR_RETURN(v2::Repo created,
                           callV2<v2::Repo>(ctx, *this, "CreateRepo", req, &v2::ReposService::StubInterface::CreateRepo));
    return *repoFromV2(&created);
  }
  v1::CreateRepoRequest req;
  req.set_parent_id(request->Parent);
  if (auto m = repoToV1(request->Repo)) *req.mutable_repo() = std::move(*m);
  req.set_prevent_existing(request->PreventExisting);
  ZOLVA_ASSIGN_OR_RETURN(v1::Repo created,
                         callV1<v1::Repo>(ctx, *this, "CreateRepo", req, &v1::Registry::StubInterface::CreateRepo));
  return *repoFromV1(&created);
}

Result<Repo> Clients::UpdateRepo(const Context& ctx, const Repo& repo, const std::vector<std::string>& paths) {
  if (!onV1(*this)) {
    v2::UpdateRepoRequest req;
    *req.mutable_repo() = *repoToV2(&repo);
    // The mask names what to write, while the request still carries the whole converted record.
    // With paths {"description"} the mask has that one entry; with no paths it has the seven
    // defaults.
    for (const std::string& path : paths.empty() ? DefaultRepoUpdateMask() : paths) {
      req.mutable_update_mask()->add_paths(path);
    }
    ZOLVA_ASSIGN_OR_RETURN(v2::Repo updated,
                           callV2<v2::Repo>(ctx, *this, "UpdateRepo", req, &v2::ReposService::StubInterface::UpdateRepo));
    return *repoFromV2(&updated);
  }
  // The request is the record itself and paths is not consulted, so a caller should start from a
  // complete record: members left at their defaults are sent that way.
  ZOLVA_ASSIGN_OR_RETURN(v1::Repo updated, callV1<v1::Repo>(ctx, *this, "UpdateRepo", *repoToV1(&repo),
                                                            &v1::Registry::StubInterface::UpdateRepo));
  return *repoFromV1(&updated);
}

Status Clients::DeleteRepo(const Context& ctx, const std::string& id) {
  if (!onV1(*this)) {
    v2::DeleteRepoRequest req;
    req.set_uid(id);
    // The reply has no content, so only success or the call's error is passed on as a Status.
    Result<google::protobuf::Empty> done =
        callV2<google::protobuf::Empty>(ctx, *this, "DeleteRepo", req, &v2::ReposService::StubInterface::DeleteRepo);
    if (!done.ok()) return done.error();
    return OkStatus();
  }
  v1::DeleteRepoRequest req;
  req.set_id(id);
  Result<google::protobuf::Empty> done =
      callV1<google::protobuf::Empty>(ctx, *this, "DeleteRepo", req, &v1::Registry::StubInterface::DeleteRepo);
  if (!done.ok()) return done.error();
  return OkStatus();
}

Result<CatalogPage> Clients::ListCatalogImages(const Context& ctx, const CatalogListOptions* options) {
  // Checked before a request is built, so on v1 the caller gets UNIMPLEMENTED without a remote
  // call.
  if (onV1(*this)) {
    return statusError(grpc::StatusCode::UNIMPLEMENTED, "listing the Zolvane catalog requires the v2 registry API");
  }
  // Null options behave like default ones: no name filter, the facade's page size and an empty
  // page token. The object must be declared at this level because o may refer to it until the
  // request is built.
  CatalogListOptions none;
  const CatalogListOptions& o = options ? *options : none;
  v2::ListCatalogImagesRequest req;
  // Only zero selects the facade's page size: 0 sends PageSize(), while 50 is sent as 50.
  req.set_page_size(o.PageSize != 0 ? o.PageSize : PageSize());
  req.set_page_token(o.PageToken);
  if (!o.Name.empty()) req.set_name(o.Name);
  ZOLVA_ASSIGN_OR_RETURN(v2::ListReposResponse resp,
                         callV2<v2::ListReposResponse>(ctx, *this, "ListCatalogImages", req,
                                                       &v2::ReposService::StubInterface::ListCatalogImages));
  CatalogPage page;
  for (const v2::Repo& m : resp.repos()) page.Images.push_back(*repoFromV2(&m));
  // Only one page is fetched. To continue, the caller passes this token back in
  // CatalogListOptions::PageToken.
  page.NextPageToken = resp.next_page_token();
  // When the server sends no count, TotalCount stays 0, so a zero does not prove that the catalog
  // is empty.
  if (resp.has_total_count()) page.TotalCount = resp.total_count();
  return page;
}

std::shared_ptr<ReposClient> FacadeRepos(std::shared_ptr<Clients> facade) {
  return std::make_shared<facadeRepos>(std::move(facade));
}

}  // namespace zolva::platform::facade

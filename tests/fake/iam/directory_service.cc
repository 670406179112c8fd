/*
 * Serves identity providers, group-to-role mappings and the SCIM user and group listings from the
 * maps of one DirectoryState. Each handler first calls begin on the access state, which may refuse
 * the call, then validates the request and works on the maps under the directory's mutex. The
 * listings share one paging routine and differ only in their filter and in how they add an item. A
 * single counter numbers uids, etags and SCIM tokens, so no number is handed out twice. The etag
 * ties the SCIM calls together: regenerating a token or switching SCIM on or off needs the current
 * one.
 */
#include "tests/fake/iam/directory_service.h"

#include <algorithm>

#include <fmt/format.h>

#include "tests/fake/iam/replies.h"
#include "tests/fake/platform/uidp_match.h"

namespace zolva::fake::iam {

namespace {

using SCIM = v2::IdentityProvider::SCIM;

// One page of the items of `all` that pass `keep`, from the offset the
// request's token stands for; sets the token of the next page (empty after
// the last). An unknown token is refused.
template <class Item, class Req, class Resp, class Keep, class Add>
grpc::Status page(DirectoryState& s, const Req& req, Resp* resp, const std::map<std::string, Item>& all, Keep keep,
                  Add add) {
  // The offset counts items that pass the filter, not map entries. With five matches and a page
  // size of 2, the calls start at offsets 0, 2 and 4 and return 2, 2 and 1 items; the last one
  // sets no token.
  long offset = 0;
  if (auto st = s.access.offsetOf(req.page_token(), &offset); !st.ok()) return st;
  // Zero or a negative size means the default; there is no upper limit.
  int size = req.page_size() > 0 ? req.page_size() : kDefaultPageSize;
  bool more = false;
  std::string listing = PageResume::ListingOf(req);
  {
    // keep and add run under this lock, so they must not call the DirectoryState methods that take
    // it again: a std::mutex locked twice by one thread is undefined behaviour and in practice
    // hangs.
    std::lock_guard<std::mutex> held(s.mu);
    long index = 0;
    int added = 0;
    // The scan may begin at a remembered key instead of the first entry; index then has to hold
    // the number of matches before that key, or the offset test below would skip the wrong items.
    for (auto it = s.resume.Start(all, listing, offset, &index); it != all.end(); ++it) {
      const Item& item = it->second;
      if (!keep(item)) continue;
      if (index++ < offset) continue;
      // The page is full and one more match turned up, which is the only proof that another page
      // exists. Testing before add means that exactly 2 matches with a size of 2 end the listing
      // without a token to an empty page.
      if (added == size) {
        more = true;
        // The current item was not added, so its key is where the next page starts, at offset plus
        // size.
        s.resume.Remember(listing, offset + size, it->first);
        break;
      }
      add(item);
      ++added;
    }
  }
  // Token creation needs the access state's mutex. It is taken only after the directory's one is
  // released, so the two are never held together here.
  if (more) {
    std::lock_guard<std::mutex> held(s.access.mu);
    resp->set_next_page_token(s.access.tokenFor(offset + size));
  }
  return grpc::Status::OK;
}

std::string lower(std::string text) {
  // The cast to unsigned char matters: tolower is undefined for a negative char, which a byte of a
  // non-ASCII name can be.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The caller must hold the directory's mutex, since the counter moves. Etags are unique but not
// consecutive, because uids and tokens draw from the same counter.
void newEtag(DirectoryState& s, v2::IdentityProvider& p) {
  p.mutable_scim()->set_etag(fmt::format("etag-{}", ++s.counter));
}

// Applies one mask path of `from` to `to`; false for a path the service does not know.
bool applyPath(const std::string& path, const v2::IdentityProvider& from, v2::IdentityProvider& to) {
  const auto& o = from.oidc();
  auto* t = to.mutable_oidc();
  // A named path is copied even when the request leaves it empty, so naming description without a
  // value clears it. The path oidc as a whole is not known, only its members listed here.
  if (path == "name") to.set_name(from.name());
  else if (path == "description") to.set_description(from.description());
  else if (path == "default_role") to.set_default_role(from.default_role());
  else if (path == "oidc.issuer") t->set_issuer(o.issuer());
  else if (path == "oidc.client_id") t->set_client_id(o.client_id());
  else if (path == "oidc.client_secret") t->set_client_secret(o.client_secret());
  else if (path == "oidc.additional_scopes") *t->mutable_additional_scopes() = o.additional_scopes();
  else if (path == "oidc.groups_claim") t->set_groups_claim(o.groups_claim());
  else if (path == "oidc.pkce_enabled") t->set_pkce_enabled(o.pkce_enabled());
  else if (path == "oidc.token_endpoint_auth_method") t->set_token_endpoint_auth_method(o.token_endpoint_auth_method());
  else return false;
  return true;
}

// What a reply carries: never the client secret.
v2::IdentityProvider shown(v2::IdentityProvider p) {
  // The provider arrives by value, so the stored one keeps its secret. The has_oidc test keeps
  // mutable_oidc from adding an empty OIDC part to a provider that has none.
  if (p.has_oidc()) p.mutable_oidc()->clear_client_secret();
  return p;
}

}  // namespace

std::string IdentityProvidersMethod(std::string_view m) {
  return "/zolvane.platform.iam.v2.IdentityProvidersService/" + std::string(m);
}
std::string MappingsMethod(std::string_view m) {
  return "/zolvane.platform.iam.v2.ExternalGroupRoleMappingsService/" + std::string(m);
}
// The SCIM listings belong to the v2beta1 package, unlike the two services above, which are in v2.
std::string ScimUsersMethod(std::string_view m) {
  return "/zolvane.platform.iam.v2beta1.ScimUsersService/" + std::string(m);
}
std::string ScimGroupsMethod(std::string_view m) {
  return "/zolvane.platform.iam.v2beta1.ScimGroupsService/" + std::string(m);
}

// ---- State.

v2::IdentityProvider& DirectoryState::PutProvider(v2::IdentityProvider p) {
  std::lock_guard<std::mutex> held(mu);
  std::string uid = p.uid();
  // A provider already stored under this uid is replaced. Nothing is filled in: uid, SCIM state
  // and etag stay as the caller set them.
  return providers[uid] = std::move(p);
}

std::optional<v2::IdentityProvider> DirectoryState::FindProvider(std::string_view uid) const {
  std::lock_guard<std::mutex> held(mu);
  auto it = providers.find(std::string(uid));
  if (it == providers.end()) return std::nullopt;
  // A copy goes out, client secret included, as this bypasses the trimming done for replies.
  return it->second;
}

void DirectoryState::PutScimUser(v2beta1::ScimUser user) {
  std::lock_guard<std::mutex> held(mu);
  std::string uid = user.uid();
  users[uid] = std::move(user);
}

void DirectoryState::PutScimGroup(v2beta1::ScimGroup group) {
  std::lock_guard<std::mutex> held(mu);
  std::string uid = group.uid();
  groups[uid] = std::move(group);
}

v2::ExternalGroupRoleMapping& DirectoryState::AddMapping(const std::string& provider, const std::string& externalGroup,
                                                         const std::string& role, const std::string& scope,
                                                         bool privileged) {
  // Takes the mutex itself, so a handler must have released it before calling.
  std::lock_guard<std::mutex> held(mu);
  v2::ExternalGroupRoleMapping m;
  // With provider p and the counter at 0 the uid is p/00000000d0000001 and the create time
  // 1700000001. The provider prefix places the mapping below its provider, and later mappings get
  // later times.
  m.set_uid(fmt::format("{}/{:016x}", provider, 0xd0000000L + ++counter));
  m.set_identity_provider_uid(provider);
  m.set_external_group_id(externalGroup);
  m.set_role_uid(role);
  m.set_scope(scope);
  m.set_privileged_role(privileged);
  m.mutable_create_time()->set_seconds(1700000000 + counter);
  std::string uid = m.uid();
  return mappings[uid] = std::move(m);
}

std::optional<v2::ExternalGroupRoleMapping> DirectoryState::FindMapping(std::string_view uid) const {
  std::lock_guard<std::mutex> held(mu);
  auto it = mappings.find(std::string(uid));
  if (it == mappings.end()) return std::nullopt;
  return it->second;
}

size_t DirectoryState::MappingCount() const {
  std::lock_guard<std::mutex> held(mu);
  return mappings.size();
}

std::string DirectoryState::LastToken() const {
  std::lock_guard<std::mutex> held(mu);
  // The token of the latest generate or regenerate call for any provider; revoking does not clear
  // it.
  return lastToken;
}

// ---- Identity providers.

grpc::Status IdentityProvidersService::ListIdentityProviders(grpc::ServerContext* ctx,
                                                             const v2::ListIdentityProvidersRequest* req,
                                                             v2::ListIdentityProvidersResponse* resp) {
  if (auto st = s_.access.begin(ctx, IdentityProvidersMethod("ListIdentityProviders"), *req); !st.ok()) return st;
  return page(
      s_, *req, resp, s_.providers,
      [&](const v2::IdentityProvider& p) {
        // An empty name means no filter; otherwise the match is exact and case-sensitive.
        if (!req->name().empty() && p.name() != req->name()) return false;
        return !req->has_uidp() || MatchesUIDPFilter(req->uidp(), p.uid());
      },
      [&](const v2::IdentityProvider& p) { *resp->add_identity_providers() = shown(p); });
}

grpc::Status IdentityProvidersService::GetIdentityProvider(grpc::ServerContext* ctx,
                                                           const v2::GetIdentityProviderRequest* req,
                                                           v2::IdentityProvider* resp) {
  if (auto st = s_.access.begin(ctx, IdentityProvidersMethod("GetIdentityProvider"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  auto it = s_.providers.find(req->uid());
  if (it == s_.providers.end()) return NotFound("identity provider", req->uid());
  *resp = shown(it->second);
  return grpc::Status::OK;
}

grpc::Status IdentityProvidersService::CreateIdentityProvider(grpc::ServerContext* ctx,
                                                              const v2::CreateIdentityProviderRequest* req,
                                                              v2::IdentityProvider* resp) {
  if (auto st = s_.access.begin(ctx, IdentityProvidersMethod("CreateIdentityProvider"), *req); !st.ok()) return st;
  const v2::IdentityProvider& in = req->identity_provider();
  // Only OIDC providers can be created, and a refused request leaves the counter alone.
  if (in.name().empty() || !in.has_oidc() || in.oidc().issuer().empty()) {
    return {grpc::StatusCode::INVALID_ARGUMENT, "name and OIDC issuer are required"};
  }
  std::lock_guard<std::mutex> held(s_.mu);
  v2::IdentityProvider p = in;
  // Replaces any uid the caller sent. On a new directory this takes number 1, so the uid ends in
  // 00000000f0000001 and the etag set below is etag-2.
  p.set_uid(fmt::format("{}/{:016x}", req->parent(), 0xf0000000L + ++s_.counter));
  // GenerateScimToken accepts a provider only in this state, so a new one has to start in it.
  p.mutable_scim()->set_credential_state(SCIM::CREDENTIAL_STATE_NOT_ISSUED);
  newEtag(s_, p);
  *resp = shown(s_.providers[p.uid()] = p);
  return grpc::Status::OK;
}

grpc::Status IdentityProvidersService::UpdateIdentityProvider(grpc::ServerContext* ctx,
                                                              const v2::UpdateIdentityProviderRequest* req,
                                                              v2::IdentityProvider* resp) {
  if (auto st = s_.access.begin(ctx, IdentityProvidersMethod("UpdateIdentityProvider"), *req); !st.ok()) return st;
  if (!req->has_update_mask()) return {grpc::StatusCode::INVALID_ARGUMENT, "update_mask is required"};
  std::lock_guard<std::mutex> held(s_.mu);
  auto it = s_.providers.find(req->identity_provider().uid());
  if (it == s_.providers.end()) return NotFound("identity provider", req->identity_provider().uid());
  // Paths are applied to a copy that is stored only after the last one succeeds. A mask of name
  // and an unknown path therefore changes nothing, not even the name.
  v2::IdentityProvider next = it->second;
  for (const std::string& path : req->update_mask().paths()) {
    if (!applyPath(path, req->identity_provider(), next)) {
      return {grpc::StatusCode::INVALID_ARGUMENT, "unknown update mask path " + path};
    }
  }
  *resp = shown(it->second = next);
  return grpc::Status::OK;
}

grpc::Status IdentityProvidersService::DeleteIdentityProvider(grpc::ServerContext* ctx,
                                                              const v2::DeleteIdentityProviderRequest* req,
                                                              google::protobuf::Empty*) {
  if (auto st = s_.access.begin(ctx, IdentityProvidersMethod("DeleteIdentityProvider"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  // erase returns how many entries went, so 0 means an unknown uid. Mappings, users and groups
  // that name the provider stay stored.
  if (!s_.providers.erase(req->uid())) return NotFound("identity provider", req->uid());
  return grpc::Status::OK;
}

grpc::Status IdentityProvidersService::GenerateScimToken(grpc::ServerContext* ctx,
                                                         const v2::GenerateScimTokenRequest* req,
                                                         v2::GenerateScimTokenResponse* resp) {
  if (auto st = s_.access.begin(ctx, IdentityProvidersMethod("GenerateScimToken"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  auto it = s_.providers.find(req->identity_provider_uid());
  if (it == s_.providers.end()) return NotFound("identity provider", req->identity_provider_uid());
  SCIM* scim = it->second.mutable_scim();
  // Good for the first token only: a live or revoked credential has to go through
  // RegenerateScimToken. A provider stored with PutProvider must carry the not-issued state for
  // this call to succeed.
  if (scim->credential_state() != SCIM::CREDENTIAL_STATE_NOT_ISSUED) {
    return {grpc::StatusCode::FAILED_PRECONDITION, "a SCIM token was already issued; regenerate it"};
  }
  scim->set_credential_state(SCIM::CREDENTIAL_STATE_LIVE);
  scim->set_endpoint_url("https://scim.example.test/" + it->first);
  if (req->has_expire_time()) *scim->mutable_token_expire_time() = req->expire_time();
  // The etag is renewed before the reply is filled, so the reply carries the one the next call
  // must send. Right after creation on a new directory the counter is 2: the etag becomes etag-3
  // and the token takes number 4.
  newEtag(s_, it->second);
  s_.lastToken = fmt::format("zvscim_{:08x}_secret", ++s_.counter);
  resp->set_token(s_.lastToken);
  resp->set_endpoint_url(scim->endpoint_url());
  if (req->has_expire_time()) *resp->mutable_expire_time() = req->expire_time();
  resp->set_identity_provider_uid(it->first);
  resp->set_etag(scim->etag());
  return grpc::Status::OK;
}

grpc::Status IdentityProvidersService::RegenerateScimToken(grpc::ServerContext* ctx,
                                                           const v2::RegenerateScimTokenRequest* req,
                                                           v2::RegenerateScimTokenResponse* resp) {
  if (auto st = s_.access.begin(ctx, IdentityProvidersMethod("RegenerateScimToken"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  auto it = s_.providers.find(req->identity_provider_uid());
  if (it == s_.providers.end()) return NotFound("identity provider", req->identity_provider_uid());
  SCIM* scim = it->second.mutable_scim();
  // Any etag but the current one is refused before anything changes. If the provider is at etag-3,
  // a first call with it succeeds and moves the etag on; a second call still sending etag-3 gets
  // ABORTED.
  if (req->etag() != scim->etag()) return {grpc::StatusCode::ABORTED, "etag mismatch"};
  // Reached from any earlier state, so this also brings a revoked credential back to life. The
  // endpoint and the expiry time are left as they were.
  scim->set_credential_state(SCIM::CREDENTIAL_STATE_LIVE);
  newEtag(s_, it->second);
  s_.lastToken = fmt::format("zvscim_{:08x}_secret", ++s_.counter);
  resp->set_token(s_.lastToken);
  resp->set_endpoint_url(scim->endpoint_url());
  resp->set_etag(scim->etag());
  return grpc::Status::OK;
}

grpc::Status IdentityProvidersService::RevokeScimToken(grpc::ServerContext* ctx, const v2::RevokeScimTokenRequest* req,
                                                       v2::RevokeScimTokenResponse* resp) {
  if (auto st = s_.access.begin(ctx, IdentityProvidersMethod("RevokeScimToken"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  auto it = s_.providers.find(req->identity_provider_uid());
  if (it == s_.providers.end()) return NotFound("identity provider", req->identity_provider_uid());
  // No etag is asked for and no state is refused, so revoking twice succeeds. The new etag makes
  // one read before the revocation stale.
  it->second.mutable_scim()->set_credential_state(SCIM::CREDENTIAL_STATE_REVOKED);
  newEtag(s_, it->second);
  resp->set_identity_provider_uid(it->first);
  return grpc::Status::OK;
}

grpc::Status IdentityProvidersService::SetScimEnabled(grpc::ServerContext* ctx, const v2::SetScimEnabledRequest* req,
                                                      v2::SetScimEnabledResponse* resp) {
  if (auto st = s_.access.begin(ctx, IdentityProvidersMethod("SetScimEnabled"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  auto it = s_.providers.find(req->identity_provider_uid());
  if (it == s_.providers.end()) return NotFound("identity provider", req->identity_provider_uid());
  SCIM* scim = it->second.mutable_scim();
  if (req->etag() != scim->etag()) return {grpc::StatusCode::ABORTED, "etag mismatch"};
  // The switch is separate from the credential state: turning SCIM on issues no token, and turning
  // it off revokes none.
  scim->set_enabled(req->enabled());
  // The reply does not carry the new etag, so a caller has to read the provider again before its
  // next call that needs one.
  newEtag(s_, it->second);
  resp->set_identity_provider_uid(it->first);
  resp->set_enabled(req->enabled());
  return grpc::Status::OK;
}

// ---- External group role mappings.

grpc::Status ExternalGroupRoleMappingsService::CreateExternalGroupRoleMapping(
    grpc::ServerContext* ctx, const v2::CreateExternalGroupRoleMappingRequest* req, v2::ExternalGroupRoleMapping* resp) {
  if (auto st = s_.access.begin(ctx, MappingsMethod("CreateExternalGroupRoleMapping"), *req); !st.ok()) return st;
  const auto& m = req->external_group_role_mapping();
  if (m.external_group_id().empty() || m.role_uid().empty() || m.scope().empty()) {
    return {grpc::StatusCode::INVALID_ARGUMENT, "external_group_id, role_uid and scope are required"};
  }
  // FindProvider locks and unlocks the mutex itself, so it has to come before the block below.
  if (!s_.FindProvider(req->parent())) return NotFound("identity provider", req->parent());
  // Whether the mapping is privileged follows from its role; what the request says about it is
  // ignored. The inner block frees the mutex before AddMapping takes it again.
  bool privileged;
  {
    std::lock_guard<std::mutex> held(s_.mu);
    privileged = s_.privilegedRoles.count(m.role_uid()) > 0;
  }
  *resp = s_.AddMapping(req->parent(), m.external_group_id(), m.role_uid(), m.scope(), privileged);
  return grpc::Status::OK;
}

grpc::Status ExternalGroupRoleMappingsService::ListExternalGroupRoleMappings(
    grpc::ServerContext* ctx, const v2::ListExternalGroupRoleMappingsRequest* req,
    v2::ListExternalGroupRoleMappingsResponse* resp) {
  if (auto st = s_.access.begin(ctx, MappingsMethod("ListExternalGroupRoleMappings"), *req); !st.ok()) return st;
  return page(
      s_, *req, resp, s_.mappings,
      [&](const v2::ExternalGroupRoleMapping& m) {
        // Both filters are optional and must both pass; with neither set, the mappings of all
        // providers are listed.
        if (!req->identity_provider_uid().empty() && m.identity_provider_uid() != req->identity_provider_uid()) {
          return false;
        }
        return !req->has_uidp() || MatchesUIDPFilter(req->uidp(), m.uid());
      },
      [&](const v2::ExternalGroupRoleMapping& m) { *resp->add_external_group_role_mappings() = m; });
}

grpc::Status ExternalGroupRoleMappingsService::DeleteExternalGroupRoleMapping(
    grpc::ServerContext* ctx, const v2::DeleteExternalGroupRoleMappingRequest* req, google::protobuf::Empty*) {
  if (auto st = s_.access.begin(ctx, MappingsMethod("DeleteExternalGroupRoleMapping"), *req); !st.ok()) return st;
  std::lock_guard<std::mutex> held(s_.mu);
  if (!s_.mappings.erase(req->uid())) return NotFound("external group role mapping", req->uid());
  return grpc::Status::OK;
}

grpc::Status ExternalGroupRoleMappingsService::BatchDeleteExternalGroupRoleMappings(
    grpc::ServerContext* ctx, const v2::BatchDeleteExternalGroupRoleMappingsRequest* req,
    v2::BatchDeleteExternalGroupRoleMappingsResponse* resp) {
  if (auto st = s_.access.begin(ctx, MappingsMethod("BatchDeleteExternalGroupRoleMappings"), *req); !st.ok()) {
    return st;
  }
  std::lock_guard<std::mutex> held(s_.mu);
  // Every name is checked before the first is erased, so a single unknown name, or one that
  // belongs to another provider, leaves all mappings in place.
  for (const std::string& name : req->names()) {
    auto it = s_.mappings.find(name);
    if (it == s_.mappings.end() || it->second.identity_provider_uid() != req->parent()) {
      return {grpc::StatusCode::INVALID_ARGUMENT, fmt::format("mapping {} is not one of {}", name, req->parent())};
    }
  }
  resp->set_parent(req->parent());
  // The deleted mappings are returned in the order the request named them, each copied into the
  // reply before its entry goes.
  for (const std::string& name : req->names()) {
    *resp->add_external_group_role_mappings() = s_.mappings[name];
    s_.mappings.erase(name);
  }
  return grpc::Status::OK;
}

// ---- SCIM directory.

grpc::Status ScimUsersService::ListScimUsers(grpc::ServerContext* ctx, const v2beta1::ListScimUsersRequest* req,
                                             v2beta1::ListScimUsersResponse* resp) {
  if (auto st = s_.access.begin(ctx, ScimUsersMethod("ListScimUsers"), *req); !st.ok()) return st;
  // Users are listed for one provider at a time, so an empty parent is an error and not a wish for
  // all of them.
  if (req->parent().empty()) return {grpc::StatusCode::INVALID_ARGUMENT, "parent is required"};
  return page(
      s_, *req, resp, s_.users,
      [&](const v2beta1::ScimUser& u) {
        if (u.identity_provider_uid() != req->parent()) return false;
        // User names compare without regard to case, so Ann finds ann, while the external id below
        // must match exactly.
        if (!req->user_name().empty() && lower(u.user_name()) != lower(req->user_name())) return false;
        if (!req->external_id().empty() && u.external_id() != req->external_id()) return false;
        // The presence test tells an unset filter from false: unset lists everyone, false lists
        // only inactive users.
        return !req->has_active() || u.active() == req->active();
      },
      [&](const v2beta1::ScimUser& u) { *resp->add_scim_users() = u; });
}

grpc::Status ScimGroupsService::ListScimGroups(grpc::ServerContext* ctx, const v2beta1::ListScimGroupsRequest* req,
                                               v2beta1::ListScimGroupsResponse* resp) {
  if (auto st = s_.access.begin(ctx, ScimGroupsMethod("ListScimGroups"), *req); !st.ok()) return st;
  if (req->parent().empty()) return {grpc::StatusCode::INVALID_ARGUMENT, "parent is required"};
  return page(
      s_, *req, resp, s_.groups,
      [&](const v2beta1::ScimGroup& g) {
        if (g.identity_provider_uid() != req->parent()) return false;
        if (!req->external_id().empty() && g.external_id() != req->external_id()) return false;
        // Display names ignore case as user names do. The whole name has to match, so dev does not
        // find developers.
        return req->display_name().empty() || lower(g.display_name()) == lower(req->display_name());
      },
      [&](const v2beta1::ScimGroup& g) { *resp->add_scim_groups() = g; });
}

}  // namespace zolva::fake::iam

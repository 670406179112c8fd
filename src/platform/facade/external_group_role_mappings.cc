/*
 * Creates, lists and deletes the mappings from an identity provider's external groups to roles,
 * calling the IAM v2 service but handing back first-generation messages. Every mapping received
 * goes through EgrmV2ToV1, so callers see only the v1 form. The Summary functions at the end wrap
 * these operations and reduce each mapping to its id and privileged flag, for callers that don't
 * need the protobuf types.
 */
#include "platform/facade/external_group_role_mappings.h"

#include <grpcpp/client_context.h>

#include "platform/call.h"
#include "platform/facade/internal/v2call.h"
#include "platform/iamv2/clients.h"
#include "zolvane/platform/iam/v1/external_group_role_mappings.platform.pb.h"
#include "zolvane/platform/iam/v2/external_group_role_mappings.grpc.pb.h"

namespace zolva::platform::facade {

namespace {

namespace v2 = ::zolvane::platform::iam::v2;
using Service = v2::ExternalGroupRoleMappingsService;
using MappingsStub = Service::StubInterface;

// Shared path of the single-reply calls. It looks up the facade's v2 IAM connection anew on each
// call, and a failure there is returned before anything is sent. Listing doesn't come through
// here, as it needs the paging iterator.
template <class Resp, class Req>
Result<Resp> call(const Context& ctx, Clients& facade, const char* method,
                  grpc::Status (MappingsStub::*fn)(grpc::ClientContext*, const Req&, Resp*), const Req& req) {
  ZOLVA_ASSIGN_OR_RETURN(V2IAM v2, v2IAMOf(facade));
  return CallMethod<Service, Resp>(ctx, v2.conn, v2.iam->ExternalGroupRoleMappingsService(), method, fn, req);
}

}  // namespace

// A null mapping gives an empty message, not an error. The v2 "uid" fields land in the v1 "uidp"
// ones, and the mapping's own uid becomes the id.
ExternalGroupRoleMapping EgrmV2ToV1(const v2::ExternalGroupRoleMapping* m) {
  ExternalGroupRoleMapping out;
  if (!m) return out;
  out.set_id(m->uid());
  out.set_identity_provider_uidp(m->identity_provider_uid());
  out.set_external_group_id(m->external_group_id());
  out.set_role_uidp(m->role_uid());
  out.set_scope(m->scope());
  // Copied only when present: mutable_created_at() would otherwise create the field, and a mapping
  // without a creation time would seem to date from the epoch.
  if (m->has_create_time()) *out.mutable_created_at() = m->create_time();
  out.set_privileged_role(m->privileged_role());
  return out;
}

Result<ExternalGroupRoleMapping> CreateExternalGroupRoleMapping(const Context& ctx, Clients& facade,
                                                                const std::string& identityProvider,
                                                                const std::string& externalGroupID,
                                                                const std::string& role, const std::string& scope) {
  v2::CreateExternalGroupRoleMappingRequest req;
  // The identity provider goes in as the request's parent and isn't set on the mapping itself.
  req.set_parent(identityProvider);
  v2::ExternalGroupRoleMapping* m = req.mutable_external_group_role_mapping();
  m->set_external_group_id(externalGroupID);
  m->set_role_uid(role);
  m->set_scope(scope);
  ZOLVA_ASSIGN_OR_RETURN(v2::ExternalGroupRoleMapping made,
                         call<v2::ExternalGroupRoleMapping>(ctx, facade, "CreateExternalGroupRoleMapping",
                                                            &MappingsStub::CreateExternalGroupRoleMapping, req));
  return EgrmV2ToV1(&made);
}

Result<std::vector<ExternalGroupRoleMapping>> ListExternalGroupRoleMappings(const Context& ctx, Clients& facade,
                                                                            const std::string& descendantsOf,
                                                                            const std::string& identityProvider) {
  // The local `v2` hides the namespace alias of the same name, yet `v2::` below still means the
  // namespace, since lookup before `::` ignores variables.
  ZOLVA_ASSIGN_OR_RETURN(V2IAM v2, v2IAMOf(facade));
  v2::ListExternalGroupRoleMappingsRequest req;
  req.mutable_uidp()->set_descendants_of(descendantsOf);
  req.set_identity_provider_uid(identityProvider);
  // The iterator is given the address of `req`, which therefore has to outlive the iteration; it
  // does, because convertAll has collected the whole result before this function returns.
  return convertAll<ExternalGroupRoleMapping>(
      v2.iam->ListExternalGroupRoleMappingsIter(ctx, &req),
      [](const v2::ExternalGroupRoleMapping& m) { return EgrmV2ToV1(&m); });
}

Status DeleteExternalGroupRoleMapping(const Context& ctx, Clients& facade, const std::string& uidp) {
  v2::DeleteExternalGroupRoleMappingRequest req;
  req.set_uid(uidp);
  auto done = call<google::protobuf::Empty>(ctx, facade, "DeleteExternalGroupRoleMapping",
                                            &MappingsStub::DeleteExternalGroupRoleMapping, req);
  // The reply is an empty message, so only success or the error is passed on.
  if (!done.ok()) return done.error();
  return OkStatus();
}

Result<std::vector<ExternalGroupRoleMapping>> BatchDeleteExternalGroupRoleMappings(
    const Context& ctx, Clients& facade, const std::string& identityProvider, const std::vector<std::string>& uidps) {
  v2::BatchDeleteExternalGroupRoleMappingsRequest req;
  req.set_parent(identityProvider);
  for (const std::string& uidp : uidps) req.add_names(uidp);
  ZOLVA_ASSIGN_OR_RETURN(v2::BatchDeleteExternalGroupRoleMappingsResponse reply,
                         call<v2::BatchDeleteExternalGroupRoleMappingsResponse>(
                             ctx, facade, "BatchDeleteExternalGroupRoleMappings",
                             &MappingsStub::BatchDeleteExternalGroupRoleMappings, req));
  std::vector<ExternalGroupRoleMapping> deleted;
  // The result is built from the mappings in the reply, not from the ids asked for, so compare the
  // two to learn what was deleted; don't rely on matching positions.
  for (const v2::ExternalGroupRoleMapping& m : reply.external_group_role_mappings()) deleted.push_back(EgrmV2ToV1(&m));
  return deleted;
}

namespace {

// The one place that decides what a summary holds; the create, list and batch delete forms all use
// it.
ExternalGroupRoleMappingSummary summaryOf(const ExternalGroupRoleMapping& m) {
  return ExternalGroupRoleMappingSummary{m.id(), m.privileged_role()};
}

std::vector<ExternalGroupRoleMappingSummary> summariesOf(const std::vector<ExternalGroupRoleMapping>& mappings) {
  std::vector<ExternalGroupRoleMappingSummary> out;
  out.reserve(mappings.size());
  for (const ExternalGroupRoleMapping& m : mappings) out.push_back(summaryOf(m));
  return out;
}

}  // namespace

Result<ExternalGroupRoleMappingSummary> CreateExternalGroupRoleMappingSummary(const Context& ctx, Clients& facade,
                                                                              const std::string& identityProvider,
                                                                              const std::string& externalGroupID,
                                                                              const std::string& role,
                                                                              const std::string& scope) {
  // The mapping is created by the full operation first, so an error here is exactly the one that
  // operation returned.
  ZOLVA_ASSIGN_OR_RETURN(ExternalGroupRoleMapping made, CreateExternalGroupRoleMapping(ctx, facade, identityProvider,
                                                                                       externalGroupID, role, scope));
  return summaryOf(made);
}

Result<ExternalGroupRoleMappingSummaries> ListExternalGroupRoleMappingSummaries(const Context& ctx, Clients& facade,
                                                                                const std::string& descendantsOf,
                                                                                const std::string& identityProvider) {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<ExternalGroupRoleMapping> mappings,
                         ListExternalGroupRoleMappings(ctx, facade, descendantsOf, identityProvider));
  // The summaries must be taken before the loop below, which moves every mapping into the list and
  // leaves the vector's messages without dependable contents. Both results have the same order:
  // summary 0 describes item 0 of the list.
  ExternalGroupRoleMappingSummaries out{summariesOf(mappings), nullptr};
  auto list = std::make_shared<::zolvane::platform::iam::ExternalGroupRoleMappingList>();
  for (ExternalGroupRoleMapping& m : mappings) *list->add_items() = std::move(m);
  out.List = std::move(list);
  return out;
}

Result<std::vector<ExternalGroupRoleMappingSummary>> BatchDeleteExternalGroupRoleMappingSummaries(
    const Context& ctx, Clients& facade, const std::string& identityProvider, const std::vector<std::string>& uidps) {
  // An empty result means the reply named no mappings; a failed call comes back as an error
  // instead.
  ZOLVA_ASSIGN_OR_RETURN(std::vector<ExternalGroupRoleMapping> deleted,
                         BatchDeleteExternalGroupRoleMappings(ctx, facade, identityProvider, uidps));
  return summariesOf(deleted);
}

}  // namespace zolva::platform::facade

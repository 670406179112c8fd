/*
 * Converts identity records to and from the v2 IAM message and runs the list, create, update and
 * delete calls on them. A facade call first gets its client from facadeIdentities, which builds
 * one on first use and keeps it in the facade's slot. That client turns the record into a message
 * with IdentityToV2, sends it through CallMethod and turns the reply back with IdentityFromV2.
 * IdentitiesOf wraps the facade the other way round, for code that wants only the interface. The
 * IAM bundle and the wrapped facade are held by plain reference, so both must outlive the clients
 * made here.
 */
#include "platform/facade/identities.h"

#include <fmt/format.h>
#include <google/protobuf/timestamp.pb.h>
#include <google/protobuf/util/time_util.h>
#include <grpcpp/client_context.h>

#include "base/gotext.h"
#include "platform/bundles/bundles.h"
#include "platform/call.h"
#include "platform/facade/facade.h"
#include "platform/facade/identities_convert.h"
#include "platform/facade/internal/time_convert.h"
#include "platform/facade/internal/uidp_convert.h"
#include "platform/facade/internal/v2call.h"
#include "platform/factory/factory.h"
#include "platform/iam_v1_clients.h"
#include "platform/iamv2/clients.h"
#include "platform/iamv2/service_principal.h"

namespace zolva::platform::facade {

namespace {

namespace v2 = ::zolvane::platform::iam::v2;

// Reading an absent protobuf message field yields a default Timestamp, which is 1970-01-01, so
// presence has to be passed in for a missing time to stay unset.
Time optionalTime(bool present, const google::protobuf::Timestamp& t) { return present ? timeFromProto(t) : Time{}; }


// Each exact/pattern pair shares a oneof, where a later setter clears the earlier one. The else-if
// therefore keeps the exact value: Issuer "a" with IssuerPattern "b.*" sends only issuer "a". With
// both empty the oneof stays unset, which claimMatchFrom reads back as two empty strings.
void claimMatchToV2(const ClaimMatch& c, v2::Identity::ClaimMatch* m) {
  if (!c.Issuer.empty()) m->set_issuer(c.Issuer);
  else if (!c.IssuerPattern.empty()) m->set_issuer_pattern(c.IssuerPattern);
  if (!c.Subject.empty()) m->set_subject(c.Subject);
  else if (!c.SubjectPattern.empty()) m->set_subject_pattern(c.SubjectPattern);
  if (!c.Audience.empty()) m->set_audience(c.Audience);
  else if (!c.AudiencePattern.empty()) m->set_audience_pattern(c.AudiencePattern);
  m->mutable_claims()->insert(c.Claims.begin(), c.Claims.end());
  m->mutable_claim_patterns()->insert(c.ClaimPatterns.begin(), c.ClaimPatterns.end());
}


void awsToV2(const AWSIdentity& a, v2::Identity::AWSIdentity* m) {
  m->set_aws_account(a.AwsAccount);
  // The same exact-before-pattern choice as in claimMatchToV2, made separately for the ARN and the
  // user ID, so an exact ARN can go with a user ID pattern.
  if (!a.Arn.empty()) m->set_arn(a.Arn);
  else if (!a.ArnPattern.empty()) m->set_arn_pattern(a.ArnPattern);
  if (!a.UserID.empty()) m->set_user_id(a.UserID);
  else if (!a.UserIDPattern.empty()) m->set_user_id_pattern(a.UserIDPattern);
}

StaticKeys staticKeysFromV2(const v2::Identity::StaticKeys& m) {
  StaticKeys s;
  s.Issuer = m.issuer();
  s.Subject = m.subject();
  s.IssuerKeys = m.issuer_keys();
  s.Expiration = optionalTime(m.has_expiration_time(), m.expiration_time());
  s.Audiences.assign(m.audiences().begin(), m.audiences().end());
  return s;
}

void staticKeysToV2(const StaticKeys& s, v2::Identity::StaticKeys* m) {
  m->set_issuer(s.Issuer);
  m->set_subject(s.Subject);
  m->set_issuer_keys(s.IssuerKeys);
  // Calling mutable_expiration_time() alone would mark the field present, so an unset expiration
  // must not reach it; it would go out as a real time instead of as not given.
  if (s.Expiration.set) timeToProto(s.Expiration, m->mutable_expiration_time());
  for (const auto& a : s.Audiences) m->add_audiences(a);
}

// Zero and numbers this build's enum lacks both become "", the record's value for no service
// principal, so the short-name lookup sees only known values.
std::string servicePrincipalFromV2(v2::ServicePrincipal value) {
  if (static_cast<int>(value) == 0 || !v2::ServicePrincipal_IsValid(value)) return "";
  return iamv2::ServicePrincipalShortName(value);
}

// Moves the message's own strings out: a long listing converts every
// identity once.
Identity takeIdentity(v2::Identity& m) {
  // The message's uid, name and description are moved from afterwards, so a caller must not read
  // them again. The relationship parts are read through const accessors and are copied.
  Identity id;
  id.ID = std::move(*m.mutable_uid());
  id.Name = std::move(*m.mutable_name());
  id.Description = std::move(*m.mutable_description());
  id.DelegationOnly = m.delegation_only();
  id.CreatedAt = optionalTime(m.has_create_time(), m.create_time());
  id.UpdatedAt = optionalTime(m.has_update_time(), m.update_time());
  id.LastSeen = optionalTime(m.has_last_seen_time(), m.last_seen_time());
  // The relationship is a oneof, so one case at most is filled; an unset or unrecognized one
  // leaves all four members of the record empty.
  switch (m.relationship_case()) {
    case v2::Identity::kClaimMatch: id.ClaimMatch = claimMatchFrom(m.claim_match()); break;
    case v2::Identity::kStaticKeys: id.StaticKeys = staticKeysFromV2(m.static_keys()); break;
    case v2::Identity::kAwsIdentity: id.AWSIdentity = awsFrom(m.aws_identity()); break;
    case v2::Identity::kServicePrincipal: id.ServicePrincipal = servicePrincipalFromV2(m.service_principal()); break;
    default: break;
  }
  return id;
}

using IdentitiesStub = v2::IdentitiesService::StubInterface;

class identitiesClient final : public IdentitiesClient {
 public:
  identitiesClient(iamv2::Clients& iam, int pageSize, connection::ConnectionPtr conn)
      : iam_(iam), pageSize_(pageSize), conn_(std::move(conn)) {}

  Result<std::vector<Identity>> ListIdentities(const Context& ctx, const IdentityListOptions* options) override {
    IdentityListOptions none;
    const IdentityListOptions& o = options ? *options : none;
    // A single ID is fetched with a Get rather than a filtered listing, so an ID the server
    // rejects comes back as its error and not as an empty list.
    if (!o.ID.empty()) {
      v2::GetIdentityRequest req;
      req.set_uid(o.ID);
      ZOLVA_ASSIGN_OR_RETURN(v2::Identity got, call<v2::Identity>(ctx, "GetIdentity", &IdentitiesStub::GetIdentity, req));
      return std::vector<Identity>{IdentityFromV2(got)};
    }
    v2::ListIdentitiesRequest req;
    if (o.UIDP) FillUIDPFilter(*o.UIDP, *req.mutable_uidp());
    req.set_page_size(pageSize_);
    // The accessor hands out each response's own repeated field as mutable, which lets
    // takeIdentity move strings out of it. The records are already converted by then, so the last
    // lambda only passes them on.
    return convertAll<Identity>(
        PagedListConverted<Identity>(ctx, &req, "identities",
                                     RouteOf<v2::IdentitiesService>(iam_.CallConnection(), "ListIdentities"),
                                     iam_.IdentitiesService(), &IdentitiesStub::ListIdentities,
                                     [](v2::ListIdentitiesResponse& r) { return r.mutable_identities(); },
                                     takeIdentity),
        [](Identity&& id) { return std::move(id); });
  }

  Result<Identity> CreateIdentity(const Context& ctx, const CreateIdentityRequest* request) override {
    // The request and the optional inside it are both checked, since the next line dereferences
    // the optional.
    if (!request || !request->Identity) return NewError("identity is required");
    // Conversion comes before the call, so an unsupported service principal is reported without
    // anything being sent.
    ZOLVA_ASSIGN_OR_RETURN(v2::Identity message, IdentityToV2(*request->Identity));
    v2::CreateIdentityRequest req;
    req.set_parent(request->Parent);
    *req.mutable_identity() = std::move(message);
    ZOLVA_ASSIGN_OR_RETURN(v2::Identity made, call<v2::Identity>(ctx, "CreateIdentity", &IdentitiesStub::CreateIdentity, req));
    return IdentityFromV2(made);
  }

  Result<Identity> UpdateIdentity(const Context& ctx, const Identity* identity,
                                  const std::vector<std::string>& mask) override {
    if (!identity) return NewError("identity is required");
    ZOLVA_ASSIGN_OR_RETURN(v2::Identity message, IdentityToV2(*identity));
    v2::UpdateIdentityRequest req;
    *req.mutable_identity() = std::move(message);
    // mutable_update_mask() runs only inside the loop, so an empty mask leaves the field absent
    // rather than present with no paths.
    for (const auto& path : mask) req.mutable_update_mask()->add_paths(path);
    ZOLVA_ASSIGN_OR_RETURN(v2::Identity updated,
                           call<v2::Identity>(ctx, "UpdateIdentity", &IdentitiesStub::UpdateIdentity, req));
    return IdentityFromV2(updated);
  }

  Status DeleteIdentity(const Context& ctx, const std::string& id) override {
    v2::DeleteIdentityRequest req;
    req.set_uid(id);
    auto deleted = call<google::protobuf::Empty>(ctx, "DeleteIdentity", &IdentitiesStub::DeleteIdentity, req);
    if (!deleted.ok()) return deleted.error();
    return OkStatus();
  }

 private:
  template <class Resp, class Req>
  Result<Resp> call(const Context& ctx, const char* method,
                    grpc::Status (IdentitiesStub::*fn)(grpc::ClientContext*, const Req&, Resp*), const Req& req) {
    // Req is deduced from the stub's member pointer and Resp is named by the caller; the two must
    // match the RPC's own types or the call does not compile.
    return CallMethod<v2::IdentitiesService, Resp>(ctx, conn_, iam_.IdentitiesService(), method, fn, req);
  }

  iamv2::Clients& iam_;
  int pageSize_;
  // May be null: NewIdentitiesClient defaults it so, and facadeIdentities passes null when there
  // is no v2 bundle.
  connection::ConnectionPtr conn_;
};

}  // namespace

// takeIdentity empties the message it reads, so the caller's const message is copied first.
Identity IdentityFromV2(const v2::Identity& m) {
  v2::Identity copy = m;
  return takeIdentity(copy);
}

// CreatedAt, UpdatedAt and LastSeen are not written to the message, so changes to them in a record
// never reach the server.
Result<v2::Identity> IdentityToV2(const Identity& id) {
  v2::Identity m;
  m.set_uid(id.ID);
  m.set_name(id.Name);
  m.set_description(id.Description);
  m.set_delegation_only(id.DelegationOnly);
  // The order of these branches is the record's precedence and must stay in step with the JSON
  // writer's. Presence decides, not content: an engaged but empty ClaimMatch still wins over a
  // filled AWSIdentity, and mutable_claim_match() selects it in the oneof.
  if (id.ClaimMatch) {
    claimMatchToV2(*id.ClaimMatch, m.mutable_claim_match());
  } else if (id.AWSIdentity) {
    awsToV2(*id.AWSIdentity, m.mutable_aws_identity());
  } else if (!id.ServicePrincipal.empty()) {
    auto value = iamv2::ParseServicePrincipal(id.ServicePrincipal);
    // A name that parses to zero is refused like an unknown one, because zero stands for no
    // principal when read back by servicePrincipalFromV2.
    if (!value || static_cast<int>(*value) == 0)
      return Errorf("service principal {} is not supported by the v2 API", gotext::Quote(id.ServicePrincipal));
    m.set_service_principal(*value);
  } else if (id.StaticKeys) {
    staticKeysToV2(*id.StaticKeys, m.mutable_static_keys());
  }
  return m;
}

std::unique_ptr<IdentitiesClient> NewIdentitiesClient(iamv2::Clients& iam, int pageSize,
                                                      std::shared_ptr<const connection::Connection> conn) {
  return std::make_unique<identitiesClient>(iam, pageSize, std::move(conn));
}

// ---- the facade's identity operations

iamv2::Clients* Clients::IdentitiesIAM() {
  factory::v2::Clients* v2 = V2();
  return v2 ? &v2->IAM() : nullptr;
}

namespace {

// The slot is filled only on success, so a call made before the v2 client exists fails and a later
// one tries again. The returned pointer is borrowed from the slot and must not be deleted or kept
// beyond the facade.
Result<IdentitiesClient*> facadeIdentities(Clients& c, std::unique_ptr<IdentitiesClient>& slot) {
  if (!slot) {
    iamv2::Clients* iam = c.IdentitiesIAM();
    if (!iam) return NewError("v2 IAM client is not initialized");
    factory::v2::Clients* v2 = c.V2();
    slot = NewIdentitiesClient(*iam, c.PageSize(), v2 ? v2->Connection() : nullptr);
  }
  return slot.get();
}

}  // namespace

Result<std::vector<Identity>> Clients::ListIdentities(const Context& ctx, const IdentityListOptions* options) {
  ZOLVA_ASSIGN_OR_RETURN(IdentitiesClient * ids, facadeIdentities(*this, identities_));
  return ids->ListIdentities(ctx, options);
}

Result<Identity> Clients::CreateIdentity(const Context& ctx, const CreateIdentityRequest* request) {
  ZOLVA_ASSIGN_OR_RETURN(IdentitiesClient * ids, facadeIdentities(*this, identities_));
  return ids->CreateIdentity(ctx, request);
}

Result<Identity> Clients::UpdateIdentity(const Context& ctx, const Identity* identity,
                                         const std::vector<std::string>& mask) {
  ZOLVA_ASSIGN_OR_RETURN(IdentitiesClient * ids, facadeIdentities(*this, identities_));
  return ids->UpdateIdentity(ctx, identity, mask);
}

Status Clients::DeleteIdentity(const Context& ctx, const std::string& id) {
  ZOLVA_ASSIGN_OR_RETURN(IdentitiesClient * ids, facadeIdentities(*this, identities_));
  return ids->DeleteIdentity(ctx, id);
}

// The adapter calls the facade's own methods, so nothing is built here and a missing v2 client
// shows up as an error of the first operation, not of this function.
std::unique_ptr<IdentitiesClient> IdentitiesOf(Clients& clients) {
  struct adapter final : IdentitiesClient {
    explicit adapter(Clients& c) : c(c) {}
    Result<std::vector<Identity>> ListIdentities(const Context& ctx, const IdentityListOptions* o) override {
      return c.ListIdentities(ctx, o);
    }
    Result<Identity> CreateIdentity(const Context& ctx, const CreateIdentityRequest* r) override {
      return c.CreateIdentity(ctx, r);
    }
    Result<Identity> UpdateIdentity(const Context& ctx, const Identity* i, const std::vector<std::string>& m) override {
      return c.UpdateIdentity(ctx, i, m);
    }
    Status DeleteIdentity(const Context& ctx, const std::string& id) override { return c.DeleteIdentity(ctx, id); }
    Clients& c;
  };
  return std::make_unique<adapter>(clients);
}

}  // namespace zolva::platform::facade

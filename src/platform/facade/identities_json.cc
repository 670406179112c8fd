// The identity's JSON form, written by `-o json` and read from the files
// `iam identities create -f` takes. Its shape is the first-generation
// Identity message, so files written for either API generation read alike;
// that message has no delegation member, which is added beside it.
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/time_util.h>

#include <map>

#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "platform/facade/identities.h"
#include "platform/facade/identities_convert.h"
#include "platform/facade/internal/time_convert.h"
#include "zolvane/platform/iam/v1/identity.platform.pb.h"

namespace zolva::platform::facade {

namespace {

namespace v1 = ::zolvane::platform::iam;
using Json = nlohmann::ordered_json;

constexpr char kDelegationOnly[] = "delegationOnly";
constexpr char kDelegationOnlyField[] = "delegation_only";

std::string timeText(const Time& t) {
  google::protobuf::Timestamp ts;
  timeToProto(t, &ts);
  return google::protobuf::util::TimeUtil::ToString(ts);
}

Time timeFrom(bool present, const google::protobuf::Timestamp& t) { return present ? timeFromProto(t) : Time{}; }

// Only set members, as the protobuf JSON mapping writes them.
void putText(Json& j, const char* member, const std::string& value) {
  if (!value.empty()) j[member] = value;
}

void putExactOrPattern(Json& j, const char* exact, const std::string& value, const char* pattern,
                       const std::string& patternValue) {
  if (!value.empty())
    j[exact] = value;
  else if (!patternValue.empty())
    j[pattern] = patternValue;
}

// Map members in key order (std::map keeps them sorted).
void putMap(Json& j, const char* member, const std::map<std::string, std::string>& values) {
  if (values.empty()) return;
  Json obj = Json::object();
  for (const auto& [k, v] : values) boundedjson::AppendNewMember(obj, k, v);
  j[member] = std::move(obj);
}

Json claimMatchJSON(const ClaimMatch& c) {
  Json j = Json::object();
  putExactOrPattern(j, "issuer", c.Issuer, "issuerPattern", c.IssuerPattern);
  putExactOrPattern(j, "subject", c.Subject, "subjectPattern", c.SubjectPattern);
  putExactOrPattern(j, "audience", c.Audience, "audiencePattern", c.AudiencePattern);
  putMap(j, "claims", c.Claims);
  putMap(j, "claimPatterns", c.ClaimPatterns);
  return j;
}

Json staticKeysJSON(const StaticKeys& s) {
  Json j = Json::object();
  putText(j, "issuer", s.Issuer);
  putText(j, "subject", s.Subject);
  putText(j, "issuerKeys", s.IssuerKeys);
  if (s.Expiration.set) j["expiration"] = timeText(s.Expiration);
  if (!s.Audiences.empty()) j["audiences"] = s.Audiences;
  return j;
}

Json awsJSON(const AWSIdentity& a) {
  Json j = Json::object();
  putText(j, "awsAccount", a.AwsAccount);
  putExactOrPattern(j, "arn", a.Arn, "arnPattern", a.ArnPattern);
  putExactOrPattern(j, "userId", a.UserID, "userIdPattern", a.UserIDPattern);
  return j;
}

// The first-generation message in the protobuf JSON mapping: members in
// field order, each only when set, one relationship by the record's
// precedence.
Json v1JSON(const Identity& id) {
  Json j = Json::object();
  putText(j, "id", id.ID);
  putText(j, "name", id.Name);
  putText(j, "description", id.Description);
  if (id.CreatedAt.set) j["createdAt"] = timeText(id.CreatedAt);
  if (id.UpdatedAt.set) j["updatedAt"] = timeText(id.UpdatedAt);
  if (id.LastSeen.set) j["lastSeen"] = timeText(id.LastSeen);
  if (id.ClaimMatch) {
    j["claimMatch"] = claimMatchJSON(*id.ClaimMatch);
  } else if (id.AWSIdentity) {
    j["awsIdentity"] = awsJSON(*id.AWSIdentity);
  } else if (!id.ServicePrincipal.empty()) {
    std::string name = ServicePrincipalV1Name(ServicePrincipalV1Number(id.ServicePrincipal));
    j["servicePrincipal"] = name.empty() ? "UNKNOWN" : name;
  } else if (id.StaticKeys) {
    j["static"] = staticKeysJSON(*id.StaticKeys);
  }
  return j;
}

// Invalid UTF-8 from a server is replaced, never thrown.
std::string dumpCompact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A delegate: the top-level members sorted by name with the delegation
// member added, as the standard encoder writes a map (inner members keep
// their order).
Json delegateJSON(const Identity& id) {
  std::map<std::string, Json> members;
  Json plain = v1JSON(id);
  for (auto& [k, v] : plain.items()) members.emplace(k, std::move(v));
  members[kDelegationOnly] = true;
  Json sorted = Json::object();
  for (auto& [k, v] : members) sorted[k] = std::move(v);
  return sorted;
}



StaticKeys staticKeysFromV1(const v1::Identity::StaticKeys& m) {
  StaticKeys s;
  s.Issuer = m.issuer();
  s.Subject = m.subject();
  s.IssuerKeys = m.issuer_keys();
  s.Expiration = timeFrom(m.has_expiration(), m.expiration());
  s.Audiences.assign(m.audiences().begin(), m.audiences().end());
  return s;
}

Identity identityFromV1(const v1::Identity& m) {
  Identity id;
  id.ID = m.id();
  id.Name = m.name();
  id.Description = m.description();
  id.CreatedAt = timeFrom(m.has_created_at(), m.created_at());
  id.UpdatedAt = timeFrom(m.has_updated_at(), m.updated_at());
  id.LastSeen = timeFrom(m.has_last_seen(), m.last_seen());
  switch (m.relationship_case()) {
    case v1::Identity::kClaimMatch:
      id.ClaimMatch = claimMatchFrom(m.claim_match());
      break;
    case v1::Identity::kStatic:
      id.StaticKeys = staticKeysFromV1(m.static_());
      break;
    case v1::Identity::kAwsIdentity:
      id.AWSIdentity = awsFrom(m.aws_identity());
      break;
    case v1::Identity::kServicePrincipal:
      id.ServicePrincipal = ServicePrincipalV1Name(m.service_principal());
      break;
    default:
      break;
  }
  return id;
}

// Takes the delegation members out of `object`: each present one must be a
// boolean; either true makes a delegate.
Result<bool> takeDelegationOnly(Json& object) {
  bool delegate = false;
  for (const char* member : {kDelegationOnly, kDelegationOnlyField}) {
    auto it = object.find(member);
    if (it == object.end()) continue;
    if (!it->is_boolean()) {
      return Errorf("parsing {}: {} is not a boolean", gotext::Quote(member), dumpCompact(*it));
    }
    delegate = delegate || it->get<bool>();
    object.erase(it);
  }
  return delegate;
}

Result<Json> parseObject(std::string_view bytes) {
  ZOLVA_ASSIGN_OR_RETURN(Json parsed, boundedjson::Parse(bytes));
  if (!parsed.is_object()) {
    return Errorf("an identity is a JSON object, not {}", std::string(parsed.type_name()));
  }
  return parsed;
}

}  // namespace

int ServicePrincipalV1Number(std::string_view name) {
  v1::ServicePrincipal value{};
  if (name.empty() || !v1::ServicePrincipal_Parse(std::string(name), &value)) return 0;
  return static_cast<int>(value);
}

std::string ServicePrincipalV1Name(int number) {
  if (number == 0 || !v1::ServicePrincipal_IsValid(number)) return "";
  return v1::ServicePrincipal_Name(static_cast<v1::ServicePrincipal>(number));
}

Result<std::string> Identity::MarshalJSON() const {
  if (!DelegationOnly) return dumpCompact(v1JSON(*this));
  return gotext::WebSafeJSON(dumpCompact(delegateJSON(*this)));
}

Result<Identity> UnmarshalIdentityJSON(std::string_view bytes) {
  ZOLVA_ASSIGN_OR_RETURN(Json object, parseObject(bytes));
  ZOLVA_ASSIGN_OR_RETURN(bool delegate, takeDelegationOnly(object));
  v1::Identity message;
  auto parsed = google::protobuf::util::JsonStringToMessage(dumpCompact(object), &message);
  if (!parsed.ok()) return NewError(std::string(parsed.message()));
  Identity id = identityFromV1(message);
  id.DelegationOnly = delegate;
  return id;
}

Result<std::string> MarshalIdentityListJSON(const std::vector<Identity>& identities) {
  bool anyDelegate = false;
  for (const Identity& id : identities) anyDelegate = anyDelegate || id.DelegationOnly;
  if (identities.empty()) return std::string("{}");
  // Written item by item: the document of a long listing is never held
  // whole beside its text.
  std::string text = "{\"items\":[";
  for (size_t i = 0; i < identities.size(); ++i) {
    if (i > 0) text += ',';
    const Identity& id = identities[i];
    text += dumpCompact(id.DelegationOnly ? delegateJSON(id) : v1JSON(id));
  }
  text += "]}";
  // The standard encoder's escaping once delegates are written beside the
  // mapping's members.
  return anyDelegate ? gotext::WebSafeJSON(text) : text;
}

}  // namespace zolva::platform::facade

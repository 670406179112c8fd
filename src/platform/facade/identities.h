// The facade's identities: the identity record with its relationship parts,
// and the four identity operations over the v2 IAM API. The operations walk
// every page, print nothing and return remote errors as the API client gave
// them (a listing's page failure wrapped by the paginator).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "platform/facade/groups.h"

namespace zolvane::platform::iam::v2 {
class Identity;
}
namespace zolva::platform::iamv2 {
class Clients;
}
namespace zolva::platform::connection {
class Connection;
}

namespace zolva::platform::facade {

// What a presented token must carry; in each pair the exact value wins.
struct ClaimMatch {
  std::string Issuer, IssuerPattern, Subject, SubjectPattern, Audience, AudiencePattern;
  std::map<std::string, std::string> Claims, ClaimPatterns;
};

struct AWSIdentity {
  std::string AwsAccount, Arn, ArnPattern, UserID, UserIDPattern;
};

struct StaticKeys {
  std::string Issuer, Subject, IssuerKeys;
  Time Expiration;  // unset: not given
  std::vector<std::string> Audiences;
};

// The short name of a platform service principal ("REGISTRY"); empty for none.
using ServicePrincipal = std::string;

// At most one relationship: where several are present, the first in the
// order claim match, AWS, service principal, static keys is used.
struct Identity {
  std::string ID, Name, Description;
  Time CreatedAt, UpdatedAt, LastSeen;  // unset when unknown
  bool DelegationOnly = false;
  std::optional<facade::ClaimMatch> ClaimMatch;
  std::optional<facade::AWSIdentity> AWSIdentity;
  facade::ServicePrincipal ServicePrincipal;
  std::optional<facade::StaticKeys> StaticKeys;

  // The identity's JSON form: the first-generation message in the protobuf
  // JSON mapping, compact; a delegate's top-level members sorted by name with
  // "delegationOnly":true added (that message has no such member).
  Result<std::string> MarshalJSON() const;
};

// Reads the JSON form of one identity; "delegationOnly" or "delegation_only"
// (booleans) make it a delegate.
Result<Identity> UnmarshalIdentityJSON(std::string_view bytes);
// {"items":[...]} ({} for none); delegates are written by MarshalJSON.
Result<std::string> MarshalIdentityListJSON(const std::vector<Identity>& identities);

// The first-generation number of a short service-principal name (0 when that
// enumeration lacks it), and the name of a number ("" for 0 or an unknown one).
int ServicePrincipalV1Number(std::string_view name);
std::string ServicePrincipalV1Name(int number);

struct IdentityListOptions {
  std::string ID;  // one identity; the filter is then not consulted
  std::optional<UIDPFilter> UIDP{};  // none: no filter
};

struct CreateIdentityRequest {
  std::string Parent;
  std::optional<facade::Identity> Identity;
};

// The identity operations; code that needs only identities takes this.
class IdentitiesClient {
 public:
  virtual ~IdentitiesClient() = default;
  virtual Result<std::vector<Identity>> ListIdentities(const Context& ctx, const IdentityListOptions* options) = 0;
  virtual Result<Identity> CreateIdentity(const Context& ctx, const CreateIdentityRequest* request) = 0;
  // An empty mask sends none (the server applies its default).
  virtual Result<Identity> UpdateIdentity(const Context& ctx, const Identity* identity,
                                          const std::vector<std::string>& mask) = 0;
  virtual Status DeleteIdentity(const Context& ctx, const std::string& id) = 0;
};

// The operations over a v2 IAM bundle (not owned), listing `pageSize` a page;
// every call goes through `conn`'s call wrapper (bound to the context only
// when there is none).
std::unique_ptr<IdentitiesClient> NewIdentitiesClient(iamv2::Clients& iam, int pageSize,
                                                      std::shared_ptr<const connection::Connection> conn = nullptr);

class Clients;
// The facade's identity operations as an IdentitiesClient (the facade is not owned).
std::unique_ptr<IdentitiesClient> IdentitiesOf(Clients& clients);

// The conversions between the record and the v2 message.
Identity IdentityFromV2(const ::zolvane::platform::iam::v2::Identity& message);
Result<::zolvane::platform::iam::v2::Identity> IdentityToV2(const Identity& identity);

}  // namespace zolva::platform::facade

/*
 * Builds the facade and decides which API generations get a connection. The options are applied in
 * turn to one clientsRecord; NewClients then dials v1 and asks the version table whether v2 and
 * v2beta1 are needed as well. The finished object owns the bundles together with the record, so
 * Versions() returns the same table that chose the connections. The lookup helpers at the end
 * stand apart from that path.
 */
#include "platform/facade/facade.h"

#include <algorithm>

#include <fmt/format.h>

#include "frame/logger.h"
#include "frame/useragent.h"
#include "platform/bundles/bundles.h"
#include "platform/factory/factory.h"

namespace zolva::platform::facade {

namespace {

// NeedsV2 sees no area but these, so a field added to VersionConfig must be added here too; left
// out, it could name a later generation without v2 being dialled.
std::vector<Version> all(const VersionConfig& c) {
  return {c.Groups,  c.Identities,      c.Roles,      c.RoleBindings, c.IdentityProviders, c.AccountAssociations,
          c.GroupInvites, c.Libraries,  c.Matcher,    c.Packages,     c.Policies,          c.LibraryPolicies,
          c.Repos,   c.Skills,          c.Tags,       c.Advisories,   c.ExternalGroupRoleMappings,
          c.ScimUsers, c.ScimGroups,    c.LibraryStorageUsage};
}

// v1_ is dereferenced unchecked and so must be set. The two later bundles may be null, and V2()
// and V2Beta1() then return null.
class clients : public Clients {
 public:
  clients(clientsRecord record, std::unique_ptr<bundles::Clients> v1,
          std::unique_ptr<factory::v2beta1::Clients> v2beta1 = nullptr,
          std::unique_ptr<factory::v2::Clients> v2 = nullptr)
      : record_(std::move(record)), v1_(std::move(v1)), v2beta1_(std::move(v2beta1)), v2_(std::move(v2)) {}
  bundles::Clients& V1() override { return *v1_; }
  factory::v2::Clients* V2() override { return v2_.get(); }
  factory::v2beta1::Clients* V2Beta1() override { return v2beta1_.get(); }
  Status V2Beta1Status() const override {
    if (v2beta1_) return OkStatus();
    return NewError("v2beta1 client is not initialized");
  }
  const VersionConfig& Versions() const override { return record_.versions; }
  int PageSize() const override { return record_.pageSize; }

 private:
  clientsRecord record_;
  std::unique_ptr<bundles::Clients> v1_;
  std::unique_ptr<factory::v2beta1::Clients> v2beta1_;
  std::unique_ptr<factory::v2::Clients> v2_;
};

}  // namespace

std::string String(Version v) {
  switch (v) {
    case Version::V1: return "v1";
    case Version::V2Alpha1: return "v2alpha1";
    case Version::V2Beta1: return "v2beta1";
    case Version::V2: return "v2";
  }
  // Reached by a number cast into the enum from outside its range: 7 gives "unknown(7)".
  return fmt::format("unknown({})", static_cast<int>(v));
}

// One area above V1 (0) is enough, and V2Alpha1 (1) counts.
bool VersionConfig::NeedsV2() const {
  auto v = all(*this);
  return std::any_of(v.begin(), v.end(), [](Version x) { return static_cast<int>(x) > 0; });
}

// Looks at three areas alone: Groups at V2Beta1 makes NeedsV2 true but not this, so v2 is built
// and v2beta1 is not.
bool VersionConfig::NeedsV2Beta1() const {
  return ScimUsers == Version::V2Beta1 || ScimGroups == Version::V2Beta1 || LibraryStorageUsage == Version::V2Beta1;
}

ClientOption WithVersion(Version v) {
  return {[v](clientsRecord& r) {
    VersionConfig& c = r.versions;
    for (Version* area : {&c.Groups, &c.Identities, &c.Roles, &c.RoleBindings, &c.IdentityProviders,
                          &c.AccountAssociations, &c.GroupInvites, &c.Libraries, &c.Matcher, &c.Packages,
                          &c.Policies, &c.LibraryPolicies, &c.Repos, &c.Skills, &c.Tags, &c.Advisories,
                          &c.ExternalGroupRoleMappings}) {
      *area = v;
    }
    // These three areas stop at V2Beta1: V2 (3) becomes V2Beta1 (2), while V1 and V2Alpha1 pass
    // unchanged. WithVersion(V2) on its own therefore makes NewClients build both later bundles.
    Version capped = static_cast<int>(v) < static_cast<int>(Version::V2Beta1) ? v : Version::V2Beta1;
    c.ScimUsers = c.ScimGroups = c.LibraryStorageUsage = capped;
  }};
}

ClientOption WithPageSize(int size) {
  return {[size](clientsRecord& r) { r.pageSize = size; }};
}

ClientOption WithPerRPCCredentials(auth::CredentialsPtr credential) {
  return {[credential](clientsRecord& r) { r.credential = credential; }};
}

Result<std::unique_ptr<Clients>> NewClients(const Context& ctx, std::string_view api, const std::string& sessionID,
                                            std::string_view token, const std::vector<ClientOption>& options) {
  clientsRecord record;
  // Options run in list order, so a later one overwrites what an earlier one set in the same
  // field. The page size is checked after them: zero or less, whether given or left unset, ends as
  // 1000.
  for (const auto& o : options) o.apply(record);
  if (record.pageSize <= 0) record.pageSize = 1000;
  auth::CredentialsPtr credential =
      record.credential ? record.credential : auth::NewFromToken("Bearer " + std::string(token), false);
  bundles::PlatformOptions dial{sessionID, /*log_calls=*/true};
  auto v1 = bundles::NewPlatformClients(ctx, api, credential, dial);
  if (!v1.ok()) return WrapText(v1.error(), "creating platform v1 clients: " + v1.error().Message());
  logging::DebugContext(ctx, "platform v1 clients created");
  // With every area at V1 the work ends here, before the user agent is asked for, so such callers
  // need none in their context.
  if (!record.versions.NeedsV2()) return std::unique_ptr<Clients>(std::make_unique<clients>(record, std::move(*v1)));
  std::string userAgent = useragent::FromContext(ctx);
  if (userAgent.empty()) return NewError("user agent is required for platform v2 clients");
  // Each later generation has a connection of its own, with the same
  // credential, logging and session id as the first.
  auto umbrellaOptions = [&] {
    factory::Options o;
    o.address = std::string(api);
    o.user_agent = userAgent;
    o.credential = credential;
    o.session_id = sessionID;
    o.log_calls = true;
    return o;
  };
  std::unique_ptr<factory::v2beta1::Clients> v2beta1;
  if (record.versions.NeedsV2Beta1()) {
    auto built = factory::v2beta1::NewClients(ctx, umbrellaOptions());
    if (!built.ok()) return WrapText(built.error(), "creating platform v2beta1 clients: " + built.error().Message());
    v2beta1 = std::move(*built);
    logging::DebugContext(ctx, "platform v2beta1 clients created");
  }
  // Built even when v2beta1 areas alone raised the need. On an error the bundles built so far are
  // released with the locals that own them.
  auto v2 = factory::v2::NewClients(ctx, umbrellaOptions());
  if (!v2.ok()) return WrapText(v2.error(), "creating platform v2 clients: " + v2.error().Message());
  logging::DebugContext(ctx, "platform v2 clients created");
  return std::unique_ptr<Clients>(
      std::make_unique<clients>(std::move(record), std::move(*v1), std::move(v2beta1), std::move(*v2)));
}

const std::map<std::string, std::string>& OrrinthStatusAliases() {
  // Filled once, on the first call, and kept for the life of the program, so the returned
  // reference stays valid.
  static const std::map<std::string, std::string> aliases = [] {
    std::map<std::string, std::string> m;
    for (std::string name : {"STATUS_UNSPECIFIED", "STATUS_PENDING", "STATUS_READY", "STATUS_FAILED",
                             "STATUS_FALSE_POSITIVE"}) {
      // Cuts the 7 characters of the prefix: STATUS_FALSE_POSITIVE is stored under
      // "false_positive" with its full name as the value.
      std::string key = name.size() > 6 && name.starts_with("STATUS_") ? name.substr(7) : name;
      // The unsigned char parameter matters, since tolower is undefined for a negative char.
      std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
      m[key] = name;
    }
    return m;
  }();
  return aliases;
}

// The match is exact and case-sensitive: "System" or an empty string gets 3, after the three known
// classes.
int RoleClassRank(std::string_view roleClass) {
  if (roleClass == "custom") return 0;
  if (roleClass == "system") return 1;
  if (roleClass == "internal") return 2;
  return 3;
}

}  // namespace zolva::platform::facade

#include "cmdkit/pulltoken/pulltoken.h"

#include <chrono>
#include <ostream>

#include "base/gotext.h"
#include "base/json.h"
#include "base/shell_word.h"
#include "frame/config.h"
#include "frame/endpoints.h"
#include "frame/interactive.h"
#include "cmdkit/role_picker.h"
#include "frame/zolverr.h"
#include "oci/docker_config.h"
#include "platform/facade/facade.h"
#include "platform/facade/identities.h"
#include "platform/facade/role_bindings.h"
#include "primitives/uidp/uidp.h"

namespace zolva::pulltoken {

namespace facade = platform::facade;

namespace {

constexpr int kKeyBits = 4096;

Status checkRole(std::string_view role) {
  if (role.size() < 5 || !gotext::HasSuffix(role, ".pull")) return Errorf("{} is not a valid pull token role", role);
  return OkStatus();
}

int64_t unixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

Result<std::string> signedToken(const SigningKey& key, const std::string& subject,
                                std::chrono::system_clock::time_point expiry) {
  nlohmann::ordered_json claims;
  claims["iss"] = endpoints::kPullTokenIssuer;
  claims["sub"] = subject;
  claims["aud"] = config::Values().Platform.Issuer;
  claims["iat"] = unixSeconds(std::chrono::system_clock::now());
  claims["exp"] = unixSeconds(expiry);
  return SignRS256(key, claims.dump());
}

// The binding failed: take the identity away again. When that fails too,
// the error names both, so the user knows what is left behind.
Error unbound(const Context& ctx, Interactive& in, const std::string& identityID, const Error& bindFailure) {
  Error bind = zolverr::Proto(bindFailure);
  Status removed = in.Clients->DeleteIdentity(ctx, identityID);
  if (removed.ok()) return bind;
  return Errorf("{}; removing the unbound identity {} failed as well: {}", bind.Message(), identityID,
                zolverr::Proto(removed.error()).Message());
}

}  // namespace

Status CheckTTL(Duration ttl) {
  if (ttl > Duration::zero() && ttl <= kMaxTTL) return OkStatus();
  return Errorf("invalid --ttl {}: a pull token must live longer than 0s and at most 8760h", FormatDuration(ttl));
}

KeySource& KeySourceSeam() {
  static KeySource source = [] { return GenerateRSAKey(kKeyBits); };
  return source;
}

Result<PullToken> createPullToken(const Context& ctx, Interactive& in, const PullTokenOptions& options) {
  ZOLVA_RETURN_IF_ERROR(checkRole(options.Role));
  ZOLVA_RETURN_IF_ERROR(CheckTTL(options.TTL));
  auto expiry = std::chrono::system_clock::now() +
                std::chrono::duration_cast<std::chrono::system_clock::duration>(options.TTL);
  ZOLVA_ASSIGN_OR_RETURN(SigningKey key, KeySourceSeam()());
  ZOLVA_ASSIGN_OR_RETURN(std::string keySet, PublicKeySetJSON(key));
  ZOLVA_ASSIGN_OR_RETURN(facade::Role role, in.Role().Validate(ctx, options.Role));
  ZOLVA_ASSIGN_OR_RETURN(std::string uid, uidp::NewUID());
  std::string subject = kSubjectPrefix + uid;
  ZOLVA_ASSIGN_OR_RETURN(std::string token, signedToken(key, subject, expiry));

  facade::Identity identity;
  identity.Name = options.Name + " - " + options.Role.substr(0, options.Role.size() - 5);  // less ".pull"
  identity.Description = options.Description;
  facade::StaticKeys keys;
  keys.Issuer = endpoints::kPullTokenIssuer;
  keys.Subject = subject;
  keys.IssuerKeys = keySet;
  keys.Expiration = TimeFromUnix(unixSeconds(expiry));
  identity.StaticKeys = keys;
  facade::CreateIdentityRequest request{options.Parent, identity};
  Result<facade::Identity> created = in.Clients->CreateIdentity(ctx, &request);
  if (!created.ok()) return zolverr::Proto(created.error());
  // The identifier is printed in a command line to paste, saved as a user
  // name and sent back in the binding: nothing but an identifier will do.
  // Nothing is bound to an identity so named; it is taken away again.
  if (!uidp::Valid(created->ID)) {
    (void)in.Clients->DeleteIdentity(ctx, created->ID);
    return Errorf("the platform answered an identity identifier that is not one: {}", gotext::Quote(created->ID));
  }

  facade::CreateRoleBindingRequest binding{options.Parent, created->ID, role.ID};
  Result<facade::RoleBinding> bound = facade::FacadeRoleBindings(in.Clients)->CreateRoleBinding(ctx, binding);
  if (!bound.ok()) return unbound(ctx, in, created->ID, bound.error());
  return PullToken{created->ID, token};
}

std::string DockerLoginLine(const std::string& host, const PullToken& token) {
  return "docker login " + shellword::Quote(host) + " --username " + shellword::Quote(token.IdentityID) +
         " --password " + shellword::Quote(token.Token);
}

Status savePullTokenToDockerConfig(printable::Writer told, const std::string& host, const std::string& username,
                                   const std::string& password) {
  // What changed in the user's Docker configuration is said in every format.
  const printable::Writer notices = printable::Stated(told);
  ZOLVA_ASSIGN_OR_RETURN(oci::dockerconfig::ConfigFile cfg, oci::dockerconfig::ConfigFile::LoadDefault());
  if (cfg.auths.count(host)) notices << "Overwriting existing credentials.\n";
  oci::AuthConfig entry;
  entry.username = username;
  entry.password = password;
  cfg.auths[host] = entry;
  if (cfg.cred_helpers.erase(host)) notices << "Disabled credential helper for " << host << "\n";
  notices.flush();
  return cfg.Save();
}

}  // namespace zolva::pulltoken

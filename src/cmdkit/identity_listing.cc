/*
 * Lists identities and role bindings through the facade clients held by Impl and shapes the
 * results for display. Location is the one filter handed to the facade; name, kind and expiry are
 * tested here on the returned records. Role bindings take a separate path: one listing is grouped
 * by identity id, wrapped so that a failed lookup becomes a note, and then read one cell at a
 * time. Both listings need Impl::Clients loaded and return an error when it is null.
 */
#include "cmdkit/identity_listing.h"

#include "base/gotext.h"
#include "base/sanitize.h"
#include "cmdkit/reference_shown.h"
#include "frame/impl.h"
#include "frame/zolverr.h"
#include "platform/facade/facade.h"

namespace zolva {

namespace facade = platform::facade;

namespace {

constexpr char kPullTokenSubjectPrefix[] = "pull-token-";

// Identities without static keys have nothing to expire, so they appear only in the listing
// without `expired`. Keys with no expiration set behave the same way, since `past` and
// `exactlyNow` are both false. For an expiration of 12:00:00, a `now` of 12:00:00 keeps the
// identity in both listings, while 12:00:01 keeps it only with `expired`.
bool keptByExpiry(const facade::Identity& id, bool expired, const Time& now) {
  if (!id.StaticKeys) return !expired;
  bool past = staticKeysExpired(*id.StaticKeys, now);
  // An expiration exactly now passes both ways.
  bool exactlyNow = id.StaticKeys->Expiration.set && id.StaticKeys->Expiration.UTC() == now.UTC();
  return expired ? (past || exactlyNow) : !past;
}

}  // namespace

const std::vector<std::string>& IdentityKinds() {
  static const std::vector<std::string> kinds{"aws",        "claim_match",       "delegate",
                                              "pull_token", "service_principal", "static"};
  return kinds;
}

bool isPullToken(const facade::Identity& identity) {
  return identity.StaticKeys && gotext::HasPrefix(identity.StaticKeys->Subject, kPullTokenSubjectPrefix);
}

// The first match wins, so the order decides when several relationships are set: an identity with
// both AWSIdentity and StaticKeys is "aws". isPullToken looks at the static keys alone and can
// therefore be true for an identity that gets another kind here.
std::string identityType(const facade::Identity* identity) {
  if (!identity) return "";
  if (identity->AWSIdentity) return "aws";
  if (identity->DelegationOnly) return "delegate";
  if (identity->ClaimMatch) return "claim_match";
  if (!identity->ServicePrincipal.empty()) return "service_principal";
  if (!identity->StaticKeys) return "unknown";
  return isPullToken(*identity) ? "pull_token" : "static";
}

bool staticKeysExpired(const facade::StaticKeys& keys, const Time& now) {
  return keys.Expiration.set && keys.Expiration.UTC() < now.UTC();
}

Result<std::vector<facade::Identity>> fetchIdentities(const Context& ctx, Impl& impl, const std::string& parent,
                                                      const std::string& name, const std::string& kind, bool expired,
                                                      bool recursive, const Time& now) {
  facade::IdentityListOptions options;
  if (!parent.empty()) {
    // The filter must exist before one of its fields can be assigned; left unset, the listing has
    // no location limit.
    options.UIDP = facade::UIDPFilter{};
    (recursive ? options.UIDP->DescendantsOf : options.UIDP->ChildrenOf) = parent;
  }
  if (!impl.Clients) return NewError("platform clients are not loaded");
  auto listed = impl.Clients->ListIdentities(ctx, &options);
  if (!listed.ok()) return zolverr::Proto(listed.error());
  // Filtered in place: a second vector would double a long listing's peak.
  std::erase_if(*listed, [&](const facade::Identity& id) {
    return (!name.empty() && id.Name != name) || (!kind.empty() && identityType(&id) != kind) ||
           !keptByExpiry(id, expired, now);
  });
  // `*listed` is an lvalue inside the Result, so without the move the whole vector would be
  // copied.
  return std::move(*listed);
}

Result<BindingsByIdentity> fetchRoleBindingsForIdentities(const Context& ctx, Impl& impl,
                                                          const std::vector<facade::Identity>&,
                                                          const std::string& parent) {
  facade::RoleBindingListOptions options;
  if (!parent.empty()) {
    options.UIDP = facade::UIDPFilter{};
    options.UIDP->DescendantsOf = parent;
  }
  if (!impl.Clients) return NewError("platform clients are not loaded");
  auto listed = facade::FacadeRoleBindings(impl.Clients)->ListRoleBindings(ctx, &options);
  if (!listed.ok()) return listed.error();
  // Each identity's list is sized once: growing them one binding at a time
  // was most of a long listing's allocation.
  std::map<std::string_view, size_t> counts;
  for (const facade::RoleBinding& b : *listed) ++counts[b.IdentityID];
  BindingsByIdentity grouped;
  // `counts` runs in ascending key order, the same order `grouped` uses, so the end is the right
  // hint for each insertion.
  for (const auto& [id, n] : counts)
    grouped.emplace_hint(grouped.end(), id, std::vector<facade::RoleBinding>{})->second.reserve(n);
  counts.clear();  // its keys view the strings moved below
  for (facade::RoleBinding& b : *listed) grouped[b.IdentityID].push_back(std::move(b));
  return grouped;
}

Result<IdentityRoles> fetchIdentityRoles(const Context& ctx, Impl& impl, const std::string& parent) {
  ZOLVA_ASSIGN_OR_RETURN(Looked<BindingsByIdentity> listed,
                         LookedUp(ctx, fetchRoleBindingsForIdentities(ctx, impl, {}, parent)));
  // An empty failure text marks a successful listing, even one with no bindings; otherwise the map
  // stays empty and the note is carried in `unread`.
  if (listed.failure.empty()) return IdentityRoles{std::move(listed.value), ""};
  return IdentityRoles{{}, FailureNote("role bindings", listed.failure)};
}

std::string IdentityRoles::Cell(const std::string& identityID) const {
  // The note comes first because the map is empty after a failed listing, and a blank cell would
  // look like an identity without roles.
  if (!unread.empty()) return unread;
  auto found = byIdentity.find(identityID);
  if (found == byIdentity.end()) return "";
  std::vector<std::string> lines;
  lines.reserve(found->second.size());
  // Newlines are stripped from both names so that a binding cannot spread over several lines.
  // Location "prod" with role "viewer" gives "prod: viewer".
  for (const facade::RoleBinding& b : found->second)
    lines.push_back(style::SanitizeStripNewlines(b.GroupName) + ": " + style::SanitizeStripNewlines(b.RoleName));
  return gotext::TrimSpace(gotext::Join(lines, "\n"));
}

}  // namespace zolva

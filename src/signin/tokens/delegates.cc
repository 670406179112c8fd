/*
 * Builds, finds and checks delegates, and works out which capabilities a request asks for beyond
 * what the caller holds. The delegation audience ties the parts together: NewDelegate pins a
 * random one, the listing keeps only identities that pin one, and DelegateAudience hands it out
 * after checking issuer and subject. FindOrCreateDelegate lists, creates, then lists again,
 * because no lock spans processes and a race shows only afterwards. No state is kept between
 * calls; the identities service holds the records.
 */
#include "signin/tokens/delegates.h"

#include <algorithm>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/gotext.h"
#include "frame/zolverr.h"
#include "primitives/uidp/uidp.h"

namespace zolva::tokens {

namespace facade = platform::facade;

namespace {

// Removes one slash at most and returns a view into the caller's text, which must outlive the
// result.
std::string_view issuerPrefix(std::string_view issuer) {
  if (!issuer.empty() && issuer.back() == '/') issuer.remove_suffix(1);
  return issuer;
}

std::string displayName(const facade::Identity& id) { return id.Name.empty() ? id.ID : id.Name; }

// Cuts at the last slash: "a/b/c" gives "a/b", and an id without a slash gives "/".
std::string parentOf(const std::string& id) {
  size_t slash = id.rfind('/');
  return slash == std::string::npos ? "/" : id.substr(0, slash);
}

// A delegate of `subject` (any subject when empty) trusting `issuer`.
bool pinsDelegation(const facade::Identity& id, const std::string& issuer, const std::string& subject) {
  // The issuer must match to the letter here, trailing slash included; only the audience test
  // below ignores one trailing slash.
  if (!id.DelegationOnly || !id.ClaimMatch) return false;
  const auto& cm = *id.ClaimMatch;
  if (cm.Issuer != issuer) return false;
  if (!subject.empty() && cm.Subject != subject) return false;
  return IsDelegationAudience(issuer, cm.Audience);
}

bool sortByID(const facade::Identity& a, const facade::Identity& b) { return a.ID < b.ID; }

// The first created wins, the lower id breaking a tie: unlike the lowest id
// alone, every racer's relisting agrees on it once it is listed, whatever
// the racer saw of the others.
bool createdFirst(const facade::Identity& a, const facade::Identity& b) {
  auto at = a.CreatedAt.UTC(), bt = b.CreatedAt.UTC();
  if (at != bt) return at < bt;
  return a.ID < b.ID;
}

// The list must not be empty, and the reference points into it, so the list has to stay unchanged
// while the result is in use.
const facade::Identity& earliest(const std::vector<facade::Identity>& delegates) {
  return *std::min_element(delegates.begin(), delegates.end(), createdFirst);
}

}  // namespace

// For issuer "iss/" the audience "iss/delegation/ab12" passes, while "iss/delegation/" and
// "iss/delegation/a,b" are refused.
bool IsDelegationAudience(std::string_view issuer, std::string_view audience) {
  std::string prefix = std::string(issuerPrefix(issuer)) + "/delegation/";
  if (!gotext::HasPrefix(audience, prefix)) return false;
  std::string_view rest = audience.substr(prefix.size());
  return !rest.empty() && rest.find(',') == std::string_view::npos;
}

// The name is not checked: an empty one, or one with a comma, gives an audience that
// IsDelegationAudience refuses.
std::string DelegationAudience(std::string_view issuer, std::string_view name) {
  return std::string(issuerPrefix(issuer)) + "/delegation/" + std::string(name);
}

Result<std::string> NewDelegationName() {
  std::string bytes(16, '\0');
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    return Errorf("generating a delegation audience: {}", std::strerror(errno));
  return encoding::HexEncode(bytes);
}

// Each call draws a new delegation name, so two delegates of the same subject and issuer still pin
// different audiences. The ID stays unset until the record is created.
Result<facade::Identity> NewDelegate(const std::string& name, const std::string& description,
                                     const std::string& issuer, const std::string& subject) {
  ZOLVA_ASSIGN_OR_RETURN(std::string delegation, NewDelegationName());
  facade::Identity id;
  id.Name = name;
  id.Description = description;
  id.DelegationOnly = true;
  id.ClaimMatch = facade::ClaimMatch{};
  id.ClaimMatch->Issuer = issuer;
  id.ClaimMatch->Subject = subject;
  id.ClaimMatch->Audience = DelegationAudience(issuer, delegation);
  return id;
}

Result<std::string> DelegateAudience(const std::string& issuer, const std::string& callerSubject,
                                     const facade::Identity* identity) {
  // A null identity is allowed and reported with an empty name.
  if (!identity || !identity->DelegationOnly || !identity->ClaimMatch) {
    return Errorf("identity {} is not a delegate", gotext::Quote(identity ? displayName(*identity) : ""));
  }
  std::string name = displayName(*identity);
  const auto& cm = *identity->ClaimMatch;
  if (cm.Issuer != issuer) {
    return Errorf("delegate {} trusts issuer {}, not {}: a grant from this environment cannot reach it",
                  gotext::Quote(name), gotext::Quote(cm.Issuer), issuer);
  }
  // The empty test matters: without it, a caller with no subject would match a delegate whose
  // claim has none either.
  if (callerSubject.empty() || callerSubject != cm.Subject) {
    return Errorf("delegate {} is a delegate of {}, not of you ({}): only its subject can mint grants for it",
                  gotext::Quote(name), gotext::Quote(cm.Subject), callerSubject);
  }
  if (IsDelegationAudience(issuer, cm.Audience)) return cm.Audience;
  return Errorf("delegate {} does not pin a delegation audience of {}", gotext::Quote(name), issuer);
}

// An exact ID match returns at once, even after entries matching by name. The result may be an
// ordinary identity, so a caller that needs a delegate must still check it, as DelegateAudience
// does.
Result<facade::Identity> FindDelegate(const Context& ctx, facade::IdentitiesClient& identities,
                                      const std::string& nameOrID) {
  auto all = identities.ListIdentities(ctx, nullptr);
  if (!all.ok()) return zolverr::Proto(all.error());
  std::vector<const facade::Identity*> named, delegates;
  for (const auto& id : *all) {
    if (id.ID == nameOrID) return id;
    if (id.Name != nameOrID) continue;
    named.push_back(&id);
    if (id.DelegationOnly) delegates.push_back(&id);
  }
  // A single delegate wins over ordinary identities sharing its name; several are refused, since
  // picking one would be a guess.
  if (delegates.size() == 1) return *delegates[0];
  if (delegates.size() > 1) {
    std::vector<std::string> ids;
    for (const auto* d : delegates) ids.push_back(d->ID);
    return Errorf("{} delegates are named {} ({}): pass --delegate with the ID of the one you mean",
                  delegates.size(), gotext::Quote(nameOrID), gotext::Join(ids, ", "));
  }
  if (!named.empty()) return *named[0];
  return zolverr::New(Error(), zolverr::kCodeNotFound, fmt::format("no delegate found for {}", gotext::Quote(nameOrID)));
}

Result<std::vector<facade::Identity>> ListDelegates(const Context& ctx, facade::IdentitiesClient& identities,
                                                    const std::string& issuer, const std::string& subject,
                                                    const std::string& parent, const std::string& name) {
  facade::IdentityListOptions options;
  options.UIDP = facade::UIDPFilter{};
  options.UIDP->ChildrenOf = parent;
  auto all = identities.ListIdentities(ctx, &options);
  if (!all.ok()) return zolverr::Proto(all.error());
  std::vector<facade::Identity> kept;
  for (auto& id : *all) {
    // The parent is compared again after the filtered listing, so only direct children stay: under
    // "a", the id "a/b" is kept and "a/b/c" is dropped.
    if (id.Name == name && parentOf(id.ID) == parent && pinsDelegation(id, issuer, subject))
      kept.push_back(std::move(id));
  }
  std::sort(kept.begin(), kept.end(), sortByID);
  return kept;
}

Result<FoundDelegate> FindOrCreateDelegate(const Context& ctx, facade::IdentitiesClient& identities,
                                           const std::string& issuer, const std::string& subject,
                                           const std::string& parent, const std::string& description) {
  ZOLVA_ASSIGN_OR_RETURN(auto existing, ListDelegates(ctx, identities, issuer, subject, parent, kDevelopDelegateName));
  if (!existing.empty()) return FoundDelegate{earliest(existing), false};

  ZOLVA_ASSIGN_OR_RETURN(facade::Identity fresh, NewDelegate(kDevelopDelegateName, description, issuer, subject));
  facade::CreateIdentityRequest request{parent, fresh};
  auto created = identities.CreateIdentity(ctx, &request);
  if (!created.ok()) return zolverr::Proto(created.error());

  // Suppose process A creates its delegate at second 1 and B at second 2, both having first seen
  // an empty list. B's second listing shows A's as the earlier, so B deletes its own and returns
  // A's; A finds its own earliest and keeps it.
  ZOLVA_ASSIGN_OR_RETURN(auto after, ListDelegates(ctx, identities, issuer, subject, parent, kDevelopDelegateName));
  // This also means the list is never empty for `earliest`. If the listing already shows the
  // record it now appears twice, which does no harm because the winner is compared by ID.
  after.push_back(*created);  // in case the listing does not show it yet
  const facade::Identity& winner = earliest(after);
  if (winner.ID != created->ID) {
    // Another process created one at the same time, and earlier.
    if (Status s = identities.DeleteIdentity(ctx, created->ID); !s.ok()) {
      Error cause = zolverr::Proto(s.error());
      return WrapText(cause, fmt::format("another zolva created your delegate {} at the same time; deleting the "
                                         "duplicate {}: {}",
                                         winner.ID, created->ID, cause.Message()));
    }
    return FoundDelegate{winner, false};
  }
  return FoundDelegate{*created, true};
}

// With one capability held on "a" and that one plus a second requested for "a/b", the result maps
// "a/b" to the second alone.
std::map<std::string, std::vector<std::string>> ExcessCapabilities(
    const std::map<std::string, capabilities::Set>& held, const std::vector<std::string>& caps,
    const std::vector<std::string>& scopes) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& scope : scopes) {
    // An invalid scope is skipped, not reported, so its absence from the result does not show that
    // the caller holds anything there.
    if (!uidp::Valid(scope)) continue;
    std::set<int> have;
    for (const auto& [group, set] : held) {
      // The added slash keeps siblings apart: a capability held on "a/b" reaches "a/b/c" but not
      // "a/bc".
      if (scope == group || gotext::HasPrefix(scope, group + "/"))
        for (auto cap : set.values) have.insert(static_cast<int>(cap));
    }
    std::vector<std::string> missing;
    for (const auto& name : caps) {
      auto cap = capabilities::Parse(name);
      // A name that parses to zero is passed over, so it never appears as missing.
      if (static_cast<int>(cap) == 0) continue;
      if (!have.count(static_cast<int>(cap))) missing.push_back(name);
    }
    if (!missing.empty()) out[scope] = std::move(missing);
  }
  return out;
}

}  // namespace zolva::tokens

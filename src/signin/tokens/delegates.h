// Delegates: delegation-only identities whose claim match names one user's
// subject and pins a delegation audience "<issuer>/delegation/<name>".
// Grants are minted for that audience; this finds, checks and builds them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/facade/identities.h"
#include "primitives/capabilities/capabilities.h"

namespace zolva::tokens {

// The issuer (one trailing "/" removed), "/delegation/", then a non-empty
// name without ",".
bool IsDelegationAudience(std::string_view issuer, std::string_view audience);
// "<issuer without one trailing '/'>/delegation/<name>".
std::string DelegationAudience(std::string_view issuer, std::string_view name);

// 32 lowercase hexadecimal digits from the secure random source.
Result<std::string> NewDelegationName();
// A new delegate record (nothing is sent).
Result<platform::facade::Identity> NewDelegate(const std::string& name, const std::string& description,
                                               const std::string& issuer, const std::string& subject);

// The delegation audience `identity` pins, once it is a delegate of
// `callerSubject` trusting `issuer`.
Result<std::string> DelegateAudience(const std::string& issuer, const std::string& callerSubject,
                                     const platform::facade::Identity* identity);

// The delegate named by ID or name among the identities the caller sees.
Result<platform::facade::Identity> FindDelegate(const Context& ctx, platform::facade::IdentitiesClient& identities,
                                                const std::string& nameOrID);

// The delegates named `name` directly under `parent` that pin a delegation
// audience of `issuer` (for `subject` when given), ordered by id.
Result<std::vector<platform::facade::Identity>> ListDelegates(const Context& ctx,
                                                              platform::facade::IdentitiesClient& identities,
                                                              const std::string& issuer, const std::string& subject,
                                                              const std::string& parent, const std::string& name);

inline constexpr char kDevelopDelegateName[] = "zolva-develop";

struct FoundDelegate {
  platform::facade::Identity identity;
  bool created = false;
};
// The user's develop delegate under `parent`, created when missing. Racing
// processes converge on the one created first (the lower id breaking a
// tie): a duplicate this call made is deleted.
Result<FoundDelegate> FindOrCreateDelegate(const Context& ctx, platform::facade::IdentitiesClient& identities,
                                           const std::string& issuer, const std::string& subject,
                                           const std::string& parent, const std::string& description);

// Per UIDP scope, the requested known capabilities that the caller holds
// neither on the scope nor on any of its ancestors (request order). Scopes
// with nothing missing are left out.
std::map<std::string, std::vector<std::string>> ExcessCapabilities(
    const std::map<std::string, capabilities::Set>& held, const std::vector<std::string>& caps,
    const std::vector<std::string>& scopes);

}  // namespace zolva::tokens

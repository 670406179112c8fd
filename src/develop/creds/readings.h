// The editor's readings of a session record and the small builders its
// operations share. Internal to the editor (and its tests).
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "develop/creds/creds.h"
#include "develop/forwarding/binding.h"
#include "develop/forwarding/catalog.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop {

using Request = sv1::SetEndpointConsentRequest;
using Via = sv1::ConsentChange::Via;
using OrgBinds = std::function<bool()>;

const forwarding::Catalog& credsCatalog();

// A failed edit: no session.
CredsResult failed(Error err);
// A change left half done.
CredsResult incomplete(const sv1::Session& session, std::vector<std::string> lines, Error err, std::string finish = "");

// The first github record, or null.
const sv1::EndpointConsent* githubConsent(const sv1::Session& session);
bool positive(const sv1::Binding& b);
// Scopes, spellings and repository names compare without regard to case.
bool sameScope(const std::string& a, const std::string& b);
// The record holds a binding of the scope that grants nothing.
bool recordDenies(const sv1::Session& session, const std::string& scope);
bool ownScope(const sv1::Session& session, const forwarding::Binding& b);
// The org GitHub policy test, asked afresh on each call.
OrgBinds orgBinds(const Creds& c, const Context& ctx);
bool laptopGoverns(const Creds& c, const Context& ctx, const sv1::Session& session, const forwarding::Binding& b);
// The owner's other sessions on the gate session's repository that can
// still be written and do not act on GitHub as their owner.
Result<std::vector<sv1::Session>> siblings(const Creds& c, const Context& ctx, const sv1::Session& session);
std::optional<std::string> sessionAlone(const Creds& c, const sv1::Session& session);
// The repository-wide remembered github denies, lower-cased; none without
// a gate-session repository.
std::optional<std::set<std::string>> repoDenies(const Creds& c);
// What `before` holds that `after` does not; empty when `before` is absent.
std::set<std::string> liftedSet(const std::optional<std::set<std::string>>& before,
                                const std::optional<std::set<std::string>>& after);

std::string liftScopes(const Request& req);
std::string withFlags(const std::vector<std::string>& spellings);
std::vector<std::string> githubSpellings(const std::vector<forwarding::Binding>& bindings,
                                         const std::vector<std::string>& scopes);
bool restricts(const sv1::Session& session, const forwarding::Binding& b);
bool liftable(const sv1::Session& session, const forwarding::Binding& b, const std::set<std::string>& lifted);
std::optional<Request> positiveRemoval(const sv1::Session& session, Via via);

// A request that takes back a restriction (a deny or a fetch-only grant)
// of the session's own repository; none when the record holds none.
std::optional<Request> ownLift(const sv1::Session& session, Via via);

// A failure with the remote status `code`.
bool hasCode(const Error& err, int code);

// Takes back, on the siblings, restrictions only this laptop's withdrawn
// denies had put there; failures are told in lines only.
std::vector<std::string> liftSiblings(const Creds& c, const Context& ctx, const sv1::Session& session,
                                      const std::set<std::string>& lifted, Via via,
                                      const std::vector<forwarding::Binding>& bindings);

// One thing to take back.
struct revokeEntry {
  std::string hostname;
  std::string binding;        // github: the scope's spelling, never a deny; else empty
  forwarding::Binding scope;  // github only
  bool pushOnly() const;
};

const Error& errKeepGranting();
Result<revokeEntry> parseRevoke(const std::string& entry);
// The one write that takes the entry away from the record as it stands,
// or none when nothing is left to write.
std::optional<Request> revokeRequest(const sv1::Session& session, Via via, const OrgBinds& orgBinds, bool remembered,
                                     const revokeEntry& entry);

}  // namespace zolva::develop

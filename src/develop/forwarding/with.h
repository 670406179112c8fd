// The --with selection: what a development session reaches beyond its
// defaults, parsed from comma-separated entries, and turned into the consent
// entries of a new session, the consent edits of an existing one, and this
// laptop's remembered approvals.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "develop/forwarding/approvals.h"
#include "develop/forwarding/catalog.h"

namespace zolva::forwarding {

// Whether the instance's organization GitHub policy binds bindings the
// organization granted.
using OrgBinds = std::function<bool()>;

struct WithSpec {
  std::vector<std::string> hosts;  // catalog order
  std::vector<Binding> github;     // order first named
  bool all = false;
  bool none = false;

  bool Empty() const { return hosts.empty() && github.empty() && !all && !none; }
  // Without a GitHub repository "all" cannot reach every repository; says
  // whether its host-wide scope was dropped.
  std::pair<WithSpec, bool> ForRepository(const Catalog& catalog, std::string_view repository) const;
  std::vector<std::string> Spellings() const;
  Result<std::vector<sv1::EndpointConsent>> CreateEntries(const Catalog& catalog, bool zolvaneDefault,
                                                          std::string_view repository,
                                                          const std::vector<Binding>& callerFirst) const;
  Result<std::vector<sv1::SetEndpointConsentRequest>> Edits(const Catalog& catalog, const sv1::Session& session,
                                                            sv1::ConsentChange_Via via,
                                                            const OrgBinds& orgBinds) const;
};

// The bindings less those naming the session's own repository (which a
// --with never needs to remember).
std::vector<Binding> withoutOwn(const Catalog& catalog, const std::vector<Binding>& bindings,
                                std::string_view repository);

Result<WithSpec> ParseWithSpec(const Catalog& catalog, const std::vector<std::string>& values);

// The binding an upsert should write so it never narrows what the record
// grants for the same scope, and the rights it carried over.
std::pair<Binding, Binding> WidenBinding(const Catalog& catalog, const sv1::Session& session, const Binding& binding,
                                         const OrgBinds& orgBinds);
void AddWidenedUpsert(const Catalog& catalog, sv1::SetEndpointConsentRequest& request, const sv1::Session& session,
                      const Binding& binding, const OrgBinds& orgBinds);
Status satisfiableEdit(const Catalog& catalog, const sv1::Session& session,
                       const sv1::SetEndpointConsentRequest& request);

// Stores the selection's allows (and takes back what it overrides); every
// step is tried, their errors joined. Nothing without a store.
Status RememberWith(const Catalog& catalog, Approvals* store, const WithSpec& spec, const GateSession& key);

}  // namespace zolva::forwarding

#include "develop/creds/readings.h"

#include <fmt/format.h>

#include <chrono>

#include "base/gotext.h"
#include "base/header_key.h"
#include "base/rpc_status.h"
#include "develop/forwarding/consent.h"
#include "develop/session/git.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop {

IncompleteChange::IncompleteChange(sv1::Session session, Error cause, std::string finish)
    : session_(std::move(session)), cause_(std::move(cause)), finish_(std::move(finish)) {}
IncompleteChange::~IncompleteChange() = default;

namespace fw = forwarding;

constexpr std::chrono::seconds kSiblingLimit{10};

const fw::Catalog& credsCatalog() { return fw::Catalog::Default(); }

CredsResult failed(Error err) { return CredsResult{std::nullopt, {}, std::move(err)}; }

CredsResult incomplete(const sv1::Session& session, std::vector<std::string> lines, Error err, std::string finish) {
  Error half(std::make_shared<IncompleteChange>(session, std::move(err), std::move(finish)));
  return CredsResult{session, std::move(lines), std::move(half)};
}

const sv1::EndpointConsent* githubConsent(const sv1::Session& session) {
  return fw::ConsentEntry(session, fw::kGitHubHostname);
}

bool positive(const sv1::Binding& b) { return b.fetch() || b.push(); }

bool sameScope(const std::string& a, const std::string& b) { return gotext::EqualFold(a, b); }

bool recordDenies(const sv1::Session& session, const std::string& scope) {
  const sv1::EndpointConsent* c = githubConsent(session);
  if (!c) return false;
  for (const sv1::Binding& r : c->bindings())
    if (sameScope(r.scope(), scope) && !positive(r)) return true;
  return false;
}

bool ownScope(const sv1::Session& session, const fw::Binding& b) {
  Result<fw::GitHubRepo> own = credsCatalog().ParseGitHubRepo(fw::SessionRepository(session));
  if (!own.ok() || b.owner == "*" || b.repo == "*") return false;
  return own->Equal(fw::GitHubRepo{b.owner, b.repo});
}

OrgBinds orgBinds(const Creds& c, const Context& ctx) {
  return [&c, ctx] { return !c.Client || c.Client->policyBound(ctx); };
}

bool laptopGoverns(const Creds& c, const Context& ctx, const sv1::Session& session, const fw::Binding& b) {
  if (fw::Consented(credsCatalog(), session, fw::kGitHubHostname).first != sv1::EndpointConsent::ORG) return true;
  if (ownScope(session, b)) return false;
  return !orgBinds(c, ctx)();
}

Result<std::vector<sv1::Session>> siblings(const Creds& c, const Context& ctx, const sv1::Session& session) {
  Result<fw::GitHubRepo> repo = credsCatalog().ParseGitHubRepo(c.Session.repository);
  if (!repo.ok()) return std::vector<sv1::Session>();
  if (!c.Client) return NewError("no sessions client to list the owner's other sessions");
  ZOLVA_ASSIGN_OR_RETURN(std::vector<sv1::Session> listed, c.Client->List(ctx));
  std::vector<sv1::Session> out;
  for (sv1::Session& s : listed) {
    if (s.name() == session.name()) continue;
    Result<fw::GitHubRepo> theirs = credsCatalog().ParseGitHubRepo(fw::SessionRepository(s));
    if (!theirs.ok() || !theirs->Equal(*repo)) continue;
    if (!fw::Mutable(s).ok()) continue;
    if (s.github_identity() == sv1::Session::GITHUB_IDENTITY_OWNER) continue;
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<std::string> sessionAlone(const Creds& c, const sv1::Session& session) {
  if (!c.Session.repository.empty()) return std::nullopt;
  const std::string repo = fw::SessionRepository(session);
  if (repo.empty()) return std::string("this laptop: remembered for this session alone");
  return "this laptop: remembered for this session alone; run it from a checkout of " + repo +
         " to remember it for the repository's sessions";
}

std::optional<std::set<std::string>> repoDenies(const Creds& c) {
  if (c.Session.repository.empty()) return std::nullopt;
  std::set<std::string> out;
  if (!c.Approvals) return out;
  for (const fw::Approval& e : c.Approvals->ForFresh(fw::kGitHubHostname, c.Session))
    if (e.decision == fw::kDeny && e.session.empty()) out.insert(gotext::ToLower(e.binding));
  return out;
}

std::set<std::string> liftedSet(const std::optional<std::set<std::string>>& before,
                                const std::optional<std::set<std::string>>& after) {
  std::set<std::string> out;
  if (!before) return out;
  for (const std::string& d : *before)
    if (!after || !after->count(d)) out.insert(d);
  return out;
}

std::string liftScopes(const Request& req) {
  std::vector<std::string> scopes(req.remove_scopes().begin(), req.remove_scopes().end());
  for (const sv1::Binding& b : req.upsert_bindings()) scopes.push_back(b.scope());
  return gotext::Join(scopes, ", ");
}

std::string withFlags(const std::vector<std::string>& spellings) {
  std::vector<std::string> flags;
  for (const std::string& s : spellings) flags.push_back("--with " + s);
  return gotext::Join(flags, " ");
}

std::vector<std::string> githubSpellings(const std::vector<fw::Binding>& bindings,
                                         const std::vector<std::string>& scopes) {
  std::vector<std::string> out;
  for (const fw::Binding& b : bindings)
    for (const std::string& scope : scopes)
      if (sameScope(b.Scope(), scope)) {
        out.push_back("github:" + b.String());
        break;
      }
  return out;
}

bool restricts(const sv1::Session& session, const fw::Binding& b) {
  const sv1::EndpointConsent* c = githubConsent(session);
  if (!c) return false;
  const std::string scope = b.Scope();
  for (const sv1::Binding& r : c->bindings())
    if (sameScope(r.scope(), scope) && (!positive(r) || (b.push && !r.push()))) return true;
  return false;
}

bool liftable(const sv1::Session& session, const fw::Binding& b, const std::set<std::string>& lifted) {
  const std::string key = gotext::ToLower(b.Scope());
  if (ownScope(session, b)) return lifted.count(key) || lifted.count(key + "+push");
  return lifted.count(key) && recordDenies(session, b.Scope());
}

std::optional<Request> positiveRemoval(const sv1::Session& session, Via via) {
  const sv1::EndpointConsent* c = githubConsent(session);
  if (!c) return std::nullopt;
  Request req;
  req.set_name(session.name());
  req.set_hostname(fw::kGitHubHostname);
  req.set_via(via);
  for (const sv1::Binding& b : c->bindings())
    if (positive(b)) req.add_remove_scopes(b.scope());
  if (req.remove_scopes().empty()) return std::nullopt;
  return req;
}

bool hasCode(const Error& err, int code) {
  std::optional<RpcStatus> status = FindRpcStatus(err);
  return status && status->code == code;
}

namespace {

bool named(const fw::Binding& b) { return b.owner != "*" && b.repo != "*"; }

// One sibling's request and the lines it gives.
void liftOn(const Creds& c, const Context& ctx, const sv1::Session& sibling, const std::set<std::string>& lifted,
            Via via, const std::vector<fw::Binding>& wanted, std::vector<std::string>& lines) {
  Request req;
  req.set_name(sibling.name());
  req.set_hostname(fw::kGitHubHostname);
  req.set_via(via);
  std::vector<fw::Binding> still;
  for (const fw::Binding& b : wanted) {
    if (!restricts(sibling, b)) continue;
    if (laptopGoverns(c, ctx, sibling, b) && liftable(sibling, b, lifted))
      req.add_remove_scopes(b.Scope());
    else
      still.push_back(b);
  }
  const std::string label = Label(sibling);
  if (!req.remove_scopes().empty()) {
    std::vector<std::string> removed(req.remove_scopes().begin(), req.remove_scopes().end());
    Result<sv1::Session> sent = c.Client->EditEndpointConsent(ctx, req);
    if (!sent.ok()) {
      lines.push_back(fmt::format(
          "{}: its record still restricts {}, as this laptop's deny no longer does ({}); to allow it there too: "
          "zolva develop {} {}",
          label, gotext::Join(removed, ", "), sent.error().Message(), sibling.short_id(),
          withFlags(githubSpellings(wanted, removed))));
    } else {
      lines.push_back(fmt::format(
          "{}: the restriction of {} taken back on the session too, as this laptop no longer denies it for any "
          "session on {}",
          label, gotext::Join(removed, ", "), c.Session.repository));
    }
  }
  for (const fw::Binding& b : still)
    lines.push_back(
        fmt::format("{}: its record still restricts {}; to allow it there too: zolva develop {} --with github:{}",
                    label, b.Scope(), sibling.short_id(), b.String()));
}

}  // namespace

std::vector<std::string> liftSiblings(const Creds& c, const Context& ctx, const sv1::Session& session,
                                      const std::set<std::string>& lifted, Via via,
                                      const std::vector<fw::Binding>& bindings) {
  std::vector<fw::Binding> wanted;
  for (const fw::Binding& b : bindings)
    if (named(b)) wanted.push_back(b);
  if (wanted.empty()) return {};
  auto [limited, cancel] = WithTimeout(ctx, kSiblingLimit);
  Result<std::vector<sv1::Session>> sibs = siblings(c, limited, session);
  std::vector<std::string> lines;
  if (sibs.ok())
    for (const sv1::Session& s : *sibs) liftOn(c, limited, s, lifted, via, wanted, lines);
  cancel();
  return lines;
}

}  // namespace zolva::develop

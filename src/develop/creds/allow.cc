// --with on an existing session: the record first, then this laptop's
// memory, the gate, and the siblings whose restrictions only this laptop's
// withdrawn denies had put there.
#include <fmt/format.h>

#include <algorithm>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "develop/creds/readings.h"
#include "develop/forwarding/with.h"
#include "develop/session/git.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop {

namespace fw = forwarding;

namespace {

// The part of a github request to send now, and the part that takes back
// restrictions, sent only once this laptop no longer remembers the denies
// behind them.
struct Split {
  std::optional<Request> now;
  std::optional<Request> lift;
};

std::vector<fw::Binding> rememberedDenies(const Creds& c) {
  std::vector<fw::Binding> out;
  if (!c.Approvals) return out;
  for (const fw::Approval& e : c.Approvals->ForFresh(fw::kGitHubHostname, c.Session)) {
    if (e.decision != fw::kDeny) continue;
    std::string text = e.binding;
    if (gotext::HasSuffix(text, "+push")) text.resize(text.size() - 5);
    if (Result<fw::Binding> b = fw::ParseBinding(text); b.ok()) out.push_back(*b);
  }
  return out;
}

bool waitsForLaptop(const sv1::Session& session, const sv1::Binding& upsert, const std::vector<fw::Binding>& denies) {
  if (const sv1::EndpointConsent* c = githubConsent(session))
    for (const sv1::Binding& r : c->bindings())
      if (sameScope(r.scope(), upsert.scope())) return true;
  Result<fw::Binding> b = fw::ParseBinding(upsert.scope());
  if (!b.ok()) return true;
  return std::any_of(denies.begin(), denies.end(),
                     [&](const fw::Binding& d) { return d.Covers(b->owner, b->repo) || b->Covers(d.owner, d.repo); });
}

Request headOf(const Request& req) {
  Request out;
  out.set_name(req.name());
  out.set_hostname(req.hostname());
  out.set_via(req.via());
  return out;
}

Split splitLifts(const Creds& c, const sv1::Session& session, const Request& req) {
  const std::vector<fw::Binding> denies = rememberedDenies(c);
  Request now = headOf(req), lift = headOf(req);
  now.set_source(req.source());
  *lift.mutable_remove_scopes() = req.remove_scopes();
  for (const sv1::Binding& u : req.upsert_bindings()) {
    Request& part = waitsForLaptop(session, u, denies) ? lift : now;
    *part.add_upsert_bindings() = u;
    for (const sv1::Binding& carried : req.carried_bindings())
      if (sameScope(carried.scope(), u.scope())) *part.add_carried_bindings() = carried;
  }
  Split split;
  if (!now.upsert_bindings().empty() || now.source() != sv1::EndpointConsent::SOURCE_UNSPECIFIED) split.now = now;
  if (!lift.upsert_bindings().empty() || !lift.remove_scopes().empty()) split.lift = lift;
  return split;
}

bool namedHost(const fw::WithSpec& spec, const std::string& hostname) {
  return std::find(spec.hosts.begin(), spec.hosts.end(), hostname) != spec.hosts.end();
}

}  // namespace

CredsResult Creds::Allow(const Context& ctx, const sv1::Session& session, const std::vector<std::string>& entries,
                         Via via) {
  const fw::Catalog& cat = credsCatalog();
  Result<fw::WithSpec> parsed = fw::ParseWithSpec(cat, entries);
  if (!parsed.ok()) return failed(parsed.error());
  const std::string repository = fw::SessionRepository(session);
  auto [spec, dropped] = parsed->ForRepository(cat, repository);
  std::vector<std::string> lines;
  const std::string& githubHost = cat.hosts().github_web;
  if (dropped)
    lines.push_back("--with all: github:* does not apply to a session not on a " + githubHost + " repository");
  if (!spec.github.empty()) {
    Result<fw::GitHubRepo> repo = cat.ParseGitHubRepo(repository);
    if (!repo.ok())
      return failed(WrapText(repo.error(), "--with: github scopes need a session on a " + githubHost +
                                               " repository: " + repo.error().Message()));
  }
  Result<std::vector<Request>> edits = spec.Edits(cat, session, via, orgBinds(*this, ctx));
  if (!edits.ok()) return failed(edits.error());

  sv1::Session current = session;
  std::vector<Request> lifts;
  for (const Request& edit : *edits) {
    Request req = edit;
    if (req.hostname() == fw::kGitHubHostname && !spec.none) {
      Split split = splitLifts(*this, current, edit);
      if (split.lift) lifts.push_back(*split.lift);
      if (!split.now) continue;
      req = *split.now;
    }
    Result<sv1::Session> sent = Client->EditEndpointConsent(ctx, req);
    if (!sent.ok()) {
      if (spec.all && req.source() != sv1::EndpointConsent::SOURCE_UNSPECIFIED && !namedHost(spec, req.hostname()) &&
          hasCode(sent.error(), rpccode::kUnimplemented)) {
        lines.push_back(
            fmt::format("--with all: {} stays off; this deployment does not serve its default source", req.hostname()));
        continue;
      }
      return failed(sent.error());
    }
    current = std::move(*sent);
  }
  if (spec.none) {
    if (std::optional<Request> removal = positiveRemoval(current, via)) {
      Result<sv1::Session> sent = Client->EditEndpointConsent(ctx, *removal);
      if (!sent.ok()) return failed(sent.error());
      current = std::move(*sent);
    }
  }

  const std::vector<std::string> spellings = spec.Spellings();
  const std::string finish = fmt::format("zolva develop {} {}", current.short_id(), withFlags(spellings));
  const std::optional<std::set<std::string>> deniesBefore = repoDenies(*this);

  Status remembered = fw::RememberWith(cat, Approvals, spec, Session);
  Error liftErr;
  if (remembered.ok()) {
    for (const Request& lift : lifts) {
      Result<sv1::Session> sent = Client->EditEndpointConsent(ctx, lift);
      if (!sent.ok()) {
        liftErr = WrapText(sent.error(), fmt::format("this laptop took back its denies, but the session's record "
                                                     "still restricts {}: {}; to finish: {}",
                                                     liftScopes(lift), sent.error().Message(), finish));
        break;
      }
      current = std::move(*sent);
    }
  }

  lines.push_back(fmt::format("{}: --with {} written on the session", Label(current), gotext::Join(spellings, ", ")));
  if (Gate) {
    Gate->ApproveWithSpec(spec, remembered.ok() && Approvals);
    if (!spec.none) {
      std::vector<std::string> shown;
      for (const std::string& s : spellings)
        if (s != fw::kZolvaneHostname) shown.push_back(s);
      if (!shown.empty()) lines.push_back("approved on this laptop for this process: " + gotext::Join(shown, ", "));
    }
  }

  if (!remembered.ok()) {
    const Error& why = remembered.error();
    if (!lifts.empty())
      return incomplete(current, std::move(lines),
                        WrapText(why, fmt::format("the session was changed, but this laptop's remembered approvals "
                                                  "were not, so the record's restrictions this --with takes back "
                                                  "stay: {}; to finish: {}",
                                                  why.Message(), finish)),
                        finish);
    return incomplete(
        current, std::move(lines),
        WrapText(why, "the session was changed, but this laptop's remembered approvals were not: " + why.Message()));
  }
  if (liftErr) return incomplete(current, std::move(lines), liftErr, finish);

  if (Approvals && !spec.none) {
    if (std::optional<std::string> alone = sessionAlone(*this, current)) lines.push_back(*alone);
    const std::set<std::string> lifted = liftedSet(deniesBefore, repoDenies(*this));
    for (std::string& line : liftSiblings(*this, ctx, current, lifted, via, spec.github)) lines.push_back(line);
  }
  return CredsResult{current, std::move(lines), Error()};
}

}  // namespace zolva::develop

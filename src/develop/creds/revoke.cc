// --revoke and the backfill of remembered refusals. Every record write is
// derived by one rule, revokeRequest, from the record as the plane last
// returned it.
#include <fmt/format.h>

#include "base/gotext.h"
#include "base/header_key.h"
#include "base/rpc_status.h"
#include "develop/creds/readings.h"
#include "develop/forwarding/consent.h"
#include "develop/session/git.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop {

namespace fw = forwarding;
using EC = sv1::EndpointConsent;

constexpr int kMaxRevokeWrites = 3;
constexpr std::chrono::seconds kSiblingDenyLimit{10};

bool revokeEntry::pushOnly() const { return gotext::HasSuffix(binding, "+push"); }

const Error& errKeepGranting() {
  static const Error err = NewError("other writes keep granting it");
  return err;
}

namespace {

Error wantRevocable(const std::string& entry) {
  const fw::Catalog& cat = credsCatalog();
  return Errorf("--revoke {}: want claude, {}, {}, or github:OWNER/REPO[+push]", gotext::Quote(entry),
                cat.RegistryHostname(), fw::kZolvaneHostname);
}

bool pausedOrRouted(const sv1::Session& s) {
  return s.phase() == sv1::CREATING || s.phase() == sv1::PARKED || (s.has_github_routed() && s.github_routed());
}

const sv1::Binding* firstPositive(const sv1::Session& session, const std::string& scope) {
  if (const EC* c = githubConsent(session))
    for (const sv1::Binding& r : c->bindings())
      if (sameScope(r.scope(), scope) && positive(r)) return &r;
  return nullptr;
}

Request startRequest(const sv1::Session& session, const std::string& hostname, Via via) {
  Request req;
  req.set_name(session.name());
  req.set_hostname(hostname);
  req.set_via(via);
  return req;
}

sv1::Binding scopeBinding(const std::string& scope, bool fetch) {
  sv1::Binding b;
  b.set_scope(scope);
  b.set_fetch(fetch);
  return b;
}

std::optional<Request> restrictOwn(const sv1::Session& session, Request req, const revokeEntry& entry) {
  if (fw::Consented(credsCatalog(), session, fw::kGitHubHostname).first == EC::ORG) return std::nullopt;
  const std::string scope = entry.scope.Scope();
  const bool keepFetch = entry.pushOnly() && pausedOrRouted(session);
  if (const EC* c = githubConsent(session))
    for (const sv1::Binding& r : c->bindings()) {
      if (!sameScope(r.scope(), scope)) continue;
      if (!positive(r) || (!r.push() && keepFetch)) return std::nullopt;
    }
  *req.add_upsert_bindings() = scopeBinding(scope, keepFetch);
  return req;
}

bool coveredByBroader(const sv1::Session& session, const revokeEntry& entry, bool remembered,
                      const std::vector<fw::Binding>& records) {
  if (entry.scope.owner == "*" || ownScope(session, entry.scope)) return false;
  if (remembered) return true;
  std::vector<fw::Binding> others;
  for (const fw::Binding& b : records)
    if (!sameScope(b.Scope(), entry.scope.Scope())) others.push_back(b);
  std::optional<fw::Binding> broader = fw::bindingFor(others, entry.scope.owner, entry.scope.repo);
  return broader && (broader->fetch || broader->push);
}

bool unheldFailure(const sv1::Session& session, const revokeEntry& entry, const Error& err) {
  return entry.hostname == fw::kGitHubHostname && ownScope(session, entry.scope) &&
         hasCode(err, rpccode::kInvalidArgument);
}

std::string ownUnheldLine(const sv1::Session& session, const std::string& entry) {
  return fmt::format(
      "{}: this plane cannot hold {} on the session's record, as it predates restricting a session's own "
      "repository; this laptop's deny governs it while attached, and a plane that still keeps a laptop approvals "
      "snapshot may serve it unattended until the plane is upgraded",
      Label(session), entry);
}

struct Written {
  bool written = false;
  bool unheld = false;
  Error err;
};

// Derives and sends at most three writes, each from the latest record.
Written boundedWrite(const Creds& c, const Context& ctx, sv1::Session& current, const revokeEntry& entry,
                     const std::string& typed, bool remembered, Via via) {
  Written w;
  for (int attempt = 0;; ++attempt) {
    std::optional<Request> req = revokeRequest(current, via, orgBinds(c, ctx), remembered, entry);
    if (!req) return w;
    if (attempt == kMaxRevokeWrites) {
      w.written = true;
      w.err = WrapText(errKeepGranting(),
                       fmt::format("{}: {} is still granted on the session after {} writes; {}", Label(current), typed,
                                   kMaxRevokeWrites, errKeepGranting().Message()));
      return w;
    }
    Result<sv1::Session> sent = c.Client->EditEndpointConsent(ctx, *req);
    if (!sent.ok()) {
      w.unheld = unheldFailure(current, entry, sent.error());
      w.err = sent.error();
      return w;
    }
    current = std::move(*sent);
    w.written = true;
  }
}

struct SiblingDenies {
  std::vector<std::string> lines;
  Error err;
};

SiblingDenies denySiblings(const Creds& c, const Context& ctx, const sv1::Session& session, const std::string& typed,
                           Via via, const revokeEntry& entry) {
  auto [limited, cancel] = WithTimeout(ctx, kSiblingDenyLimit);
  SiblingDenies out;
  Result<std::vector<sv1::Session>> sibs = siblings(c, limited, session);
  if (!sibs.ok()) {
    out.lines.push_back(fmt::format(
        "the owner's other sessions on {} could not be listed to deny {} on their records; for each, run: zolva "
        "develop creds SESSION --revoke {}",
        c.Session.repository, typed, typed));
    out.err = sibs.error();
    cancel();
    return out;
  }
  std::vector<Error> errs;
  for (const sv1::Session& s : *sibs) {
    if (!laptopGoverns(c, limited, s, entry.scope)) continue;
    std::optional<Request> req = revokeRequest(s, via, orgBinds(c, limited), true, entry);
    if (!req) continue;
    Result<sv1::Session> sent = c.Client->EditEndpointConsent(limited, *req);
    if (sent.ok()) {
      out.lines.push_back(
          fmt::format("{}: {} denied on the session too, as this laptop denies it for every session on {}", Label(s),
                      typed, c.Session.repository));
    } else if (unheldFailure(s, entry, sent.error())) {
      out.lines.push_back(ownUnheldLine(s, typed));
    } else {
      out.lines.push_back(fmt::format(
          "{}: the deny of {} did not reach the session's record ({}); to finish: zolva develop creds {} --revoke {}",
          Label(s), typed, sent.error().Message(), s.short_id(), typed));
      errs.push_back(Wrap(sent.error(), s.short_id()));
    }
  }
  cancel();
  if (!errs.empty()) out.err = errs.size() == 1 ? errs.front() : Join(errs);
  return out;
}

std::string firstLine(const sv1::Session& current, const Written& w, bool wholeFetch, const revokeEntry& entry,
                      const std::string& typed) {
  const std::string label = Label(current);
  if (w.unheld) return ownUnheldLine(current, typed);
  if (!w.written) return fmt::format("{}: {} is not on the session's record; nothing to write there", label, typed);
  if (wholeFetch) {
    const std::string scope = entry.scope.Scope();
    return fmt::format(
        "{}: {} revoked on the session, which denies {} whole (fetch too): its guest's git reaches {} directly while "
        "it runs, so the record cannot keep the fetch alone; --with github:{} takes it back, and a --revoke {} once "
        "the session has parked keeps the fetch",
        label, typed, scope, credsCatalog().hosts().github_web, scope, typed);
  }
  return fmt::format("{}: {} revoked on the session", label, typed);
}

bool keptGranting(const Error& err) { return err && Is(err, errKeepGranting()); }

}  // namespace

Result<revokeEntry> parseRevoke(const std::string& raw) {
  const std::string entry = gotext::TrimSpace(raw);
  if (entry.size() > 6 && gotext::HasPrefix(entry, "github:")) {
    Result<fw::Binding> b = fw::ParseBinding(entry.substr(7));
    if (!b.ok()) return WrapText(b.error(), "--revoke " + entry + ": " + b.error().Message());
    if (b->Denies()) return NewError("--revoke " + entry + ": name a scope to take back");
    return revokeEntry{fw::kGitHubHostname, b->String(), *b};
  }
  if (entry.empty() || entry == "all" || entry == "none" || entry == fw::kGitHubHostname) return wantRevocable(entry);
  const fw::Catalog& cat = credsCatalog();
  const std::string host = entry == "oci" ? cat.RegistryHostname() : entry;
  std::optional<fw::Entry> e = cat.Lookup(host);
  if (!e || e->repo_scoped) return wantRevocable(entry);
  return revokeEntry{host, "", fw::Binding{}};
}

std::optional<Request> revokeRequest(const sv1::Session& session, Via via, const OrgBinds& orgBinds, bool remembered,
                                     const revokeEntry& entry) {
  const fw::Catalog& cat = credsCatalog();
  Request req = startRequest(session, entry.hostname, via);
  if (entry.hostname != fw::kGitHubHostname) {
    std::optional<fw::Entry> e = cat.Lookup(entry.hostname);
    if (e && e->pushed && fw::Consented(cat, session, entry.hostname).first != EC::LAPTOP) return std::nullopt;
    const EC* c = fw::ConsentEntry(session, entry.hostname);
    if (c && c->source() == EC::NONE && c->revision() >= 1) return std::nullopt;
    req.set_source(EC::NONE);
    return req;
  }
  static const google::protobuf::RepeatedPtrField<sv1::Binding> kNoBindings;
  const EC* github = githubConsent(session);
  Result<std::vector<fw::Binding>> records = fw::BindingsFromProto(github ? github->bindings() : kNoBindings);
  if (!records.ok()) return std::nullopt;
  if (ownScope(session, entry.scope)) return restrictOwn(session, std::move(req), entry);
  const std::string scope = entry.scope.Scope();
  const bool covered = !entry.pushOnly() && coveredByBroader(session, entry, remembered, *records);
  if (covered) {
    if (recordDenies(session, scope)) return std::nullopt;
    *req.add_upsert_bindings() = scopeBinding(scope, false);
    return req;
  }
  const sv1::Binding* found = firstPositive(session, scope);
  if (!found) return std::nullopt;
  if (!entry.pushOnly()) {
    req.add_remove_scopes(scope);
    return req;
  }
  if (!found->push()) return std::nullopt;
  const bool laptopKeepsFetch =
      fw::Consented(cat, session, fw::kGitHubHostname).first != EC::ORG || found->written_bound() || !orgBinds();
  if (found->fetch() && laptopKeepsFetch) {
    *req.add_upsert_bindings() = scopeBinding(scope, true);
    *req.add_carried_bindings() = scopeBinding(scope, true);
  } else {
    req.add_remove_scopes(scope);
  }
  return req;
}

CredsResult Creds::Revoke(const Context& ctx, const sv1::Session& session, const std::string& raw, Via via) {
  Result<revokeEntry> parsed = parseRevoke(raw);
  if (!parsed.ok()) return failed(parsed.error());
  const revokeEntry& entry = *parsed;
  const std::string typed = gotext::TrimSpace(raw);
  const fw::Catalog& cat = credsCatalog();

  const bool rememberedDeny = fw::RevokeDenies(cat, entry.hostname, entry.binding, Session);
  const bool memory = Gate || Approvals;
  const bool remembered = (Approvals && Approvals->BroaderAllowCovers(entry.hostname, entry.binding, Session)) ||
                          (rememberedDeny && memory);
  const bool siblingsApply = entry.hostname == fw::kGitHubHostname && !Session.repository.empty();
  const std::string finish = fmt::format("zolva develop creds {} --revoke {}", session.short_id(), typed);
  const bool wholeFetch = entry.pushOnly() && ownScope(session, entry.scope) && !pausedOrRouted(session);

  sv1::Session current = session;
  Written first = boundedWrite(*this, ctx, current, entry, typed, remembered, via);
  if (first.unheld) first.err = Error();
  if (first.err && !keptGranting(first.err)) return failed(first.err);
  std::vector<std::string> lines{firstLine(current, first, wholeFetch, entry, typed)};

  if (!memory) {
    if (first.err) return failed(first.err);
    return CredsResult{current, std::move(lines), Error()};
  }

  const bool denyFirst =
      rememberedDeny || (Approvals && Approvals->CoveredByBroaderAllow(entry.hostname, entry.binding, Session));
  bool siblingsDone = false;
  if (denyFirst && siblingsApply) {
    SiblingDenies sib = denySiblings(*this, ctx, current, typed, via, entry);
    lines.insert(lines.end(), sib.lines.begin(), sib.lines.end());
    siblingsDone = true;
    if (sib.err) {
      Error notRemembered = WrapText(
          sib.err, fmt::format("this laptop has not remembered the deny of {}, as the owner's other sessions on {} "
                               "could not all be denied it first: {}; to finish: {}",
                               typed, Session.repository, sib.err.Message(), finish));
      Error err = first.err ? Join({first.err, notRemembered}) : notRemembered;
      return incomplete(current, std::move(lines), err, finish);
    }
  }

  bool denied = false, broader = false;
  Error memErr;
  if (Gate) {
    if (Status s = Gate->RevokeFor(entry.hostname, entry.binding, Session); !s.ok()) memErr = s.error();
    broader = Approvals && Approvals->BroaderAllowCovers(entry.hostname, entry.binding, Session);
    denied = rememberedDeny || (Approvals && Approvals->CoveredByBroaderAllow(entry.hostname, entry.binding, Session));
  } else {
    Result<fw::RevokeResult> r =
        Approvals->RevokeCovered(entry.hostname, entry.binding, rememberedDeny, fw::kViaConsentCLI, Session);
    if (r.ok()) {
      denied = r->deny_written;
      broader = r->broader_remains;
    } else {
      memErr = r.error();
    }
  }

  if (first.err) {
    if (memErr)
      return failed(Join({first.err, WrapText(memErr, "this laptop's remembered approvals were not changed either: " +
                                                          memErr.Message())}));
    return failed(first.err);
  }
  if (memErr)
    return incomplete(current, std::move(lines),
                      WrapText(memErr, "the session was changed, but this laptop's remembered approvals were not: " +
                                           memErr.Message()));

  if ((denied || broader) && !remembered) {
    Written again = boundedWrite(*this, ctx, current, entry, typed, true, via);
    if (again.err && !again.unheld)
      return incomplete(current, std::move(lines),
                        WrapText(again.err, fmt::format("this laptop remembers a deny of {}, but the session's record "
                                                        "does not deny it yet: {}; to finish: {}",
                                                        typed, again.err.Message(), finish)),
                        finish);
    if (again.written && !again.unheld)
      lines.push_back(fmt::format(
          "{}: {} denied on the session, {}", Label(current), typed,
          broader ? "as a broader allow this laptop remembers covers it" : "as this laptop remembers a deny of it"));
  }

  Error siblingsErr;
  if (denied && siblingsApply && !siblingsDone) {
    SiblingDenies sib = denySiblings(*this, ctx, current, typed, via, entry);
    lines.insert(lines.end(), sib.lines.begin(), sib.lines.end());
    siblingsErr = sib.err;
  }

  if (denied) {
    lines.push_back("this laptop: remembered deny " + typed + " (a later --with " + typed + " takes it back)");
    if (std::optional<std::string> alone = sessionAlone(*this, current)) lines.push_back(*alone);
  } else if (broader) {
    lines.push_back("this laptop: still remembers a broader allow covering " + typed +
                    "; the session's record denies " + typed + ", so it is refused before this laptop is asked");
  } else {
    lines.push_back("this laptop: forgot what it remembered allowing for " + typed);
  }

  if (siblingsErr)
    return incomplete(current, std::move(lines),
                      WrapText(siblingsErr, fmt::format("this laptop remembers a deny of {} for every session on {}, "
                                                        "but not every other session's record denies it yet: {}; the "
                                                        "lines above name the commands that finish it",
                                                        typed, Session.repository, siblingsErr.Message())));
  return CredsResult{current, std::move(lines), Error()};
}

CredsResult Creds::Backfill(const Context& ctx, const sv1::Session& session, Via via) {
  const fw::Catalog& cat = credsCatalog();
  if (!Approvals || session.github_identity() == sv1::Session::GITHUB_IDENTITY_OWNER)
    return CredsResult{session, {}, Error()};
  Result<fw::GitHubRepo> own = cat.ParseGitHubRepo(fw::SessionRepository(session));
  if (!own.ok()) return CredsResult{session, {}, Error()};
  static const google::protobuf::RepeatedPtrField<sv1::Binding> kNoBindings;
  const EC* github = githubConsent(session);
  if (!fw::BindingsFromProto(github ? github->bindings() : kNoBindings).ok()) return CredsResult{session, {}, Error()};

  std::vector<fw::GitHubRepo> candidates{*own};
  if (github)
    for (const sv1::Binding& r : github->bindings()) {
      if (!positive(r)) continue;
      Result<fw::Binding> b = fw::ParseBinding(r.scope());
      if (b.ok() && b->owner != "*" && b->repo != "*") candidates.push_back({b->owner, b->repo});
    }

  const fw::ApprovalView remembered = Approvals->ForFresh(fw::kGitHubHostname, Session);
  std::vector<std::string> spellings;
  std::vector<revokeEntry> entries;
  for (const bool pushPass : {false, true}) {
    for (const fw::Approval& e : remembered) {
      if (e.decision != fw::kDeny || gotext::HasSuffix(e.binding, "+push") != pushPass) continue;
      Result<fw::Binding> deny = fw::ParseBinding(pushPass ? e.binding.substr(0, e.binding.size() - 5) : e.binding);
      if (!deny.ok()) continue;
      for (const fw::GitHubRepo& repo : candidates) {
        if (!deny->Covers(repo.owner, repo.name)) continue;
        const std::string spelling = repo.String() + (pushPass ? "+push" : "");
        bool listed = false;
        for (const std::string& s : spellings) listed = listed || gotext::EqualFold(s, spelling);
        if (listed) continue;
        Result<fw::Binding> b = fw::ParseBinding(spelling);
        if (!b.ok()) continue;
        spellings.push_back(spelling);
        entries.push_back(revokeEntry{fw::kGitHubHostname, b->String(), *b});
      }
    }
  }

  sv1::Session current = session;
  std::vector<std::string> lines;
  for (size_t i = 0; i < entries.size(); ++i) {
    const revokeEntry& entry = entries[i];
    if (!laptopGoverns(*this, ctx, current, entry.scope)) continue;
    std::optional<Request> req = revokeRequest(current, via, orgBinds(*this, ctx), true, entry);
    if (!req) continue;
    Result<sv1::Session> sent = Client->EditEndpointConsent(ctx, *req);
    if (!sent.ok()) {
      if (unheldFailure(current, entry, sent.error())) continue;
      const std::string& spelling = spellings[i];
      const std::string finish = fmt::format("zolva develop creds {} --revoke github:{}", current.short_id(), spelling);
      return incomplete(current, std::move(lines),
                        WrapText(sent.error(), fmt::format("this laptop remembers a deny of github:{}, but the "
                                                           "session's record does not carry it: {}; to finish: {}",
                                                           spelling, sent.error().Message(), finish)),
                        finish);
    }
    current = std::move(*sent);
    lines.push_back(fmt::format("{}: github:{} denied on the session, as this laptop remembers a deny of it",
                                Label(current), spellings[i]));
  }
  return CredsResult{current, std::move(lines), Error()};
}

}  // namespace zolva::develop

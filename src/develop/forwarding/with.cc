#include "develop/forwarding/with.h"

#include <algorithm>

#include "base/gotext.h"
#include "base/header_key.h"
#include "develop/forwarding/consent.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::forwarding {

namespace {

using EC = sv1::EndpointConsent;

void mergeBinding(std::vector<Binding>& list, const Binding& b) {
  for (Binding& have : list) {
    if (gotext::EqualFold(have.Scope(), b.Scope())) {
      have.fetch = have.fetch || b.fetch;
      have.push = have.push || b.push;
      return;
    }
  }
  list.push_back(b);
}

bool namesRepo(const Binding& b, const GitHubRepo& repo) {
  return b.owner != "*" && b.repo != "*" && SameName(b.owner, repo.owner) && SameName(b.repo, repo.name);
}


// The record's scope that a --with naming the own repository takes away.
std::string ownRestriction(const Catalog& catalog, const sv1::Session& session, const std::vector<Binding>& bindings) {
  Result<GitHubRepo> own = catalog.ParseGitHubRepo(SessionRepository(session));
  if (!own.ok()) return "";
  bool named = false;
  for (const Binding& b : bindings) named = named || namesRepo(b, *own);
  if (!named) return "";
  const auto* recorded = BindingsIn(session.endpoint_consent(), kGitHubHostname);
  if (!recorded) return "";
  for (const sv1::Binding& r : *recorded)
    if (gotext::EqualFold(r.scope(), own->String())) return r.scope();
  return "";
}

Status add(const Catalog& catalog, WithSpec& spec, const std::string& piece) {
  if (piece == "none") {
    spec.none = true;
  } else if (piece == "all") {
    spec.all = true;
    mergeBinding(spec.github, Binding{"*", "*", true, false, false});
  } else if (piece == "github") {
    return NewError(
        "name a repository (github:OWNER/REPO); the session's own is always in scope, and its source is zolva "
        "develop creds SESSION --source github=laptop");
  } else if (gotext::HasPrefix(piece, "github=")) {
    return NewError("the spelling is github:" + piece.substr(7));
  } else if (gotext::HasPrefix(piece, "github:")) {
    const std::string rest = piece.substr(7);
    if (gotext::HasPrefix(rest, "-"))
      return NewError(
          "a deny is not something --with adds; take a scope back with zolva develop creds SESSION --revoke");
    ZOLVA_ASSIGN_OR_RETURN(Binding b, ParseBinding(rest));
    mergeBinding(spec.github, b);
  } else if (piece.find('/') != std::string::npos || piece == "*") {
    return NewError("the spelling is github:" + piece);
  } else {
    const std::string host = piece == "oci" ? catalog.RegistryHostname() : piece;
    std::optional<Entry> e = catalog.Lookup(host);
    if (!e || e->repo_scoped)
      return NewError("want one of claude, " + catalog.RegistryHostname() + ", " + kZolvaneHostname + ", " +
                      kGCPHostname + ", github:OWNER/REPO[+push], github:OWNER/*, github:*, all, none");
    spec.hosts.push_back(host);
  }
  return OkStatus();
}

bool named(const WithSpec& spec, const std::string& hostname) {
  return std::find(spec.hosts.begin(), spec.hosts.end(), hostname) != spec.hosts.end();
}

EC consentOf(const std::string& hostname, Source source) {
  EC c;
  c.set_hostname(hostname);
  c.set_source(source);
  return c;
}

}  // namespace

std::vector<Binding> withoutOwn(const Catalog& catalog, const std::vector<Binding>& bindings,
                                std::string_view repository) {
  Result<GitHubRepo> own = catalog.ParseGitHubRepo(repository);
  if (!own.ok()) return bindings;
  std::vector<Binding> out;
  for (const Binding& b : bindings)
    if (!namesRepo(b, *own)) out.push_back(b);
  return out;
}

Result<WithSpec> ParseWithSpec(const Catalog& catalog, const std::vector<std::string>& values) {
  WithSpec spec;
  int pieces = 0;
  for (const std::string& value : values) {
    for (const std::string& raw : gotext::Split(value, ",")) {
      const std::string piece = gotext::TrimSpace(raw);
      if (piece.empty()) continue;
      ++pieces;
      Status s = add(catalog, spec, piece);
      if (!s.ok()) return WrapText(s.error(), "--with " + piece + ": " + s.error().Message());
    }
  }
  if (spec.none && pieces > 1)
    return NewError("--with none leaves only the session's own repository; it takes no other entry");
  std::vector<std::string> ordered;
  for (const std::string& h : catalog.Hostnames())
    if (named(spec, h)) ordered.push_back(h);
  spec.hosts = std::move(ordered);
  return spec;
}

std::pair<WithSpec, bool> WithSpec::ForRepository(const Catalog& catalog, std::string_view repository) const {
  if (!all || catalog.ParseGitHubRepo(repository).ok()) return {*this, false};
  WithSpec out = *this;
  const size_t before = out.github.size();
  std::erase_if(out.github, [](const Binding& b) { return b.owner == "*"; });
  return {out, out.github.size() != before};
}

std::vector<std::string> WithSpec::Spellings() const {
  if (none) return {"none"};
  std::vector<std::string> out = hosts;
  for (const Binding& b : github)
    if (!(all && b.owner == "*")) out.push_back("github:" + b.String());
  if (all) out.push_back("all");
  return out;
}

Result<std::vector<EC>> WithSpec::CreateEntries(const Catalog& catalog, bool zolvaneDefault,
                                               std::string_view repository,
                                               const std::vector<Binding>& callerFirst) const {
  std::vector<EC> entries;
  if (none) {
    for (const Entry& e : catalog.entries())
      if (!e.repo_scoped && !e.pushed) entries.push_back(consentOf(e.hostname, EC::NONE));
    return entries;
  }
  std::vector<Binding> list;
  for (const Binding& b : callerFirst) mergeBinding(list, b);
  for (const Binding& b : github) mergeBinding(list, b);
  list = withoutOwn(catalog, list, repository);
  for (const Entry& e : catalog.entries()) {
    if (e.repo_scoped) {
      if (list.empty()) continue;
      EC c;
      c.set_hostname(e.hostname);
      for (const Binding& b : list) *c.add_bindings() = b.Proto();
      entries.push_back(std::move(c));
    } else if (e.seat) {
      if (named(*this, e.hostname) || zolvaneDefault) entries.push_back(consentOf(e.hostname, EC::SEAT));
    } else if (named(*this, e.hostname)) {
      entries.push_back(consentOf(e.hostname, EC::LAPTOP));
    }
  }
  google::protobuf::RepeatedPtrField<EC> records(entries.begin(), entries.end());
  Status valid = validateConsent(catalog, records, true);
  if (!valid.ok()) return Wrap(valid.error(), "--with");
  return entries;
}

std::pair<Binding, Binding> WidenBinding(const Catalog& catalog, const sv1::Session& session, const Binding& binding,
                                         const OrgBinds& orgBinds) {
  Binding carried{binding.owner, binding.repo, false, false, false};
  std::vector<Binding> recorded;
  if (const auto* records = BindingsIn(session.endpoint_consent(), kGitHubHostname)) {
    Result<std::vector<Binding>> converted = BindingsFromProto(*records);
    if (!converted.ok()) return {binding, carried};
    recorded = std::move(*converted);
  }
  const Source source = Consented(catalog, session, kGitHubHostname).first;
  for (const Binding& r : recorded) {
    if (!gotext::EqualFold(r.Scope(), binding.Scope())) continue;
    if (source == EC::ORG && !r.written_bound && orgBinds && orgBinds()) continue;
    if (!binding.fetch && r.fetch) carried.fetch = true;
    if (!binding.push && r.push) carried.push = true;
  }
  Binding widened = binding;
  widened.fetch = widened.fetch || carried.fetch;
  widened.push = widened.push || carried.push;
  return {widened, carried};
}

void AddWidenedUpsert(const Catalog& catalog, sv1::SetEndpointConsentRequest& request, const sv1::Session& session,
                      const Binding& binding, const OrgBinds& orgBinds) {
  auto [widened, carried] = WidenBinding(catalog, session, binding, orgBinds);
  *request.add_upsert_bindings() = widened.Proto();
  if (carried.fetch || carried.push) *request.add_carried_bindings() = carried.Proto();
}

Status satisfiableEdit(const Catalog& catalog, const sv1::Session& session,
                       const sv1::SetEndpointConsentRequest& request) {
  std::optional<Entry> entry = catalog.Lookup(request.hostname());
  if (!entry) return NewError(gotext::Quote(request.hostname()) + " is not a catalog endpoint");
  auto [consented, revision] = Consented(catalog, session, request.hostname());
  const bool setsSource = request.source() != EC::SOURCE_UNSPECIFIED;
  const Source source = setsSource ? request.source() : consented;
  ZOLVA_RETURN_IF_ERROR(Satisfiable(catalog, session, source, *entry));
  if (!entry->repo_scoped) return OkStatus();
  const int64_t effectiveRevision = setsSource ? session.revision() + 1 : revision;
  const bool writtenNone = source == EC::NONE && effectiveRevision > 0;
  return SatisfiableBindings(catalog, session, writtenNone, request.upsert_bindings(), true, *entry);
}

Result<std::vector<sv1::SetEndpointConsentRequest>> WithSpec::Edits(const Catalog& catalog,
                                                                    const sv1::Session& session,
                                                                    sv1::ConsentChange::Via via,
                                                                    const OrgBinds& orgBinds) const {
  if (Empty()) return NewError("--with: nothing to write");
  std::vector<sv1::SetEndpointConsentRequest> requests;
  for (const Entry& e : catalog.entries()) {
    sv1::SetEndpointConsentRequest req;
    req.set_name(session.name());
    req.set_hostname(e.hostname);
    req.set_via(via);
    const Source consented = Consented(catalog, session, e.hostname).first;
    bool send = false;
    if (none) {
      if (e.repo_scoped) {
        if (const EC* c = ConsentEntry(session, e.hostname))
          for (const sv1::Binding& b : c->bindings())
            if (b.fetch() || b.push()) req.add_remove_scopes(b.scope());
        send = req.remove_scopes_size() > 0;
      } else if (e.pushed) {
        send = consented == EC::LAPTOP;
        if (send) req.set_source(EC::NONE);
      } else {
        req.set_source(EC::NONE);
        send = true;
      }
    } else if (e.repo_scoped) {
      const std::vector<Binding> bindings = withoutOwn(catalog, github, SessionRepository(session));
      const std::string restriction = ownRestriction(catalog, session, github);
      if (!bindings.empty() || !restriction.empty()) {
        for (const Binding& b : bindings) AddWidenedUpsert(catalog, req, session, b, orgBinds);
        if (!restriction.empty()) req.add_remove_scopes(restriction);
        send = true;
      }
    } else if (named(*this, e.hostname)) {
      if (e.seat) {
        req.set_source(EC::SEAT);
        send = true;
      } else if (!(e.pushed && consented == EC::LAPTOP)) {
        req.set_source(EC::LAPTOP);
        send = true;
      }
    } else if (all && !e.pushed) {
      // Only what the owner turned off comes back on.
      const EC* c = ConsentEntry(session, e.hostname);
      if (c && c->source() == EC::NONE && c->revision() >= 1) {
        req.set_source(e.seat ? EC::SEAT : e.hostname == catalog.RegistryHostname() ? EC::ORG : EC::LAPTOP);
        send = satisfiableEdit(catalog, session, req).ok();
      }
    }
    if (send) requests.push_back(std::move(req));
  }
  for (const auto& req : requests) ZOLVA_RETURN_IF_ERROR(satisfiableEdit(catalog, session, req));
  return requests;
}

Status RememberWith(const Catalog& catalog, Approvals* store, const WithSpec& spec, const GateSession& key) {
  if (!store) return OkStatus();
  if (spec.none) {
    Approval marker = entryFor(kNoneMarker, "", kDeny, kViaWith, true, key);
    marker.created = FormatCreated(store->Now(), true);
    return store->Put(std::move(marker));
  }
  std::vector<Error> errs;
  auto note = [&](const auto& result) {
    if (!result.ok()) errs.push_back(result.error());
  };
  if (spec.all) {
    note(store->Remove([&](const Approval& e) {
                 return e.hostname == kNoneMarker && !e.session.empty() && keyedTo(e, key);
               }));
  }
  for (const std::string& host : spec.hosts) {
    std::optional<Entry> e = catalog.Lookup(host);
    if (e && e->pushed) continue;
    if (host == kZolvaneHostname) note(store->ForgetDenies(host, nullptr, key));
    else note(store->Allow(host, "", kViaWith, false, key));
  }
  const std::string ownText = key.repository.empty() ? key.deny_repository : key.repository;
  Result<GitHubRepo> own = catalog.ParseGitHubRepo(ownText);
  for (const Binding& b : spec.github) {
    if (own.ok() && namesRepo(b, *own)) {
      note(store->TakeBackDenies(kGitHubHostname, b.owner + "/" + b.repo + "+push", key));
    } else {
      note(store->Allow(kGitHubHostname, b.String(), kViaWith, false, key));
    }
  }
  if (errs.empty()) return OkStatus();
  return errs.size() == 1 ? errs.front() : Join(errs);
}

}  // namespace zolva::forwarding

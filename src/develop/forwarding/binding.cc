/*
 * Reads, spells and applies the repository scopes that decide which forwarded git requests pass.
 * Typed text and stored records both go through parseSpelling; ParseBinding and BindingFromProto
 * then add the checks that belong to their own source. For a request, ParseGitRequest extracts
 * owner, repository and service, bindingFor picks the narrowest covering binding, and githubPolicy
 * turns that into yes or no. Entry::WithBindings installs this policy in a catalog entry, which
 * must already have its repository set by ForRepo.
 */
#include "develop/forwarding/binding.h"

#include <set>

#include "base/gotext.h"
#include "base/names.h"
#include "base/header_key.h"
#include "base/form_query.h"
#include "develop/forwarding/catalog.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::forwarding {

namespace {

using gotext::Quote;

Error bindingError(std::string_view text, std::string_view rest) {
  return NewError("binding " + Quote(text) + ": " + std::string(rest));
}

}  // namespace

// GitHub's owner and repository names keep to the plain path-element set.
bool validSegment(std::string_view s) { return PlainPathElement(s); }

bool SameName(std::string_view a, std::string_view b) { return gotext::EqualFold(a, b); }

// Leaves out the deny sign and the push suffix: a deny on o/r has the scope "o/r" but the spelling
// "-o/r". Records store this form, and ValidateBindings uses it to find duplicates.
std::string Binding::Scope() const { return owner == "*" ? "*" : owner + "/" + repo; }

std::string Binding::String() const {
  if (owner == "*") return "*";
  if (Denies()) return "-" + owner + "/" + repo;
  if (push) return owner + "/" + repo + "+push";
  return owner + "/" + repo;
}

std::string Binding::Operations() const {
  if (Denies()) return "never";
  if (fetch && push) return "fetch, push";
  // Exactly one flag is set here, as the lines above took the cases of neither and both.
  return fetch ? "fetch" : "push";
}

bool Binding::Covers(std::string_view o, std::string_view n) const {
  if (owner == "*") return true;
  return SameName(owner, o) && (repo == "*" || SameName(repo, n));
}

// Whatever is not the push service counts as a fetch, so callers must have narrowed the operation
// first, as ParseGitRequest does.
bool Binding::Grants(std::string_view operation) const { return GitOpIsPush(operation) ? push : fetch; }

// A deny is carried solely by both flags being false, since the scope has no sign.
// BindingFromProto reads it back the same way.
sv1::Binding Binding::Proto() const {
  sv1::Binding b;
  b.set_scope(Scope());
  b.set_fetch(fetch);
  b.set_push(push);
  b.set_written_bound(written_bound);
  return b;
}

int Binding::specificity() const {
  if (owner == "*") return 0;
  return repo == "*" ? 1 : 2;
}

namespace {

// The spelling read as it stands, the reading of a stored record included.
Result<Binding> parseSpelling(std::string_view text) {
  std::string_view rest = text;
  const bool deny = gotext::HasPrefix(rest, "-");
  if (deny) rest.remove_prefix(1);
  const bool push = gotext::HasSuffix(rest, "+push");
  // The suffix is five characters long. Sign and suffix come off before the scope is examined, so
  // "-o/r+push" sets both marks and is refused next.
  if (push) rest.remove_suffix(5);
  if (deny && push) return bindingError(text, "a deny grants nothing; drop the push suffix");
  if (rest == "*") {
    if (deny) return bindingError(text, "a host-wide deny is the source NONE, not a binding");
    if (push) return bindingError(text, "push is granted per repository, never host-wide");
    // The fields are positional: owner, repo, fetch, push, written_bound.
    return Binding{"*", "*", true, false, false};
  }
  size_t slash = rest.find('/');
  // Exactly one slash is accepted: "o" and "o/r/x" both stop here.
  if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos)
    return bindingError(text, "want owner/repo, owner/*, *, or a deny -owner/repo, -owner/*");
  std::string_view owner = rest.substr(0, slash), repo = rest.substr(slash + 1);
  if (!validSegment(owner)) return bindingError(text, "owner " + Quote(owner) + " is not a valid GitHub owner");
  if (repo == "*") {
    if (push) return bindingError(text, "push is granted per repository, never for every repository of an owner");
    // A plain spelling grants fetch. With the deny sign fetch is false, and push is false too,
    // which is what Denies() looks for.
    return Binding{std::string(owner), "*", !deny, false, false};
  }
  if (!validSegment(repo))
    return bindingError(text, "repository " + Quote(repo) + " is not a valid GitHub repository name");
  return Binding{std::string(owner), std::string(repo), !deny, push, false};
}

}  // namespace

// A segment beginning with "-" is refused when a binding is made: its record
// ("-owner/repo" as the bare scope) would read back as a deny.
Result<Binding> ParseBinding(std::string_view text) {
  ZOLVA_ASSIGN_OR_RETURN(Binding b, parseSpelling(text));
  // Reached by "--o/r": parseSpelling removes one sign and accepts "-o", because a dash is a
  // permitted character in a name.
  if (gotext::HasPrefix(b.owner, "-"))
    return bindingError(text, "owner " + Quote(b.owner) + " is not a valid GitHub owner");
  if (gotext::HasPrefix(b.repo, "-"))
    return bindingError(text, "repository " + Quote(b.repo) + " is not a valid GitHub repository name");
  return b;
}

Result<Binding> BindingFromProto(const sv1::Binding* record) {
  const std::string scope = record ? record->scope() : "";
  ZOLVA_ASSIGN_OR_RETURN(Binding b, parseSpelling(scope));
  // Refuses a sign or suffix inside a record: "-o/r" parses to the scope "o/r", which differs from
  // the stored text. Otherwise the text could say deny while the flags say grant.
  if (scope != b.Scope())
    return bindingError(scope, "the record's scope is the bare scope " + Quote(b.Scope()) +
                                   "; its operations are the fetch and push flags");
  const bool fetch = record->fetch(), push = record->push();
  // The flags from the record replace the parsed ones below, so the parser's limits on host-wide
  // and owner-wide scopes have to be applied again to those flags.
  if (!fetch && !push && b.owner == "*")
    return bindingError(scope, "a host-wide deny is the source NONE, not a binding");
  // This includes the host-wide scope, whose repo is "*" as well.
  if (push && b.repo == "*")
    return bindingError(scope, "push is granted per repository, never for every repository of an owner");
  b.fetch = fetch;
  b.push = push;
  b.written_bound = record->written_bound();
  return b;
}

// One record that does not convert fails the whole list, so a caller never acts on part of it;
// ReadableBindings is the lenient counterpart.
Result<std::vector<Binding>> BindingsFromProto(const google::protobuf::RepeatedPtrField<sv1::Binding>& records) {
  std::vector<Binding> out;
  for (const sv1::Binding& r : records) {
    ZOLVA_ASSIGN_OR_RETURN(Binding b, BindingFromProto(&r));
    out.push_back(std::move(b));
  }
  return out;
}

// The pointer leads into `records`, so it must not outlive them or be used after they change.
const google::protobuf::RepeatedPtrField<sv1::Binding>* BindingsIn(
    const google::protobuf::RepeatedPtrField<sv1::EndpointConsent>& records, std::string_view hostname) {
  for (const sv1::EndpointConsent& c : records)
    if (c.hostname() == hostname) return &c.bindings();
  return nullptr;
}

Result<std::vector<Binding>> SessionBindings(const sv1::Session& session, std::string_view hostname) {
  const auto* records = BindingsIn(session.endpoint_consent(), hostname);
  if (!records) return std::vector<Binding>{};
  return BindingsFromProto(*records);
}

std::vector<Binding> ReadableBindings(const sv1::Session& session, std::string_view hostname) {
  const auto* records = BindingsIn(session.endpoint_consent(), hostname);
  if (!records) return {};
  std::vector<Binding> out;
  for (const auto& r : *records)
    if (auto b = BindingFromProto(&r); b.ok()) out.push_back(*b);
  return out;
}

// For a host h with a push grant and a deny this gives "h=o/r+push,-o/x", in list order.
std::string BindingSetSpelling(std::string_view hostname, const std::vector<Binding>& bindings) {
  std::vector<std::string> spelled;
  for (const Binding& b : bindings) spelled.push_back(b.String());
  return std::string(hostname) + "=" + gotext::Join(spelled, ",");
}

std::optional<Binding> bindingFor(const std::vector<Binding>& bindings, std::string_view owner,
                                  std::string_view name) {
  std::optional<Binding> best;
  for (const Binding& b : bindings) {
    if (!b.Covers(owner, name)) continue;
    if (!best || b.specificity() > best->specificity()) best = b;
  }
  return best;
}

bool GitOpIsPush(std::string_view operation) { return operation == kReceivePack; }

// "/o/r.git/info/refs" splits at the first two slashes into owner "o", repository "r.git" and tail
// "info/refs"; the tail may hold further slashes and is compared whole.
std::optional<GitRequest> ParseGitRequest(std::string_view method, std::string_view path, std::string_view query) {
  if (!gotext::HasPrefix(path, "/")) return std::nullopt;
  std::string_view rest = path.substr(1);
  size_t a = rest.find('/');
  if (a == std::string_view::npos) return std::nullopt;
  std::string_view owner = rest.substr(0, a);
  rest = rest.substr(a + 1);
  size_t b = rest.find('/');
  if (b == std::string_view::npos) return std::nullopt;
  std::string_view repo = rest.substr(0, b), tail = rest.substr(b + 1);
  // Cut before the name is checked, so a bare ".git" becomes empty and is refused. One suffix is
  // removed: "r.git.git" becomes "r.git".
  if (gotext::HasSuffix(repo, ".git")) repo.remove_suffix(4);
  // The path is not percent-decoded here, and "%" is not a permitted character, so an escaped name
  // is refused.
  if (!validSegment(owner) || !validSegment(repo)) return std::nullopt;
  GitRequest req{std::string(owner), std::string(repo), ""};
  if (method == "GET" && tail == "info/refs") {
    Result<QueryValues> q = ParseFormQuery(query);
    if (!q.ok()) return std::nullopt;
    auto it = q->values.find("service");
    // With two values, this check and the server receiving the request could each go by a
    // different one, so a repeated service is not read at all.
    if (it != q->values.end() && it->second.size() > 1) return std::nullopt;
    std::string service = it == q->values.end() ? "" : it->second.front();
    // An empty service is read as a fetch; an unknown one yields no request.
    if (service.empty() || service == kUploadPack) req.operation = kUploadPack;
    else if (service == kReceivePack) req.operation = kReceivePack;
    else return std::nullopt;
    return req;
  }
  if (method == "POST" && (tail == kUploadPack || tail == kReceivePack)) {
    // For a POST the path itself names the service, and the query is not consulted.
    req.operation = std::string(tail);
    return req;
  }
  return std::nullopt;
}

Status ValidateBindings(const Catalog& catalog, std::string_view hostname,
                        const google::protobuf::RepeatedPtrField<sv1::Binding>& records) {
  // Returns before the lookup, so an empty list passes for whatever hostname it is given.
  if (records.empty()) return OkStatus();
  std::optional<Entry> e = catalog.Lookup(hostname);
  if (!e) return NewError(Quote(hostname) + " is not a catalog endpoint");
  if (!e->repo_scoped)
    return NewError(Quote(hostname) + " has no repositories to scope; only " + kGitHubHostname + " takes bindings");
  std::set<std::string> seen;
  for (const sv1::Binding& r : records) {
    ZOLVA_ASSIGN_OR_RETURN(Binding b, BindingFromProto(&r));
    if (!seen.insert(gotext::ToLower(b.Scope())).second)
      return NewError("binding " + Quote(b.Scope()) + " is named twice");
  }
  return OkStatus();
}

Status ValidateBindingsFor(const Catalog& catalog, std::string_view hostname, std::string_view repository,
                           const google::protobuf::RepeatedPtrField<sv1::Binding>& records) {
  ZOLVA_RETURN_IF_ERROR(ValidateBindings(catalog, hostname, records));
  if (repository.empty()) return OkStatus();
  Result<GitHubRepo> own = catalog.ParseGitHubRepo(repository);
  // A repository that does not parse leaves no own repository to compare with, so the general
  // checks suffice.
  if (!own.ok()) return OkStatus();
  for (const sv1::Binding& r : records) {
    if (r.push() && SameName(r.scope(), own->String()))
      return NewError("binding " + Quote(r.scope()) +
                      " grants push on the session's own repository, which is always in scope; only a deny or a "
                      "fetch-only binding restricts it");
  }
  return OkStatus();
}

// The request policy of a bound github entry. A binding naming exactly the
// session's own repository decides its operations (ValidateBindingsFor keeps
// such a binding only as a deny or fetch-only, to restrict it); wider
// bindings never restrict the own repository.
namespace {

bool githubPolicy(const GitHubRepo& own, const std::vector<Binding>& bindings, std::string_view method,
                  std::string_view path, std::string_view query) {
  std::optional<GitRequest> req = ParseGitRequest(method, path, query);
  if (!req) return false;
  std::optional<Binding> b = bindingFor(bindings, req->owner, req->repo);
  if (own.Equal(GitHubRepo{req->owner, req->repo})) return !b || b->specificity() < 2 || b->Grants(req->operation);
  return b && b->Grants(req->operation);
}

}  // namespace

Entry Entry::WithBindings(std::vector<Binding> list) const {
  // Without a repository or bindings the entry keeps the rules it has.
  if (!repo_scoped || repo.empty() || list.empty()) return *this;
  Entry e = *this;
  e.bindings = std::move(list);
  // Once set, this function replaces the path rules in Entry::Allows. It captures copies, not
  // references to `e`, so the entry can be copied or moved freely.
  e.allows_request = [own = e.repo, bindings = e.bindings](std::string_view m, std::string_view p,
                                                           std::string_view q) {
    return githubPolicy(own, bindings, m, p, q);
  };
  return e;
}

}  // namespace zolva::forwarding

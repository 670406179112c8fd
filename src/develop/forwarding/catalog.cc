/*
 * Holds the table of endpoints whose credentials can be served to a session, and shapes it for one
 * session. The factory functions fill the entries once from a set of hosts, and lookups hand out
 * copies that callers may alter. OfferedEntries checks the session's consent, chooses the entries
 * that apply and passes them to bind, which narrows a repository-scoped entry with ForRepo and
 * then WithBindings. Entry::Allows judges requests against the result. The header and query
 * functions at the end remove credentials a request brought along, and Present then adds the one
 * to be used.
 */
#include "develop/forwarding/catalog.h"

#include <algorithm>
#include <set>

#include "base/base64.h"
#include "base/gotext.h"
#include "base/header_key.h"
#include "base/form_query.h"
#include "base/url_origin.h"
#include "develop/forwarding/consent.h"
#include "develop/forwarding/registry_rules.h"
#include "frame/forwarding_hosts.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::forwarding {

namespace {

using gotext::Quote;

// The owner flag makes Sources offer OWNER beside LAPTOP, and each of these two has its text in
// `serves`. Catalog::Scope answers with empty strings for a source without one, so a newly offered
// source needs its text here too.
Entry claudeEntry(const Hosts& h) {
  Entry e;
  e.hostname = kClaudeHostname;
  e.upstream = "https://" + h.anthropic_api;
  e.helper = "claude";
  e.presentation = "anthropic";
  e.refresh = "run `claude` on your laptop and log in again";
  e.model = true;
  e.owner = true;
  e.guest_package = "claude";
  e.serves[sv1::EndpointConsent::LAPTOP] =
      "your Claude login (or API key) on this laptop, pushed to the session's host, which calls the Anthropic API; "
      "the messages and models endpoints only";
  e.serves[sv1::EndpointConsent::OWNER] =
      "your Claude login held by Zolvane (zolva develop claude login), pushed to the session's host whether or not "
      "you are attached, which calls the Anthropic API; the messages and models endpoints only";
  e.not_covered = "the account, organization, and OAuth endpoints of " + h.anthropic_api + " are not reachable";
  // Compared as whole paths, with no prefix matching: "/v1/models" passes, but "/v1/models/x" does
  // not.
  e.rules = {{"POST", "/v1/messages"}, {"POST", "/v1/messages/count_tokens"}, {"GET", "/v1/models"}};
  return e;
}

// Sets no rules, because the permitted paths contain the session's repository; ForRepo adds them
// later.
Entry githubEntry(const Hosts& h) {
  Entry e;
  e.hostname = kGitHubHostname;
  e.upstream = "https://" + h.github_web;
  e.helper = "github";
  e.presentation = "basic";
  e.refresh = "refresh the " + h.github_web +
              " credential in your git credential helper on your laptop (for example `gh auth login`)";
  e.repo_scoped = true;
  // Lets ORG through in both Sources and Admits.
  e.org = true;
  e.serves[sv1::EndpointConsent::LAPTOP] =
      "your git credential helper on this laptop; git fetch and push for the session's repository, plus any other "
      "repository a binding, an anonymous refusal, or a push sends here and you approve";
  e.serves[sv1::EndpointConsent::ORG] =
      "the organization's GitHub App, where it is installed; git fetch and push for the session's repository. Other "
      "repositories follow the instance's org GitHub policy: BOUND (the default) uses the App once you approve, "
      "SESSION sends them to your laptop, and OFF serves nothing, not even the session's repository";
  e.not_covered = "the GitHub API (gh, " + h.github_api +
                  ") is not forwarded; only git over http://github/<owner>/<repo> is";
  return e;
}

Entry registryEntry(const Hosts& h) {
  Entry e;
  e.hostname = h.registry;
  e.upstream = "https://" + h.registry;
  e.helper = "oci";
  e.presentation = "basic";
  e.refresh = "log in to " + h.registry + " on your laptop again (`zolva auth configure-docker`, or `docker login " +
              h.registry + "`)";
  e.token_path = "/token";
  e.org = true;
  e.serves[sv1::EndpointConsent::LAPTOP] = "your docker credential helper's " + h.registry +
                                           " login on this laptop; image pulls, tag listings, and the catalog with "
                                           "your own access";
  e.serves[sv1::EndpointConsent::ORG] =
      "the sandbox fleet's own Zolvane identity, which every session shares: not yours, and not your "
      "organization's, so it pulls public images only, and its catalog and tag listings show only what it can see "
      "(to read as yourself: zolva develop creds SESSION --source " +
      h.registry + "=laptop)";
  e.not_covered = "pushes are not forwarded";
  // A function rather than a rule list, since rules compare whole paths and registry paths contain
  // image names.
  e.allows_request = ociAllows;
  return e;
}

// The seat flag excludes the laptop: Sources then lists just SEAT and NONE, and Admits refuses
// LAPTOP.
Entry zolvaneEntry() {
  Entry e;
  e.hostname = kZolvaneHostname;
  e.refresh = "run `zolva develop attach` on your laptop so it uploads a fresh grant";
  e.seat = true;
  e.serves[sv1::EndpointConsent::SEAT] =
      "you, through a delegation grant from your laptop, capped per service by the deployment's limits";
  return e;
}

// Sets no upstream, helper or rules. As the texts say, tokens are pushed to the guest, which calls
// the Google APIs itself.
Entry gcpEntry() {
  Entry e;
  e.hostname = kGCPHostname;
  e.pushed = true;
  e.owner = true;
  e.serves[sv1::EndpointConsent::LAPTOP] =
      "your Google credentials on this laptop, as an access token or, for sessions that can run unattended, a "
      "refresh token; Google APIs from the guest";
  e.serves[sv1::EndpointConsent::OWNER] =
      "your Google login held by Zolvane (zolva develop gcp login), as access tokens pushed to the session's guest "
      "whether or not you are attached; Google APIs from the guest";
  return e;
}

// Headers that concern a single connection and must not be relayed over the next one. Names must
// be in canonical form ("Te", not "TE"), because lookups canonicalise the incoming name first.
const std::set<std::string>& hopByHop() {
  static const std::set<std::string> names = {"Connection", "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization",
                                              "Te",         "Trailer",    "Transfer-Encoding",  "Upgrade"};
  return names;
}

const std::set<std::string>& challengeHeaders() {
  static const std::set<std::string> names = {"Www-Authenticate", "Proxy-Authenticate"};
  return names;
}

// Besides secrets, this lists the Google headers that choose the project or user a request is
// counted against, so the client cannot charge its use of the credential elsewhere. New names must
// be canonical here as well.
const std::set<std::string>& credentialHeaders() {
  static const std::set<std::string> names = {"Authorization", "X-Api-Key",      "Proxy-Authorization",
                                              "Cookie",        "X-Goog-Api-Key", "X-Goog-User-Project",
                                              "X-Goog-Quota-User"};
  return names;
}

// The query counterparts of the headers above; "$userProject" and "quotaUser" choose who is
// counted, the others carry a key or token.
const char* const kCredentialParams[] = {"key", "$key", "$userProject", "quotaUser", "access_token", "oauth_token"};

// Leaves exactly one entry with one value: "authorization" and "AUTHORIZATION" are both erased
// before the new one is added. `canonical` must already be in canonical form, or older entries
// would not match it.
void setHeader(HeaderMap& header, const std::string& canonical, std::string value) {
  for (auto it = header.begin(); it != header.end();) {
    it = gotext::CanonicalHeaderKey(it->first) == canonical ? header.erase(it) : std::next(it);
  }
  header[canonical] = {std::move(value)};
}

}  // namespace

Hosts Hosts::Default() {
  // Filled by position, so the order must follow the fields of Hosts.
  return Hosts{endpoints::kAnthropicAPIHost, endpoints::kGitHubWebHost,  endpoints::kGitHubAPIHost,
               endpoints::kGitHubUploadsHost, endpoints::kRegistryHost, endpoints::kSandboxErrorDomain};
}

bool GitHubRepo::Equal(const GitHubRepo& other) const {
  return gotext::EqualFold(owner, other.owner) && gotext::EqualFold(name, other.name);
}

// The first flag that is set decides, in the order seat, owner, org. No entry built here sets more
// than one of them.
std::vector<Source> Entry::Sources() const {
  if (seat) return {sv1::EndpointConsent::SEAT, sv1::EndpointConsent::NONE};
  if (owner) return {sv1::EndpointConsent::LAPTOP, sv1::EndpointConsent::OWNER, sv1::EndpointConsent::NONE};
  if (org) return {sv1::EndpointConsent::LAPTOP, sv1::EndpointConsent::ORG, sv1::EndpointConsent::NONE};
  return {sv1::EndpointConsent::LAPTOP, sv1::EndpointConsent::NONE};
}

bool Entry::Allows(std::string_view method, std::string_view path, std::string_view query) const {
  // When present, the function decides alone and the rules are not consulted.
  if (allows_request) return allows_request(method, path, query);
  // Rules ignore the query and compare case exactly.
  for (const Rule& r : rules)
    if (r.method == method && r.path == path) return true;
  return false;
}

Entry Entry::ForRepo(const std::string& o, const std::string& n) const {
  if (!repo_scoped) return *this;
  Entry e = *this;
  e.repo = {o, n};
  // Cleared so that applying this to an already narrowed entry does not leave the previous
  // repository's paths allowed.
  e.rules.clear();
  const std::string prefix = "/" + o + "/" + n;
  // Git clients may use the URL with or without ".git", so o/r gets six rules, among them
  // "/o/r/info/refs" and "/o/r.git/info/refs".
  for (const char* suffix : {"", ".git"}) {
    e.rules.push_back({"GET", prefix + suffix + "/info/refs"});
    e.rules.push_back({"POST", prefix + suffix + "/git-upload-pack"});
    e.rules.push_back({"POST", prefix + suffix + "/git-receive-pack"});
  }
  return e;
}

std::string Entry::UpstreamLabel() const {
  std::string label = gotext::HasPrefix(upstream, "https://") ? upstream.substr(8) : upstream;
  if (!repo_scoped || repo.empty()) return label;
  std::vector<std::string> parts{repo.String()};
  for (const Binding& b : bindings) parts.push_back(b.String());
  return label + " (" + gotext::Join(parts, ", ") + ")";
}

// Takes an int so that a number outside the known sources can be asked about; it is refused by the
// default case. NONE is accepted everywhere, as declining needs no support from the entry.
bool Entry::Admits(int source) const {
  switch (source) {
    case sv1::EndpointConsent::ORG: return org;
    case sv1::EndpointConsent::LAPTOP: return !seat;
    case sv1::EndpointConsent::NONE: return true;
    case sv1::EndpointConsent::SEAT: return seat;
    case sv1::EndpointConsent::OWNER: return owner;
    default: return false;
  }
}

Catalog::Catalog(Hosts hosts) : hosts_(std::move(hosts)) {
  // Uses the member, since the parameter has been moved from. The order here is the order in which
  // Hostnames and OfferedEntries answer.
  entries_ = {claudeEntry(hosts_), githubEntry(hosts_), registryEntry(hosts_), zolvaneEntry(), gcpEntry()};
}

const Catalog& Catalog::Default() {
  // Built on first use and never deleted, so the reference stays valid even while static objects
  // are destroyed at exit.
  static const Catalog* catalog = new Catalog(Hosts::Default());
  return *catalog;
}

std::optional<Entry> Catalog::Lookup(std::string_view hostname) const {
  for (const Entry& e : entries_)
    if (e.hostname == hostname) return e;
  return std::nullopt;
}

std::vector<std::string> Catalog::Hostnames() const {
  std::vector<std::string> names;
  for (const Entry& e : entries_) names.push_back(e.hostname);
  return names;
}

std::string Catalog::GuestPackageFor(std::string_view hostname) const {
  for (const Entry& e : entries_)
    if (e.hostname == hostname) return e.guest_package;
  return "";
}

// Keeps the order of first appearance and drops repeats, along with hostnames that are unknown or
// have no package.
std::vector<std::string> Catalog::GuestPackagesFor(const std::vector<std::string>& hostnames) const {
  std::vector<std::string> out;
  for (const std::string& h : hostnames) {
    std::string pkg = GuestPackageFor(h);
    if (!pkg.empty() && std::find(out.begin(), out.end(), pkg) == out.end()) out.push_back(pkg);
  }
  return out;
}

// The first string says what the source serves and the second what is not covered. Both are empty
// for an unknown hostname or a source without a text, such as NONE.
std::pair<std::string, std::string> Catalog::Scope(std::string_view hostname, const sv1::ClaudeVertex* vertex,
                                                   Source source) const {
  std::optional<Entry> e = Lookup(hostname);
  if (!e) return {};
  // With Vertex the calls use a Google login, so the table's texts about the Claude login would
  // mislead. The second string stays empty because the entry's exclusions concern the Anthropic
  // host. Sources other than the two below fall through to the table.
  if (hostname == kClaudeHostname && vertex) {
    std::string route =
        "Claude models on Vertex AI in project " + vertex->project() + ", region " + vertex->region() + " only";
    if (source == sv1::EndpointConsent::LAPTOP)
      return {"your Google credentials on this laptop, pushed to the session's host, which calls " + route, ""};
    if (source == sv1::EndpointConsent::OWNER)
      return {"your Google login held by Zolvane (zolva develop gcp login), pushed to the session's host whether or "
              "not you are attached, which calls " +
                  route,
              ""};
  }
  auto it = e->serves.find(source);
  if (it == e->serves.end()) return {};
  return {it->second, e->not_covered};
}

std::string Catalog::GitHubUserServes(std::string_view app) const {
  const std::string reach = "git fetch and push for any repository, and the GitHub API (gh) at https://github/api/v3";
  if (app.empty()) return "your own GitHub account: " + reach + ", as far as the token's scopes and your own access allow";
  return "your own GitHub account, through the " + std::string(app) + " GitHub App: " + reach +
         ", as far as the App's permissions, its installations, and your own access allow";
}

std::string Catalog::GitHubUserNotCovered() const {
  return "URLs in API response bodies that name " + hosts_.github_api + " or " + hosts_.github_uploads +
         " (a release's upload_url) reach GitHub without the credential; pagination links are rewritten";
}

// Accepts just an https URL on the configured web host with exactly two path segments. "/o/r.git"
// loses its suffix, then its leading slash, and becomes owner "o" and name "r".
Result<GitHubRepo> Catalog::ParseGitHubRepo(std::string_view text) const {
  if (text.empty()) return NewError("no repository");
  Result<URL> u = ParseURL(text);
  if (!u.ok()) return WrapText(u.error(), "parsing repo " + Quote(text) + ": " + u.error().Message());
  if (u->scheme != "https" || !SameHost(u->Hostname(), hosts_.github_web))
    return NewError("session endpoints support " + hosts_.github_web + " https URLs only, got " + Quote(text));
  std::string path = u->path;
  if (gotext::HasSuffix(path, ".git")) path.resize(path.size() - 4);
  size_t b = path.find_first_not_of('/');
  size_t e = path.find_last_not_of('/');
  // A path that is empty or all slashes has no first character to cut from, and calling substr
  // with npos would throw. The empty result is refused below for having no slash.
  path = b == std::string::npos ? "" : path.substr(b, e - b + 1);
  size_t slash = path.find('/');
  if (slash == std::string::npos || path.find('/', slash + 1) != std::string::npos)
    return NewError("cannot parse owner/repo from " + Quote(text));
  GitHubRepo repo{path.substr(0, slash), path.substr(slash + 1)};
  // The slash count alone would admit "o/..". These segments are later joined into allowed request
  // paths by ForRepo, so they must be plain names.
  for (const std::string* seg : {&repo.owner, &repo.name}) {
    if (!validSegment(*seg))
      return NewError("repo " + Quote(text) + ": segment " + Quote(*seg) +
                      " is not a valid GitHub owner or repository name");
  }
  return repo;
}

// The repository sits in whichever environment the session has set; an environment of another
// kind, or none, counts as having no repository.
std::string SessionRepository(const sv1::Session& session) {
  switch (session.environment_case()) {
    case sv1::Session::kSource: return session.source().repository();
    case sv1::Session::kInlineConfig: return session.inline_config().repository();
    case sv1::Session::kWorkspace: return session.workspace().repository();
    default: return "";
  }
}

Result<std::vector<Entry>> Catalog::OfferedEntries(const sv1::Session& session) const {
  // Checked before anything is offered: one invalid consent record fails the call instead of
  // shortening the list.
  ZOLVA_RETURN_IF_ERROR(ValidateConsent(*this, session.endpoint_consent()));
  if (session.has_claude_vertex()) ZOLVA_RETURN_IF_ERROR(ValidateVertex(&session.claude_vertex()));
  const std::string repository = SessionRepository(session);
  // A session without a usable GitHub repository merely loses the repository-scoped entries. bind
  // treats the same condition as an error, so they have to be filtered out here for the others to
  // be offered.
  const bool repoFailed = !ParseGitHubRepo(repository).ok();
  std::vector<std::string> hostnames;
  for (const Entry& e : entries_)
    if (e.Forwarded() && !(e.repo_scoped && repoFailed)) hostnames.push_back(e.hostname);
  return bind(hostnames, repository, session.endpoint_consent());
}

Result<std::vector<Entry>> Catalog::bind(const std::vector<std::string>& hostnames, std::string_view repository,
                                         const google::protobuf::RepeatedPtrField<sv1::EndpointConsent>& records) const {
  std::vector<Entry> out;
  for (const std::string& hostname : hostnames) {
    std::optional<Entry> e = Lookup(hostname);
    if (!e) return NewError(Quote(hostname) + " is not a laptop endpoint");
    if (e->repo_scoped) {
      Result<GitHubRepo> repo = ParseGitHubRepo(repository);
      if (!repo.ok())
        return WrapText(repo.error(), Quote(hostname) + " serves the session's own " + hosts_.github_web +
                                          " repository, which this session lacks: " + repo.error().Message());
      std::vector<Binding> bindings;
      // No record and a record with no bindings end alike: the list stays empty, and WithBindings
      // leaves the rules from ForRepo in force.
      if (const auto* recorded = BindingsIn(records, e->hostname)) {
        Result<std::vector<Binding>> converted = BindingsFromProto(*recorded);
        if (!converted.ok()) return Wrap(converted.error(), Quote(hostname));
        bindings = std::move(*converted);
      }
      // The order matters, as WithBindings returns the entry unchanged while its repository is
      // empty.
      e = e->ForRepo(repo->owner, repo->name).WithBindings(std::move(bindings));
    }
    out.push_back(std::move(*e));
  }
  return out;
}

bool RelayableResponseHeader(std::string_view name) {
  std::string c = gotext::CanonicalHeaderKey(name);
  return !hopByHop().count(c) && !challengeHeaders().count(c);
}

void StripCredentials(HeaderMap& header) {
  for (auto it = header.begin(); it != header.end();) {
    // Erasing yields the next position, so the loop stays valid, and every spelling of a listed
    // name is removed.
    it = credentialHeaders().count(gotext::CanonicalHeaderKey(it->first)) ? header.erase(it) : std::next(it);
  }
}

Result<std::string> StripCredentialQuery(std::string_view query) {
  Result<QueryValues> values = ParseFormQuery(query);
  // A query that cannot be decoded is refused instead of forwarded, since a credential in it could
  // not be found.
  if (!values.ok()) return NewError("invalid request query");
  // Works on decoded names, so "%6Bey" is removed just like "key".
  for (const char* name : kCredentialParams) values->values.erase(name);
  return EncodeFormQuery(*values);
}

Status Present(std::string_view presentation, HeaderMap& header, std::string_view secret) {
  // Done first because setHeader replaces a single name: an X-Api-Key sent by the client would
  // otherwise travel beside the new Authorization. On an error return the headers are therefore
  // already stripped.
  StripCredentials(header);
  if (presentation == "bearer") {
    setHeader(header, "Authorization", "Bearer " + std::string(secret));
  } else if (presentation == "anthropic") {
    // An API key and a login token belong in different headers, and the key's prefix tells them
    // apart.
    if (gotext::HasPrefix(secret, kAnthropicKeyPrefix)) setHeader(header, "X-Api-Key", std::string(secret));
    else setHeader(header, "Authorization", "Bearer " + std::string(secret));
  } else if (presentation == "basic") {
    // Basic authentication encodes name and password joined by a colon: "u:p" becomes "Basic
    // dTpw". A secret without the colon could not be split by the server.
    if (secret.find(':') == std::string_view::npos)
      return NewError("basic presentation needs a username:password secret");
    setHeader(header, "Authorization", "Basic " + base64::Encode(secret));
  } else {
    return NewError("unknown presentation " + Quote(presentation));
  }
  return OkStatus();
}

}  // namespace zolva::forwarding

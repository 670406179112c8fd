/*
 * Converts between the protobuf messages that the client's calls yield and the plain records,
 * boxed sessions and JSON views handed to callers. The Client methods are thin: each makes one
 * underlying call, passes an error through unchanged and wraps a good result in a box, a record or
 * a view. The free functions answer questions from a session's own fields, such as whether it is
 * live, which laptop serves it and when it must stop. Nothing here keeps state, and where an
 * answer depends on the current time the caller supplies now.
 */
#include "develop/session/records.h"

#include <time.h>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "develop/client/client.h"
#include "develop/client/list.h"
#include "develop/client/summary.h"
#include "develop/forwarding/consent.h"
#include "develop/forwarding/with.h"
#include "frame/json_value_nlohmann.h"
#include "google/protobuf/timestamp.pb.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop {

bool PolicyRecord::orgGitHubBound() const { return orgGitHub == sv1::InstancePolicy::ORG_GITHUB_BOUND; }

// Copies the fields out one by one and keeps the whole message too, so that BoundWhenUnset can
// later start from the full policy and not from the few fields the record has.
PolicyRecord RecordOf(const sv1::InstancePolicy& p) {
  PolicyRecord r;
  r.name = p.name();
  r.updater = p.updater();
  r.updateTime = rfc3339(&p.update_time());
  r.revision = p.revision();
  r.orgGitHub = p.org_github();
  // Protobuf gives an empty name for a number the enum does not define, so the name can be empty
  // while orgGitHub still holds the number.
  r.orgGitHubName = sv1::InstancePolicy::OrgGitHub_Name(p.org_github());
  // The has flags keep "not set" apart from "set to false", which the values alone cannot show
  // since an unset bool reads as false.
  r.hasPushBeyondSession = p.has_org_github_push_beyond_session();
  r.pushBeyondSession = p.org_github_push_beyond_session();
  r.hasUserGitHub = p.has_user_github();
  r.userGitHub = p.user_github();
  // A const copy behind a shared pointer: copies of the record share it, and it stays valid after
  // p is gone.
  r.message = std::make_shared<const sv1::InstancePolicy>(p);
  return r;
}

GitHubAuthRecord RecordOf(const sv1::GitHubUserAuth& a) {
  GitHubAuthRecord r;
  r.enrolled = a.enrolled();
  r.valid = a.valid();
  r.installationsKnown = a.installations_known();
  r.login = a.login();
  r.installURL = a.install_url();
  r.clientID = a.client_id();
  r.appSlug = a.app_slug();
  r.userID = a.user_id();
  r.installedAccounts.assign(a.installed_accounts().begin(), a.installed_accounts().end());
  r.message = std::make_shared<const sv1::GitHubUserAuth>(a);
  return r;
}

SessionRecord RecordOf(const sv1::Session& s) {
  SessionRecord r;
  r.name = s.name();
  r.displayName = s.display_name();
  r.shortID = s.short_id();
  r.owner = s.owner();
  r.message = s.message();
  // The first of source, workspace and inline config that is present supplies the repository, even
  // if its own value is empty. With none of them it stays empty.
  if (s.has_source()) r.repository = s.source().repository();
  else if (s.has_workspace()) r.repository = s.workspace().repository();
  else if (s.has_inline_config()) r.repository = s.inline_config().repository();
  r.hasWorkspace = s.has_workspace();
  // Reading a submessage that is not set gives protobuf's default instance, so the label is simply
  // empty here and needs no check. The same holds for the Vertex project and region below.
  r.workspaceLabel = s.workspace().label();
  r.workspacePending = s.workspace_pending();
  r.deleteRequested = s.delete_requested();
  r.githubOwner = s.github_identity() == sv1::Session::GITHUB_IDENTITY_OWNER;
  r.hasClaudeVertex = s.has_claude_vertex();
  r.claudeVertexProject = s.claude_vertex().project();
  r.claudeVertexRegion = s.claude_vertex().region();
  // Looks at the kind of the claim only, not at whether the claim is still live. HeadlessServes is
  // the question that takes the time into account.
  r.forwardingNoShell = s.has_forwarding() && s.forwarding().kind() == sv1::ForwardingClaim::NO_SHELL;
  r.phase = sv1::Phase_Name(s.phase());
  r.idle = sv1::IdlePolicy_Name(s.idle());
  r.live = Live(s);
  return r;
}

namespace {

// Puts a copy of each session in a box of its own, in the same order; the input is left as it was.
Sessions BoxAll(const std::vector<sv1::Session>& sessions) { return Sessions(sessions.begin(), sessions.end()); }

// The reverse of BoxAll, again by copying, so callers may sort or move from the result without
// touching the boxed sessions.
std::vector<sv1::Session> UnboxAll(const Sessions& sessions) {
  std::vector<sv1::Session> out;
  out.reserve(sessions.size());
  for (const auto& s : sessions) out.push_back(*s);
  return out;
}

}  // namespace

// A requested deletion ends liveness at once, before the phase reaches REAPED. A parked session
// still counts as live, even one whose expire time has passed, since no clock is read.
bool Live(const sv1::Session& s) { return s.phase() != sv1::REAPED && !s.delete_requested(); }

namespace {

namespace fw = forwarding;

// The claim checks take the time as whole nanoseconds since 1970. In 64 bits that count lasts
// until the year 2262.
int64_t nanosOf(const Time& t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.UTC().time_since_epoch()).count();
}

}  // namespace

// Builds a phrase such as "a shell attach since 09:05 (host-a, host-b)". The time and the
// bracketed names are each left out when there is nothing to show.
std::string ServingText(const sv1::Session& s, const Time& now) {
  const sv1::ForwardingClaim* claim = s.has_forwarding() ? &s.forwarding() : nullptr;
  // The claim is null when the session has no forwarding. The code below dereferences it
  // unchecked, so it relies on ClaimLive refusing a null claim.
  if (!fw::ClaimLive(claim, nanosOf(now))) return "no laptop attached";
  std::string out = claim->kind() == sv1::ForwardingClaim::NO_SHELL ? "a headless laptop" : "a shell attach";
  if (claim->has_since()) {
    // Hours and minutes in the process's local time zone, with no date, so a claim made yesterday
    // at 09:05 reads the same as one made today.
    std::time_t t = static_cast<std::time_t>(claim->since().seconds());
    std::tm local{};
    ::localtime_r(&t, &local);
    out += fmt::format(" since {:02d}:{:02d}", local.tm_hour, local.tm_min);
  }
  std::vector<std::string> laptop;
  for (const std::string& name : claim->endpoints()) {
    const sv1::EndpointConsent* c = fw::ConsentEntry(s, name);
    bool fromLaptop = c && c->source() == sv1::EndpointConsent::LAPTOP;
    // GitHub is also listed when no choice about it is on record: either it has no consent entry,
    // or the entry is NONE at revision 0. NONE at revision 2, say, is a recorded choice and keeps
    // it off the list.
    bool githubNever = name == fw::kGitHubHostname && (!c || (c->source() == sv1::EndpointConsent::NONE && c->revision() == 0));
    if (fromLaptop || githubNever) laptop.push_back(name);
  }
  // The names come from the session message, so they are sanitized and stripped of newlines before
  // they join a line of text.
  if (!laptop.empty()) out += " (" + style::SanitizeStripNewlines(gotext::Join(laptop, ", ")) + ")";
  return out;
}

// One consent entry with LAPTOP as its source settles the answer. Otherwise only a session with
// GitHub routed can still need a laptop.
bool NeedsLaptop(const sv1::Session& s) {
  for (const auto& c : s.endpoint_consent())
    if (c.source() == sv1::EndpointConsent::LAPTOP) return true;
  if (s.has_github_routed() && s.github_routed()) {
    auto [source, revision] = fw::Consented(fw::Catalog::Default(), s, fw::kGitHubHostname);
    // Same reading of revisions as in ServingText: NONE at revision 0 means nobody has chosen yet
    // and still gives true, while NONE at revision 1 or later gives false.
    return !(source == sv1::EndpointConsent::NONE && revision >= 1);
  }
  return false;
}

// Asks about a NO_SHELL claim at the given time, so the answer can change as time passes although
// the session message does not.
bool HeadlessServes(const sv1::Session& s, const Time& now) {
  const sv1::ForwardingClaim* claim = s.has_forwarding() ? &s.forwarding() : nullptr;
  return fw::ClaimBlocks(claim, "", sv1::ForwardingClaim::NO_SHELL, nanosOf(now));
}

// keep_running_until counts only under KEEP_RUNNING. A session with another idle policy falls
// through to held_until even if both are set, and one with neither gets a default Time, meaning no
// deadline.
Time HeadlessDeadline(const sv1::Session& s) {
  if (s.idle() == sv1::KEEP_RUNNING && s.has_keep_running_until()) return timeOf(&s.keep_running_until());
  if (s.has_held_until()) return timeOf(&s.held_until());
  return Time{};
}

// The liveness filter runs after Match, so the reference is resolved against ended sessions as
// well. Filtering first could change what it matches.
Sessions Matching(const Sessions& sessions, const Ref& ref, bool liveOnly) {
  Sessions out;
  for (auto& s : Match(UnboxAll(sessions), ref))
    if (!liveOnly || Live(s)) out.emplace_back(std::move(s));
  return out;
}

// Works on plain copies because SortByLastUsed takes those, then boxes the sorted result. With
// expired set nothing is dropped, not even sessions waiting for deletion.
Sessions Listed(const Sessions& sessions, bool expired) {
  std::vector<sv1::Session> kept;
  for (const auto& s : sessions)
    if (expired || Live(*s)) kept.push_back(*s);
  SortByLastUsed(kept);
  return BoxAll(kept);
}

Boxed<sv1::Session> BoxOf(const sv1::Session& session) { return Boxed<sv1::Session>(session); }
Boxed<sv1::Session> NewSession() { return Boxed<sv1::Session>(); }
void Assign(sv1::Session& to, const sv1::Session& from) { to = from; }

// Gives a policy in which an unspecified GitHub setting reads as ORG_GITHUB_BOUND; any other
// setting is kept. It edits a fresh copy, since the record's message is shared and const. A null
// policy, or one without a message, yields an otherwise empty policy that is bound.
std::shared_ptr<const sv1::InstancePolicy> BoundWhenUnset(const PolicyRecord* policy) {
  auto bound = std::make_shared<sv1::InstancePolicy>();
  if (policy && policy->message) *bound = *policy->message;
  if (bound->org_github() == sv1::InstancePolicy::ORG_GITHUB_UNSPECIFIED)
    bound->set_org_github(sv1::InstancePolicy::ORG_GITHUB_BOUND);
  return bound;
}

const sv1::EndpointConsent_Source kSourceNone = sv1::EndpointConsent::NONE;
const sv1::EndpointConsent_Source kSourceOrg = sv1::EndpointConsent::ORG;
const sv1::EndpointConsent_Source kSourceLaptop = sv1::EndpointConsent::LAPTOP;
const sv1::EndpointConsent_Source kSourceOwner = sv1::EndpointConsent::OWNER;
const sv1::EndpointConsent_Source kSourceSeat = sv1::EndpointConsent::SEAT;

Held<sv1::ClaudeVertex> VertexOf(const std::string& project, const std::string& region) {
  sv1::ClaudeVertex v;
  v.set_project(project);
  v.set_region(region);
  return v;
}

// Resolves the spec against the default catalog, passes its error on, and boxes each entry in the
// order given.
Result<ConsentEntries> CreateEntries(const forwarding::WithSpec& with, bool zolvaneDefault,
                                     const std::string& repository,
                                     const std::vector<forwarding::Binding>& callerFirst) {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<sv1::EndpointConsent> entries,
                         with.CreateEntries(forwarding::Catalog::Default(), zolvaneDefault, repository, callerFirst));
  return ConsentEntries(entries.begin(), entries.end());
}

// Removes every entry for the hostname, duplicates included, and reports whether there was one.
// The comparison is exact, so a difference in case leaves an entry in place.
bool DropHostname(ConsentEntries& entries, const std::string& hostname) {
  size_t before = entries.size();
  std::erase_if(entries, [&](const Boxed<sv1::EndpointConsent>& c) { return c->hostname() == hostname; });
  return entries.size() != before;
}

std::pair<std::string, std::string> NameAndEmail(const sv1::GitIdentity& identity) {
  return {identity.name(), identity.email()};
}

const sv1::ConsentChange_Via kViaReplay = sv1::ConsentChange::REPLAY;
const sv1::ConsentChange_Via kViaWith = sv1::ConsentChange::WITH;
const sv1::ConsentChange_Via kViaConsentCLI = sv1::ConsentChange::CONSENT_CLI;

ClaudeAuthRecord RecordOf(const sv1::ClaudeUserAuth& a) {
  ClaudeAuthRecord r;
  r.enrolled = a.enrolled();
  r.valid = a.valid();
  r.emailAddress = a.email_address();
  r.organizationName = a.organization_name();
  r.organizationUUID = a.organization_uuid();
  // The expiry must be both present and in range before it is formatted. Otherwise the three
  // fields derived from it keep their defaults, so readers should check refreshExpireValid first.
  r.refreshExpireValid = a.has_refresh_expire_time() && ValidTimestamp(&a.refresh_expire_time());
  if (r.refreshExpireValid) {
    r.refreshExpireSeconds = a.refresh_expire_time().seconds();
    r.refreshExpireRFC3339 = RFC3339Nano(a.refresh_expire_time());
    r.refreshExpireShort = ShortLocalTime(a.refresh_expire_time());
  }
  r.message = std::make_shared<const sv1::ClaudeUserAuth>(a);
  return r;
}

// Null is invalid. The upper bound is exclusive: 253402300799, the last second of year 9999,
// passes and 253402300800 does not. Nanos must lie between 0 and 999999999.
bool ValidTimestamp(const google::protobuf::Timestamp* ts) {
  // Year 1 to the start of year 10000, as seconds from 1970.
  constexpr int64_t kMin = -62135596800LL, kMax = 253402300800LL;
  return ts && ts->seconds() >= kMin && ts->seconds() < kMax && ts->nanos() >= 0 && ts->nanos() < 1000000000;
}

// Gives text such as "Mar 5 09:07" in the process's local time zone: no year, and a day without
// padding. It is empty if the time cannot be converted.
std::string ShortLocalTime(const google::protobuf::Timestamp& ts) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t t = static_cast<time_t>(ts.seconds());
  struct tm local {};
  if (!::localtime_r(&t, &local)) return "";
  return fmt::format("{} {} {:02}:{:02}", kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min);
}

// Keeps the nanoseconds, unlike rfc3339, which works in whole seconds.
std::string RFC3339Nano(const google::protobuf::Timestamp& ts) {
  return FormatRFC3339Nano(TimeFromUnix(ts.seconds(), ts.nanos()));
}

// Holds no copy of the message, unlike the policy, GitHub and Claude records, so anything not
// copied here is lost to the caller.
GoogleAuthRecord RecordOf(const sv1::GoogleUserAuth& u) {
  GoogleAuthRecord r;
  r.offered = u.offered();
  r.enrolled = u.enrolled();
  r.valid = u.valid();
  r.emailAddress = u.email_address();
  r.hostedDomain = u.hosted_domain();
  r.clientID = u.client_id();
  // Same rule as the Claude expiry: both texts stay empty unless the time is present and in range.
  r.enrollTimeValid = u.has_enroll_time() && ValidTimestamp(&u.enroll_time());
  if (r.enrollTimeValid) {
    r.enrollTimeRFC3339 = RFC3339Nano(u.enroll_time());
    r.enrollTimeShort = ShortLocalTime(u.enroll_time());
  }
  return r;
}

// Hands back a copy of the message the record was made from, or nothing when the record was not
// filled by RecordOf.
Held<sv1::ClaudeUserAuth> HeldOf(const ClaudeAuthRecord& auth) {
  if (!auth.message) return std::nullopt;
  return Held<sv1::ClaudeUserAuth>(*auth.message);
}

// Takes the enum's own spelling, such as ORG_GITHUB_BOUND, and returns false for a name the enum
// lacks. Check the result before using value.
bool ParseOrgGitHub(const std::string& name, sv1::InstancePolicy_OrgGitHub* value) {
  return sv1::InstancePolicy::OrgGitHub_Parse(name, value);
}

namespace {

// The message type T picks the RecordOf overload, and with it the record type returned. An error
// goes back as it came, without reading the missing value. A new message type needs its own
// RecordOf declared before this point.
template <class T>
auto recorded(Result<T> got) -> Result<decltype(RecordOf(*got))> {
  if (!got) return got.error();
  return RecordOf(*got);
}

}  // namespace

// Sends only the bindings to add or change for one hostname, along with how the change was made.
// The box holds the session as returned by the edit, so callers should use it in place of an older
// copy.
Result<Boxed<sv1::Session>> Client::UpsertBindings(const Context& ctx, const std::string& name,
                                                   const std::string& hostname,
                                                   const std::vector<forwarding::Binding>& bindings,
                                                   sv1::ConsentChange_Via via) const {
  sv1::SetEndpointConsentRequest req;
  req.set_name(name);
  req.set_hostname(hostname);
  for (const auto& b : bindings) *req.add_upsert_bindings() = b.Proto();
  req.set_via(via);
  ZOLVA_ASSIGN_OR_RETURN(sv1::Session written, EditEndpointConsent(ctx, req));
  return Boxed<sv1::Session>(std::move(written));
}

Result<Boxed<sv1::Session>> Client::Renamed(const Context& ctx, const std::string& name,
                                            const std::string& displayName) const {
  ZOLVA_ASSIGN_OR_RETURN(sv1::Session renamed, Rename(ctx, name, displayName));
  return Boxed<sv1::Session>(std::move(renamed));
}

// The result is the session AwaitLive ends with, not the one passed in, which may be out of date
// by then.
Result<Boxed<sv1::Session>> Client::Resumed(const Context& ctx, const sv1::Session& session, printable::Writer out,
                                            const LiveWait& wait) const {
  ZOLVA_ASSIGN_OR_RETURN(sv1::Session live, AwaitLive(ctx, session, out, nullptr, wait));
  return Boxed<sv1::Session>(std::move(live));
}

Result<Boxed<sv1::Session>> Client::Created(const Context& ctx, const CreateRequest& req) const {
  ZOLVA_ASSIGN_OR_RETURN(sv1::Session made, Create(ctx, req));
  return Boxed<sv1::Session>(std::move(made));
}

Result<Boxed<sv1::Session>> Client::GetSession(const Context& ctx, const std::string& name) const {
  ZOLVA_ASSIGN_OR_RETURN(sv1::Session got, Get(ctx, name));
  return Boxed<sv1::Session>(std::move(got));
}

// Rows and JSON are built from the same fetched trail, so both views describe the same changes.
// Truncated is passed on so that a caller can tell a cut-off trail from a full one.
Result<TrailView> Client::ConsentTrailView(const Context& ctx, const std::string& name, int32_t pageSize) const {
  ZOLVA_ASSIGN_OR_RETURN(ConsentTrail trail, ListConsentChanges(ctx, name, pageSize));
  TrailView view;
  view.Rows = TrailRows(trail.changes);
  for (const auto& e : Trail(trail.changes)) view.JSON.push_back(FromOrderedJSON(ToJSON(e)));
  view.Truncated = trail.truncated;
  return view;
}

// Neither filters nor sorts; Listed does both on the result.
Result<Sessions> Client::ListSessions(const Context& ctx, bool all) const {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<sv1::Session> listed, all ? ListAll(ctx) : List(ctx));
  return BoxAll(listed);
}

Result<GoogleAuthRecord> Client::GoogleAuth(const Context& ctx) const { return recorded(GoogleUser(ctx)); }
Result<GoogleAuthRecord> Client::ConnectGoogle(const Context& ctx, const std::string& code,
                                               const std::string& redirectURI, const std::string& verifier) const {
  return recorded(CompleteGoogleUser(ctx, code, redirectURI, verifier));
}

Result<ClaudeAuthRecord> Client::ClaudeAuth(const Context& ctx) const { return recorded(ClaudeUser(ctx)); }
Result<ClaudeAuthRecord> Client::ConnectClaude(const Context& ctx, const std::string& code, const std::string& state,
                                               const std::string& verifier) const {
  return recorded(CompleteClaudeUser(ctx, code, state, verifier));
}

Result<Boxed<sv1::Session>> Client::SetSource(const Context& ctx, const std::string& name, const std::string& hostname,
                                              sv1::EndpointConsent_Source source) const {
  ZOLVA_ASSIGN_OR_RETURN(sv1::Session set, SetEndpointConsent(ctx, name, hostname, source, nullptr));
  return Boxed<sv1::Session>(std::move(set));
}

Result<PolicyRecord> Client::Policy(const Context& ctx) const { return recorded(GetInstancePolicy(ctx)); }
Result<PolicyRecord> Client::UpdatePolicy(const Context& ctx, const PolicyUpdate& update) const {
  return recorded(SetPolicy(ctx, update));
}
// The flag selects which call is made. Both give the same message type, so a single conversion
// serves them.
Result<GitHubAuthRecord> Client::GitHubAuth(const Context& ctx, bool installations) const {
  return recorded(installations ? GitHubUserInstallations(ctx) : GitHubUser(ctx));
}
Result<GitHubAuthRecord> Client::ConnectGitHub(const Context& ctx, const std::string& code,
                                               const std::string& redirectURI, const std::string& verifier) const {
  return recorded(CompleteGitHubUser(ctx, code, redirectURI, verifier));
}

// Returns the argument itself as its base type, so the reference is good only as long as the
// policy is.
const google::protobuf::Message& AsMessage(const sv1::InstancePolicy& policy) { return policy; }

}  // namespace zolva::develop

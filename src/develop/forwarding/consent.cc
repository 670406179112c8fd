/*
 * Reads a session's consent records and turns them into decisions: which source serves an
 * endpoint, whether a claim holds, and whether a write would be accepted. The read helpers at the
 * top feed the predicates on guest state, and those feed the write checks at the end. A record is
 * first judged for its form (validateConsent), while Mutable, Satisfiable and SatisfiableBindings
 * judge the session it would apply to. Errors that come back from the plane take another path:
 * planeInfos unpacks their details, and the refusal functions match on the reasons found there.
 * Nothing here keeps state between calls, apart from constant tables and one shared error.
 */
#include "develop/forwarding/consent.h"

#include <set>

#include "base/gotext.h"
#include "base/header_key.h"
#include "base/rpc_status.h"
#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"
#include "platform/sandbox/sessions.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::forwarding {

namespace {

using gotext::Quote;
using EC = sv1::EndpointConsent;

std::string sourceName(int source) { return platform::sandbox::EnumName(static_cast<Source>(source)); }

Error rpcError(int code, std::string message) { return NewRpcError(RpcStatus{code, std::move(message), ""}); }

Error precondition(std::string message) { return rpcError(rpccode::kFailedPrecondition, std::move(message)); }

// The ErrorInfo records of the plane's domain, in order.
std::vector<google::rpc::ErrorInfo> planeInfos(const Catalog& catalog, const Error& err) {
  // An error with no status, no details or details that do not parse gives an empty list, so
  // callers treat it like a refusal they do not recognise.
  std::vector<google::rpc::ErrorInfo> out;
  std::optional<RpcStatus> status = FindRpcStatus(err);
  google::rpc::Status details;
  if (!status || status->details.empty() || !details.ParseFromString(status->details)) return out;
  for (const auto& any : details.details()) {
    google::rpc::ErrorInfo info;
    // Details may mix message types; a record that is no ErrorInfo, or fails to unpack, is passed
    // over and the rest are still read.
    if (!any.Is<google::rpc::ErrorInfo>() || !any.UnpackTo(&info)) continue;
    // The domain check keeps a reason of the same spelling from another service from being taken
    // for the plane's.
    if (info.domain() == catalog.hosts().error_domain) out.push_back(std::move(info));
  }
  return out;
}

// A missing key reads as an empty string, which is what Text and Waitable test for.
std::string metadata(const google::rpc::ErrorInfo& info, const char* key) {
  auto it = info.metadata().find(key);
  return it == info.metadata().end() ? std::string() : it->second;
}

// Passes lowercase ASCII letters, digits and the characters in extra; empty text fails. With extra
// "-", "us-east5" passes and "us_east5" stops at the underscore.
bool vertexIdentifier(std::string_view s, std::string_view extra) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || extra.find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// A timestamp inside the range protobuf allows, as nanoseconds.
std::optional<int64_t> validTimestamp(const google::protobuf::Timestamp& t) {
  // The lower bound is inclusive and the upper exclusive, so the last second accepted is
  // 253402300799, the end of year 9999.
  constexpr int64_t kMinSeconds = -62135596800;  // 0001-01-01T00:00:00Z
  constexpr int64_t kMaxSeconds = 253402300800;  // 10000-01-01T00:00:00Z
  if (t.seconds() < kMinSeconds || t.seconds() >= kMaxSeconds || t.nanos() < 0 || t.nanos() > 999999999)
    return std::nullopt;
  // Beyond what nanoseconds since 1970 hold, the claim is as good as forever
  // (or long gone); clamp rather than overflow.
  if (t.seconds() > 9223372035) return INT64_MAX;
  if (t.seconds() < -9223372035) return INT64_MIN;
  // The clamps above keep this in range: the largest result is 9223372035 * 1000000000 + 999999999
  // = 9223372035999999999, below INT64_MAX at 9223372036854775807.
  return t.seconds() * 1000000000 + t.nanos();
}

}  // namespace

std::pair<Source, int64_t> Consented(const Catalog& catalog, const sv1::Session& session, std::string_view hostname) {
  // A hostname the catalog lacks reads as NONE even when the session holds a record for it, so
  // such a record cannot switch a source on.
  if (!catalog.Lookup(hostname)) return {EC::NONE, 0};
  // Records with an unspecified source are skipped; the first one with a real source wins.
  for (const EC& c : session.endpoint_consent())
    if (c.hostname() == hostname && c.source() != EC::SOURCE_UNSPECIFIED) return {c.source(), c.revision()};
  return {EC::NONE, 0};
}

// Returns a pointer into the session, valid only while the session lives and its consent list is
// unchanged; null when there is no record. Unlike Consented it asks no catalog and also returns a
// record whose source is unspecified.
const EC* ConsentEntry(const sv1::Session& session, std::string_view hostname) {
  for (const EC& c : session.endpoint_consent())
    if (c.hostname() == hostname) return &c;
  return nullptr;
}

bool LaptopServes(const Catalog& catalog, const sv1::Session& session, std::string_view hostname) {
  return Consented(catalog, session, hostname).first == EC::LAPTOP;
}

// The revision tells a NONE that was written from the default NONE at revision 0 that Consented
// reports for an endpoint without a record.
bool WrittenNone(const EC& record) { return record.source() == EC::NONE && record.revision() > 0; }

// A binding with neither fetch nor push set is a deny, so a list of denies, like an empty list,
// holds nothing positive.
bool HasPositiveBinding(const google::protobuf::RepeatedPtrField<sv1::Binding>& bindings) {
  for (const sv1::Binding& b : bindings)
    if (b.fetch() || b.push()) return true;
  return false;
}

// Returns the first fault in record order. The flag lets an unspecified source through, but the
// hostname, duplicate and binding checks still apply to that record.
Status validateConsent(const Catalog& catalog, const ConsentRecords& records, bool unspecifiedAllowed) {
  std::set<std::string> seen;
  for (const EC& c : records) {
    const std::string host = Quote(c.hostname());
    std::optional<Entry> e = catalog.Lookup(c.hostname());
    if (!e)
      return NewError("endpoint_consent: " + host + " is not a catalog endpoint (want one of " +
                      gotext::Join(catalog.Hostnames(), ", ") + ")");
    // ConsentEntry stops at the first match, so a second record for the same hostname would be
    // silently ignored if it were let in.
    if (!seen.insert(c.hostname()).second) return NewError("endpoint_consent: " + host + " is named twice");
    const int source = c.source();
    const std::string notOneOf =
        "endpoint_consent: " + host + ": source " + sourceName(source) + " is not one of ORG, LAPTOP, NONE, SEAT, OWNER";
    if (source != EC::SOURCE_UNSPECIFIED) {
      // The checks from here run from the specific to the general, so that a refused source gets
      // the message that explains it; the plain "is not one of" text is left for what no earlier
      // case caught.
      if (e->seat && !e->Admits(source))
        return NewError("endpoint_consent: " + host + " takes SEAT or NONE, not " + sourceName(source));
      if (source == EC::SEAT && !e->seat)
        return NewError("endpoint_consent: " + host + ": SEAT is valid for " + Quote(kZolvaneHostname) + " alone");
      if (source == EC::ORG && !e->org)
        return NewError("endpoint_consent: " + host + " has no organization source; use LAPTOP or NONE");
      if (source == EC::OWNER && !e->owner)
        return NewError("endpoint_consent: " + host + ": OWNER is valid for " + Quote(kClaudeHostname) + " and " +
                        Quote(kGCPHostname) + " alone");
      if (!e->Admits(source)) return NewError(notOneOf);
    } else if (!unspecifiedAllowed) {
      return NewError(notOneOf);
    }
    Status bindings = ValidateBindings(catalog, c.hostname(), c.bindings());
    if (!bindings.ok()) return Wrap(bindings.error(), "endpoint_consent");
    // This has to look at the revision as well: the same bindings under a NONE at revision 0 pass,
    // because nobody wrote that NONE.
    if (WrittenNone(c) && HasPositiveBinding(c.bindings()))
      return NewError("endpoint_consent: " + host +
                      ": a positive binding under a NONE the owner wrote; that NONE spends nothing (deny bindings "
                      "only)");
  }
  return OkStatus();
}

Status ValidateConsent(const Catalog& catalog, const ConsentRecords& records) {
  return validateConsent(catalog, records, false);
}

// True when each catalog endpoint that is neither repo_scoped nor pushed has a NONE with a
// positive revision. A missing record makes it false, since an endpoint nobody decided on is not a
// refusal; a catalog without such endpoints gives true.
bool NoneShape(const Catalog& catalog, const sv1::Session& session) {
  for (const Entry& e : catalog.entries()) {
    if (e.repo_scoped || e.pushed) continue;
    const EC* c = ConsentEntry(session, e.hostname);
    if (!c || !WrittenNone(*c)) return false;
  }
  return true;
}

// A claim without a holder or an end counts as dead, and so does one whose timestamp is out of
// range. The end itself is excluded: with until at 100 ns the claim is live at 99 and dead at 100.
bool ClaimLive(const sv1::ForwardingClaim* claim, int64_t nowNanos) {
  if (!claim || claim->holder().empty() || !claim->has_until()) return false;
  std::optional<int64_t> until = validTimestamp(claim->until());
  return until && nowNanos < *until;
}

bool ClaimBlocks(const sv1::ForwardingClaim* claim, std::string_view holder, sv1::ForwardingClaim::Kind kind,
                 int64_t nowNanos) {
  // A SHELL kind is let through before the claim is even looked at, whoever holds it.
  if (kind == sv1::ForwardingClaim::SHELL) return false;
  if (!ClaimLive(claim, nowNanos)) return false;
  // A caller without a name cannot be shown to be the holder, so a live claim blocks it; a named
  // caller is blocked only by somebody else's claim.
  if (holder.empty()) return true;
  return claim->holder() != holder;
}

bool IsNothingToServe(const Catalog& catalog, const Error& err) {
  for (const auto& info : planeInfos(catalog, err))
    if (info.reason() == "NOTHING_TO_SERVE") return true;
  return false;
}

// Returns the first record with one of the four reasons; records with other reasons do not end the
// search. Metadata the plane left out arrives as empty fields.
std::optional<GitHubRefusal> GitHubRefusalOf(const Catalog& catalog, const Error& err) {
  static const std::set<std::string> reasons = {"GITHUB_NO_ACCESS", "GITHUB_SSO_REQUIRED", "GITHUB_APP_NOT_INSTALLED",
                                                "GITHUB_PERMISSIONS_PENDING"};
  for (const auto& info : planeInfos(catalog, err)) {
    if (!reasons.count(info.reason())) continue;
    return GitHubRefusal{info.reason(), metadata(info, "owner"), metadata(info, "repo"), metadata(info, "url"),
                         metadata(info, "app")};
  }
  return std::nullopt;
}

// Three reasons have wording of their own and everything else falls through to the no-access
// texts, so a reason added to GitHubRefusalOf needs a branch here too. With app "acme" the phrase
// reads "the acme GitHub App"; with none it reads "the GitHub App".
std::string GitHubRefusal::Text() const {
  const std::string appPhrase = app.empty() ? "the GitHub App" : "the " + app + " GitHub App";
  const std::string repository = owner + "/" + repo;
  if (reason == "GITHUB_APP_NOT_INSTALLED")
    return appPhrase + " is not installed on " + owner + ", so a session cannot act as you on " + repository +
           ": an owner of " + owner + " installs it, and a member can request it, at " + url +
           " (if it is installed, your account can see none of the repositories it covers, " + repository +
           " does not exist, or " + owner +
           " requires SAML single sign-on you were not signed in to when you ran `zolva develop github login`)";
  if (reason == "GITHUB_PERMISSIONS_PENDING")
    return appPhrase + "'s installation on " + owner +
           " has not granted it read access to repository contents: an owner of " + owner +
           " accepts the App's requested permissions at " + url;
  if (reason == "GITHUB_SSO_REQUIRED")
    return owner + " requires SAML single sign-on, which your authorization of " + appPhrase + " lacks: sign in at " +
           url + ", then upgrade zolva, then run: zolva develop github login";
  // A url here means the App is installed for selected repositories, so the text can say where to
  // add this one; without it the reader is sent to an owner.
  if (!url.empty())
    return "your GitHub account cannot see " + repository + " through " + appPhrase + ", which is installed on " +
           owner + " for selected repositories only: if " + repo + " is not one of them, an owner of " + owner +
           " adds it at " + url + "; otherwise it does not exist, or you have no access to it and an owner of " +
           owner + " grants it";
  return "your GitHub account cannot see " + repository + " (it does not exist, or you have no access to it): ask an " +
         "owner of " + owner + " for access";
}

// The three other reasons can be cleared by somebody acting at the url, so waiting makes sense
// only when there is one to show.
bool GitHubRefusal::Waitable() const { return reason != "GITHUB_NO_ACCESS" && !url.empty(); }

const Error& ClaudeRouteRefusal() {
  // Allocated once and not freed, so the returned reference stays valid even while other static
  // objects are destroyed at exit.
  static const Error* refusal = new Error(
      rpcError(rpccode::kUnimplemented, "claude_route: this deployment cannot switch claude's provider in a running session"));
  return *refusal;
}

Status ValidateVertex(const sv1::ClaudeVertex* vertex) {
  // No vertex settings at all is valid; once they are present, both project and region must be
  // non-empty.
  if (!vertex) return OkStatus();
  if (!vertexIdentifier(vertex->project(), ".:-"))
    return NewError("vertex project must contain lowercase letters, digits, '.', ':', or '-' only");
  if (!vertexIdentifier(vertex->region(), "-"))
    return NewError("vertex region must contain lowercase letters, digits, or '-' only");
  return OkStatus();
}

// Every phase but CREATING counts as booted, PARKED included, because what was fixed at boot stays
// fixed while the guest is parked.
bool guestBooted(const sv1::Session& s) { return s.phase() != sv1::CREATING; }
bool guestLive(const sv1::Session& s) { return guestBooted(s) && s.phase() != sv1::PARKED; }
// An unset flag reads as not routed, so a live session that lacks the field is taken to reach
// GitHub directly.
bool GitRouted(const sv1::Session& s) { return s.has_github_routed() && s.github_routed(); }
bool DirectGit(const sv1::Session& s) { return guestLive(s) && !GitRouted(s); }
// A gcp record proves the wiring whatever its source, so a session whose gcp source is NONE can
// still be switched on later.
bool GoogleWired(const sv1::Session& s) {
  return (s.has_gcp_wired() && s.gcp_wired()) || ConsentEntry(s, kGCPHostname) != nullptr;
}

// A reaped session is reported first, since its remedy differs from that of one whose deletion is
// already under way.
Status Mutable(const sv1::Session& s) {
  if (s.phase() == sv1::REAPED) return precondition(Quote(s.name()) + " is reaped; delete it");
  if (s.delete_requested()) return precondition(Quote(s.name()) + " is being deleted");
  return OkStatus();
}

// Asks whether the source could work in the session as it stands; it does not repeat the catalog's
// check that the entry admits the source. Endpoints other than the four named here pass.
Status Satisfiable(const Catalog& catalog, const sv1::Session& s, Source source, const Entry& entry) {
  const std::string name = Quote(s.name());
  const Hosts& h = catalog.hosts();
  if (entry.hostname == kGCPHostname) {
    // Turning gcp off needs no wiring, and a guest still being created has not had its wiring
    // fixed yet, so both pass.
    if (source != EC::NONE && guestBooted(s) && !GoogleWired(s))
      return precondition(name +
                          ": its guest was booted without the wiring that lets it use your Google credentials, which "
                          "is fixed at boot; delete and recreate the session (zolva develop --new) to serve gcp");
  } else if (entry.hostname == kGitHubHostname) {
    // Must come before the repository is parsed, or a session without a GitHub repository could
    // not have github switched off.
    if (source == EC::NONE) return OkStatus();
    Result<GitHubRepo> repo = catalog.ParseGitHubRepo(SessionRepository(s));
    if (!repo.ok())
      return precondition(name + ": github serves the session's own " + h.github_web +
                          " repository, which this session lacks: " + repo.error().Message());
    if (source == EC::ORG && s.anonymous_fetch())
      return precondition(name +
                          ": its tree was fetched anonymously (the repository's organization is not linked to the "
                          "instance), so there is no authorization to broker a github token under; link the "
                          "organization, or serve github from your laptop");
    // Applies only while the guest is live: a session that is CREATING or PARKED passes, because
    // its git can still be pointed at the endpoint when it starts.
    if (source == EC::LAPTOP && DirectGit(s))
      return precondition(name + ": its guest's git reaches " + h.github_web +
                          " directly, so a laptop source would not be used while it runs; set the source once it has "
                          "parked (detach and let it idle out), and the resume points its git at the endpoint");
  } else if (entry.hostname == catalog.RegistryHostname()) {
    // The guest's endpoint list decides, not the requested source: a booted guest without the
    // registry in that list is refused for any source.
    bool wired = false;
    for (const std::string& e : s.endpoints()) wired = wired || e == catalog.RegistryHostname();
    if (guestBooted(s) && !wired) {
      const std::string& r = h.registry;
      return precondition(name + ": its guest was wired with no " + r + " endpoint \u2014 " + r +
                          " is served by the organization's registry credential on the guest's own egress (no org "
                          "registry bridge is configured) \u2014 which a consent change cannot redirect; this guest "
                          "cannot be switched; delete and recreate the session (zolva develop --new --with " +
                          r + ") to serve " + r + " from your laptop");
    }
  } else if (entry.hostname == kZolvaneHostname) {
    if (source != EC::SEAT && source != EC::NONE)
      return precondition(name + ": no laptop or organization serves " + entry.hostname + "; it takes SEAT or NONE");
  }
  return OkStatus();
}

// With validate the bindings are new input, and a malformed one answers InvalidArgument; without
// it the message speaks of bindings the entry already holds. The state checks answer
// FailedPrecondition in both cases.
Status SatisfiableBindings(const Catalog& catalog, const sv1::Session& s, bool writtenNone,
                           const google::protobuf::RepeatedPtrField<sv1::Binding>& bindings, bool validate,
                           const Entry& entry) {
  if (validate) {
    Status v = ValidateBindingsFor(catalog, entry.hostname, SessionRepository(s), bindings);
    if (!v.ok()) return rpcError(rpccode::kInvalidArgument, "bindings: " + v.error().Message());
  }
  // Denies and empty lists spend no credential, so no session state can stand in their way; the
  // checks below concern positive bindings alone.
  if (!HasPositiveBinding(bindings)) return OkStatus();
  const std::string name = Quote(s.name());
  if (writtenNone) {
    if (validate)
      return precondition(name +
                          ": a positive binding under a NONE the owner wrote; that NONE spends nothing (a deny "
                          "binding is accepted)");
    return precondition(name + ": " + entry.hostname +
                        " holds positive bindings, and a NONE the owner writes spends nothing; remove them in this "
                        "write (remove_scopes, or an empty bindings set)");
  }
  if (entry.hostname == kGitHubHostname && DirectGit(s))
    return precondition(name + ": its guest's git reaches " + catalog.hosts().github_web +
                        " directly, so no binding would take effect while it runs; write the bindings once it has "
                        "parked (detach and let it idle out), and the resume points its git at the endpoint");
  return OkStatus();
}

}  // namespace zolva::forwarding

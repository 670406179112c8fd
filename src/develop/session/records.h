// Plain readings of the Sessions API records the develop commands look at:
// what they print and decide on, without the generated types. A record the
// engine takes back carries the message it was read from (shared, so it
// copies and destroys where only the declaration is seen); sessions
// themselves travel held (Boxed), read through RecordOf.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/timefmt.h"
#include "develop/session/git.h"
#include "develop/session/held.h"
#include "develop/session/session_fwd.h"
#include "frame/json_value.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf
namespace zolva::forwarding {
struct Binding;
struct WithSpec;
}  // namespace zolva::forwarding

namespace zolva::develop {

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;

// The group's policy for its sessions.
struct PolicyRecord {
  std::string name, updater;
  std::string updateTime;  // RFC 3339
  int64_t revision = 0;
  sv1::InstancePolicy_OrgGitHub orgGitHub{};  // ORG_GITHUB_UNSPECIFIED
  std::string orgGitHubName;                   // the enumerator's name, empty for an unknown number
  bool hasPushBeyondSession = false, pushBeyondSession = false;
  bool hasUserGitHub = false, userGitHub = false;
  std::shared_ptr<const sv1::InstancePolicy> message;

  bool orgGitHubBound() const;
  // Sessions may act on GitHub as their owner (allowed unless banned).
  bool allowsUserGitHub() const { return !hasUserGitHub || userGitHub; }
};
PolicyRecord RecordOf(const sv1::InstancePolicy& policy);

// The user's GitHub connection held by the plane.
struct GitHubAuthRecord {
  bool enrolled = false, valid = false, installationsKnown = false;
  std::string login, installURL, clientID, appSlug;
  int64_t userID = 0;
  std::vector<std::string> installedAccounts;
  std::shared_ptr<const sv1::GitHubUserAuth> message;
};
GitHubAuthRecord RecordOf(const sv1::GitHubUserAuth& auth);

// The user's Claude login held by the plane.
struct ClaudeAuthRecord {
  bool enrolled = false, valid = false;
  std::string emailAddress, organizationName, organizationUUID;
  // When the login ends, when the time is one RFC 3339 can spell: its
  // seconds, in RFC 3339 with nanoseconds, and short in local time.
  bool refreshExpireValid = false;
  int64_t refreshExpireSeconds = 0;
  std::string refreshExpireRFC3339, refreshExpireShort;
  std::shared_ptr<const sv1::ClaudeUserAuth> message;
};
ClaudeAuthRecord RecordOf(const sv1::ClaudeUserAuth& auth);
// The login as held by an attach.
Held<sv1::ClaudeUserAuth> HeldOf(const ClaudeAuthRecord& auth);

// The user's Google login held by the plane.
struct GoogleAuthRecord {
  bool offered = false, enrolled = false, valid = false;
  std::string emailAddress, hostedDomain, clientID;
  // When it logged in, when the time is one RFC 3339 can spell: in RFC 3339
  // with nanoseconds, and short in local time.
  bool enrollTimeValid = false;
  std::string enrollTimeRFC3339, enrollTimeShort;
};
GoogleAuthRecord RecordOf(const sv1::GoogleUserAuth& auth);

// Present, year 1 to 9999, nanoseconds in range.
bool ValidTimestamp(const google::protobuf::Timestamp* ts);
// "Mar 5 09:07" in the local time zone.
std::string ShortLocalTime(const google::protobuf::Timestamp& ts);
// RFC 3339 with nanoseconds.
std::string RFC3339Nano(const google::protobuf::Timestamp& ts);

// A session as the commands read it.
struct SessionRecord {
  std::string name, displayName, shortID, owner, message;
  // The repository of its source, workspace or inline configuration.
  std::string repository;
  bool hasWorkspace = false, workspacePending = false, deleteRequested = false;
  std::string workspaceLabel;
  // It acts on GitHub as its owner.
  bool githubOwner = false;
  bool hasClaudeVertex = false;
  std::string claudeVertexProject, claudeVertexRegion;
  // Its phase and idle policy by name (ATTACHED, KEEP_RUNNING …).
  std::string phase, idle;
  // A headless laptop (an attach without a shell) holds its forwarding.
  bool forwardingNoShell = false;
  bool live = false;  // not reaped and not being deleted
};
SessionRecord RecordOf(const sv1::Session& session);

// A copy of the session, for callers that see only its declaration.
Boxed<sv1::Session> BoxOf(const sv1::Session& session);
// An empty session record.
Boxed<sv1::Session> NewSession();
void Assign(sv1::Session& to, const sv1::Session& from);

// Sessions held where only their declaration is seen.
using Sessions = std::vector<Boxed<sv1::Session>>;
// The sessions the reference names (Match), the live ones only with `liveOnly`.
Sessions Matching(const Sessions& sessions, const Ref& ref, bool liveOnly);
// The sessions to list: the live ones (all with `expired`), latest use first.
Sessions Listed(const Sessions& sessions, bool expired);
// Not reaped and not being deleted.
bool Live(const sv1::Session& session);
// What the laptop serves the session right now, for the user.
std::string ServingText(const sv1::Session& session, const Time& now);
// The session takes something from an attached laptop.
bool NeedsLaptop(const sv1::Session& session);
// A live headless laptop serves the session (so no other attach can).
bool HeadlessServes(const sv1::Session& session, const Time& now);

// When a kept or held session stops on its own; the zero time for none.
Time HeadlessDeadline(const sv1::Session& session);

// The policy the remotes banner names: org_github read as bound when the
// policy leaves it unset, or when there is no policy to read.
std::shared_ptr<const sv1::InstancePolicy> BoundWhenUnset(const PolicyRecord* policy);

// The endpoint sources by name.
extern const sv1::EndpointConsent_Source kSourceNone, kSourceOrg, kSourceLaptop, kSourceOwner, kSourceSeat;

// A claude route over Vertex AI in the project and region.
Held<sv1::ClaudeVertex> VertexOf(const std::string& project, const std::string& region);

// A session's consent trail as the credentials listing shows it: its table
// rows, its JSON entries, and whether older entries were left out.
struct TrailView {
  std::vector<std::vector<std::string>> Rows;
  JSONValue JSON = JSONValue::Array();
  bool Truncated = false;
};

// The consent records a new session is created with, held.
using ConsentEntries = std::vector<Boxed<sv1::EndpointConsent>>;
// The entries of WithSpec::CreateEntries on the default catalog.
Result<ConsentEntries> CreateEntries(const forwarding::WithSpec& with, bool zolvaneDefault,
                                     const std::string& repository,
                                     const std::vector<forwarding::Binding>& callerFirst);
// Drops the records of `hostname`; whether there was one.
bool DropHostname(ConsentEntries& entries, const std::string& hostname);

// A git identity's name and email.
std::pair<std::string, std::string> NameAndEmail(const sv1::GitIdentity& identity);

// The ways a consent change is made, by name.
extern const sv1::ConsentChange_Via kViaReplay, kViaWith, kViaConsentCLI;

// An org_github value by its name (ORG_GITHUB_BOUND …); false for none.
bool ParseOrgGitHub(const std::string& name, sv1::InstancePolicy_OrgGitHub* value);

// The message, for printing in protobuf's JSON form.
const google::protobuf::Message& AsMessage(const sv1::InstancePolicy& policy);

}  // namespace zolva::develop

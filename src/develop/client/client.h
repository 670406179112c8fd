// The typed face of the sandbox plane's Sessions service for one group of
// development sessions: the connection rules, and one operation per remote
// action with a sentence saying what was being done when it fails.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/printable.h"
#include "base/result.h"
#include "base/url.h"
#include "develop/client/check.h"
#include "develop/client/generate.h"
#include "develop/forwarding/recorder.h"
#include "develop/session/git.h"
#include "develop/session/held.h"
#include "develop/session/records.h"
#include "develop/session/session_fwd.h"
#include "platform/connection/connection.h"

// Declared only: the Sessions stubs and their calls stay in the engine's .cc
// files.
namespace zolva::platform::sandbox {
class SessionsClient;
}  // namespace zolva::platform::sandbox

namespace zolva::develop {

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;

using TokenFunc = std::function<Result<std::string>(const Context& ctx)>;

// The URL parsed, when it is an http(s) URL with a host.
Result<URL> parseEndpoint(const std::string& url);

// The token audience of a Sessions API URL: "https://host[:port]", or empty
// for plain http (which carries no token).
Result<std::string> Audience(const std::string& url);

// A connection of its own to the plane: no call log and no retry, keep-alive
// pings only while calls run, 64 MiB messages, TLS 1.2 or newer on https with
// the bearer as call credentials (so it can never travel in plain text).
// Nothing is contacted until the first call.
Result<platform::connection::ConnectionPtr> Dial(const Context& ctx, const std::string& url, TokenFunc token);

struct CreateRequest {
  std::string Repository;
  std::string Revision{};
  std::string Job{};
  std::string DisplayName{};
  std::string InlineConfig{};
  sv1::Provenance Provenance{};  // PROVENANCE_UNSPECIFIED
  std::string Fallback;
  std::string Directory{};  // a workspace label makes a workspace session
  std::vector<Boxed<sv1::EndpointConsent>> EndpointConsent{};
  std::vector<forwarding::Binding> ReplayBindings{};
  Held<sv1::ClaudeVertex> ClaudeVertex{};
  bool KeepRunning = false, ParkWhenIdle = false, AgentContexts = false, Cache = false;
  Held<sv1::GitIdentity> GitIdentity{};
  Held<sv1::WorkspaceBaseHint> BaseHint{};
};

// The two provenances a create names, for callers that see only the
// declaration of the enum.
extern const sv1::Provenance kAuthoredProvenance;
extern const sv1::Provenance kSynthesizedProvenance;

// The session a create sends.
sv1::Session sessionOf(const CreateRequest& req);

struct PolicyUpdate {
  sv1::InstancePolicy_OrgGitHub OrgGitHub{};  // ORG_GITHUB_UNSPECIFIED
  std::optional<bool> PushBeyondSession{}, UserGitHub{}, UserGoogle{};
};

// The update mask of a policy change, in the plane's field order.
std::vector<std::string> policyMask(const PolicyUpdate& update);

// Waits until a session that is not live yet is (the attach engine's wait).
using LiveWait = std::function<Result<sv1::Session>(const Context& ctx, const sv1::Session& session,
                                                    printable::Writer out, std::function<void(Duration)> sleep)>;

struct ConsentTrail {
  std::vector<sv1::ConsentChange> changes;
  bool truncated = false;
};

class Client {
 public:
  Client(platform::connection::ConnectionPtr conn, const std::string& group);

  const std::string& Parent() const { return parent_; }

  Result<std::vector<sv1::Session>> List(const Context& ctx) const;
  Result<std::vector<sv1::Session>> ListAll(const Context& ctx) const;
  Result<sv1::Session> Get(const Context& ctx, const std::string& name) const;
  Result<sv1::Session> Create(const Context& ctx, const CreateRequest& req) const;
  Result<Boxed<sv1::Session>> Created(const Context& ctx, const CreateRequest& req) const;
  Result<sv1::Session> Rename(const Context& ctx, const std::string& name, const std::string& displayName) const;
  Status Delete(const Context& ctx, const std::string& name) const;
  Result<sv1::Session> Heartbeat(const Context& ctx, const std::string& name) const;
  // A live session as it is; any other through `wait` (none: an error).
  Result<sv1::Session> AwaitLive(const Context& ctx, const sv1::Session& session, printable::Writer out,
                                 std::function<void(Duration)> sleep, const LiveWait& wait) const;

  Result<sv1::Session> SetEndpointConsent(const Context& ctx, const std::string& name, const std::string& hostname,
                                          sv1::EndpointConsent_Source source, const sv1::BindingSet* bindings) const;
  Result<sv1::Session> EditEndpointConsent(const Context& ctx, const sv1::SetEndpointConsentRequest& req) const;
  // Adds or replaces the bindings on the hostname's record of the session.
  Result<Boxed<sv1::Session>> UpsertBindings(const Context& ctx, const std::string& name, const std::string& hostname,
                                             const std::vector<forwarding::Binding>& bindings,
                                             sv1::ConsentChange_Via via) const;
  Result<ConsentTrail> ListConsentChanges(const Context& ctx, const std::string& name, int32_t pageSize) const;
  Result<TrailView> ConsentTrailView(const Context& ctx, const std::string& name, int32_t pageSize) const;
  Result<sv1::InstancePolicy> GetInstancePolicy(const Context& ctx) const;
  Result<sv1::InstancePolicy> SetPolicy(const Context& ctx, const PolicyUpdate& update) const;
  // The consent recorder bound to one session.
  std::unique_ptr<forwarding::Recorder> Recorder(const std::string& name) const;

  Result<sv1::GitHubUserAuth> GitHubUser(const Context& ctx) const;
  Result<sv1::GitHubUserAuth> GitHubUserInstallations(const Context& ctx) const;
  Result<sv1::GitHubUserAuth> CompleteGitHubUser(const Context& ctx, const std::string& code,
                                                 const std::string& redirectURI, const std::string& verifier) const;
  Status DeleteGitHubUser(const Context& ctx) const;
  // AwaitLive, held: a live session as it is, any other through `wait`
  // (the attach engine's, which resumes a parked one), saying so on `out`.
  Result<Boxed<sv1::Session>> Resumed(const Context& ctx, const sv1::Session& session, printable::Writer out,
                                      const LiveWait& wait) const;
  Result<Boxed<sv1::Session>> GetSession(const Context& ctx, const std::string& name) const;
  Result<Boxed<sv1::Session>> Renamed(const Context& ctx, const std::string& name,
                                      const std::string& displayName) const;
  // The group's sessions (every owner's with `all`), held.
  Result<Sessions> ListSessions(const Context& ctx, bool all) const;
  // The policy and the GitHub connection as plain records.
  Result<PolicyRecord> Policy(const Context& ctx) const;
  Result<PolicyRecord> UpdatePolicy(const Context& ctx, const PolicyUpdate& update) const;
  Result<GitHubAuthRecord> GitHubAuth(const Context& ctx, bool installations) const;
  Result<ClaudeAuthRecord> ClaudeAuth(const Context& ctx) const;
  Result<ClaudeAuthRecord> ConnectClaude(const Context& ctx, const std::string& code, const std::string& state,
                                         const std::string& verifier) const;
  // Sets the hostname's source on the session (SetEndpointConsent without bindings).
  Result<Boxed<sv1::Session>> SetSource(const Context& ctx, const std::string& name, const std::string& hostname,
                                        sv1::EndpointConsent_Source source) const;
  Result<GoogleAuthRecord> GoogleAuth(const Context& ctx) const;
  Result<GoogleAuthRecord> ConnectGoogle(const Context& ctx, const std::string& code, const std::string& redirectURI,
                                         const std::string& verifier) const;
  Result<GitHubAuthRecord> ConnectGitHub(const Context& ctx, const std::string& code, const std::string& redirectURI,
                                         const std::string& verifier) const;
  Result<sv1::ClaudeUserAuth> ClaudeUser(const Context& ctx) const;
  Result<sv1::ClaudeUserAuth> CompleteClaudeUser(const Context& ctx, const std::string& code, const std::string& state,
                                                 const std::string& verifier) const;
  Status DeleteClaudeUser(const Context& ctx) const;
  Result<sv1::GoogleUserAuth> GoogleUser(const Context& ctx) const;
  Result<sv1::GoogleUserAuth> CompleteGoogleUser(const Context& ctx, const std::string& code,
                                                 const std::string& redirectURI, const std::string& verifier) const;
  Status DeleteGoogleUser(const Context& ctx) const;

  // Runs the checks (all with an empty `check`) in the live session. A step
  // that failed gives the outcome with a CheckFailedError; any other failure
  // gives no outcome.
  Result<CheckOutcome> RunCheck(const Context& ctx, const std::string& name, const std::string& check,
                                printable::Writer out, printable::Writer err, printable::Writer progress) const;

  // Packs the directory (at most 32 MiB of tar) and asks the plane for an
  // environment document; progress reports reach `progress` as they come.
  Result<GeneratedEnvironment> GenerateEnvironment(const Context& ctx, const Ref& ref, const Git& git,
                                                   const GenerateProgressFunc& progress) const;

  // The group's policy binds org GitHub access (also when it cannot be read).
  bool policyBound(const Context& ctx) const;

  platform::sandbox::SessionsClient& sessions() const { return *sessions_; }

 private:
  Result<std::vector<sv1::Session>> list(const Context& ctx, const std::string& owner) const;

  std::shared_ptr<platform::sandbox::SessionsClient> sessions_;
  std::string parent_;
};

std::shared_ptr<const Client> NewClient(platform::connection::ConnectionPtr conn, const std::string& group);

// Writes the consent gate's answers on one session through its client.
class consentRecorder : public forwarding::Recorder {
 public:
  consentRecorder(const Client* client, std::string name) : client_(client), name_(std::move(name)) {}
  Status SetSource(const Context& ctx, const std::string& hostname, sv1::EndpointConsent_Source source) override;
  Status UpsertBinding(const Context& ctx, const std::string& hostname, const forwarding::Binding& binding,
                       sv1::ConsentChange_Via via) override;

 private:
  const Client* client_;
  std::string name_;
};

}  // namespace zolva::develop

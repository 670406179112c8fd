/*
 * Turns operations on one group of sessions into requests to the Sessions service, and words
 * failures by what was being attempted. Dial checks the URL, chooses the transport and yields the
 * connection that a Client is then built on. The client holds the service stub and the group's
 * resource name, which its const methods share without changing. Consent edits, whether made
 * directly or by the recorder, meet in EditEndpointConsent, and the recorder first reads the
 * session when it has a binding to add. Login calls share two small helpers for the parent and the
 * error text.
 */
#include "develop/client/client.h"

#include <grpcpp/grpcpp.h>
#include <grpcpp/security/credentials.h>

#include "base/error.h"
#include "base/gotext.h"
#include "base/header_value.h"
#include "develop/forwarding/catalog.h"
#include "develop/forwarding/with.h"
#include "platform/connection/channel.h"
#include "platform/sandbox/sessions.h"
#include "primitives/iter/iter.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop {
namespace {

namespace conn = platform::connection;

// Pings after 20 s without a byte, 10 s for the answer (tighter still when
// the idle deadline is shorter).
constexpr std::chrono::milliseconds kKeepaliveTime{20000};
constexpr std::chrono::milliseconds kKeepaliveTimeout{10000};
// 67,108,864 bytes, applied to received messages; gRPC's own default is 4 MiB.
constexpr int kMessageLimit = 64 << 20;
// The size asked for per page, not a cap on a listing: list follows the page tokens, so 250
// sessions take at least three requests.
constexpr int32_t kPageSize = 100;

// The bearer on every call. gRPC sends call credentials only on a secure
// channel, so the token never travels in plain text.
class bearer final : public grpc::MetadataCredentialsPlugin {
 public:
  // The function must not be empty, as GetMetadata calls it unchecked; Dial ensures this by
  // refusing https without a token function.
  explicit bearer(TokenFunc token) : token_(std::move(token)) {}
  // gRPC asks for metadata per call, possibly from several threads at once, so the token function
  // must bear concurrent use. Any failure is returned as UNAUTHENTICATED, which fails that call
  // and leaves the channel usable for later ones.
  grpc::Status GetMetadata(grpc::string_ref, grpc::string_ref, const grpc::AuthContext&,
                           std::multimap<grpc::string, grpc::string>* metadata) override {
    // The plugin runs on gRPC's threads, outside the call's Context.
    auto token = token_(Context::Background());
    if (!token) return {grpc::StatusCode::UNAUTHENTICATED, "resolving sandbox token: " + token.error().Message()};
    // A token gRPC would refuse as metadata aborts the process: refused here.
    auto value = CheckedHeaderValue::Bearer(gotext::TrimSpace(*token));
    if (!value) return {grpc::StatusCode::UNAUTHENTICATED, "resolving sandbox token: " + value.error().Message()};
    // gRPC requires metadata keys in lower case.
    metadata->insert({"authorization", value->str()});
    return grpc::Status::OK;
  }

 private:
  TokenFunc token_;
};

// Gives the dial target its port: "host" with "443" becomes "host:443", while "host:8443" stays as
// it is.
std::string withPort(const URL& u, const char* port) {
  std::string host = u.host;
  // A port follows the last ":" outside an IPv6 literal's brackets.
  size_t colon = host.rfind(':');
  // A "]" after the last colon means the colon lies inside an IPv6 literal and is no port
  // separator, so the default port is still added.
  bool hasPort = colon != std::string::npos && host.find(']', colon) == std::string::npos;
  return hasPort ? host : host + ":" + port;
}

}  // namespace

// A URL that does not parse, has no host or has another scheme gets the same message, quoting the
// input. The parse result is tested first because the later tests read through it.
Result<URL> parseEndpoint(const std::string& url) {
  auto u = ParseURL(url);
  if (!u || u->host.empty() || (u->scheme != "http" && u->scheme != "https"))
    return Errorf("sandbox URL {}: must be an http(s) URL", gotext::Quote(url));
  return *u;
}

// Success with an empty string means that no token is needed, so callers must tell it apart from
// an error. The path is dropped and an explicit port is kept, because host still contains it.
Result<std::string> Audience(const std::string& url) {
  ZOLVA_ASSIGN_OR_RETURN(URL u, parseEndpoint(url));
  if (u.scheme == "http") return std::string();
  return "https://" + u.host;
}

// Errors from here concern the URL, a missing token function or the channel setup. An unreachable
// server shows up only on a later call.
Result<conn::ConnectionPtr> Dial(const Context&, const std::string& url, TokenFunc token) {
  ZOLVA_ASSIGN_OR_RETURN(URL u, parseEndpoint(url));
  bool tls = u.scheme == "https";
  // Caught here so that the mistake is reported once at dial time and not on the first call. Over
  // plain http a token function is accepted but not used.
  if (tls && !token) return Errorf("dialing sandbox API {}: a bearer token is required for https", gotext::Quote(url));
  conn::ChannelSettings settings;
  settings.keepalive_time = kKeepaliveTime;
  settings.keepalive_timeout = kKeepaliveTimeout;
  settings.max_receive_bytes = kMessageLimit;
  settings.tls = tls;
  // The port follows the scheme unless the URL names one itself.
  std::string target = withPort(u, tls ? "443" : "80");
  if (tls) settings.call_credentials = grpc::MetadataCredentialsFromPlugin(std::make_unique<bearer>(std::move(token)));
  auto channel = conn::NewChannel(target, settings);
  if (!channel.ok()) return Wrapf(channel.error(), "dialing sandbox API {}", gotext::Quote(url));
  // No credential of the connection's own and no call log: the channel
  // carries the bearer, and these calls carry consent and credentials.
  return conn::ConnectionPtr(
      std::make_shared<conn::Connection>(std::move(*channel), conn::DialTarget{target, tls}, conn::ConnectionOptions{}));
}

// Accepts the short and the full form: "dev" and "instances/dev" both give the parent
// "instances/dev".
Client::Client(conn::ConnectionPtr c, const std::string& group)
    : sessions_(std::make_shared<platform::sandbox::SessionsClient>(std::move(c))),
      parent_(gotext::HasPrefix(group, "instances/") ? group : "instances/" + group) {}

std::shared_ptr<const Client> NewClient(conn::ConnectionPtr c, const std::string& group) {
  return std::make_shared<const Client>(std::move(c), group);
}

// Collects every page into one vector, or fails as a whole: an error on a later page gives no
// partial list.
Result<std::vector<sv1::Session>> Client::list(const Context& ctx, const std::string& owner) const {
  const std::string what = "sessions";
  // The callback holds ctx, owner and this client by reference, so the pages must be read before
  // this function returns, as iter::All does below.
  auto pages = iter::List<sv1::Session>(ctx, what, [&](const std::string& token) -> Result<iter::Page<sv1::Session>> {
    sv1::ListSessionsRequest req;
    req.set_parent(parent_);
    req.set_page_size(kPageSize);
    // Each page's next_token comes back as the token argument of the following request.
    req.set_page_token(token);
    req.set_owner(owner);
    ZOLVA_ASSIGN_OR_RETURN(sv1::ListSessionsResponse resp, sessions_->ListSessions(ctx, req));
    iter::Page<sv1::Session> page;
    page.items.assign(resp.sessions().begin(), resp.sessions().end());
    page.next_token = resp.next_page_token();
    return page;
  });
  auto all = iter::All(pages);
  if (all) return all;
  // One sentence for every way a listing fails: the pager's own prefix gives
  // way to ours, the cause stays in the chain.
  std::string text = all.error().Message();
  std::string prefix = "listing " + gotext::Quote(what) + ": ";
  // With parent "instances/dev", a message of the form: listing "sessions": timed out, becomes:
  // listing sessions in instances/dev: timed out. If the pager's wording ever differs, the text is
  // kept whole.
  if (gotext::HasPrefix(text, prefix)) text = text.substr(prefix.size());
  return WrapText(all.error(), "listing sessions in " + parent_ + ": " + text);
}

// The two listings differ only in the owner field: empty here, "-" for every owner.
Result<std::vector<sv1::Session>> Client::List(const Context& ctx) const { return list(ctx, ""); }
Result<std::vector<sv1::Session>> Client::ListAll(const Context& ctx) const { return list(ctx, "-"); }

Result<sv1::Session> Client::Get(const Context& ctx, const std::string& name) const {
  sv1::GetSessionRequest req;
  req.set_name(name);
  auto got = sessions_->GetSession(ctx, req);
  if (!got) return Wrapf(got.error(), "getting session {}", name);
  return got;
}

// A namespace-scope const is private to its file by default; the extern declarations in the header
// are what let other files link to these two.
const sv1::Provenance kAuthoredProvenance = sv1::AUTHORED;
const sv1::Provenance kSynthesizedProvenance = sv1::SYNTHESIZED;

// Makes no call and checks nothing; Create adds the parent and the replay bindings, which are
// fields of the request and not of the session.
sv1::Session sessionOf(const CreateRequest& r) {
  sv1::Session s;
  s.set_display_name(r.DisplayName);
  s.set_job(r.Job);
  for (const auto& c : r.EndpointConsent) *s.add_endpoint_consent() = *c;
  if (r.ClaudeVertex) *s.mutable_claude_vertex() = *r.ClaudeVertex;
  s.set_agent_contexts(r.AgentContexts);
  s.set_caches(r.Cache);
  if (r.GitIdentity) *s.mutable_git_identity() = *r.GitIdentity;
  // KeepRunning wins if both flags are set; with neither, the session gets AUTO_HOLD.
  s.set_idle(r.KeepRunning ? sv1::KEEP_RUNNING : r.ParkWhenIdle ? sv1::PARK_WHEN_IDLE : sv1::AUTO_HOLD);
  // Exactly one of workspace, inline config and source is filled, tried in that order. A request
  // with both a Directory and an InlineConfig becomes a workspace session carrying the document.
  // Fallback is sent only in the source case, and BaseHint only with a workspace.
  if (!r.Directory.empty()) {
    auto* w = s.mutable_workspace();
    w->set_label(r.Directory);
    w->set_repository(r.Repository);
    w->set_revision(r.Revision);
    w->set_document(r.InlineConfig);
    w->set_provenance(r.Provenance);
    if (r.BaseHint) *w->mutable_base_hint() = *r.BaseHint;
  } else if (!r.InlineConfig.empty()) {
    auto* c = s.mutable_inline_config();
    c->set_document(r.InlineConfig);
    c->set_repository(r.Repository);
    c->set_revision(r.Revision);
    c->set_provenance(r.Provenance);
  } else {
    auto* src = s.mutable_source();
    src->set_repository(r.Repository);
    src->set_revision(r.Revision);
    src->set_fallback_document(r.Fallback);
  }
  return s;
}

Result<sv1::Session> Client::Create(const Context& ctx, const CreateRequest& r) const {
  sv1::CreateSessionRequest req;
  req.set_parent(parent_);
  *req.mutable_session() = sessionOf(r);
  for (const auto& b : r.ReplayBindings) *req.add_replay_bindings() = b.Proto();
  auto created = sessions_->CreateSession(ctx, req);
  // The error names the directory for a workspace session and the repository for the others.
  if (!created) return Wrapf(created.error(), "creating session for {}", r.Directory.empty() ? r.Repository : r.Directory);
  return created;
}

Result<sv1::Session> Client::Rename(const Context& ctx, const std::string& name, const std::string& displayName) const {
  sv1::UpdateSessionRequest req;
  req.mutable_session()->set_name(name);
  req.mutable_session()->set_display_name(displayName);
  // The mask limits the update to the display name; the session's name is there only to identify
  // it.
  req.mutable_update_mask()->add_paths("display_name");
  auto updated = sessions_->UpdateSession(ctx, req);
  if (!updated) return Wrapf(updated.error(), "renaming session {}", name);
  return updated;
}

Status Client::Delete(const Context& ctx, const std::string& name) const {
  sv1::DeleteSessionRequest req;
  req.set_name(name);
  auto done = sessions_->DeleteSession(ctx, req);
  if (!done) return Wrapf(done.error(), "deleting session {}", name);
  return OkStatus();
}

Result<sv1::Session> Client::Heartbeat(const Context& ctx, const std::string& name) const {
  sv1::HeartbeatSessionRequest req;
  req.set_name(name);
  auto got = sessions_->HeartbeatSession(ctx, req);
  if (!got) return Wrapf(got.error(), "heartbeating session {}", name);
  return got;
}

// Judges by the phase in the session passed in and does not fetch it again, so a stale copy
// decides as if it were current.
Result<sv1::Session> Client::AwaitLive(const Context& ctx, const sv1::Session& session, printable::Writer out,
                                       std::function<void(Duration)> sleep, const LiveWait& wait) const {
  if (session.phase() == sv1::ATTACHED || session.phase() == sv1::IDLE) return session;
  if (!wait) return Errorf("session {} is not live and nothing here can wait for it", session.name());
  // The default sleep holds its own copy of the context, so it does not depend on the caller's
  // reference.
  if (!sleep) sleep = [ctx](Duration d) { ctx.WaitFor(d); };
  return wait(ctx, session, out, std::move(sleep));
}

Result<sv1::Session> Client::SetEndpointConsent(const Context& ctx, const std::string& name,
                                                const std::string& hostname, sv1::EndpointConsent::Source source,
                                                const sv1::BindingSet* bindings) const {
  sv1::SetEndpointConsentRequest req;
  req.set_name(name);
  req.set_hostname(hostname);
  req.set_source(source);
  // A null pointer leaves the field unset, which protobuf keeps distinct from a set that is
  // present but empty.
  if (bindings) *req.mutable_bindings() = *bindings;
  return EditEndpointConsent(ctx, req);
}

// Takes a finished request, for callers that also set via or binding edits; the error names the
// hostname and session from it.
Result<sv1::Session> Client::EditEndpointConsent(const Context& ctx, const sv1::SetEndpointConsentRequest& req) const {
  auto got = sessions_->SetEndpointConsent(ctx, req);
  if (!got) return Wrapf(got.error(), "setting {} consent on {}", req.hostname(), req.name());
  return got;
}

// Asks for a single page and does not follow further ones; the truncated flag passes on whether
// the answer was cut short.
Result<ConsentTrail> Client::ListConsentChanges(const Context& ctx, const std::string& name, int32_t pageSize) const {
  sv1::ListConsentChangesRequest req;
  req.set_name(name);
  req.set_page_size(pageSize);
  auto got = sessions_->ListConsentChanges(ctx, req);
  if (!got) return Wrapf(got.error(), "reading the consent trail of {}", name);
  return ConsentTrail{{got->changes().begin(), got->changes().end()}, got->truncated()};
}

Result<sv1::InstancePolicy> Client::GetInstancePolicy(const Context& ctx) const {
  sv1::GetInstancePolicyRequest req;
  // The policy is a single resource under the group, for example "instances/dev/policy".
  req.set_name(parent_ + "/policy");
  auto got = sessions_->GetInstancePolicy(ctx, req);
  if (!got) return Wrapf(got.error(), "reading the session policy of {}", parent_);
  return got;
}

// An optional counts when it is set, whatever its value: UserGitHub = false puts "user_github" in
// the mask, while an unset one leaves it out.
std::vector<std::string> policyMask(const PolicyUpdate& u) {
  std::vector<std::string> mask;
  if (u.OrgGitHub != sv1::InstancePolicy::ORG_GITHUB_UNSPECIFIED) mask.push_back("org_github");
  if (u.PushBeyondSession) mask.push_back("org_github_push_beyond_session");
  if (u.UserGitHub) mask.push_back("user_github");
  if (u.UserGoogle) mask.push_back("user_google");
  return mask;
}

Result<sv1::InstancePolicy> Client::SetPolicy(const Context& ctx, const PolicyUpdate& u) const {
  std::vector<std::string> mask = policyMask(u);
  // Stops before any call, so no update goes out without naming a field.
  if (mask.empty()) return NewError("nothing to set on the session policy");
  sv1::UpdateInstancePolicyRequest req;
  auto* p = req.mutable_policy();
  p->set_name(parent_ + "/policy");
  // Set even when unspecified; policyMask then leaves "org_github" out, so the mask does not name
  // it as a change.
  p->set_org_github(u.OrgGitHub);
  if (u.PushBeyondSession) p->set_org_github_push_beyond_session(*u.PushBeyondSession);
  if (u.UserGitHub) p->set_user_github(*u.UserGitHub);
  if (u.UserGoogle) p->set_user_google(*u.UserGoogle);
  for (const auto& path : mask) req.mutable_update_mask()->add_paths(path);
  auto got = sessions_->UpdateInstancePolicy(ctx, req);
  if (!got) return Wrapf(got.error(), "setting {} on the session policy of {}", gotext::Join(mask, " and "), parent_);
  return got;
}

std::unique_ptr<forwarding::Recorder> Client::Recorder(const std::string& name) const {
  // The recorder keeps a bare pointer to this client, so the client must outlive it.
  return std::make_unique<consentRecorder>(this, name);
}

bool Client::policyBound(const Context& ctx) const {
  auto policy = GetInstancePolicy(ctx);
  if (!policy) return true;  // unknown counts as bound: carry no rights on a guess
  // An unspecified setting falls on the restrictive side, just like a policy that could not be
  // read.
  return policy->org_github() == sv1::InstancePolicy::ORG_GITHUB_BOUND ||
         policy->org_github() == sv1::InstancePolicy::ORG_GITHUB_UNSPECIFIED;
}

Status consentRecorder::SetSource(const Context& ctx, const std::string& hostname,
                                  sv1::EndpointConsent::Source source) {
  sv1::SetEndpointConsentRequest req;
  req.set_name(name_);
  req.set_hostname(hostname);
  req.set_source(source);
  // Marks the change as coming from a prompt; UpsertBinding instead takes the origin from its
  // caller.
  req.set_via(sv1::ConsentChange::PROMPT);
  ZOLVA_ASSIGN_OR_RETURN(sv1::Session ignored, client_->EditEndpointConsent(ctx, req));
  (void)ignored;
  return OkStatus();
}

Status consentRecorder::UpsertBinding(const Context& ctx, const std::string& hostname,
                                      const forwarding::Binding& binding, sv1::ConsentChange::Via via) {
  // The edit is built from the session as it stands, so the read comes first, and a failed read
  // sends nothing.
  ZOLVA_ASSIGN_OR_RETURN(sv1::Session session, client_->Get(ctx, name_));
  sv1::SetEndpointConsentRequest req;
  req.set_name(name_);
  req.set_hostname(hostname);
  req.set_via(via);
  // The policy is passed as a question rather than an answer, so it is fetched only if the helper
  // asks.
  forwarding::AddWidenedUpsert(forwarding::Catalog::Default(), req, session, binding,
                               [&] { return client_->policyBound(ctx); });
  ZOLVA_ASSIGN_OR_RETURN(sv1::Session ignored, client_->EditEndpointConsent(ctx, req));
  (void)ignored;
  return OkStatus();
}

namespace {

// A login call's answer, its failure worded as what was being done.
template <class T>
Result<T> worded(Result<T> got, const char* doing) {
  // The new text goes in front of the old message while the original error stays in the chain as
  // the cause.
  if (!got) return WrapText(got.error(), std::string(doing) + ": " + got.error().Message());
  return got;
}

// For an Empty answer both overloads match equally well and the non-template one wins, so the
// delete calls get a plain Status.
Status worded(Result<google::protobuf::Empty> got, const char* doing) {
  if (!got) return WrapText(got.error(), std::string(doing) + ": " + got.error().Message());
  return OkStatus();
}

// Works for any request type with a parent field; the caller names the type, as it cannot be
// deduced from the argument.
template <class Req>
Req inGroup(const std::string& parent) {
  Req req;
  req.set_parent(parent);
  return req;
}

}  // namespace

Result<sv1::GitHubUserAuth> Client::GitHubUser(const Context& ctx) const {
  return worded(sessions_->GetGitHubUserAuth(ctx, inGroup<sv1::GetGitHubUserAuthRequest>(parent_)),
                "reading your GitHub account");
}
Result<sv1::GitHubUserAuth> Client::GitHubUserInstallations(const Context& ctx) const {
  auto req = inGroup<sv1::GetGitHubUserAuthRequest>(parent_);
  // The one difference from GitHubUser; both report failures in the same words.
  req.set_installations(true);
  return worded(sessions_->GetGitHubUserAuth(ctx, req), "reading your GitHub account");
}
Result<sv1::GitHubUserAuth> Client::CompleteGitHubUser(const Context& ctx, const std::string& code,
                                                       const std::string& redirectURI,
                                                       const std::string& verifier) const {
  auto req = inGroup<sv1::CompleteGitHubUserAuthRequest>(parent_);
  req.set_code(code);
  req.set_redirect_uri(redirectURI);
  // Under PKCE this must be the verifier whose challenge began the login, or the code cannot be
  // exchanged.
  req.set_code_verifier(verifier);
  return worded(sessions_->CompleteGitHubUserAuth(ctx, req), "connecting your GitHub account");
}
Status Client::DeleteGitHubUser(const Context& ctx) const {
  return worded(sessions_->DeleteGitHubUserAuth(ctx, inGroup<sv1::DeleteGitHubUserAuthRequest>(parent_)),
                "disconnecting your GitHub account");
}
Result<sv1::ClaudeUserAuth> Client::ClaudeUser(const Context& ctx) const {
  return worded(sessions_->GetClaudeUserAuth(ctx, inGroup<sv1::GetClaudeUserAuthRequest>(parent_)),
                "reading your Claude login");
}
Result<sv1::ClaudeUserAuth> Client::CompleteClaudeUser(const Context& ctx, const std::string& code,
                                                       const std::string& state, const std::string& verifier) const {
  auto req = inGroup<sv1::CompleteClaudeUserAuthRequest>(parent_);
  req.set_code(code);
  // This login sends the state value where the GitHub and Google ones send a redirect URI.
  req.set_state(state);
  req.set_code_verifier(verifier);
  return worded(sessions_->CompleteClaudeUserAuth(ctx, req), "connecting your Claude login");
}
Status Client::DeleteClaudeUser(const Context& ctx) const {
  return worded(sessions_->DeleteClaudeUserAuth(ctx, inGroup<sv1::DeleteClaudeUserAuthRequest>(parent_)),
                "disconnecting your Claude login");
}
Result<sv1::GoogleUserAuth> Client::GoogleUser(const Context& ctx) const {
  return worded(sessions_->GetGoogleUserAuth(ctx, inGroup<sv1::GetGoogleUserAuthRequest>(parent_)),
                "reading your Google login");
}
Result<sv1::GoogleUserAuth> Client::CompleteGoogleUser(const Context& ctx, const std::string& code,
                                                       const std::string& redirectURI,
                                                       const std::string& verifier) const {
  auto req = inGroup<sv1::CompleteGoogleUserAuthRequest>(parent_);
  req.set_code(code);
  req.set_redirect_uri(redirectURI);
  req.set_code_verifier(verifier);
  return worded(sessions_->CompleteGoogleUserAuth(ctx, req), "connecting your Google login");
}
Status Client::DeleteGoogleUser(const Context& ctx) const {
  return worded(sessions_->DeleteGoogleUserAuth(ctx, inGroup<sv1::DeleteGoogleUserAuthRequest>(parent_)),
                "disconnecting your Google login");
}

}  // namespace zolva::develop

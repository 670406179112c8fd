// A typed, stateful fake of the sandbox plane's Sessions service, with its
// three streams (the scripted fake platform answers unary calls only). It
// can be served beside the scripted fake (AddService) or by SessionsServer
// (sessions_server.h), which adds the TLS listener.
//
// It keeps sessions (names and short ids assigned, listed in creation order
// by `page_size` with opaque page tokens, own or every owner's), consent
// records written as the plane applies them (upserts by scope ignoring
// case, removals, a written record at the session's next revision, one
// trail entry per write), group policies and the caller's logins. It refuses
// what the plane refuses: a create that names the session or does not carry
// exactly one environment, a mask path the call does not take, carried
// bindings that are not among the upserts, an unknown page token
// (INVALID_ARGUMENT); writes to a reaped or deleting session
// (FAILED_PRECONDITION); and, on a TLS listener, a call without the bearer
// it accepts (UNAUTHENTICATED). Switches add the refusals of other
// deployments and a broken pager.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "sandbox/runtime/session/v1/session.grpc.pb.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::fake::sessions {

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;

inline constexpr char kService[] = "/zolvane.sandbox.runtime.session.v1.Sessions/";

// "/zolvane.sandbox.runtime.session.v1.Sessions/<method>".
std::string Method(std::string_view method);

// INVALID_ARGUMENT with `message`: the fake's refusal of a malformed request.
grpc::Status Invalid(std::string message);

// A server stream's script: the events, then the status it ends with. An
// end after fewer events than scripted plays only the first `end_after`.
template <class Resp>
struct StreamScript {
  std::vector<Resp> events;
  grpc::Status end = grpc::Status::OK;
  int end_after = -1;  // -1: every event
};

// A check run of one job, "test", whose step 1 ("make") writes "compiling\n"
// to standard output and "boom\n" to standard error and fails with 2.
StreamScript<sv1::RunCIResponse> FailingStepRun();

// One request as the fake received it, in arrival order: unary calls and
// every request of every attach stream (`stream` counts attach streams from
// 0; -1 for a unary call).
struct LogEntry {
  std::string method;
  int stream = -1;
  std::string request_json;
  std::multimap<std::string, std::string> metadata;
};

// What plays a session's side of an attach beyond the open (guest.h); it is
// called without the fake's lock held and answers through PushTo and
// EndStream.
class AttachGuest {
 public:
  virtual ~AttachGuest() = default;
  // After the open of stream `stream` was accepted and `opened` queued.
  virtual void Opened(int stream, const sv1::AttachRequest& open) = 0;
  virtual void Request(int stream, const sv1::AttachRequest& request) = 0;
};

// The attach stream is served by a reactor, so a test can push frames or
// end the stream whatever the laptop is doing.
class SessionsFake final : public sv1::Sessions::WithCallbackMethod_AttachSession<sv1::Sessions::Service> {
 public:
  SessionsFake() = default;
  // After the server that serves it has shut down.
  ~SessionsFake() override;

  // The identity the fake takes every caller for ("owner" of what it
  // creates, "actor" of the trail).
  void SetCaller(std::string owner);
  // On the TLS listener, calls must carry "authorization: Bearer <token>".
  void AcceptBearer(std::string token);

  // State.
  sv1::Session& Put(sv1::Session session);  // by name, which must be set
  std::optional<sv1::Session> Find(const std::string& name) const;
  void SetPhase(const std::string& name, sv1::Phase phase);
  void SetDeleteRequested(const std::string& name);
  std::vector<sv1::ConsentChange> Trail(const std::string& name) const;
  void SetGoogleOffered(bool offered);

  // Held logins of the caller in group `parent` ("instances/<id>"), as a
  // login of each kind would leave them; a logout of a login not held is
  // refused NOT_FOUND. The GitHub App's installations are listed only when
  // a read asks for them.
  void HoldClaude(const std::string& parent, sv1::ClaudeUserAuth login);
  void HoldGitHub(const std::string& parent, sv1::GitHubUserAuth login);
  void HoldGoogle(const std::string& parent, sv1::GoogleUserAuth login);
  void SetGitHubInstallations(const std::string& parent, std::vector<std::string> accounts);

  // Switches of other deployments.
  // A create whose consent records hold the platform identity ("zolvane")
  // fails Unimplemented: the deployment serves no delegation grants.
  void RefuseDelegationGrants(bool on);
  // A write of `source` to `hostname` fails Unimplemented: the deployment
  // does not serve that default source.
  void RefuseSource(std::string hostname, sv1::EndpointConsent::Source source);
  // An upsert that restricts the session's own repository (less than fetch
  // and push) fails InvalidArgument, as older planes refuse it.
  void RefuseOwnRepositoryRestriction(bool on);
  // A claude route change is stored, then answered Unavailable: the running
  // guest has not switched to it.
  void DelayClaudeRoute(bool on);
  // Every page of ListSessions names the same next page token.
  void RepeatPageToken(bool on);
  // A heartbeat leaves a parked session parked, as a plane slow to resume
  // it answers; the `reads`-th GetSession of it after the heartbeat finds
  // it in `phase` (IDLE: back; REAPED: gone meanwhile). 0: a heartbeat
  // resumes it at once.
  void ResumeAfter(int reads, sv1::Phase phase = sv1::IDLE);
  // Runs on the stored session after every consent write the fake applies,
  // as another writer changing the record meanwhile would.
  void AfterConsent(std::function<void(sv1::Session&)> change);

  // Scripted failures: the next `times` calls of `method` (short name) fail.
  void FailWith(std::string method, grpc::Status status, int times = 1);

  // Streams.
  void ScriptRunCI(StreamScript<sv1::RunCIResponse> script);
  void ScriptGenerateEnvironment(StreamScript<sv1::GenerateEnvironmentResponse> script);
  // The `opened` every attach's `open` is answered with.
  void ScriptOpened(sv1::AttachResponse::Opened opened);
  // Sends `frame` down the newest attach stream (queued until one opens).
  void PushAttach(sv1::AttachResponse frame);
  // Ends the newest attach stream with `status`.
  void EndAttach(grpc::Status status);
  // Waits until the newest attach stream has recorded `count` requests;
  // returns those recorded so far.
  std::vector<sv1::AttachRequest> WaitAttachRequests(size_t count,
                                                    std::chrono::milliseconds timeout = std::chrono::seconds(5));
  size_t AttachStreams() const;
  // The guest that plays the session's side (not owned; none: the fake only records).
  void SetGuest(AttachGuest* guest);
  // Queues a frame on one stream; false once that stream has ended.
  bool PushTo(int stream, sv1::AttachResponse frame);
  // Ends one stream with `status` once its queued frames are out, or at
  // once, dropping them, when `cut`.
  void EndStream(int stream, grpc::Status status, bool cut = false);
  // The newest attach stream, -1 before any.
  int NewestStream() const;
  // Every request so far, in arrival order.
  std::vector<LogEntry> Log() const;
  // Draining and hand-off: Drain sends Draining down the newest stream; an
  // open marked as a hand-off is answered as set (HandoffReady, then the
  // stream waits for its Resume; or Unavailable; or a stdout frame).
  enum class Handoff { Ready, Unavailable, Stdout };
  void SetHandoff(Handoff answer);
  void Drain();

  // Workspace uploads of sessions opened with workspace_pending: chunks are
  // checked (format and encoding on the first only, data before the last),
  // gunzipped when GZIP, a FULL_TAR is unpacked into the folder set here,
  // and WorkspaceReady answers the last chunk; later opens no longer say
  // workspace_pending.
  struct WorkspaceUpload {
    int stream = -1;
    int format = 0, encoding = 0;
    std::vector<size_t> chunks;      // data sizes, in order
    std::vector<bool> tagged;        // the chunk named a format or encoding
    int64_t wire = 0;                // bytes of chunk data
    std::string tar;                 // decoded, unless bytes are not kept
    bool complete = false;
  };
  void SetWorkspaceDir(std::string dir);
  // Off: only counts (long uploads cost the fake no memory).
  void KeepWorkspaceBytes(bool keep);
  // A GZIP upload, or the next `times` DELTA_TAR uploads, end the stream
  // with INVALID_ARGUMENT, as a session that cannot take them does.
  void RefuseGzip(bool on);
  void RefuseDelta(int times);
  std::vector<WorkspaceUpload> Uploads() const;

  // Google credential pushes are answered with these statuses in order,
  // then STATUS_ACCEPTED.
  void ScriptGoogleResults(std::vector<sv1::AttachResponse::GoogleCredentialResult::Status> statuses);
  // Model credential pushes likewise.
  void ScriptModelResults(std::vector<sv1::AttachResponse::ModelCredentialResult::Status> statuses);
  // Delegation grant uploads are answered with these results in order
  // (status, reason, expires_at as given), then STATUS_ACCEPTED. A grant
  // without a token or an identity is answered STATUS_INVALID.
  void ScriptGrantResults(std::vector<sv1::AttachResponse::GrantResult> results);

  // Shares: ShareChunk frames are gathered by id (a frame over 32 KiB, or
  // data after an id's last frame, ends the stream INVALID_ARGUMENT), the
  // Share is decoded on the last frame and answered per item: an add is
  // WRITTEN (and held in the session's shared_items) unless scripted
  // otherwise; an add of a key listed by ScriptShareReplace is
  // NEEDS_REPLACE until it comes with `replace`; a remove of a held key is
  // REMOVED, of another REFUSED "not_shared".
  struct ShareSeen {
    int stream = -1;
    uint64_t id = 0;
    std::vector<size_t> frames;  // data sizes, in order
    sv1::Share share;
  };
  struct ShareAnswer {
    sv1::AttachResponse::ShareResult::Status status = sv1::AttachResponse::ShareResult::STATUS_UNSPECIFIED;
    std::string reason;
  };
  // Per item name, the next answers (then the defaults above).
  void ScriptShareItems(std::map<std::string, std::deque<ShareAnswer>> answers);
  void ScriptShareReplace(std::set<std::string> names);
  // The next shares are refused as a whole with these reasons.
  void ScriptShareRefusals(std::deque<std::string> reasons);
  std::vector<ShareSeen> Shares() const;

  // A consent write that turns a repository-scoped endpoint (github) to
  // NONE fails FailedPrecondition the next `times` times, as a plane still
  // applying the scopes' removal does.
  void RefuseScopedNone(int times);

  // Sees every request of an attach after its open, on the stream's own
  // task (so it may hold the stream up); when it returns true it has taken
  // the request and the fake keeps nothing of it, so long forwarded bodies
  // cost the fake no memory.
  void SetAttachListener(std::function<bool(const sv1::AttachRequest&)> listener);

  // Every call so far (streams once, with their first request); only those
  // of `method` (short name) when given.
  std::vector<RecordedCall> Calls(std::string_view method = {}) const;
  // The requests of `method` (short name) as the fake received them.
  template <class Req>
  std::vector<Req> Requests(std::string_view method) const {
    std::vector<Req> out;
    for (const RecordedCall& call : Calls(method)) {
      out.emplace_back();
      out.back().ParseFromString(call.request_bytes);
    }
    return out;
  }

  grpc::Status GetOrganizationLimitStatus(
      grpc::ServerContext* ctx, const ::zolvane::sandbox::runtime::limits::v1::GetOrganizationLimitStatusRequest* req,
      ::zolvane::sandbox::runtime::limits::v1::OrganizationLimitStatus* resp) override;
  grpc::Status CreateSession(grpc::ServerContext* ctx, const sv1::CreateSessionRequest* req,
                             sv1::Session* resp) override;
  grpc::Status GetSession(grpc::ServerContext* ctx, const sv1::GetSessionRequest* req, sv1::Session* resp) override;
  grpc::Status ListSessions(grpc::ServerContext* ctx, const sv1::ListSessionsRequest* req,
                            sv1::ListSessionsResponse* resp) override;
  grpc::Status UpdateSession(grpc::ServerContext* ctx, const sv1::UpdateSessionRequest* req,
                             sv1::Session* resp) override;
  grpc::Status DeleteSession(grpc::ServerContext* ctx, const sv1::DeleteSessionRequest* req,
                             google::protobuf::Empty* resp) override;
  grpc::Status HeartbeatSession(grpc::ServerContext* ctx, const sv1::HeartbeatSessionRequest* req,
                                sv1::Session* resp) override;
  grpc::Status SetEndpointConsent(grpc::ServerContext* ctx, const sv1::SetEndpointConsentRequest* req,
                                  sv1::Session* resp) override;
  grpc::Status ListConsentChanges(grpc::ServerContext* ctx, const sv1::ListConsentChangesRequest* req,
                                  sv1::ListConsentChangesResponse* resp) override;
  grpc::ServerBidiReactor<sv1::AttachRequest, sv1::AttachResponse>* AttachSession(
      grpc::CallbackServerContext* ctx) override;
  grpc::Status RunCI(grpc::ServerContext* ctx, const sv1::RunCIRequest* req,
                     grpc::ServerWriter<sv1::RunCIResponse>* writer) override;
  grpc::Status ValidateEnvironment(grpc::ServerContext* ctx, const sv1::ValidateEnvironmentRequest* req,
                                   sv1::ValidateEnvironmentResponse* resp) override;
  grpc::Status GenerateEnvironment(grpc::ServerContext* ctx, const sv1::GenerateEnvironmentRequest* req,
                                   grpc::ServerWriter<sv1::GenerateEnvironmentResponse>* writer) override;
  grpc::Status GetInstancePolicy(grpc::ServerContext* ctx, const sv1::GetInstancePolicyRequest* req,
                                 sv1::InstancePolicy* resp) override;
  grpc::Status UpdateInstancePolicy(grpc::ServerContext* ctx, const sv1::UpdateInstancePolicyRequest* req,
                                    sv1::InstancePolicy* resp) override;
  grpc::Status CompleteGitHubUserAuth(grpc::ServerContext* ctx, const sv1::CompleteGitHubUserAuthRequest* req,
                                      sv1::GitHubUserAuth* resp) override;
  grpc::Status GetGitHubUserAuth(grpc::ServerContext* ctx, const sv1::GetGitHubUserAuthRequest* req,
                                 sv1::GitHubUserAuth* resp) override;
  grpc::Status DeleteGitHubUserAuth(grpc::ServerContext* ctx, const sv1::DeleteGitHubUserAuthRequest* req,
                                    google::protobuf::Empty* resp) override;
  grpc::Status CompleteClaudeUserAuth(grpc::ServerContext* ctx, const sv1::CompleteClaudeUserAuthRequest* req,
                                      sv1::ClaudeUserAuth* resp) override;
  grpc::Status GetClaudeUserAuth(grpc::ServerContext* ctx, const sv1::GetClaudeUserAuthRequest* req,
                                 sv1::ClaudeUserAuth* resp) override;
  grpc::Status DeleteClaudeUserAuth(grpc::ServerContext* ctx, const sv1::DeleteClaudeUserAuthRequest* req,
                                    google::protobuf::Empty* resp) override;
  grpc::Status CompleteGoogleUserAuth(grpc::ServerContext* ctx, const sv1::CompleteGoogleUserAuthRequest* req,
                                      sv1::GoogleUserAuth* resp) override;
  grpc::Status GetGoogleUserAuth(grpc::ServerContext* ctx, const sv1::GetGoogleUserAuthRequest* req,
                                 sv1::GoogleUserAuth* resp) override;
  grpc::Status DeleteGoogleUserAuth(grpc::ServerContext* ctx, const sv1::DeleteGoogleUserAuthRequest* req,
                                    google::protobuf::Empty* resp) override;

 private:
  class AttachReactor;
  // One attach stream as the fake sees it; guarded by mu_.
  struct Attach {
    int id = -1;  // index in attaches_
    std::vector<sv1::AttachRequest> requests;
    std::deque<sv1::AttachResponse> outgoing;
    sv1::AttachResponse writing;  // the frame being written
    bool write_in_flight = false;
    std::optional<grpc::Status> end;  // the status to finish with once written out
    bool finished = false;
    bool done = false;                 // gRPC is through with the reactor
    AttachReactor* reactor = nullptr;  // owned; kept until the fake goes
    bool noShell = false;              // a headless attach: no guest plays it
    bool awaitsResume = false;         // a ready hand-off stream
    std::optional<sv1::AttachRequest> handoffOpen;  // the open of a hand-off stream
    std::optional<sv1::AttachRequest> adopted;      // with its resume, for the guest
    int upload = -1;                   // index in uploads_ while one runs
  };
  struct Login {
    sv1::GitHubUserAuth github;
    sv1::ClaudeUserAuth claude;
    sv1::GoogleUserAuth google;
  };

  // Records the call and checks its bearer and the scripted failures.
  grpc::Status begin(grpc::ServerContextBase* ctx, const char* method, const google::protobuf::Message& req,
                     int stream = -1);
  // The first request of an attach stream: recorded, checked (bearer,
  // open, a session that can be attached) and answered with `opened`.
  grpc::Status openAttach(grpc::ServerContextBase* ctx, const sv1::AttachRequest& req, Attach& a);
  grpc::Status recordAttach(const sv1::AttachRequest& req, Attach& a);
  // Under mu_: a grant upload and a share frame, answered on the stream.
  void answerGrantLocked(const sv1::AttachRequest::Grant& grant, Attach& a);
  grpc::Status acceptShareLocked(const sv1::AttachRequest::ShareChunk& chunk, Attach& a);
  sv1::AttachResponse::ShareResult answerShareLocked(const sv1::Share& share, const std::string& sessionName);
  // Under mu_: one workspace chunk; a refusal ends the stream.
  grpc::Status acceptChunkLocked(const sv1::AttachRequest::WorkspaceChunk& chunk, Attach& a);
  Status unpackLocked(const WorkspaceUpload& up);
  // begin, then a refusal of a parent that is not "instances/{instance}".
  grpc::Status beginIn(grpc::ServerContextBase* ctx, const char* method, const google::protobuf::Message& req,
                       const std::string& parent);
  sv1::Session* findLocked(const std::string& name);
  // The session to write to: NOT_FOUND, or FAILED_PRECONDITION when it is
  // reaped or being deleted.
  grpc::Status writable(const std::string& name, sv1::Session** out);
  grpc::Status applyConsent(const sv1::SetEndpointConsentRequest& req, sv1::Session& session);
  std::string pageToken(size_t offset);
  template <class Resp>
  grpc::Status play(grpc::ServerContext* ctx, const StreamScript<Resp>& script, grpc::ServerWriter<Resp>* writer);

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::string caller_ = "identities/fake-caller";
  std::string bearer_;
  std::vector<std::string> order_;  // session names in creation order
  std::map<std::string, sv1::Session> sessions_;
  std::map<std::string, std::vector<sv1::ConsentChange>> trails_;
  std::map<std::string, sv1::InstancePolicy> policies_;
  std::map<std::string, Login> logins_;
  std::map<std::string, std::vector<std::string>> installations_;
  std::map<std::string, size_t> page_tokens_;  // token -> offset of its page
  long next_id_ = 1;
  bool google_offered_ = true;
  bool refuse_delegation_ = false;
  std::set<std::pair<std::string, int>> refused_sources_;
  bool refuse_own_restriction_ = false;
  bool delay_claude_route_ = false;
  bool repeat_token_ = false;
  int resume_reads_ = 0;
  sv1::Phase resume_to_ = sv1::IDLE;
  std::map<std::string, int> resuming_;  // session -> reads left until it leaves PARKED
  std::function<void(sv1::Session&)> after_consent_;
  std::map<std::string, std::deque<grpc::Status>> failures_;
  StreamScript<sv1::RunCIResponse> run_ci_;
  StreamScript<sv1::GenerateEnvironmentResponse> generate_;
  sv1::AttachResponse::Opened opened_;
  std::vector<std::shared_ptr<Attach>> attaches_;
  std::deque<sv1::AttachResponse> pending_push_;  // pushed before any stream opened
  std::vector<RecordedCall> calls_;
  std::function<bool(const sv1::AttachRequest&)> attach_listener_;
  AttachGuest* guest_ = nullptr;
  std::vector<LogEntry> log_;
  Handoff handoff_ = Handoff::Ready;
  std::string workspace_dir_;
  bool keep_workspace_ = true;
  bool refuse_gzip_ = false;
  int refuse_delta_ = 0;
  std::vector<WorkspaceUpload> uploads_;
  std::deque<sv1::AttachResponse::GoogleCredentialResult::Status> google_results_;
  std::deque<sv1::AttachResponse::ModelCredentialResult::Status> model_results_;
  std::deque<sv1::AttachResponse::GrantResult> grant_results_;
  std::map<std::pair<int, uint64_t>, ShareSeen> share_parts_;  // (stream, id) while frames arrive
  std::map<std::pair<int, uint64_t>, std::string> share_bytes_;
  std::set<std::pair<int, uint64_t>> shares_done_;
  std::vector<ShareSeen> shares_;
  std::map<std::string, std::deque<ShareAnswer>> share_items_;
  std::set<std::string> share_replace_;
  std::deque<std::string> share_refusals_;
  int refuse_scoped_none_ = 0;
};

}  // namespace zolva::fake::sessions

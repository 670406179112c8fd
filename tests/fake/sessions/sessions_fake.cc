/*
 * Serves the sessions API from memory for tests, with switches and scripts that make it refuse,
 * delay or fail on demand. Each RPC passes through begin, which records the call, checks the
 * bearer on TLS and hands out scripted failures, before the handler reads or changes the maps
 * under mu_. Attach streams work through a queue: handlers and pushes add frames or an end status
 * under mu_, and AttachReactor::Pump, called without the lock, writes them one at a time. An
 * optional guest plays the shell behind a stream and answers through PushTo and EndStream. mu_ is
 * not recursive, so callbacks and guests that call back into the fake have to run outside it.
 */
#include "tests/fake/sessions/sessions_fake.h"

#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/time_util.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace zolva::fake::sessions {

namespace pb = ::google::protobuf;
namespace limits = ::zolvane::sandbox::runtime::limits::v1;
using Source = sv1::EndpointConsent::Source;

std::string Method(std::string_view method) { return std::string(kService) + std::string(method); }

grpc::Status Invalid(std::string message) { return {grpc::StatusCode::INVALID_ARGUMENT, std::move(message)}; }

namespace {

// Compares scopes without regard to case. The cast matters because std::tolower is undefined for a
// negative char.
bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// substr clamps to the length of s, so a string shorter than the prefix simply compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

pb::Timestamp now() { return pb::util::TimeUtil::GetCurrentTime(); }

// Tells TLS connections from plaintext ones by gRPC's transport property; begin asks only TLS
// callers for a bearer.
bool isTLS(grpc::ServerContextBase* ctx) {
  auto auth = ctx->auth_context();
  if (!auth) return false;
  for (const auto& v : auth->FindPropertyValues("transport_security_type")) {
    if (std::string(v.data(), v.size()) == "ssl") return true;
  }
  return false;
}

// Keeps a request both as JSON and as serialized bytes. The result of the JSON conversion is
// ignored, so the bytes are the copy to rely on. Metadata is copied by length because gRPC's
// string_ref is not null-terminated.
RecordedCall record(grpc::ServerContextBase* ctx, std::string method, const pb::Message& req) {
  RecordedCall call;
  call.method = std::move(method);
  (void)pb::util::MessageToJsonString(req, &call.request_json);
  call.request_bytes = req.SerializeAsString();
  for (const auto& [k, v] : ctx->client_metadata()) {
    call.metadata.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
  }
  return call;
}

// "OWNER/REPO" of the repository the session is on, or "".
std::string ownRepository(const sv1::Session& s) {
  std::string repo = s.has_source()          ? s.source().repository()
                     : s.has_inline_config() ? s.inline_config().repository()
                                             : s.workspace().repository();
  if (!startsWith(repo, "https://")) return "";
  size_t host_end = repo.find('/', 8);
  return host_end == std::string::npos ? "" : repo.substr(host_end + 1);
}

bool grants(const sv1::Binding& b) { return b.fetch() || b.push(); }

grpc::Status checkInstance(const std::string& parent) {
  // 10 is the length of "instances/": "instances/a" passes, while a bare "instances/" and
  // "instances/a/b" are refused.
  if (!startsWith(parent, "instances/") || parent.size() == 10 || parent.find('/', 10) != std::string::npos) {
    return Invalid("parent " + parent + " is not instances/{instance}");
  }
  return grpc::Status::OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// The attach stream.

class SessionsFake::AttachReactor : public grpc::ServerBidiReactor<sv1::AttachRequest, sv1::AttachResponse> {
 public:
  AttachReactor(SessionsFake* fake, grpc::CallbackServerContext* ctx, std::shared_ptr<Attach> state)
      : fake_(fake), ctx_(ctx), state_(std::move(state)) {
    // gRPC holds back operations started here until the handler has returned the reactor, so no
    // reaction runs before AttachSession has stored the pointer.
    StartRead(&in_);
  }

  // Writes the next queued frame, or finishes once all are out and an end
  // was asked for. Never called under the fake's lock: gRPC may run a
  // reaction inline.
  void Pump() {
    const sv1::AttachResponse* next = nullptr;
    std::optional<grpc::Status> finish;
    {
      std::lock_guard<std::mutex> lock(fake_->mu_);
      // gRPC allows one write at a time and one Finish. write_in_flight and finished are both set
      // under the lock, so of several threads pumping at once only one starts the operation.
      if (state_->finished || state_->write_in_flight) return;
      if (!state_->outgoing.empty()) {
        // The frame moves out of the queue into the state because gRPC needs it unchanged until
        // OnWriteDone, while pushes keep altering the queue.
        state_->writing = std::move(state_->outgoing.front());
        state_->outgoing.pop_front();
        state_->write_in_flight = true;
        next = &state_->writing;
      } else if (state_->end) {
        state_->finished = true;
        finish = *state_->end;
      }
    }
    if (next) StartWrite(next);
    if (finish) Finish(*finish);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      // The laptop closed its side (or the call ended): the plane ends the
      // stream once its frames are out.
      endWith(grpc::Status::OK);
      Pump();
      return;
    }
    bool opening = first_;
    // The first message has to be the open and goes through the full call checks; later ones are
    // recorded and answered. Both run before the guest hears of the message, so their replies are
    // queued ahead of the guest's.
    grpc::Status refused = first_ ? fake_->openAttach(ctx_, in_, *state_) : fake_->recordAttach(in_, *state_);
    first_ = false;
    // A refusal starts no further read. Frames already queued still go out before the status.
    if (!refused.ok()) {
      endWith(refused);
      Pump();
      return;
    }
    AttachGuest* guest = nullptr;
    {
      // The guest is called after the lock is released, since it answers through PushTo, which
      // takes mu_ itself.
      std::lock_guard<std::mutex> lock(fake_->mu_);
      guest = fake_->guest_;
    }
    std::optional<sv1::AttachRequest> adopted;
    bool played = true;
    {
      std::lock_guard<std::mutex> lock(fake_->mu_);
      // Set when a Resume has just completed a hand-off. The guest then gets the rebuilt open in
      // place of the bare Resume, and so treats it like any other attach.
      adopted = std::move(state_->adopted);
      state_->adopted.reset();
      // The guest is left out of a stream that asked for no shell, and of an open that was only
      // answered with a ready hand-off and still waits for its Resume.
      played = !state_->noShell && !(opening && state_->awaitsResume);
    }
    if (guest && state_->id >= 0 && played) {
      if (adopted) {
        guest->Opened(state_->id, *adopted);
      } else if (opening) {
        guest->Opened(state_->id, in_);
      } else {
        guest->Request(state_->id, in_);
      }
    }
    // Sends replies queued for this message when no guest push has done so already. The next read
    // comes last because it overwrites in_, which the code above still uses.
    Pump();
    StartRead(&in_);
  }

  void OnWriteDone(bool ok) override {
    {
      std::lock_guard<std::mutex> lock(fake_->mu_);
      state_->write_in_flight = false;
      // A failed write ends the stream, but an end status set earlier is kept.
      if (!ok && !state_->end) state_->end = grpc::Status(grpc::StatusCode::CANCELLED, "fake: write failed");
    }
    Pump();
  }

  void OnCancel() override {
    // A cancelled call still needs Finish before gRPC delivers OnDone, so cancelling goes the
    // ordinary way of an end status and a pump.
    endWith(grpc::Status(grpc::StatusCode::CANCELLED, "fake: the laptop cancelled the attach"));
    Pump();
  }

  // The fake keeps the reactor (a test may still push to it) and deletes it
  // when it goes.
  void OnDone() override {
    {
      // Marks the stream finished as well as done, so a late Pump starts no operation on a call
      // gRPC has completed.
      std::lock_guard<std::mutex> lock(fake_->mu_);
      state_->done = true;
      state_->finished = true;
    }
    fake_->changed_.notify_all();
  }

 private:
  // The first status wins. After a refusal, for example, the client closing its side does not turn
  // the result into OK.
  void endWith(grpc::Status status) {
    std::lock_guard<std::mutex> lock(fake_->mu_);
    if (!state_->end) state_->end = std::move(status);
  }

  SessionsFake* fake_;
  grpc::CallbackServerContext* ctx_;
  std::shared_ptr<Attach> state_;
  // Buffer of the one outstanding read, reused for each message; gRPC may write to it from
  // StartRead until OnReadDone.
  sv1::AttachRequest in_;
  bool first_ = true;
};

// The fake owns the reactors. It waits for no stream here, so the server has to be done with them
// before the fake is destroyed.
SessionsFake::~SessionsFake() {
  for (auto& a : attaches_) delete a->reactor;
}

grpc::ServerBidiReactor<sv1::AttachRequest, sv1::AttachResponse>* SessionsFake::AttachSession(
    grpc::CallbackServerContext* ctx) {
  auto state = std::make_shared<Attach>();
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The id is the stream's index in attaches_, which PushTo and EndStream use to look it up.
    // Entries are not removed when a stream ends, so an id keeps naming the same stream.
    state->id = int(attaches_.size());
    attaches_.push_back(state);
  }
  auto* reactor = new AttachReactor(this, ctx, state);
  std::lock_guard<std::mutex> lock(mu_);
  state->reactor = reactor;
  return reactor;
}

grpc::Status SessionsFake::openAttach(grpc::ServerContextBase* ctx, const sv1::AttachRequest& req, Attach& a) {
  // Called before the lock is taken, because begin locks mu_ itself.
  if (grpc::Status s = begin(ctx, "AttachSession", req, a.id); !s.ok()) return s;
  std::lock_guard<std::mutex> lock(mu_);
  // Recorded ahead of the checks below, so a test can see an open that was refused.
  a.requests.push_back(req);
  changed_.notify_all();
  if (!req.has_open()) return {grpc::StatusCode::FAILED_PRECONDITION, "fake: an attach begins with open"};
  sv1::Session* s = findLocked(req.open().name());
  if (!s) return {grpc::StatusCode::NOT_FOUND, "session " + req.open().name() + " not found"};
  if (s->phase() == sv1::REAPED) return {grpc::StatusCode::FAILED_PRECONDITION, "session is reaped"};
  a.noShell = req.open().no_shell();
  if (req.open().handoff()) {
    switch (handoff_) {
      case Handoff::Unavailable: return {grpc::StatusCode::UNAVAILABLE, "fake: no replica can take the attach yet"};
      case Handoff::Stdout: {
        // Answers the hand-off with ordinary output in place of the ready frame, and keeps the
        // guest off the stream so nothing else is printed on it.
        a.noShell = true;  // a stream no guest plays
        sv1::AttachResponse out;
        out.set_stdout("fake: not a hand-off\r\n");
        a.outgoing.push_back(std::move(out));
        return grpc::Status::OK;
      }
      case Handoff::Ready: {
        sv1::AttachResponse ready;
        ready.mutable_handoff_ready();
        a.outgoing.push_back(std::move(ready));
        // The open is kept because the Resume that follows does not repeat it. No Opened frame is
        // sent yet; recordAttach sends it once the Resume arrives.
        a.awaitsResume = true;
        a.handoffOpen = req;
        return grpc::Status::OK;
      }
    }
  }
  sv1::AttachResponse opened;
  *opened.mutable_opened() = opened_;
  opened.mutable_opened()->set_session_name(s->name());
  a.outgoing.push_back(std::move(opened));
  // Frames pushed before there was a stream to take them follow directly after Opened, in the
  // order they were pushed.
  for (auto& frame : pending_push_) a.outgoing.push_back(std::move(frame));
  pending_push_.clear();
  return grpc::Status::OK;
}

grpc::Status SessionsFake::recordAttach(const sv1::AttachRequest& req, Attach& a) {
  std::function<bool(const sv1::AttachRequest&)> listener;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Copied out and called without the lock, so the listener may use the fake's own methods.
    listener = attach_listener_;
  }
  // A listener that returns true takes the request over: it is not logged, not counted by
  // WaitAttachRequests and gets no answer from the fake.
  if (listener && listener(req)) return grpc::Status::OK;
  std::lock_guard<std::mutex> lock(mu_);
  LogEntry entry;
  entry.method = Method("AttachSession");
  entry.stream = a.id;
  // An upload that is only counted keeps no chunk data in the log either.
  const sv1::AttachRequest* kept = &req;
  sv1::AttachRequest bare;
  if (req.has_workspace_chunk() && !keep_workspace_) {
    bare = req;
    bare.mutable_workspace_chunk()->clear_data();
    kept = &bare;
  }
  (void)pb::util::MessageToJsonString(*kept, &entry.request_json);
  log_.push_back(std::move(entry));
  a.requests.push_back(*kept);
  changed_.notify_all();
  if (a.awaitsResume) {
    // A ready hand-off stream begins with the Resume; the session then
    // answers as on any open, from the resume point on.
    if (!req.has_resume()) return {grpc::StatusCode::FAILED_PRECONDITION, "fake: a hand-off goes on with resume"};
    a.awaitsResume = false;
    // Puts the resume point into the open that asked for the hand-off. OnReadDone picks the result
    // up from `adopted` and passes it to the guest as an open.
    sv1::AttachRequest open = a.handoffOpen ? *a.handoffOpen : sv1::AttachRequest();
    *open.mutable_open()->mutable_resume() = req.resume();
    a.adopted = std::move(open);
    sv1::AttachResponse opened;
    *opened.mutable_opened() = opened_;
    opened.mutable_opened()->set_session_name(a.adopted->open().name());
    a.outgoing.push_back(std::move(opened));
    return grpc::Status::OK;
  }
  if (req.has_workspace_chunk()) return acceptChunkLocked(req.workspace_chunk(), a);
  if (req.has_grant()) answerGrantLocked(req.grant(), a);
  if (req.has_share()) return acceptShareLocked(req.share(), a);
  if (req.has_google_credential()) {
    sv1::AttachResponse res;
    auto status = sv1::AttachResponse::GoogleCredentialResult::STATUS_ACCEPTED;
    // Scripted results are used up one per credential, in order; once they run out each credential
    // is accepted. Model credentials below work the same way.
    if (!google_results_.empty()) {
      status = google_results_.front();
      google_results_.pop_front();
    }
    res.mutable_google_credential_result()->set_status(status);
    a.outgoing.push_back(std::move(res));
  }
  if (req.has_model_credential()) {
    sv1::AttachResponse res;
    auto status = sv1::AttachResponse::ModelCredentialResult::STATUS_ACCEPTED;
    if (!model_results_.empty()) {
      status = model_results_.front();
      model_results_.pop_front();
    }
    res.mutable_model_credential_result()->set_status(status);
    a.outgoing.push_back(std::move(res));
  }
  return grpc::Status::OK;
}

void SessionsFake::ScriptOpened(sv1::AttachResponse::Opened opened) {
  std::lock_guard<std::mutex> lock(mu_);
  opened_ = std::move(opened);
}

void SessionsFake::PushAttach(sv1::AttachResponse frame) {
  AttachReactor* reactor = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A frame is held back when no stream exists, when the newest is over, or when its open has
    // not arrived yet. In the last case queueing it now would put it ahead of Opened.
    if (attaches_.empty() || attaches_.back()->done || attaches_.back()->requests.empty()) {
      pending_push_.push_back(std::move(frame));
      return;
    }
    attaches_.back()->outgoing.push_back(std::move(frame));
    reactor = attaches_.back()->reactor;
  }
  reactor->Pump();
}

// Ends the newest stream once its queued frames are out. It does nothing when that stream is over,
// and it keeps an end status that is already set.
void SessionsFake::EndAttach(grpc::Status status) {
  AttachReactor* reactor = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (attaches_.empty() || attaches_.back()->done) return;
    if (!attaches_.back()->end) attaches_.back()->end = std::move(status);
    reactor = attaches_.back()->reactor;
  }
  reactor->Pump();
}

std::vector<sv1::AttachRequest> SessionsFake::WaitAttachRequests(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  // On timeout the wait simply ends, so the result can hold fewer than `count` requests and the
  // caller has to check. The count is that of the newest stream and starts again with each attach.
  changed_.wait_for(lock, timeout, [&] { return !attaches_.empty() && attaches_.back()->requests.size() >= count; });
  return attaches_.empty() ? std::vector<sv1::AttachRequest>() : attaches_.back()->requests;
}

void SessionsFake::SetAttachListener(std::function<bool(const sv1::AttachRequest&)> listener) {
  std::lock_guard<std::mutex> lock(mu_);
  attach_listener_ = std::move(listener);
}

// The guest is borrowed, not owned, so it must stay alive while a stream may still call it.
void SessionsFake::SetGuest(AttachGuest* guest) {
  std::lock_guard<std::mutex> lock(mu_);
  guest_ = guest;
}

bool SessionsFake::PushTo(int stream, sv1::AttachResponse frame) {
  AttachReactor* reactor = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stream < 0 || size_t(stream) >= attaches_.size()) return false;
    Attach& a = *attaches_[stream];
    // False tells the caller that the frame was dropped: the stream is over, is ending or does not
    // exist.
    if (a.done || a.end || !a.reactor) return false;
    // Output that queues behind a write in flight joins the frame before
    // it, so a busy PTY costs the fake one write per batch, not per read.
    constexpr size_t kBatch = 64 << 10;
    if (frame.has_stdout() && !a.outgoing.empty() && a.outgoing.back().has_stdout() &&
        a.outgoing.back().stdout().size() + frame.stdout().size() <= kBatch) {
      // With 60 KiB of output last in the queue, 3 KiB more are appended, while 5 KiB would pass
      // the 64 KiB limit and start a new frame. No pump is needed, since the frame joined here is
      // already due to be written by the pump that follows its queueing or by the next
      // OnWriteDone.
      a.outgoing.back().mutable_stdout()->append(frame.stdout());
      return true;
    }
    a.outgoing.push_back(std::move(frame));
    reactor = a.reactor;
  }
  reactor->Pump();
  return true;
}

void SessionsFake::EndStream(int stream, grpc::Status status, bool cut) {
  AttachReactor* reactor = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stream < 0 || size_t(stream) >= attaches_.size()) return;
    Attach& a = *attaches_[stream];
    if (a.done || !a.reactor) return;
    // A cut drops the frames still queued, but a write already in flight goes on. Without it the
    // client gets the whole queue before the status.
    if (cut) a.outgoing.clear();
    if (!a.end) a.end = std::move(status);
    reactor = a.reactor;
  }
  reactor->Pump();
}

// Gives -1 when there has been no attach, a value PushTo and EndStream treat as no stream.
int SessionsFake::NewestStream() const {
  std::lock_guard<std::mutex> lock(mu_);
  return int(attaches_.size()) - 1;
}

std::vector<LogEntry> SessionsFake::Log() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

size_t SessionsFake::AttachStreams() const {
  std::lock_guard<std::mutex> lock(mu_);
  return attaches_.size();
}

// ---------------------------------------------------------------------------
// Set-up and switches.

void SessionsFake::SetCaller(std::string owner) {
  std::lock_guard<std::mutex> lock(mu_);
  caller_ = std::move(owner);
}

void SessionsFake::AcceptBearer(std::string token) {
  std::lock_guard<std::mutex> lock(mu_);
  // Stored as the whole header value, so begin can compare it directly. While none is set, calls
  // over TLS are refused.
  bearer_ = "Bearer " + token;
}

// Adds a session or replaces the one of that name; a replaced session keeps its place in the
// listing. The reference points at the stored entry, so it ends with the session's deletion, and
// changes made through it are not covered by mu_.
sv1::Session& SessionsFake::Put(sv1::Session session) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string name = session.name();
  if (!sessions_.count(name)) order_.push_back(name);
  sv1::Session& stored = sessions_[name];
  stored = std::move(session);
  return stored;
}

// Returns a copy, so the caller can read it without the lock and does not see later changes.
std::optional<sv1::Session> SessionsFake::Find(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find(name);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

void SessionsFake::SetPhase(const std::string& name, sv1::Phase phase) {
  std::lock_guard<std::mutex> lock(mu_);
  if (sv1::Session* s = findLocked(name)) s->set_phase(phase);
}

void SessionsFake::SetDeleteRequested(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  if (sv1::Session* s = findLocked(name)) s->set_delete_requested(true);
}

std::vector<sv1::ConsentChange> SessionsFake::Trail(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = trails_.find(name);
  return it == trails_.end() ? std::vector<sv1::ConsentChange>() : it->second;
}

void SessionsFake::SetGoogleOffered(bool offered) {
  std::lock_guard<std::mutex> lock(mu_);
  google_offered_ = offered;
}

void SessionsFake::RefuseDelegationGrants(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  refuse_delegation_ = on;
}

void SessionsFake::RefuseSource(std::string hostname, Source source) {
  std::lock_guard<std::mutex> lock(mu_);
  refused_sources_.insert({std::move(hostname), static_cast<int>(source)});
}

void SessionsFake::RefuseOwnRepositoryRestriction(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  refuse_own_restriction_ = on;
}

void SessionsFake::DelayClaudeRoute(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  delay_claude_route_ = on;
}

void SessionsFake::RepeatPageToken(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  repeat_token_ = on;
}

// Makes a parked session take time to wake. With reads = 2, a heartbeat leaves it PARKED, the
// first GetSession still shows PARKED, and the second shows `phase`.
void SessionsFake::ResumeAfter(int reads, sv1::Phase phase) {
  std::lock_guard<std::mutex> lock(mu_);
  resume_reads_ = reads;
  resume_to_ = phase;
}

// The change runs inside SetEndpointConsent with mu_ held, so it may edit the session it is given
// but must not call methods of the fake that lock.
void SessionsFake::AfterConsent(std::function<void(sv1::Session&)> change) {
  std::lock_guard<std::mutex> lock(mu_);
  after_consent_ = std::move(change);
}

// Queues `times` failures under the short method name, such as "GetSession". Each one is used by
// one call, after which the method answers normally again.
void SessionsFake::FailWith(std::string method, grpc::Status status, int times) {
  std::lock_guard<std::mutex> lock(mu_);
  for (int i = 0; i < times; ++i) failures_[method].push_back(status);
}

void SessionsFake::ScriptRunCI(StreamScript<sv1::RunCIResponse> script) {
  std::lock_guard<std::mutex> lock(mu_);
  run_ci_ = std::move(script);
}

void SessionsFake::ScriptGenerateEnvironment(StreamScript<sv1::GenerateEnvironmentResponse> script) {
  std::lock_guard<std::mutex> lock(mu_);
  generate_ = std::move(script);
}

std::vector<RecordedCall> SessionsFake::Calls(std::string_view method) const {
  std::lock_guard<std::mutex> lock(mu_);
  // An empty name returns the calls of all methods. Otherwise the short name is expanded first,
  // because calls are stored under the full service path.
  if (method.empty()) return calls_;
  std::vector<RecordedCall> out;
  for (const RecordedCall& c : calls_) {
    if (c.method == Method(method)) out.push_back(c);
  }
  return out;
}

grpc::Status SessionsFake::begin(grpc::ServerContextBase* ctx, const char* method, const pb::Message& req,
                                 int stream) {
  RecordedCall call = record(ctx, Method(method), req);
  std::lock_guard<std::mutex> lock(mu_);
  // The log takes copies, and the bearer is read out below, before `call` is moved into calls_.
  log_.push_back(LogEntry{call.method, stream, call.request_json, call.metadata});
  std::string authorization = call.Metadata("authorization");
  calls_.push_back(std::move(call));
  // The bearer is checked ahead of the scripted failures, so an unauthenticated call does not use
  // one up. Both refusals come after the call has been recorded.
  if (isTLS(ctx) && (bearer_.empty() || authorization != bearer_)) {
    return {grpc::StatusCode::UNAUTHENTICATED, "fake: missing or unknown bearer"};
  }
  auto it = failures_.find(method);
  if (it != failures_.end() && !it->second.empty()) {
    grpc::Status s = it->second.front();
    it->second.pop_front();
    return s;
  }
  return grpc::Status::OK;
}

// Does the common start of a call that names an instance. The recording comes first, so a call
// with a malformed parent still shows up in Calls.
grpc::Status SessionsFake::beginIn(grpc::ServerContextBase* ctx, const char* method, const pb::Message& req,
                                   const std::string& parent) {
  if (grpc::Status s = begin(ctx, method, req); !s.ok()) return s;
  return checkInstance(parent);
}

// The caller holds mu_ and must not keep the pointer past the lock, since DeleteSession erases the
// entry.
sv1::Session* SessionsFake::findLocked(const std::string& name) {
  auto it = sessions_.find(name);
  return it == sessions_.end() ? nullptr : &it->second;
}

// Finds a session that may still change, with mu_ held by the caller. `out` is set only when the
// result is OK.
grpc::Status SessionsFake::writable(const std::string& name, sv1::Session** out) {
  sv1::Session* s = findLocked(name);
  if (!s) return {grpc::StatusCode::NOT_FOUND, "session " + name + " not found"};
  if (s->phase() == sv1::REAPED) return {grpc::StatusCode::FAILED_PRECONDITION, "session " + name + " is reaped"};
  if (s->delete_requested()) {
    return {grpc::StatusCode::FAILED_PRECONDITION, "session " + name + " is being deleted"};
  }
  *out = s;
  return grpc::Status::OK;
}

std::string SessionsFake::pageToken(size_t offset) {
  // Opaque to the client: nothing in it says where the page starts.
  std::string token = fmt::format("pt{:08x}", static_cast<unsigned>(std::hash<long>{}(next_id_ * 7919 + offset)));
  // The number of tokens handed out so far makes each token unique, even when two hashes agree.
  token += std::to_string(page_tokens_.size());
  page_tokens_[token] = offset;
  return token;
}

// ---------------------------------------------------------------------------
// Sessions.

grpc::Status SessionsFake::GetOrganizationLimitStatus(grpc::ServerContext* ctx,
                                                      const limits::GetOrganizationLimitStatusRequest* req,
                                                      limits::OrganizationLimitStatus* resp) {
  if (auto s = begin(ctx, "GetOrganizationLimitStatus", *req); !s.ok()) return s;
  if (req->parent().empty()) return Invalid("parent is required");
  resp->set_state(limits::OrganizationLimitStatus::STATE_ACTIVE);
  return grpc::Status::OK;
}

grpc::Status SessionsFake::CreateSession(grpc::ServerContext* ctx, const sv1::CreateSessionRequest* req,
                                         sv1::Session* resp) {
  if (auto s = beginIn(ctx, "CreateSession", *req, req->parent()); !s.ok()) return s;
  const sv1::Session& in = req->session();
  if (!in.name().empty()) return Invalid("session.name is assigned by the plane");
  if (in.environment_case() == sv1::Session::ENVIRONMENT_NOT_SET) {
    return Invalid("a session needs one of source, inline_config and workspace");
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Checked before an id is taken, so a refused create leaves neither a gap in the ids nor a
  // session behind.
  if (refuse_delegation_) {
    for (const sv1::EndpointConsent& c : in.endpoint_consent()) {
      if (c.hostname() == "zolvane") {
        return {grpc::StatusCode::UNIMPLEMENTED, "this deployment does not serve delegation grants"};
      }
    }
  }
  long id = next_id_++;
  sv1::Session s = in;
  // Id 7 gives a name ending in "/sessions/sess-0007" and the short id "k007".
  s.set_name(fmt::format("{}/sessions/sess-{:04d}", req->parent(), id));
  s.set_short_id(fmt::format("k{:03d}", id));
  s.set_owner(caller_);
  *s.mutable_create_time() = now();
  *s.mutable_update_time() = s.create_time();
  s.set_phase(sv1::IDLE);
  if (s.idle() == sv1::IDLE_POLICY_UNSPECIFIED) s.set_idle(sv1::AUTO_HOLD);
  s.set_revision(1);
  std::vector<sv1::ConsentChange>& trail = trails_[s.name()];
  // Each consent in the request opens the trail with an entry of its own. There is no earlier
  // state, so old and new source are the same.
  for (sv1::EndpointConsent& c : *s.mutable_endpoint_consent()) {
    c.set_revision(1);
    sv1::ConsentChange change;
    change.set_revision(1);
    *change.mutable_time() = s.create_time();
    change.set_actor(caller_);
    change.set_hostname(c.hostname());
    change.set_new_source(c.source());
    change.set_old_source(c.source());
    change.set_via(sv1::ConsentChange::CREATE);
    trail.push_back(std::move(change));
  }
  // Replayed bindings go through the same path as a later consent change, which needs the name set
  // above for its policy lookup and trail. The session is not stored yet, and it comes out at
  // revision 2 instead of 1.
  if (req->replay_bindings_size() > 0) {
    sv1::SetEndpointConsentRequest replay;
    replay.set_name(s.name());
    replay.set_hostname("github");
    *replay.mutable_upsert_bindings() = req->replay_bindings();
    replay.set_via(sv1::ConsentChange::REPLAY);
    (void)applyConsent(replay, s);
  }
  order_.push_back(s.name());
  sessions_[s.name()] = s;
  *resp = s;
  return grpc::Status::OK;
}

grpc::Status SessionsFake::GetSession(grpc::ServerContext* ctx, const sv1::GetSessionRequest* req,
                                      sv1::Session* resp) {
  if (auto s = begin(ctx, "GetSession", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> lock(mu_);
  sv1::Session* s = findLocked(req->name());
  if (!s) return {grpc::StatusCode::NOT_FOUND, "session " + req->name() + " not found"};
  // Each read of a resuming session counts down by one; the read that reaches zero already returns
  // the new phase.
  if (auto it = resuming_.find(req->name()); it != resuming_.end() && --it->second <= 0) {
    s->set_phase(resume_to_);
    resuming_.erase(it);
  }
  *resp = *s;
  return grpc::Status::OK;
}

grpc::Status SessionsFake::ListSessions(grpc::ServerContext* ctx, const sv1::ListSessionsRequest* req,
                                        sv1::ListSessionsResponse* resp) {
  if (auto s = beginIn(ctx, "ListSessions", *req, req->parent()); !s.ok()) return s;
  // An empty owner lists the caller's own sessions, and "-" lists those of all owners under the
  // parent.
  if (!req->owner().empty() && req->owner() != "-") return Invalid("owner is \"\" or \"-\"");
  std::lock_guard<std::mutex> lock(mu_);
  size_t offset = 0;
  if (!req->page_token().empty()) {
    auto it = page_tokens_.find(req->page_token());
    if (it == page_tokens_.end()) return Invalid("unknown page token");
    offset = it->second;
  }
  std::vector<const sv1::Session*> listed;
  for (const std::string& name : order_) {
    // at() throws for a missing name, so order_ and sessions_ have to gain and lose entries
    // together, as in Put, CreateSession and DeleteSession.
    const sv1::Session& s = sessions_.at(name);
    if (!startsWith(name, req->parent() + "/sessions/")) continue;
    if (req->owner().empty() && s.owner() != caller_) continue;
    listed.push_back(&s);
  }
  // No size means 50, and 100 is the most. With 120 sessions and no size, the pages hold 50, 50
  // and 20; the last has no token because 100 + 50 is past the end.
  size_t size = req->page_size() > 0 ? std::min<size_t>(req->page_size(), 100) : 50;
  for (size_t i = offset; i < listed.size() && i < offset + size; ++i) *resp->add_sessions() = *listed[i];
  if (repeat_token_) {
    // A broken pager: every page names the first page's successor.
    static const char kKey[] = "repeat";
    // The stored offset is set on the first use and then left alone, so following the token leads
    // to the same page again and again.
    auto it = page_tokens_.find(kKey);
    if (it == page_tokens_.end()) page_tokens_[kKey] = std::min(size, listed.size());
    resp->set_next_page_token(kKey);
  } else if (offset + size < listed.size()) {
    resp->set_next_page_token(pageToken(offset + size));
  }
  return grpc::Status::OK;
}

grpc::Status SessionsFake::UpdateSession(grpc::ServerContext* ctx, const sv1::UpdateSessionRequest* req,
                                         sv1::Session* resp) {
  if (auto s = begin(ctx, "UpdateSession", *req); !s.ok()) return s;
  if (req->update_mask().paths_size() == 0) return Invalid("update_mask is required");
  // The whole mask is checked before the first change, so one unsupported path leaves the session
  // untouched.
  for (const std::string& path : req->update_mask().paths()) {
    if (path != "display_name" && path != "park_request") return Invalid("update_mask path " + path + " is not supported");
  }
  std::lock_guard<std::mutex> lock(mu_);
  sv1::Session* s = nullptr;
  if (auto st = writable(req->session().name(), &s); !st.ok()) return st;
  for (const std::string& path : req->update_mask().paths()) {
    if (path == "display_name") s->set_display_name(req->session().display_name());
    if (path == "park_request") {
      s->set_park_request(req->session().park_request());
      *s->mutable_park_request_time() = now();
      // A park request takes effect at once. Other values are stored with their time but do not
      // move the phase.
      if (req->session().park_request() == sv1::Session::PARK_REQUEST_PARK) s->set_phase(sv1::PARKED);
    }
  }
  // One step per call, however many paths the mask names.
  s->set_revision(s->revision() + 1);
  *s->mutable_update_time() = now();
  *resp = *s;
  return grpc::Status::OK;
}

grpc::Status SessionsFake::DeleteSession(grpc::ServerContext* ctx, const sv1::DeleteSessionRequest* req,
                                         pb::Empty*) {
  if (auto s = begin(ctx, "DeleteSession", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> lock(mu_);
  if (!findLocked(req->name())) return {grpc::StatusCode::NOT_FOUND, "session " + req->name() + " not found"};
  sessions_.erase(req->name());
  // Leaves the trail in place, so Trail still returns it after the session is gone, while
  // ListConsentChanges reports the session as not found.
  order_.erase(std::remove(order_.begin(), order_.end(), req->name()), order_.end());
  return grpc::Status::OK;
}

grpc::Status SessionsFake::HeartbeatSession(grpc::ServerContext* ctx, const sv1::HeartbeatSessionRequest* req,
                                            sv1::Session* resp) {
  if (auto s = begin(ctx, "HeartbeatSession", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> lock(mu_);
  sv1::Session* s = nullptr;
  if (auto st = writable(req->name(), &s); !st.ok()) return st;
  // A heartbeat with a hold only moves held_until, and a parked session stays parked. Only one
  // without a hold wakes it, at once or after the reads set by ResumeAfter.
  if (req->has_hold_for()) {
    *s->mutable_held_until() = now() + req->hold_for();
  } else if (s->phase() == sv1::PARKED && resume_reads_ > 0) {
    // emplace leaves an existing entry alone, so repeated heartbeats do not restart the countdown.
    resuming_.emplace(req->name(), resume_reads_);
  } else if (s->phase() == sv1::PARKED) {
    s->set_phase(sv1::IDLE);
  }
  *resp = *s;
  return grpc::Status::OK;
}

// ---------------------------------------------------------------------------
// Consent.

grpc::Status SessionsFake::applyConsent(const sv1::SetEndpointConsentRequest& req, sv1::Session& session) {
  // Runs with mu_ held and refuses nothing; the checks belong to SetEndpointConsent. A hostname
  // seen for the first time gets a new record.
  sv1::EndpointConsent* record = nullptr;
  for (sv1::EndpointConsent& c : *session.mutable_endpoint_consent()) {
    if (c.hostname() == req.hostname()) {
      record = &c;
      break;
    }
  }
  if (!record) {
    record = session.add_endpoint_consent();
    record->set_hostname(req.hostname());
  }
  // Read before the next line can change it, because the trail entry needs both the old and the
  // new source.
  const Source old_source = record->source();
  if (req.source() != sv1::EndpointConsent::SOURCE_UNSPECIFIED) record->set_source(req.source());
  // The order decides the outcome: a full list replaces the bindings first, then scopes are
  // removed, then upserts are written. A scope that is both removed and upserted is therefore
  // present at the end.
  if (req.has_bindings()) *record->mutable_bindings() = req.bindings().bindings();
  auto* bindings = record->mutable_bindings();
  for (const std::string& scope : req.remove_scopes()) {
    // Goes backwards because deleting an entry shifts the ones behind it, which a forward loop
    // would then skip.
    for (int i = bindings->size() - 1; i >= 0; --i) {
      if (equalFold(bindings->Get(i).scope(), scope)) bindings->DeleteSubrange(i, 1);
    }
  }
  // Cuts "instances/a/sessions/sess-0001" down to "instances/a", whose policy is stored as
  // "instances/a/policy".
  const std::string instance = session.name().substr(0, session.name().find("/sessions/"));
  auto policy = policies_.find(instance + "/policy");
  // With no policy stored, or one that leaves org_github unspecified, bindings count as bound.
  const bool bound = policy == policies_.end() ||
                     policy->second.org_github() == sv1::InstancePolicy::ORG_GITHUB_UNSPECIFIED ||
                     policy->second.org_github() == sv1::InstancePolicy::ORG_GITHUB_BOUND;
  for (const sv1::Binding& b : req.upsert_bindings()) {
    sv1::Binding written = b;
    // Overwrites whatever the request carried, so the mark reflects the policy at the time of
    // writing.
    written.set_written_bound(bound);
    // A scope that differs only in case is the same binding. It is replaced where it stands, so
    // there are no duplicates and the order holds.
    auto same = std::find_if(bindings->begin(), bindings->end(),
                             [&](const sv1::Binding& have) { return equalFold(have.scope(), b.scope()); });
    if (same != bindings->end()) {
      *same = written;
    } else {
      *bindings->Add() = written;
    }
  }
  // A route without Vertex removes the stored Vertex settings, while a request with no route at
  // all leaves them as they are.
  if (req.has_claude_route()) {
    if (req.claude_route().has_vertex()) {
      *session.mutable_claude_vertex() = req.claude_route().vertex();
    } else {
      session.clear_claude_vertex();
    }
  }
  session.set_revision(session.revision() + 1);
  // The record takes the session's new revision instead of counting by itself: a session going
  // from 3 to 4 stamps the changed record with 4, and records it did not touch keep their older
  // number.
  record->set_revision(session.revision());
  *session.mutable_update_time() = now();

  sv1::ConsentChange change;
  change.set_revision(session.revision());
  *change.mutable_time() = session.update_time();
  change.set_actor(caller_);
  change.set_hostname(req.hostname());
  change.set_old_source(old_source);
  change.set_new_source(record->source());
  std::vector<std::string> touched;
  for (const sv1::Binding& b : req.upsert_bindings()) touched.push_back(b.scope());
  for (const std::string& scope : req.remove_scopes()) touched.push_back("-" + scope);
  // Upserting acme/app and removing acme/old gives "bindings=acme/app,-acme/old". A change that
  // touches no binding leaves the scope unset.
  if (!touched.empty()) change.set_scope(fmt::format("bindings={}", fmt::join(touched, ",")));
  change.set_via(req.via());
  change.set_claude_routed(req.has_claude_route());
  if (req.claude_route().has_vertex()) *change.mutable_new_claude_vertex() = req.claude_route().vertex();
  trails_[session.name()].push_back(std::move(change));
  return grpc::Status::OK;
}

grpc::Status SessionsFake::SetEndpointConsent(grpc::ServerContext* ctx, const sv1::SetEndpointConsentRequest* req,
                                              sv1::Session* resp) {
  if (auto s = begin(ctx, "SetEndpointConsent", *req); !s.ok()) return s;
  if (req->hostname().empty()) return Invalid("hostname is required");
  // A carried binding is a claim about one of the upserts, so each must match an upsert by scope,
  // ignoring case.
  for (const sv1::Binding& carried : req->carried_bindings()) {
    bool upserted = std::any_of(req->upsert_bindings().begin(), req->upsert_bindings().end(),
                                [&](const sv1::Binding& b) { return equalFold(b.scope(), carried.scope()); });
    if (!upserted) return Invalid("carried binding " + carried.scope() + " is not among the upserts");
  }
  std::lock_guard<std::mutex> lock(mu_);
  sv1::Session* s = nullptr;
  if (auto st = writable(req->name(), &s); !st.ok()) return st;
  // This and the refusals below come before applyConsent, so a refused request leaves bindings,
  // revision and trail as they were.
  if (req->source() != sv1::EndpointConsent::SOURCE_UNSPECIFIED &&
      refused_sources_.count({req->hostname(), static_cast<int>(req->source())})) {
    return {grpc::StatusCode::UNIMPLEMENTED, "this deployment does not serve " + req->hostname() + " from " +
                                                 sv1::EndpointConsent::Source_Name(req->source())};
  }
  // Switching github off while an upsert still grants fetch or push contradicts itself. Upserts
  // that grant neither may accompany the switch-off.
  if (req->source() == sv1::EndpointConsent::NONE && req->hostname() == "github" &&
      std::any_of(req->upsert_bindings().begin(), req->upsert_bindings().end(), grants)) {
    return {grpc::StatusCode::FAILED_PRECONDITION, "github is switched off while its bindings change"};
  }
  if (refuse_scoped_none_ > 0 && req->source() == sv1::EndpointConsent::NONE && req->hostname() == "github") {
    // Each refusal uses up one of the set number, so a client that keeps trying gets through in
    // the end.
    --refuse_scoped_none_;
    return {grpc::StatusCode::FAILED_PRECONDITION, "github's scopes are still being removed; try again"};
  }
  if (refuse_own_restriction_) {
    const std::string own = ownRepository(*s);
    for (const sv1::Binding& b : req->upsert_bindings()) {
      // Only a binding that grants both fetch and push leaves the own repository unrestricted. The
      // rule is skipped when no repository can be read from the session.
      if (!own.empty() && equalFold(b.scope(), own) && !(b.fetch() && b.push())) {
        return Invalid("this plane cannot restrict the session's own repository");
      }
    }
  }
  (void)applyConsent(*req, *s);
  // Runs before the reply is copied, so the caller sees the change in the answer as well.
  if (after_consent_) after_consent_(*s);
  // The error comes after the consent has been stored: a following GetSession shows the new route
  // although this call failed.
  if (req->has_claude_route() && delay_claude_route_) {
    return {grpc::StatusCode::UNAVAILABLE, "the claude route is stored; the running guest has not switched to it"};
  }
  *resp = *s;
  return grpc::Status::OK;
}

grpc::Status SessionsFake::ListConsentChanges(grpc::ServerContext* ctx, const sv1::ListConsentChangesRequest* req,
                                              sv1::ListConsentChangesResponse* resp) {
  if (auto s = begin(ctx, "ListConsentChanges", *req); !s.ok()) return s;
  std::lock_guard<std::mutex> lock(mu_);
  if (!findLocked(req->name())) return {grpc::StatusCode::NOT_FOUND, "session " + req->name() + " not found"};
  const std::vector<sv1::ConsentChange>& trail = trails_[req->name()];
  size_t size = req->page_size() > 0 ? std::min(req->page_size(), 200) : 10;
  // Returns the newest entries, oldest of them first. With 12 changes and no page size, first is
  // 2, so the last 10 are sent and truncated is set.
  size_t first = trail.size() > size ? trail.size() - size : 0;
  for (size_t i = first; i < trail.size(); ++i) *resp->add_changes() = trail[i];
  resp->set_truncated(first > 0);
  return grpc::Status::OK;
}

// ---------------------------------------------------------------------------
// Policy.

grpc::Status SessionsFake::GetInstancePolicy(grpc::ServerContext* ctx, const sv1::GetInstancePolicyRequest* req,
                                             sv1::InstancePolicy* resp) {
  if (auto s = begin(ctx, "GetInstancePolicy", *req); !s.ok()) return s;
  const std::string& name = req->name();
  // 7 is the length of "/policy"; the size test keeps the substr start from wrapping around on a
  // shorter name.
  if (name.size() < 7 || name.substr(name.size() - 7) != "/policy") return Invalid("not a policy name: " + name);
  if (auto s = checkInstance(name.substr(0, name.size() - 7)); !s.ok()) return s;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = policies_.find(name);
  if (it == policies_.end()) {
    // A policy nobody has written reads as one with only its name set. The lookup uses find, so
    // reading does not create an entry.
    resp->set_name(name);
    return grpc::Status::OK;
  }
  *resp = it->second;
  return grpc::Status::OK;
}

grpc::Status SessionsFake::UpdateInstancePolicy(grpc::ServerContext* ctx,
                                                const sv1::UpdateInstancePolicyRequest* req,
                                                sv1::InstancePolicy* resp) {
  if (auto s = begin(ctx, "UpdateInstancePolicy", *req); !s.ok()) return s;
  static const std::set<std::string> kPaths = {"org_github", "org_github_push_beyond_session", "user_github",
                                               "user_google"};
  if (req->update_mask().paths_size() == 0) return Invalid("update_mask is required");
  for (const std::string& path : req->update_mask().paths()) {
    if (!kPaths.count(path)) return Invalid("update_mask path " + path + " is not supported");
  }
  const std::string& name = req->policy().name();
  if (name.size() < 7 || name.substr(name.size() - 7) != "/policy") return Invalid("not a policy name: " + name);
  std::lock_guard<std::mutex> lock(mu_);
  // The first update creates the policy, at revision 1 once the counter below has moved.
  sv1::InstancePolicy& p = policies_[name];
  p.set_name(name);
  const sv1::InstancePolicy& in = req->policy();
  for (const std::string& path : req->update_mask().paths()) {
    if (path == "org_github") p.set_org_github(in.org_github());
    if (path == "org_github_push_beyond_session") {
      // A path named in the mask whose field is absent from the request clears the stored value,
      // so "not set" stays distinct from false or zero. The user fields below follow the same
      // rule.
      if (in.has_org_github_push_beyond_session()) {
        p.set_org_github_push_beyond_session(in.org_github_push_beyond_session());
      } else {
        p.clear_org_github_push_beyond_session();
      }
    }
    if (path == "user_github") {
      if (in.has_user_github()) p.set_user_github(in.user_github()); else p.clear_user_github();
    }
    if (path == "user_google") {
      if (in.has_user_google()) p.set_user_google(in.user_google()); else p.clear_user_google();
    }
  }
  p.set_revision(p.revision() + 1);
  p.set_updater(caller_);
  *p.mutable_update_time() = now();
  *resp = p;
  return grpc::Status::OK;
}

// ---------------------------------------------------------------------------
// Streams.

template <class Resp>
grpc::Status SessionsFake::play(grpc::ServerContext* ctx, const StreamScript<Resp>& script,
                                grpc::ServerWriter<Resp>* writer) {
  for (size_t i = 0; i < script.events.size(); ++i) {
    // A negative end_after plays the whole script, 0 sends no event, and 2 sends the first two.
    // Stopping early still returns the scripted end status.
    if (script.end_after >= 0 && i >= static_cast<size_t>(script.end_after)) break;
    if (ctx->IsCancelled()) return {grpc::StatusCode::CANCELLED, "fake: cancelled"};
    if (!writer->Write(script.events[i])) return {grpc::StatusCode::CANCELLED, "fake: the client went away"};
  }
  return script.end;
}

grpc::Status SessionsFake::RunCI(grpc::ServerContext* ctx, const sv1::RunCIRequest* req,
                                 grpc::ServerWriter<sv1::RunCIResponse>* writer) {
  if (auto s = begin(ctx, "RunCI", *req); !s.ok()) return s;
  StreamScript<sv1::RunCIResponse> script;
  {
    // The script is copied under the lock and played without it, so a slow client does not block
    // other calls, and a new script does not change a run in progress.
    std::lock_guard<std::mutex> lock(mu_);
    sv1::Session* s = findLocked(req->name());
    if (!s) return {grpc::StatusCode::NOT_FOUND, "session " + req->name() + " not found"};
    if (s->phase() != sv1::ATTACHED && s->phase() != sv1::IDLE) {
      return {grpc::StatusCode::FAILED_PRECONDITION, "session " + req->name() + " is not running"};
    }
    script = run_ci_;
  }
  return play(ctx, script, writer);
}

grpc::Status SessionsFake::ValidateEnvironment(grpc::ServerContext* ctx, const sv1::ValidateEnvironmentRequest* req,
                                               sv1::ValidateEnvironmentResponse* resp) {
  if (auto s = beginIn(ctx, "ValidateEnvironment", *req, req->parent()); !s.ok()) return s;
  if (req->document().empty()) return Invalid("document is required");
  resp->set_job(req->job().empty() ? "develop" : req->job());
  return grpc::Status::OK;
}

grpc::Status SessionsFake::GenerateEnvironment(grpc::ServerContext* ctx, const sv1::GenerateEnvironmentRequest* req,
                                               grpc::ServerWriter<sv1::GenerateEnvironmentResponse>* writer) {
  if (auto s = beginIn(ctx, "GenerateEnvironment", *req, req->parent()); !s.ok()) return s;
  if (req->workspace_tar().empty()) return Invalid("workspace_tar is required");
  StreamScript<sv1::GenerateEnvironmentResponse> script;
  {
    std::lock_guard<std::mutex> lock(mu_);
    script = generate_;
  }
  return play(ctx, script, writer);
}

// ---------------------------------------------------------------------------
// User logins.

namespace {

// Reports the first empty field in the order given. The list holds pointers into the request,
// which outlives the call.
grpc::Status needFields(std::initializer_list<std::pair<const char*, const std::string*>> fields) {
  for (const auto& [name, value] : fields) {
    if (value->empty()) return Invalid(std::string(name) + " is required");
  }
  return grpc::Status::OK;
}

}  // namespace

grpc::Status SessionsFake::CompleteGitHubUserAuth(grpc::ServerContext* ctx,
                                                  const sv1::CompleteGitHubUserAuthRequest* req,
                                                  sv1::GitHubUserAuth* resp) {
  if (auto s = beginIn(ctx, "CompleteGitHubUserAuth", *req, req->parent()); !s.ok()) return s;
  if (auto s = needFields({{"code", &req->code()},
                           {"redirect_uri", &req->redirect_uri()},
                           {"code_verifier", &req->code_verifier()}});
      !s.ok()) {
    return s;
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Logins are held per parent, and a new enrolment writes over the one already held there. The
  // result is fixed; the code is only checked for being present.
  sv1::GitHubUserAuth& a = logins_[req->parent()].github;
  a.set_enrolled(true);
  a.set_valid(true);
  a.set_login("fake-octocat");
  a.set_user_id(1);
  a.set_client_id("fake-github-client");
  *resp = a;
  return grpc::Status::OK;
}

grpc::Status SessionsFake::GetGitHubUserAuth(grpc::ServerContext* ctx, const sv1::GetGitHubUserAuthRequest* req,
                                             sv1::GitHubUserAuth* resp) {
  if (auto s = beginIn(ctx, "GetGitHubUserAuth", *req, req->parent()); !s.ok()) return s;
  std::lock_guard<std::mutex> lock(mu_);
  *resp = logins_[req->parent()].github;
  // Set on the reply alone, so the app's details are there even when no login is held, and the
  // stored login stays as it was.
  resp->set_client_id("fake-github-client");
  if (resp->app_slug().empty()) resp->set_app_slug("fake-develop-app");
  resp->clear_installed_accounts();
  // Lets the client tell an empty list from one it did not ask for: the accounts are filled in,
  // and marked known, only when the request wants them.
  resp->set_installations_known(false);
  if (req->installations()) {
    resp->set_installations_known(true);
    for (const auto& account : installations_[req->parent()]) resp->add_installed_accounts(account);
  }
  return grpc::Status::OK;
}

grpc::Status SessionsFake::DeleteGitHubUserAuth(grpc::ServerContext* ctx, const sv1::DeleteGitHubUserAuthRequest* req,
                                                pb::Empty*) {
  if (auto s = beginIn(ctx, "DeleteGitHubUserAuth", *req, req->parent()); !s.ok()) return s;
  std::lock_guard<std::mutex> lock(mu_);
  // Whether a login is held depends on `enrolled`, not on an entry existing, since reading the
  // login also creates an empty one. A second delete therefore gets NOT_FOUND.
  if (!logins_[req->parent()].github.enrolled()) return {grpc::StatusCode::NOT_FOUND, "no GitHub login is held"};
  logins_[req->parent()].github.Clear();
  return grpc::Status::OK;
}

grpc::Status SessionsFake::CompleteClaudeUserAuth(grpc::ServerContext* ctx,
                                                  const sv1::CompleteClaudeUserAuthRequest* req,
                                                  sv1::ClaudeUserAuth* resp) {
  if (auto s = beginIn(ctx, "CompleteClaudeUserAuth", *req, req->parent()); !s.ok()) return s;
  if (auto s = needFields({{"code", &req->code()}, {"state", &req->state()}, {"code_verifier", &req->code_verifier()}});
      !s.ok()) {
    return s;
  }
  std::lock_guard<std::mutex> lock(mu_);
  // As with GitHub, the login is stored per parent with fixed details. Its refresh expiry lies 24
  // * 30 = 720 hours ahead, and enrolling again moves it forward.
  sv1::ClaudeUserAuth& a = logins_[req->parent()].claude;
  a.set_enrolled(true);
  a.set_valid(true);
  a.set_email_address("developer@example.com");
  *a.mutable_refresh_expire_time() = now() + pb::util::TimeUtil::HoursToDuration(24 * 30);
  *resp = a;
  return grpc::Status::OK;
}

grpc::Status SessionsFake::GetClaudeUserAuth(grpc::ServerContext* ctx, const sv1::GetClaudeUserAuthRequest* req,
                                             sv1::ClaudeUserAuth* resp) {
  if (auto s = beginIn(ctx, "GetClaudeUserAuth", *req, req->parent()); !s.ok()) return s;
  std::lock_guard<std::mutex> lock(mu_);
  *resp = logins_[req->parent()].claude;
  return grpc::Status::OK;
}

grpc::Status SessionsFake::DeleteClaudeUserAuth(grpc::ServerContext* ctx, const sv1::DeleteClaudeUserAuthRequest* req,
                                                pb::Empty*) {
  if (auto s = beginIn(ctx, "DeleteClaudeUserAuth", *req, req->parent()); !s.ok()) return s;
  std::lock_guard<std::mutex> lock(mu_);
  if (!logins_[req->parent()].claude.enrolled()) return {grpc::StatusCode::NOT_FOUND, "no Claude login is held"};
  logins_[req->parent()].claude.Clear();
  return grpc::Status::OK;
}

grpc::Status SessionsFake::CompleteGoogleUserAuth(grpc::ServerContext* ctx,
                                                  const sv1::CompleteGoogleUserAuthRequest* req,
                                                  sv1::GoogleUserAuth* resp) {
  if (auto s = beginIn(ctx, "CompleteGoogleUserAuth", *req, req->parent()); !s.ok()) return s;
  if (auto s = needFields({{"code", &req->code()},
                           {"redirect_uri", &req->redirect_uri()},
                           {"code_verifier", &req->code_verifier()}});
      !s.ok()) {
    return s;
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Checked after the required fields, so an incomplete request gets INVALID_ARGUMENT even where
  // sign-in is not offered.
  if (!google_offered_) return {grpc::StatusCode::FAILED_PRECONDITION, "Google sign-in is not offered here"};
  sv1::GoogleUserAuth& a = logins_[req->parent()].google;
  a.set_enrolled(true);
  a.set_valid(true);
  a.set_email_address("developer@example.com");
  *a.mutable_enroll_time() = now();
  *resp = a;
  // Set on the reply and not on the held login, because whether sign-in is offered belongs to the
  // deployment; GetGoogleUserAuth fills it from the switch on each read.
  resp->set_offered(true);
  return grpc::Status::OK;
}

grpc::Status SessionsFake::GetGoogleUserAuth(grpc::ServerContext* ctx, const sv1::GetGoogleUserAuthRequest* req,
                                             sv1::GoogleUserAuth* resp) {
  if (auto s = beginIn(ctx, "GetGoogleUserAuth", *req, req->parent()); !s.ok()) return s;
  std::lock_guard<std::mutex> lock(mu_);
  *resp = logins_[req->parent()].google;
  resp->set_offered(google_offered_);
  if (google_offered_) resp->set_client_id("fake-google-client");
  return grpc::Status::OK;
}

grpc::Status SessionsFake::DeleteGoogleUserAuth(grpc::ServerContext* ctx, const sv1::DeleteGoogleUserAuthRequest* req,
                                                pb::Empty*) {
  if (auto s = beginIn(ctx, "DeleteGoogleUserAuth", *req, req->parent()); !s.ok()) return s;
  std::lock_guard<std::mutex> lock(mu_);
  // Does not look at google_offered_, so a login held from before the switch was turned off can
  // still be removed.
  if (!logins_[req->parent()].google.enrolled()) return {grpc::StatusCode::NOT_FOUND, "no Google login is held"};
  logins_[req->parent()].google.Clear();
  return grpc::Status::OK;
}

// ---------------------------------------------------------------------------
// Held logins put in place by a test.

void SessionsFake::HoldClaude(const std::string& parent, sv1::ClaudeUserAuth login) {
  // Replaces the whole login, as the GitHub and Google variants do. Nothing sets `enrolled` here,
  // so a test has to set it itself for a later delete to find the login.
  std::lock_guard<std::mutex> lock(mu_);
  logins_[parent].claude = std::move(login);
}

void SessionsFake::HoldGitHub(const std::string& parent, sv1::GitHubUserAuth login) {
  std::lock_guard<std::mutex> lock(mu_);
  logins_[parent].github = std::move(login);
}

void SessionsFake::HoldGoogle(const std::string& parent, sv1::GoogleUserAuth login) {
  std::lock_guard<std::mutex> lock(mu_);
  logins_[parent].google = std::move(login);
}

void SessionsFake::SetGitHubInstallations(const std::string& parent, std::vector<std::string> accounts) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces the whole list. It shows only in GetGitHubUserAuth replies that ask for
  // installations.
  installations_[parent] = std::move(accounts);
}

// Builds a run of six events in which step 1 of job "test" prints to both outputs and exits with
// 2, so the run finishes as failed. The stream's own end status is left at its default.
StreamScript<sv1::RunCIResponse> FailingStepRun() {
  StreamScript<sv1::RunCIResponse> run;
  auto add = [&]() -> sv1::RunCIResponse& { return run.events.emplace_back(); };
  add().mutable_started()->add_jobs("test");
  // References from add() are finished with before the next add(), because growing the list can
  // move its elements.
  auto& step = *add().mutable_step_started();
  step.set_job("test");
  step.set_index(1);
  step.add_cmd("make");
  add().set_stdout("compiling\n");
  add().set_stderr("boom\n");
  auto& fin = *add().mutable_step_finished();
  fin.set_job("test");
  fin.set_index(1);
  fin.set_exit_code(2);
  auto& end = *add().mutable_finished();
  end.set_passed(false);
  end.set_failed_job("test");
  end.set_failed_step(1);
  return run;
}

}  // namespace zolva::fake::sessions

#include "develop/forwarding/client.h"

#include <algorithm>
#include <thread>

#include "base/gotext.h"
#include "base/header_key.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::forwarding {

namespace {

using End = sv1::ForwardResponse::End;

constexpr char kTooManyInFlight[] = "laptop: too many requests in flight; retry shortly";

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

const Error& errStreamEnded() {
  static const Error e = NewError("forwarding: stream ended before the request body did");
  return e;
}

}  // namespace

const Error& errRequestFinished() {
  static const Error e = NewError("forwarding: request finished");
  return e;
}

// The budget.

bool bodyBudget::take(int64_t n) {
  std::lock_guard<std::mutex> held(mu_);
  if (used_ + n > max_) return false;
  used_ += n;
  return true;
}

void bodyBudget::give(int64_t n) {
  std::lock_guard<std::mutex> held(mu_);
  used_ -= n;
}

// The body buffer.

bodyBuffer::bodyBuffer(Context ctx, bodyBudget* budget) : ctx_(std::move(ctx)), budget_(budget) {
  unhook_ = ctx_.OnDone([sync = sync_] {
    std::lock_guard<std::mutex> held(sync->mu);
    sync->ready.notify_all();
  });
}

// The request task releases what is unread; the budget may be gone by now.
bodyBuffer::~bodyBuffer() { unhook_(); }

std::string bodyBuffer::write(const std::string& chunk) {
  std::lock_guard<std::mutex> held(sync_->mu);
  if (closed_) return "";
  if (buf_.size() - off_ + chunk.size() > kMaxUnreadBody) return "laptop: request body too large";
  if (!budget_->take(static_cast<int64_t>(chunk.size())))
    return "laptop: too many request bodies buffered at once; retry shortly";
  if (off_ > 0 && off_ * 2 >= buf_.size()) {
    buf_.erase(0, off_);
    off_ = 0;
  }
  buf_ += chunk;
  sync_->ready.notify_all();
  return "";
}

Result<size_t> bodyBuffer::Read(char* dst, size_t n) {
  std::unique_lock<std::mutex> held(sync_->mu);
  for (;;) {
    if (off_ < buf_.size()) {
      const size_t take = std::min(n, buf_.size() - off_);
      std::copy_n(buf_.data() + off_, take, dst);
      off_ += take;
      if (off_ == buf_.size()) {
        buf_.clear();
        off_ = 0;
      }
      budget_->give(static_cast<int64_t>(take));
      return take;
    }
    if (closed_) {
      if (err_) return err_;
      return size_t{0};
    }
    if (ctx_.Done()) return ctx_.Err();
    sync_->ready.wait(held);
  }
}

void bodyBuffer::close(Error err) {
  std::lock_guard<std::mutex> held(sync_->mu);
  if (closed_) return;
  closed_ = true;
  err_ = std::move(err);
  sync_->ready.notify_all();
}

void bodyBuffer::release() {
  std::lock_guard<std::mutex> held(sync_->mu);
  budget_->give(static_cast<int64_t>(buf_.size() - off_));
  buf_.clear();
  off_ = 0;
}

// One admitted request.
struct Client::forwardState {
  uint64_t id = 0;
  Entry entry;
  bool served = false;
  GateKey key;
  Route route = sv1::ForwardRequest::ROUTE_UNSPECIFIED;
  bool orgAppInstalled = false;
  Context ctx;
  CancelFunc cancel;
  std::shared_ptr<bodyBuffer> body;
  HttpRequest request;
  // Guarded by the client's mu_.
  std::string abort;
  bool slot = false;
  bool grouped = false;
};

std::unique_ptr<Client> NewClient(SendFunc send, Forwarder* fwd, std::shared_ptr<Gate> gate,
                                  const std::vector<Entry>& entries) {
  return std::make_unique<Client>(std::move(send), fwd, std::move(gate), entries);
}

Client::Client(SendFunc send, Forwarder* fwd, std::shared_ptr<Gate> gate, const std::vector<Entry>& entries,
               const Catalog* catalog)
    : send_(std::move(send)), fwd_(fwd), gate_(std::move(gate)) {
  const Catalog& cat = catalog ? *catalog : Catalog::Default();
  for (const Entry& given : entries) {
    std::optional<Entry> e = cat.Lookup(given.hostname);
    if (!e) continue;
    if (e->repo_scoped) {
      if (given.repo.empty()) continue;
      *e = e->ForRepo(given.repo.owner, given.repo.name);
    }
    entries_[e->hostname] = *e;
  }
  std::tie(ctx_, cancel_) = WithCancel(Context::Background());
  if (gate_) gen_ = gate_->openGeneration();
  spawn([this] { replyLoop(); });
}

Client::~Client() { Close(); }

void Client::spawn(std::function<void()> task) { wg_.Go(std::move(task)); }

void Client::Handle(const Context&, const sv1::ForwardRequest& frame) {
  switch (frame.frame_case()) {
    case sv1::ForwardRequest::kBegin: begin(frame.begin()); return;
    case sv1::ForwardRequest::kBody: {
      std::lock_guard<std::mutex> held(mu_);
      auto it = inflight_.find(frame.body().id());
      if (it == inflight_.end()) return;
      const StatePtr& r = it->second;
      std::string refused = r->body->write(frame.body().chunk());
      if (refused.empty()) return;
      r->abort = refused;
      r->cancel();
      return;
    }
    case sv1::ForwardRequest::kEnd: {
      std::lock_guard<std::mutex> held(mu_);
      if (auto it = inflight_.find(frame.end().id()); it != inflight_.end()) it->second->body->close(Error());
      return;
    }
    case sv1::ForwardRequest::kCancel: {
      std::lock_guard<std::mutex> held(mu_);
      if (auto it = inflight_.find(frame.cancel().id()); it != inflight_.end()) {
        it->second->cancel();
        it->second->body->close(Canceled());
      }
      return;
    }
    default: return;
  }
}

void Client::begin(const sv1::ForwardRequest::Begin& frame) {
  const uint64_t id = frame.id();
  auto found = entries_.find(frame.hostname());
  if (found == entries_.end()) {
    queueReply([this, id] { endWith(id, "laptop: hostname not served by this attach"); });
    return;
  }
  HeaderMap header;
  for (const sv1::HttpHeader& h : frame.headers()) header[gotext::CanonicalHeaderKey(h.name())].push_back(h.value());
  // Judged before the gate and any credential: what the gate would see must
  // be all that can reach the upstream.
  std::optional<std::string> malformed = MalformedRequest(frame.method(), frame.path(), frame.query(), header);
  auto r = std::make_shared<forwardState>();
  r->id = id;
  r->entry = found->second;
  std::optional<GateKey> key = KeyFor(r->entry.hostname, frame.method(), frame.path(), frame.query());
  r->served = key.has_value();
  if (key) r->key = *key;
  r->route = frame.route();
  r->orgAppInstalled = frame.org_app_installed();
  std::tie(r->ctx, r->cancel) = WithCancel(ctx_);
  r->body = std::make_shared<bodyBuffer>(r->ctx, &budget_);

  enum { kAdmitted, kDropped, kDuplicate, kMalformed, kNoSlot } admitted = kAdmitted;
  {
    std::lock_guard<std::mutex> held(mu_);
    if (closed_) {
      admitted = kDropped;
    } else if (inflight_.count(id)) {
      admitted = kDuplicate;
    } else if (malformed) {
      admitted = kMalformed;
    } else {
      const int n = r->served && waiting_.count(r->key) ? waiting_[r->key] : 0;
      if (r->served && n >= 1 && n < kRequestSlots) {
        waiting_[r->key] = n + 1;
        r->grouped = true;
      } else if (!takeSlotLocked()) {
        admitted = kNoSlot;
      } else {
        r->slot = true;
        if (r->served && n == 0) {
          waiting_[r->key] = 1;
          r->grouped = true;
        }
      }
      if (admitted == kAdmitted) inflight_[id] = r;
    }
  }
  if (admitted != kAdmitted) {
    r->cancel();
    if (admitted == kDuplicate) queueReply([this, id] { endWith(id, "laptop: duplicate request id"); });
    if (admitted == kMalformed) {
      if (fwd_) fwd_->Malformed(r->entry, *malformed);
      queueReply([this, id, text = "laptop: " + *malformed] {
        synthesize(id, 400, {}, text, End::OUTCOME_UNSPECIFIED);
      });
    }
    if (admitted == kNoSlot)
      queueReply([this, id] {
        synthesize(id, 503, {{"Retry-After", {"1"}}}, kTooManyInFlight, End::OUTCOME_UNSPECIFIED);
      });
    return;
  }

  r->request.method = frame.method();
  r->request.path = frame.path();
  r->request.raw_query = frame.query();
  r->request.header = std::move(header);
  r->request.body = r->body;
  spawn([this, r] { run(r); });
}

bool Client::takeSlotLocked() {
  if (freeSlots_ == 0) return false;
  --freeSlots_;
  return true;
}

void Client::queueReply(Reply reply) {
  // Never waits: the receiving task carries every other frame of the
  // stream, so a reply that finds the queue full is dropped instead.
  std::lock_guard<std::mutex> held(replyMu_);
  if (replies_.size() >= kReplyQueue || ctx_.Done()) return;
  replies_.push_back(std::move(reply));
  replyCv_.notify_all();
}

void Client::replyLoop() {
  CancelFunc unhook = ctx_.OnDone([this] {
    std::lock_guard<std::mutex> held(replyMu_);
    replyCv_.notify_all();
  });
  for (;;) {
    Reply next;
    {
      std::unique_lock<std::mutex> held(replyMu_);
      replyCv_.wait(held, [&] { return !replies_.empty() || ctx_.Done(); });
      if (ctx_.Done()) {
        replies_.clear();
        break;
      }
      next = std::move(replies_.front());
      replies_.pop_front();
    }
    next();
  }
  unhook();
}

void Client::run(const StatePtr& r) {
  if (r->route == sv1::ForwardRequest::ORG_CONSENT) consent(r);
  else serve(r);
  finish(r);
}

void Client::consent(const StatePtr& r) {
  bool consented = false;
  Decision d{false, 403, "laptop: not a request the org GitHub App serves"};
  if (r->entry.hostname == kGitHubHostname && r->served) {
    if (gate_) std::tie(consented, d) = gate_->consentOrg(r->ctx, gen_, r->orgAppInstalled, r->key);
    else d = {false, 403, "laptop: no gate decides for this attach; nothing is consented"};
  }
  decided(r);
  if (r->ctx.Done()) return;
  if (consented) endWith(r->id, "", End::CONSENTED);
  else synthesize(r->id, d.status, {}, d.message, End::DECLINED);
}

void Client::serve(const StatePtr& r) {
  Decision d;
  Entry entry = r->entry;
  if (!r->served) {
    d = {false, 403, "laptop: not a request the " + r->entry.hostname + " endpoint serves"};
  } else if (!gate_) {
    d = {false, 403, "laptop: no gate decides for this attach; nothing is served"};
  } else {
    d = gate_->decide(r->ctx, gen_, r->route, r->key);
    auto [owner, name] = r->key.repoParts();
    if (d.allowed && entry.repo_scoped && !r->key.repo.empty() &&
        !(SameName(owner, entry.repo.owner) && SameName(name, entry.repo.name))) {
      Binding b;
      b.owner = owner;
      b.repo = name;
      b.fetch = r->key.op == kOpFetch;
      b.push = r->key.op == kOpPush;
      entry = entry.WithBindings({b});
    }
  }
  if (!decided(r) && d.allowed) d = {false, 503, kTooManyInFlight};
  if (r->ctx.Done()) return;
  if (!d.allowed) {
    HeaderMap header;
    if (d.status == 503) header["Retry-After"] = {"1"};
    synthesize(r->id, d.status, std::move(header), d.message, End::OUTCOME_UNSPECIFIED);
    return;
  }
  Result<HttpResponse> resp = fwd_->Forward(r->ctx, entry, r->request);
  r->body->close(errRequestFinished());
  if (!resp.ok()) {
    if (!r->ctx.Done()) endWith(r->id, EndMessage(resp.error()));
    return;
  }
  respond(r, *resp);
}

bool Client::decided(const StatePtr& r) {
  std::lock_guard<std::mutex> held(mu_);
  if (!r->served || !r->grouped) return r->slot;
  r->grouped = false;
  if (--waiting_[r->key] == 0) {
    waiting_.erase(r->key);
    r->slot = true;
    return true;
  }
  r->slot = takeSlotLocked();
  return r->slot;
}

void Client::finish(const StatePtr& r) {
  std::string abort;
  bool slot = false;
  {
    std::lock_guard<std::mutex> held(mu_);
    if (auto it = inflight_.find(r->id); it != inflight_.end() && it->second == r) inflight_.erase(it);
    abort = r->abort;
    slot = r->slot;
    r->slot = false;
    if (slot) ++freeSlots_;
  }
  r->cancel();
  r->body->release();
  if (!abort.empty()) endWith(r->id, abort);
}

void Client::respond(const StatePtr& r, HttpResponse& resp) {
  std::shared_ptr<Body> body = resp.body;
  // A pending read returns once the request ends.
  CancelFunc unhook = r->ctx.OnDone([body] {
    if (body) body->Close();
  });
  auto closeBody = [&] {
    unhook();
    if (body) body->Close();
  };
  sv1::ForwardResponse begin;
  begin.mutable_begin()->set_id(r->id);
  begin.mutable_begin()->set_status(resp.status);
  for (const auto& [name, values] : resp.header) {
    if (!RelayableResponseHeader(name)) continue;
    for (const std::string& v : values) {
      sv1::HttpHeader* h = begin.mutable_begin()->add_headers();
      h->set_name(name);
      h->set_value(v);
    }
  }
  if (!send_(begin).ok()) return closeBody();
  for (;;) {
    // Each piece is read straight into a frame of its own: the frame holds
    // its own copy of the bytes, and nothing else is copied on the way.
    sv1::ForwardResponse piece;
    piece.mutable_body()->set_id(r->id);
    std::string& chunk = *piece.mutable_body()->mutable_chunk();
    chunk.resize(kRelayChunk);
    Result<size_t> n = body ? body->Read(chunk.data(), chunk.size()) : Result<size_t>(size_t{0});
    if (r->ctx.Done()) return closeBody();
    if (n.ok() && *n > 0) {
      chunk.resize(*n);
      if (!send_(piece).ok()) return closeBody();
      continue;
    }
    if (n.ok()) endWith(r->id, "");
    else endWith(r->id, "laptop: upstream response interrupted");
    return closeBody();
  }
}

void Client::synthesize(uint64_t id, int status, HeaderMap header, const std::string& text, End::Outcome outcome) {
  header["Content-Type"] = {"text/plain; charset=utf-8"};
  sv1::ForwardResponse begin;
  begin.mutable_begin()->set_id(id);
  begin.mutable_begin()->set_status(status);
  for (const auto& [name, values] : header) {
    for (const std::string& v : values) {
      sv1::HttpHeader* h = begin.mutable_begin()->add_headers();
      h->set_name(name);
      h->set_value(v);
    }
  }
  if (!send_(begin).ok()) return;
  sv1::ForwardResponse body;
  body.mutable_body()->set_id(id);
  body.mutable_body()->set_chunk(text + "\n");
  if (!send_(body).ok()) return;
  endWith(id, "", outcome);
}

void Client::endWith(uint64_t id, const std::string& text, End::Outcome outcome) {
  sv1::ForwardResponse end;
  end.mutable_end()->set_id(id);
  end.mutable_end()->set_error(trimmed(text));
  end.mutable_end()->set_outcome(outcome);
  (void)send_(end);
}

void Client::Close() {
  {
    std::lock_guard<std::mutex> held(mu_);
    if (ended_) return;
    ended_ = true;
    closed_ = true;
    for (auto& [id, r] : inflight_) {
      r->cancel();
      r->body->close(errStreamEnded());
    }
    inflight_.clear();
  }
  cancel_();
  if (gate_) gate_->closeGeneration(gen_);
  wg_.Wait();
}

}  // namespace zolva::forwarding

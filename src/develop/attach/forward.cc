#include "develop/attach/forward.h"

#include <atomic>
#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "base/sanitize.h"
#include "develop/attach/guard.h"
#include "develop/attach/handoff.h"
#include "develop/attach/model.h"
#include "develop/attach/narrator.h"
#include "develop/forwarding/client.h"
#include "develop/forwarding/consent.h"
#include "develop/forwarding/gate.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

namespace {

using Ended = sv1::AttachResponse::ForwardingEnded;

int64_t nanos(Time t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

Time fromTimestamp(const google::protobuf::Timestamp& ts) {
  return Time(std::chrono::duration_cast<Time::duration>(std::chrono::seconds(ts.seconds()) +
                                                         std::chrono::nanoseconds(ts.nanos())));
}

// Notes of the headless attach: the narrator's when there is one.
std::function<void(const std::string&)> sayer(GRPCAttacher& a, Writer& w) {
  Narrator* n = a.options().Narration.get();
  return [n, &w](const std::string& line) { (void)(n ? n->Write(line + "\n") : w.Write(line + "\n")); };
}

bool expired(const sv1::Session& s, const ServeDeadline& deadline, Time now) {
  if (!deadline) return false;
  Time until = deadline(s);
  return until == Time{} || until <= now;
}

}  // namespace

bool GRPCAttacher::pushesModel() {
  return o_.Gate && o_.Gate->Allowed(forwarding::GateKey{"claude", "", forwarding::kOpUse});
}

std::string localClock(Time t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return fmt::format("{:02d}:{:02d}", tm.tm_hour, tm.tm_min);
}

Offer offer(GRPCAttacher& a, const sv1::Session& s, Writer& notes, bool model) {
  Offer o;
  if (model) o.hosts.push_back("claude");
  if (!a.options().Forwarder || !a.options().Gate) return o;
  auto entries = forwarding::Catalog::Default().OfferedEntries(s);
  if (!entries.ok()) {
    (void)notes.Write(fmt::format("not serving credentials from this machine: {}\n",
                                  style::SanitizeStripNewlines(entries.error().Message())));
    return o;
  }
  o.entries = std::move(*entries);
  for (const auto& e : o.entries) o.hosts.push_back(e.hostname);
  return o;
}

StreamForwarding::StreamForwarding(std::unique_ptr<forwarding::Client> client) : client_(std::move(client)) {}

StreamForwarding::~StreamForwarding() { close(); }

void StreamForwarding::handle(const Context& ctx, const sv1::ForwardRequest& request) {
  if (client_) client_->Handle(ctx, request);
}

void StreamForwarding::close() {
  if (client_) client_->Close();
}

std::unique_ptr<StreamForwarding> startForwarding(GRPCAttacher& a,
                                                  const google::protobuf::RepeatedPtrField<std::string>& wanted,
                                                  const std::vector<forwarding::Entry>& entries, SendScheduler* sched) {
  if (wanted.empty() || !a.options().Forwarder) return nullptr;
  std::vector<forwarding::Entry> kept;
  for (const auto& e : entries) {
    for (const auto& w : wanted) {
      if (w == e.hostname) {
        kept.push_back(e);
        break;
      }
    }
  }
  auto client = forwarding::NewClient([sched](const sv1::ForwardResponse& r) { return sched->sendForward(r); },
                                      a.options().Forwarder, a.options().Gate, kept);
  return std::make_unique<StreamForwarding>(std::move(client));
}

std::string forwardingNote(Ended::Reason reason) {
  switch (reason) {
    case Ended::DISPLACED:
      return "another attach now serves this session's laptop credentials; this one no longer does";
    case Ended::SHELL_ATTACH_SERVING: return "a shell attach serves this session's laptop credentials";
    case Ended::GUEST_GONE: return "the session's guest went away; laptop credentials are no longer served";
    case Ended::NO_SHELL_ATTACH_SERVING: return "a headless laptop serves this session's laptop credentials";
    default: return "laptop credentials are no longer served on this attach";
  }
}

const Error& forwardingEndedError(Ended::Reason reason) {
  switch (reason) {
    case Ended::SHELL_ATTACH_SERVING: return ErrShellServes();
    case Ended::GUEST_GONE: return ErrGuestGone();
    case Ended::NO_SHELL_ATTACH_SERVING: return ErrHeadlessServes();
    default: return ErrAnotherAttach();
  }
}

const Error& errReplicaDraining() {
  static const Error e = NewError("the serving replica is draining");
  return e;
}

std::string Serving(const sv1::Session& s, Time now) {
  const sv1::ForwardingClaim* claim = s.has_forwarding() ? &s.forwarding() : nullptr;
  if (!forwarding::ClaimLive(claim, nanos(now))) return "no laptop attached";
  std::string out = claim->kind() == sv1::ForwardingClaim::NO_SHELL ? "a headless laptop" : "a shell attach";
  if (claim->has_since()) out += " since " + localClock(fromTimestamp(claim->since()));
  std::vector<std::string> names;
  for (const auto& host : claim->endpoints()) {
    auto [source, revision] = forwarding::Consented(forwarding::Catalog::Default(), s, host);
    if (source == sv1::EndpointConsent::LAPTOP || (host == "github" && source == sv1::EndpointConsent::NONE &&
                                                   revision == 0 && !forwarding::ConsentEntry(s, host))) {
      names.push_back(host);
    }
  }
  if (!names.empty()) out += " (" + style::SanitizeStripNewlines(gotext::Join(names, ", ")) + ")";
  return out;
}

Status serveNoShellOnce(GRPCAttacher& a, const Context& ctx, const std::string& name, const Offer& offered,
                        const ServeDeadline& deadline, Writer& notes, bool& served) {
  served = false;
  auto [actx, cancel] = WithCancel(ctx);
  auto opened = a.options().Sessions->AttachSession(actx);
  if (!opened.ok()) {
    cancel();
    return WrapText(opened.error(), fmt::format("opening attach stream to {}: {}", name, opened.error().Message()));
  }
  std::unique_ptr<platform::sandbox::AttachStream> stream = std::move(*opened);
  StreamSender sender(stream.get());
  SendScheduler sched(&sender);
  std::unique_ptr<StreamForwarding> fwd;
  ModelSlot model;
  SendFunc send = [&sched](const sv1::AttachRequest& r) { return sched.send(r); };
  auto expiredSignal = std::make_shared<std::atomic<bool>>(false);
  std::thread watcher;
  auto cleanup = [&] {
    if (fwd) fwd->close();
    cancel();
    sched.fail(ErrStreamClosed());
    model.close();
    stream->Cancel();
    sched.stop();
    if (watcher.joinable()) watcher.join();
  };

  sv1::AttachRequest open;
  auto* o = open.mutable_open();
  o->set_name(name);
  o->set_no_shell(true);
  for (const auto& h : offered.hosts) o->add_endpoints(h);
  o->set_org_consent(true);
  if (Status s = sched.send(open); !s.ok()) {
    cleanup();
    return WrapText(s.error(), fmt::format("opening attach to {}: {}", name, s.error().Message()));
  }
  if (deadline) {
    watcher = std::thread([&a, actx = actx, cancel = cancel, name, deadline, expiredSignal] {
      guarded([&] {
        while (!actx.Done()) {
          if (a.watchTick) {
            if (!a.watchTick(actx).ok()) return;
          } else {
            actx.WaitFor(std::chrono::seconds(30));
          }
          if (actx.Done()) return;
          auto s = a.get(actx, name);
          if (s.ok() && expired(*s, deadline, a.clock())) {
            expiredSignal->store(true);
            cancel();
            return;
          }
        }
      });
    });
  }

  Error err;
  for (;;) {
    auto got = stream->Recv();
    if (!got.ok() || !got->has_value()) {
      if (expiredSignal->load()) break;
      if (got.ok()) {
        err = NewRpcError({rpccode::kUnavailable, "attach stream ended", ""});
      } else {
        err = got.error();
      }
      break;
    }
    const sv1::AttachResponse& resp = **got;
    if (resp.has_opened()) {
      if (fwd) fwd->close();
      fwd = startForwarding(a, resp.opened().forwarding_endpoints(), offered.entries, &sched);
      model.start(a, actx, name, resp.opened().has_model_credential() ? &resp.opened().model_credential() : nullptr,
                  send, sayer(a, notes), nullptr);
      served = true;
    } else if (resp.has_model_credential_request()) {
      model.start(a, actx, name, &resp.model_credential_request(), send, sayer(a, notes), nullptr);
    } else if (resp.has_model_credential_result()) {
      model.route(resp.model_credential_result());
    } else if (resp.has_forward_request()) {
      if (fwd) fwd->handle(actx, resp.forward_request());
    } else if (resp.has_forwarding_ended()) {
      err = forwardingEndedError(resp.forwarding_ended().reason());
      break;
    } else if (resp.has_draining()) {
      err = errReplicaDraining();
      break;
    }
  }
  cleanup();
  return err ? Status(err) : OkStatus();
}

Status GRPCAttacher::ServeNoShell(const Context& ctx, const std::string& name, Writer& notes,
                                  const ServeDeadline& deadline) {
  if (!o_.Sessions) return NewError("serving: the attacher has no Sessions client");
  int attempts = 0;
  Duration backoff = std::chrono::milliseconds(500);
  std::optional<Time> until;
  // The retry between attempts: true to go on, else the run ends with `out`.
  auto retry = [&](const Error& cause, Error& out) {
    ++attempts;
    if ((!deadline || !until || *until == Time{}) && attempts > 5) {
      out = cause;
      return false;
    }
    if (deadline && until && *until != Time{} && *until <= clock()) {
      out = Error();
      return false;
    }
    (void)sleep(ctx, backoff);
    backoff = std::min<Duration>(backoff * 2, std::chrono::seconds(5));
    return true;
  };
  bool drained = false;
  for (;;) {
    Error out;
    auto s = get(ctx, name);
    if (!s.ok()) {
      if (ctx.Done()) return OkStatus();
      if (!deadline) return s.error();
      if (!retry(s.error(), out)) return out ? Status(out) : OkStatus();
      continue;
    }
    if (deadline) until = deadline(*s);
    if (expired(*s, deadline, clock())) return OkStatus();
    Offer offered = offer(*this, *s, notes, pushesModel());
    if (offered.hosts.empty()) return ErrNothingToServe();
    bool served = false;
    Status st = serveNoShellOnce(*this, ctx, name, offered, deadline, notes, served);
    if (served) {
      attempts = 0;
      backoff = std::chrono::milliseconds(500);
    }
    if (ctx.Done() || st.ok()) return OkStatus();
    const Error err = st.error();
    bool afterDrain = drained;
    drained = false;
    if (Is(err, errReplicaDraining())) {
      drained = true;
      continue;
    }
    if (!(Is(err, ErrHeadlessServes()) && afterDrain)) {
      if (Is(err, ErrShellServes()) || Is(err, ErrHeadlessServes()) || Is(err, ErrAnotherAttach()) ||
          Is(err, ErrGuestGone())) {
        return err;
      }
      if (forwarding::IsNothingToServe(forwarding::Catalog::Default(), err)) return ErrNothingToServe();
      if (statusCode(err) != rpccode::kFailedPrecondition && !reconnectable(err)) return err;
    }
    if (!retry(err, out)) return out ? Status(out) : OkStatus();
  }
}

Status ServeNoShell(SessionAttacher& attacher, const Context& ctx, const std::string& name, Writer& notes,
                    ServeDeadline deadline) {
  auto* a = dynamic_cast<GRPCAttacher*>(&attacher);
  if (!a) return NewError("serving: not an attacher over the Sessions API");
  return a->ServeNoShell(ctx, name, notes, deadline);
}

}  // namespace zolva::develop::attach

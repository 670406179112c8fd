// Holds the attach places and undoes (the --keep hold at the open, the hold
// before and at a detach), the detach result, parking and restarts.
#include <google/protobuf/util/time_util.h>

#include <thread>

#include "base/sanitize.h"
#include "develop/attach/attach.h"
#include "develop/attach/google.h"
#include "develop/attach/model.h"
#include "develop/attach/screen.h"
#include "frame/logger.h"
#include "platform/sandbox/sessions.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

namespace {

constexpr auto kCallDeadline = std::chrono::seconds(10);

HoldDecision fromHold(Duration hold) { return {clampHold(hold), hold > std::chrono::hours(24), 0, std::nullopt}; }

// The shell ended by itself, so nobody chose how to leave the session yet:
// the page asks. The run gave the terminal back when the stream ended; the
// page takes it raw again for its keys (the exit hook and the signal guard
// with it) and gives it back after an input fence, so no key or terminal
// reply of the page reaches the local shell the user returns to.
std::optional<HoldDecision> askHowToLeave(GRPCAttacher& a, const Context& ctx, const sv1::Session& s,
                                          StdinPump& pump, Screen& screen) {
  screen.session = s;
  Discard none;
  Writer& terminal = screen.out ? *screen.out : none;
  std::unique_ptr<LiveTerminal> raw = a.takeTerminal(ctx, &pump, terminal);
  std::optional<HoldDecision> held = detachScreen(screen, ctx, pump);
  a.yieldTerminal(std::move(raw), &pump, terminal, nullptr);
  return held;
}

}  // namespace

Result<Time> GRPCAttacher::placeHold(const Context& ctx, const sv1::Session& s, Duration d) {
  sv1::HeartbeatSessionRequest req;
  req.set_name(s.name());
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  req.mutable_hold_for()->set_seconds(secs.count());
  req.mutable_hold_for()->set_nanos(int32_t((d - secs).count()));
  auto got = o_.Sessions->HeartbeatSession(ctx, req);
  if (!got.ok()) return WrapText(got.error(), fmt::format("keeping session {} running: {}", s.name(), got.error().Message()));
  if (auto until = tsTime(got->held_until(), got->has_held_until())) return *until;
  return clock() + std::chrono::duration_cast<Time::duration>(d);
}

void GRPCAttacher::keepAtOpen(const Context& ctx, const sv1::Session& given) {
  {
    std::lock_guard<std::mutex> l(keptMu_);
    keptAtOpen_.reset();
  }
  if (o_.Hold.count() <= 0) return;
  auto [dctx, cancel] = WithTimeout(ctx, kCallDeadline);
  auto fresh = get(dctx, given.name());
  cancel();
  const sv1::Session& s = fresh.ok() ? *fresh : given;
  auto prior = tsTime(s.held_until(), s.has_held_until());
  Duration hold = clampHold(o_.Hold);
  if (s.idle() == sv1::KEEP_RUNNING || (prior && *prior > clock() + std::chrono::duration_cast<Time::duration>(hold)))
    return;
  auto until = placeHold(ctx, s, hold);
  if (!until.ok()) {
    logging::DebugContext(ctx, "placing --keep's hold at the open failed; the detach places it", "error",
                          until.error().Message());
    return;
  }
  std::lock_guard<std::mutex> l(keptMu_);
  keptAtOpen_ = OpenHold{*until, prior};
}

std::optional<Time> GRPCAttacher::heldBefore(const sv1::Session& s) {
  auto hu = tsTime(s.held_until(), s.has_held_until());
  std::lock_guard<std::mutex> l(keptMu_);
  if (keptAtOpen_ && hu && *hu == keptAtOpen_->until) return keptAtOpen_->prior;
  return hu;
}

Result<std::optional<Time>> GRPCAttacher::undoKeepAtOpen(const Context& ctx, const sv1::Session& s) {
  auto hu = tsTime(s.held_until(), s.has_held_until());
  std::optional<OpenHold> kept;
  {
    std::lock_guard<std::mutex> l(keptMu_);
    kept = keptAtOpen_;
  }
  if (!kept || !hu || *hu != kept->until) return hu;
  Duration rest{};
  if (kept->prior) rest = std::chrono::duration_cast<Duration>(*kept->prior - clock());
  bool none = rest < std::chrono::nanoseconds(1);
  Duration ask = none ? Duration(std::chrono::microseconds(1)) : rest;
  auto until = placeHold(ctx, s, ask);
  if (!until.ok()) return until.error();
  {
    std::lock_guard<std::mutex> l(keptMu_);
    keptAtOpen_.reset();
  }
  if (none || rest == std::chrono::microseconds(1)) return std::optional<Time>();
  return std::optional<Time>(*until);
}

void GRPCAttacher::dropKeepAtOpen(const Context& ctx, const std::string& name) {
  {
    std::lock_guard<std::mutex> l(keptMu_);
    if (!keptAtOpen_) return;
  }
  // The attach's context may be cancelled by now: the undo runs on its own.
  auto [dctx, cancel] = WithTimeout(Context::Background(), kCallDeadline);
  auto s = get(dctx, name);
  if (!s.ok()) {
    logging::DebugContext(ctx, "undoing --keep's hold from the open failed", "error", s.error().Message());
  } else if (auto undone = undoKeepAtOpen(dctx, *s); !undone.ok()) {
    logging::DebugContext(ctx, "undoing --keep's hold from the open failed", "error", undone.error().Message());
  }
  cancel();
}

void GRPCAttacher::publishModel(std::shared_ptr<ModelLoop> m) {
  std::lock_guard<std::mutex> l(shellMu_);
  shellModel_ = std::move(m);
}

std::shared_ptr<ModelLoop> GRPCAttacher::shellModel() const {
  std::lock_guard<std::mutex> l(shellMu_);
  return shellModel_;
}

void GRPCAttacher::publishGoogle(std::shared_ptr<GoogleLoop> g) {
  std::lock_guard<std::mutex> l(shellMu_);
  shellGoogle_ = std::move(g);
}

std::shared_ptr<GoogleLoop> GRPCAttacher::shellGoogle() const {
  std::lock_guard<std::mutex> l(shellMu_);
  return shellGoogle_;
}

namespace {

// Asks the published loop to keep until the session holds a refresh token,
// the deadline passes, or the loop asked stays the published one (it did
// what it could); a loop replaced meanwhile is followed.
template <typename Loop, typename Current, typename Holds>
void keepPublished(const Context& ctx, std::shared_ptr<Loop> loop, Current current, Holds holds) {
  while (loop && !holds() && !ctx.Done()) {
    loop->keep(ctx);
    auto now = current();
    if (now == loop) return;
    loop = std::move(now);
  }
}

}  // namespace

void GRPCAttacher::holdBeforeDetach(const Context& ctx, const sv1::Session& s, StdinPump* pump) {
  // The hold chosen is placed while the stream is still open, so that the
  // credential loops can hand over what outlives the attach (the refresh
  // tokens) before it closes.
  std::shared_ptr<GoogleLoop> g = google_->holdsRefresh() ? nullptr : shellGoogle();
  std::shared_ptr<ModelLoop> m = shellModel();
  if (m && (!m->vertex() || model_->snapshot().last.refresh)) m.reset();
  if ((!g && !m) || s.idle() == sv1::KEEP_RUNNING) return;
  // The menu's choice comes first once there is one; until then --keep's.
  std::optional<HoldDecision> decision;
  if (pump && pump->held()) {
    decision = pump->held();
  } else if (o_.Hold.count() > 0) {
    decision = fromHold(o_.Hold);
  }
  if (!decision || decision->hold.count() <= 0 || decision->until) return;
  auto [hctx, cancelHold] = WithTimeout(ctx, kCallDeadline);
  auto until = placeHold(hctx, s, decision->hold);
  cancelHold();
  if (!until.ok()) {
    logging::DebugContext(ctx, "placing the hold before the detach failed; it is placed after", "error",
                          until.error().Message());
    return;
  }
  decision->until = *until;
  if (pump) pump->held() = decision;
  auto [kctx, cancelKeep] = WithTimeout(ctx, kCallDeadline);
  std::thread modelTask([&, kctx = kctx] {
    keepPublished(
        kctx, m, [this] { return shellModel(); }, [this] { return model_->snapshot().last.refresh; });
  });
  keepPublished(
      kctx, g, [this] { return shellGoogle(); }, [this] { return google_->holdsRefresh(); });
  modelTask.join();
  cancelKeep();
}

Status GRPCAttacher::onDetach(const Context& ctx, const sv1::Session& given, StdinPump* pump, bool ask) {
  auto fresh = get(ctx, given.name());
  sv1::Session s = fresh.ok() ? *fresh : given;
  Time now = clock();
  auto d = std::make_shared<Detach>();
  d->Session = s;
  d->Claude = model_->keepsWorking();
  std::optional<HoldDecision> held;
  if (pump && pump->held()) held = pump->held();
  if (held && held->request == sv1::Session::PARK_REQUEST_PARK) {
    auto parked = requestPark(ctx, s.name(), sv1::Session::PARK_REQUEST_PARK);
    if (!parked.ok()) return parked.error();
    d->Session = *parked;
    d->ParkNow = true;
  } else if (s.idle() == sv1::KEEP_RUNNING) {
    d->KeepRunning = true;
    d->Until = tsTime(s.keep_running_until(), s.has_keep_running_until());
  } else {
    auto hu = tsTime(s.held_until(), s.has_held_until());
    if (held && held->hold.count() <= 0 && !held->until) {
      auto undone = undoKeepAtOpen(ctx, s);
      if (!undone.ok()) {
        logging::DebugContext(ctx, "undoing --keep's hold from the open failed", "error", undone.error().Message());
      } else {
        hu = *undone;
      }
    }
    if (!held && o_.Hold.count() > 0) {
      held = fromHold(o_.Hold);
    } else if (!held && !(hu && *hu > now) && ask && pump && pump->screen()) {
      held = askHowToLeave(*this, ctx, s, *pump, *pump->screen());
    }
    if (held) {
      if (held->until) {
        d->Until = held->until;
        d->Clamped = held->clamped;
      } else if (held->hold.count() > 0) {
        auto until = placeHold(ctx, s, held->hold);
        if (!until.ok()) return until.error();
        d->Until = *until;
        d->Clamped = held->clamped;
      } else if (hu && *hu > now) {
        d->Until = hu;
      }
    } else if (hu && *hu > now) {
      d->Until = hu;
    }
  }
  d->Serve = !d->Served.empty() && o_.Interactive && d->Until && *d->Until > now;
  // A session busy past its hold keeps running, and keeps using its
  // credential, until its keep-running end.
  std::optional<Time> gcpUntil = d->Until;
  auto kru = tsTime(d->Session->keep_running_until(), d->Session->has_keep_running_until());
  if (!d->ParkNow && d->Until && d->Session->idle() == sv1::AUTO_HOLD && kru && *kru > *d->Until) gcpUntil = kru;
  d->GCP = google_->keepsWorking(gcpUntil.value_or(Time{}), d->KeepRunning);
  return Error(d);
}

Status GRPCAttacher::displaced(const Context& ctx, const sv1::Session& given) {
  auto fresh = get(ctx, given.name());
  auto d = std::make_shared<Detach>();
  d->Session = fresh.ok() ? *fresh : given;
  d->Displaced = true;
  return Error(d);
}

Result<sv1::Session> GRPCAttacher::requestPark(const Context& ctx, const std::string& name, int request) {
  auto [dctx, cancel] = WithTimeout(ctx, kCallDeadline);
  sv1::UpdateSessionRequest req;
  req.mutable_session()->set_name(name);
  req.mutable_session()->set_park_request(sv1::Session::ParkRequest(request));
  req.mutable_update_mask()->add_paths("park_request");
  auto got = o_.Sessions->UpdateSession(dctx, req);
  cancel();
  if (!got.ok()) return WrapText(got.error(), fmt::format("asking to park session {}: {}", name, got.error().Message()));
  return *got;
}

void GRPCAttacher::restartHost(const Context& ctx, const std::string& name, StdinPump* pump, RowWriter& w) {
  if (pump) {
    pump->held().reset();
    pump->setDetached(false);
  }
  auto got = requestPark(ctx, name, sv1::Session::PARK_REQUEST_RESTART);
  if (!got.ok()) {
    (void)w.Write("could not restart the session's host: " + style::SanitizeStripNewlines(statusMessage(got.error())) +
                  "; reconnecting …\n");
  } else {
    (void)w.Write(
        "restarting the session's host; your processes resume where they were unless the snapshot can't be "
        "restored …\n");
  }
}

}  // namespace zolva::develop::attach

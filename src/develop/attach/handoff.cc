#include "develop/attach/handoff.h"

#include <atomic>
#include <cctype>

#include <fmt/format.h>

#include "base/rpc_status.h"
#include "develop/attach/guard.h"
#include "develop/attach/upload.h"
#include "frame/logger.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

namespace {

constexpr Duration kHandoffWindow = std::chrono::seconds(30);

std::string kindName(const sv1::AttachResponse& r) {
  const auto* field = sv1::AttachResponse::descriptor()->FindFieldByNumber(int(r.output_case()));
  if (!field) return "*sessionv1.AttachResponse";
  std::string name = field->camelcase_name();
  if (!name.empty()) name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
  return "*sessionv1.AttachResponse_" + name;
}

}  // namespace

const Error& errNoHandoffReady() {
  static const Error e = NewError("no handoff_ready in time");
  return e;
}

const Error& errHandoff() {
  static const Error e = NewError("the attach moved to another stream");
  return e;
}

HandoffAttempt::~HandoffAttempt() { wait(); }

void HandoffAttempt::wait() {
  std::call_once(joined_, [this] {
    if (task_.joinable()) task_.join();
  });
}

std::shared_ptr<HandoffAttempt> startHandoff(GRPCAttacher& a, const Context& runCtx, const std::string& name,
                                             Winsize& ws, CancelFunc cancelCurrent,
                                             const std::vector<std::string>& endpoints, bool multiPTY) {
  auto attempt = std::make_shared<HandoffAttempt>();
  auto [actx, acancel] = WithCancel(runCtx);
  attempt->cancel = acancel;
  HandoffAttempt* at = attempt.get();
  at->task_ = std::thread([&a, at, actx = actx, name, &ws, cancelCurrent, endpoints, multiPTY] {
    guarded([&] {
      auto got = admitHandoff(a, actx, name, ws, endpoints, multiPTY);
      if (!got.ok()) {
        logging::DebugContext(actx, fmt::format("handing the attach to {} off: {}; keeping the draining stream", name,
                                                got.error().Message()));
        return;
      }
      at->next = std::move(*got);
      cancelCurrent();
    });
  });
  return attempt;
}

Result<std::unique_ptr<Handoff>> admitHandoff(GRPCAttacher& a, const Context& ctx, const std::string& name,
                                              Winsize& ws, const std::vector<std::string>& endpoints, bool multiPTY) {
  Duration window = a.handoffWait.count() ? a.handoffWait : kHandoffWindow;
  Time deadline = a.clock() + window;
  Duration backoff = std::chrono::milliseconds(500);
  for (;;) {
    auto [tctx, tcancel] = WithCancel(ctx);
    auto got = openHandoff(a, tctx, tcancel, name, ws, endpoints, multiPTY, deadline);
    if (got.ok() || statusCode(got.error()) != rpccode::kUnavailable) return got;
    Duration left = std::chrono::duration_cast<Duration>(deadline - a.clock());
    if (left > Duration::zero()) (void)a.sleep(ctx, std::min(left, backoff));
    if (ctx.Done()) return got.error();
    if (a.clock() >= deadline) return wrapWith(errNoHandoffReady(), got.error());
    backoff = std::min<Duration>(backoff * 2, std::chrono::seconds(5));
  }
}

Result<std::unique_ptr<Handoff>> openHandoff(GRPCAttacher& a, const Context& ctx, CancelFunc cancel,
                                             const std::string& name, Winsize& ws,
                                             const std::vector<std::string>& endpoints, bool multiPTY, Time deadline) {
  // The timer cancels the try at the deadline; stopping it says whether it
  // had fired.
  auto left = std::max<Duration>(std::chrono::duration_cast<Duration>(deadline - a.clock()), Duration::zero());
  auto firedFlag = std::make_shared<std::atomic<bool>>(false);
  auto [timer, timerCancel] = WithTimeout(Context::Background(), left);
  CancelFunc unhook = timer.OnDone([firedFlag, cancel] {
    firedFlag->store(true);
    cancel();
  });
  auto stopTimer = [&, timerCancel = timerCancel] {
    unhook();
    timerCancel();
    return firedFlag->load();
  };
  auto opened = a.options().Sessions->AttachSession(ctx);
  if (!opened.ok()) {
    bool late = stopTimer();
    cancel();
    if (late) return errNoHandoffReady();
    return WrapText(opened.error(), "opening the handoff stream: " + opened.error().Message());
  }
  auto h = std::make_unique<Handoff>();
  h->stream = std::move(*opened);
  h->sender = std::make_unique<StreamSender>(h->stream.get());
  h->sched = std::make_unique<SendScheduler>(h->sender.get());
  auto fail = [&](Error err) -> Result<std::unique_ptr<Handoff>> {
    stopTimer();
    cancel();
    h->stream->Cancel();
    h->sched->stop();
    return err;
  };
  ws.refresh();
  Winsize::Size g = ws.guest();
  sv1::AttachRequest open;
  auto* o = open.mutable_open();
  o->set_name(name);
  o->set_rows(g.rows);
  o->set_cols(g.cols);
  for (const auto& e : endpoints) o->add_endpoints(e);
  o->set_handoff(true);
  o->set_org_consent(true);
  o->set_working_dir(a.options().WorkingDir);
  o->set_multi_pty(multiPTY);
  if (Status s = h->sched->send(open); !s.ok()) {
    return fail(WrapText(s.error(), "sending the handoff open: " + s.error().Message()));
  }
  auto got = h->stream->Recv();
  if (stopTimer()) return fail(errNoHandoffReady());
  if (!got.ok()) return fail(got.error());
  if (!got->has_value()) return fail(NewError("the handoff stream ended before handoff_ready"));
  if (!(*got)->has_handoff_ready()) {
    return fail(Errorf("the handoff stream opened with {}, not handoff_ready", kindName(**got)));
  }
  // The stream lives on the try context from here.
  h->cancel = cancel;
  return h;
}

void abortHandoff(GRPCAttacher& a, const std::shared_ptr<HandoffAttempt>& attempt) {
  if (!attempt) return;
  attempt->cancel();
  attempt->wait();
  closeHandoff(a, std::move(attempt->next));
}

void closeHandoff(GRPCAttacher& a, std::unique_ptr<Handoff> h) {
  if (!h) return;
  if (h->cancel) h->cancel();
  h->stream->Cancel();
  h->sched->stop();
  a.releaseTerminal(std::move(h->term));
}

}  // namespace zolva::develop::attach

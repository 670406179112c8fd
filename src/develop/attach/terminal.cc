// The local terminal during a run: taken when a stream goes live, released
// before a retry, yielded (after an input fence) when the run ends; while it
// is raw, an exit hook and the fatal-signal guard give it back, and a stop
// request hands it back until the process is continued.
#include "develop/attach/attach.h"
#include "develop/attach/guard.h"
#include "develop/attach/screen.h"
#include "develop/display/display.h"

namespace zolva::develop::attach {

std::unique_ptr<LiveTerminal> GRPCAttacher::takeTerminal(const Context& ctx, StdinPump* pump, Writer& terminal) {
  auto t = std::make_unique<LiveTerminal>();
  auto [tctx, stop] = WithCancel(ctx);
  t->stop = stop;
  // The modes to give back on a fatal signal are the ones before raw mode.
  armFatalSignals(pump->fd(), terminal.Fd());
  t->tty = prepare ? prepare(tctx, pump->fd()) : term::Prepare(tctx, pump->fd());
  setRaw(o_.Narration.get(), t->tty.Raw);
  if (!t->tty.Raw) {
    disarmFatalSignals();
    t->unhook = [] {};
    return t;
  }
  LiveTerminal* raw = t.get();
  Writer* out = &terminal;
  t->unhook = exithook::Register([raw, out] {
    (void)out->Write(resetText());
    raw->tty.RestoreDiscarding();
  });
  t->jobs = std::make_unique<JobStops>(
      [raw, out, pump] {
        if (display::Display* d = pump->display()) {
          d->Yield();
        } else {
          (void)out->Write(resetText());
        }
        raw->tty.Pause();
      },
      [raw, pump] {
        raw->tty.Resume();
        if (display::Display* d = pump->display()) d->Reclaim();
        // An open menu page draws itself again.
        if (Screen* s = pump->screen(); s && s->size) s->size->refresh();
      });
  return t;
}

void GRPCAttacher::releaseTerminal(std::unique_ptr<LiveTerminal> t) {
  if (!t) return;
  t->jobs.reset();
  t->unhook();
  t->stop();
  t->tty.Restore();
  disarmFatalSignals();
  setRaw(o_.Narration.get(), false);
}

void GRPCAttacher::yieldTerminal(std::unique_ptr<LiveTerminal> t, StdinPump* pump, Writer& terminal,
                                 display::Display* disp) {
  if (!t) return;
  t->jobs.reset();
  if (t->tty.Raw && !dynamic_cast<Discard*>(&terminal) && pump) {
    int64_t owed = disp ? disp->DA1Owed() : 0;
    Duration rtt = disp ? disp->DA1RoundTrip() : Duration{};
    std::string held = disp ? disp->InputHeld() : std::string();
    pump->fence(terminal, fenceTimeout(fenceWait, rtt), owed, held);
  }
  t->stop();
  t->tty.RestoreDiscarding();
  t->unhook();
  disarmFatalSignals();
  setRaw(o_.Narration.get(), false);
}

}  // namespace zolva::develop::attach

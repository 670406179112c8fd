// The attach run: wait until the session is live, build what lives as long
// as the run (narration, the display, the stdin pump, the resume state),
// run attempts with the reconnect policy between them, and undo it all in a
// fixed order on the way out.
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "develop/attach/attach.h"
#include "develop/attach/banner.h"
#include "develop/attach/prompt.h"
#include "develop/attach/ptys.h"
#include "develop/attach/screen.h"
#include "develop/attach/clipboard.h"
#include "develop/attach/forward.h"
#include "develop/attach/google.h"
#include "develop/attach/guard.h"
#include "develop/attach/handoff.h"
#include "develop/attach/model.h"
#include "develop/attach/stream.h"
#include "develop/attach/upload.h"
#include "develop/display/display.h"
#include "develop/session/git.h"
#include "develop/workspace/workspace.h"
#include "base/exithook.h"
#include "base/sanitize.h"
#include "platform/sandbox/sessions.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

namespace {

// Both the wait at the start of a run and the handling of a refused attach in attempts ask this: a
// live session is tried directly, any other is awaited first.
bool live(const sv1::Session& s) { return s.phase() == sv1::ATTACHED || s.phase() == sv1::IDLE; }

// The display writes through the attach's writers.
class DisplayOut final : public display::Writer {
 public:
  explicit DisplayOut(attach::Writer* w) : w_(w) {}
  Status Write(std::string_view bytes) override { return w_->Write(bytes); }

 private:
  attach::Writer* w_;
};

// Passes the resume state's calls on to the display. Show casts its int straight to
// display::Shown, so the mode numbers 0, 1 and 2 of ResumeDisplay have to keep matching that
// enum's values.
class DisplayResume final : public ResumeDisplay {
 public:
  explicit DisplayResume(display::Display* d) : d_(d) {}
  void Show(int pty, int mode) override { d_->Show(pty, display::Shown(mode)); }
  int Current() override { return d_->Current(); }
  void Drop() override { d_->Drop(); }
  void Continue() override { d_->Continue(); }
  void Suspend() override { d_->Suspend(); }
  void Fresh() override { d_->Fresh(); }

 private:
  display::Display* d_;
};

// Undo steps, run newest first on every way out.
class Undo {
 public:
  ~Undo() { run(); }
  void add(std::function<void()> f) { steps_.push_back(std::move(f)); }
  void run() {
    while (!steps_.empty()) {
      // The step leaves the list before it runs, so a second run(), such as the destructor's after
      // an explicit call, finds nothing left and repeats no step.
      auto step = std::move(steps_.back());
      steps_.pop_back();
      step();
    }
  }

 private:
  std::vector<std::function<void()>> steps_;
};

// The display tick: Tick every 100 ms until stopped.
std::function<void()> tick(display::Display* d) {
  // Held by shared_ptr from both the thread and the returned stop function, so the state lives as
  // long as either needs it, whatever happens to the caller's scope.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    std::thread t;
    std::once_flag once;
  };
  auto st = std::make_shared<State>();
  st->t = std::thread([st, d] {
    guarded([&] {
      std::unique_lock<std::mutex> l(st->mu);
      // The predicate is checked under the lock, so a stop set before the wait begins is seen at
      // once and not slept through.
      while (!st->cv.wait_for(l, std::chrono::milliseconds(100), [&] { return st->stop; })) {
        // Tick runs without the lock; otherwise a stop request would have to wait for the drawing
        // to end before it could even set the flag.
        l.unlock();
        d->Tick();
        l.lock();
      }
    });
  });
  return [st] {
    // The join means that no Tick is running once the stop function returns, so the display may be
    // stopped or destroyed after it. call_once lets several ways out call it without joining the
    // thread twice.
    std::call_once(st->once, [&] {
      {
        std::lock_guard<std::mutex> l(st->mu);
        st->stop = true;
      }
      st->cv.notify_all();
      st->t.join();
    });
  };
}

// The descriptor is copied out of the writer, and the width is read at each call, so a resized
// terminal is followed. A result of 0 means that the width is unknown; AttachFrom then falls back
// to the size it holds.
std::function<int()> termCols(const Writer& w) {
  int fd = w.Fd();
  return [fd] {
    if (fd < 0) return 0;
    auto s = term::Current(fd);
    return s ? s->Cols : 0;
  };
}

}  // namespace

GRPCAttacher::GRPCAttacher(Options o)
    : o_(std::move(o)), google_(std::make_unique<GoogleNotes>()), model_(std::make_unique<ModelState>()) {
  // A given Clipboard wins even when ClipboardOff is set. With neither, the AttachClipboard gets
  // no write function; with ClipboardOff alone clip_ stays null, which the later code tests before
  // each use.
  if (o_.Clipboard) {
    auto write = [c = o_.Clipboard](const Context& ctx, std::string_view b) { return c(ctx, b); };
    clip_ = std::make_unique<AttachClipboard>(write, [this] { return clock(); }, nullptr);
  } else if (!o_.ClipboardOff) {
    clip_ = std::make_unique<AttachClipboard>(nullptr, [this] { return clock(); }, nullptr);
  }
}

// Defined here, where GoogleNotes and ModelState are complete types, because deleting them through
// the unique_ptr members requires that.
GRPCAttacher::~GRPCAttacher() = default;

std::string GRPCAttacher::clipboardNote() const { return clip_ ? clip_->note() : ""; }

std::unique_ptr<SessionAttacher> NewGRPCAttacher(Options options) {
  return std::make_unique<GRPCAttacher>(std::move(options));
}

Status GRPCAttacher::Attach(const Context& ctx, const std::string& name, int rows, int cols, int in, Writer& out,
                            Writer& err) {
  return AttachWorkspace(ctx, name, rows, cols, in, out, err, nullptr);
}

// Looks the session up by name and hands the result to AttachFrom, which does the run itself.
// Attach comes through here too, with a null workspace.
Status GRPCAttacher::AttachWorkspace(const Context& ctx, const std::string& name, int rows, int cols, int in,
                                     Writer& out, Writer& err, const Workspace* workspace) {
  if (!o_.Sessions) return NewError("attaching: the attacher has no Sessions client");
  auto s = get(ctx, name);
  if (!s.ok()) return s.error();
  return AttachFrom(ctx, *s, rows, cols, in, out, err, workspace);
}

Status GRPCAttacher::AttachFrom(const Context& ctx, const sv1::Session& given, int rows, int cols, int in,
                                Writer& out, Writer& err, const Workspace* workspace) {
  if (!o_.Sessions) return NewError("attaching: the attacher has no Sessions client");
  // Declared before the other locals, so its destructor runs after theirs. That suits the early
  // return of the liveness wait, where only the narration step is registered and it uses no local
  // object. Later steps refer to the pump, the display and the PTY set, so a return added further
  // down has to call undo.run() first.
  Undo undo;
  // A copy, because the wait below may replace it; the detach hook and the header text refer to
  // this variable and so see the live session.
  sv1::Session session = given;
  const std::string name = session.name();
  Narrator* narration = o_.Narration.get();

  // Plain writers, and narration on them until the display exists.
  WrapWriter wrap(&err, termCols(err));
  RowWriter plainRow(nullptr, KindInfo, &wrap);
  route(narration, &plainRow);
  undo.add([narration] { route(narration, nullptr); });

  // The progress line, and messages above it: the wait for a live session
  // and the workspace upload show on it.
  std::unique_ptr<Progress> progress;
  if (o_.Progress) {
    progress = std::make_unique<Progress>(&err, termCols(err), [this] { return clock(); },
                                          std::chrono::milliseconds(150));
  }
  ProgressWriter aboveProgress(progress.get(), &wrap);
  Writer& aboveLine = progress ? static_cast<Writer&>(aboveProgress) : wrap;

  // Liveness.
  if (!live(session)) {
    auto waited = await(ctx, session, aboveLine, progress.get(), true);
    if (!waited.ok()) return waited.error();
    session = *waited;
  } else if (std::string msg = gotext::TrimSpace(session.message()); !msg.empty()) {
    (void)wrap.Write(fmt::format("{}: {}\n", style::SanitizeStripNewlines(develop::Label(session)),
                                 style::SanitizeStripNewlines(msg)));
  }

  Writer& question = o_.TTY ? *o_.TTY : err;
  // A reader set on the attacher comes first, then one built on the input's terminal. It may stay
  // empty when the input has no sizer; ws then has just the rows and columns passed in.
  std::function<std::optional<Winsize::Size>()> reader = readSize;
  if (!reader) {
    if (auto sizer = term::Sizer(in)) {
      reader = [sizer]() -> std::optional<Winsize::Size> {
        auto s = sizer();
        if (!s) return std::nullopt;
        return Winsize::Size{s->Rows, s->Cols};
      };
    }
  }
  Winsize ws(rows, cols, reader);
  // Read once, before this attach is counted, and left unchanged afterwards: prior.Attaches is
  // still 0 at the opening text on a first attach, although the stored count has just become 1.
  SessionMemory prior;
  if (auto all = loadMemory(o_.Memory); all.count(name)) prior = all[name];

  std::atomic<bool> announced{false};
  std::once_flag announceOnce, prefaceOnce;
  std::atomic<bool> firstSnapshot{false};
  // Set by attempts on the ways out that run onDetach. Where it stays false, as after a displaced
  // attach or a lost connection, the step below drops the keep request made by keepAtOpen.
  bool detachRan = false;

  keepAtOpen(ctx, session);
  undo.add([this, ctx, name, &detachRan] {
    if (!detachRan) dropKeepAtOpen(ctx, name);
  });

  StdinPump pump(in, [this] { return clock(); });
  // Registered early so that it runs late: handing back the terminal and taking the screen off the
  // pump, both added further down, happen while the pump still runs.
  undo.add([&pump] { pump.stop(); });
  pump.setDetaching([this, &session, &pump](const Context& c) { holdBeforeDetach(c, session, &pump); });

  // Shared between the display, which sets it through dopts.Prompt, and the escape scanner, which
  // is given the same flag; the shared_ptr spares both from depending on the other's lifetime.
  auto promptFlag = std::make_shared<std::atomic<bool>>(false);
  if (o_.Escape) {
    // The menu is switched on below once the display can draw it; until
    // then, and without a display, the help names the detach keys.
    pump.setScanner(std::make_unique<EscapeScanner>(o_.Escape, &question, false, promptFlag));
  }

  // The terminal writer.
  Discard discard;
  // The first match wins: out, then err, when not redirected, and after that either one that still
  // reaches a terminal. With out redirected and err not, the display draws on err; when nothing
  // matches, its output is discarded.
  Writer* terminal = &discard;
  if (!redirected(out)) {
    terminal = &out;
  } else if (!redirected(err)) {
    terminal = &err;
  } else if (reachesTerminal(out)) {
    terminal = &out;
  } else if (reachesTerminal(err)) {
    terminal = &err;
  }
  bool outReaches = reachesTerminal(out), errReaches = reachesTerminal(err);

  // forceRow replaces the detection but not o_.Screen, so without Screen there is no row. The
  // result also decides whether the display draws on out, several PTYs are allowed, the tick runs
  // and the shown PTY is remembered.
  bool rowUsed = o_.Screen && (forceRow ? *forceRow : (term::Sizer(in) != nullptr && term::Current(out.Fd())));

  DisplayOut dispOut(rowUsed ? &out : terminal), outSink(&out), errSink(&err);
  display::Options dopts;
  dopts.Out = &dispOut;
  dopts.Rows = rows;
  dopts.Cols = cols;
  dopts.Row = rowUsed;
  if (const char* tp = std::getenv("TERM_PROGRAM")) dopts.TermProgram = tp;
  if (const char* t = std::getenv("TERM")) dopts.Term = t;
  if (o_.Escape) dopts.Prompt = [promptFlag] { promptFlag->store(true); };
  dopts.Now = [this] { return clock(); };
  // Shell-integration marks reach the PTY set once it exists.
  std::atomic<PtySet*> markTo{nullptr};
  dopts.Mark = [&markTo](const display::PromptMark& m) {
    // The pointer is loaded for each mark, as the display exists before the PTY set; marks that
    // come earlier, or after the undo step has reset it to null, are dropped.
    if (PtySet* p = markTo.load()) p->mark(m.PTY, m.Kind, m.Exit, m.HasExit);
  };
  if (clip_) {
    dopts.Clipboard = clip_->copier(ctx);
    dopts.ClipboardEvent = [this](const display::ClipEvent& ev) { clip_->event(ev); };
  } else if (o_.ClipboardOff) {
    // Taken and dropped: nothing of it reaches the local terminal.
    dopts.Clipboard = [](std::string_view) { return Error(); };
  }
  std::unique_ptr<display::Display> disp = display::Display::New(std::move(dopts));
  ws.setDisplay([d = disp.get()](int r, int c) { d->Resize(r, c); });
  ws.setPTY([d = disp.get()](int r) { return d->PTYRows(r); });
  pump.setDisplay(disp.get());

  // The session menu, its pages and the credential prompts.
  std::shared_ptr<PromptQueue> prompts;
  std::unique_ptr<Screen> screen;
  if (o_.Screen) {
    // Without a Gate, or with out a pipe, there is no queue, and the prompt hooks and the asker
    // below are left out. A queued prompt wakes the pump, whose hooks then show it.
    if (o_.Gate && !isPipe(out)) {
      prompts = std::make_shared<PromptQueue>();
      prompts->setWake([&pump] { pump.wake(); });
    }
    Screen::Config sc;
    sc.a = this;
    sc.name = name;
    sc.out = rowUsed ? &out : terminal;
    sc.disp = disp.get();
    sc.size = &ws;
    sc.session = session;
    sc.delay = o_.KeyDelay;
    sc.now = [this] { return clock(); };
    sc.prompts = prompts.get();
    sc.banner = [](int c, int r) { return banner(c, r); };
    sc.colorBanner = [](std::string_view row, int w) { return colorBanner(row, w); };
    screen = std::make_unique<Screen>(std::move(sc));
    ws.setNotify([&pump] { pump.wake(); });
    StdinPump::MenuHooks hooks;
    hooks.menu = [s = screen.get()](const Context& c, StdinPump& p) {
      bool detach = menuScreen(*s, c, p);
      // The choice made in the menu travels through pump.held(): attempts reads it there after the
      // detach to tell a restart request from a real detach.
      if (detach) p.held() = s->decision;
      return detach;
    };
    hooks.help = [s = screen.get()](const Context& c, StdinPump& p) { helpScreen(*s, c, p); };
    if (prompts) {
      hooks.promptWaiting = [q = prompts.get()] { return q->waiting(); };
      hooks.prompts = [s = screen.get()](const Context& c, StdinPump& p) { (void)s->showPrompts(c, p); };
    }
    pump.setMenu(std::move(hooks));
    pump.setScreen(screen.get());
    undo.add([&pump] { pump.setScreen(nullptr); });
    // There is a scanner only when an escape key is configured. It was built with the menu off,
    // and is switched over here now that the hooks and the screen are in place.
    if (EscapeScanner* esc = pump.scanner()) {
      esc->setMenu(true);
      esc->setOnHelp([&pump] { pump.wantHelp().store(true); });
    }
    if (prompts) {
      o_.Gate->SetAsker(prompts);
      undo.add([this] { o_.Gate->SetAsker(nullptr); });
    }
  }

  // The row writer's messages go above the progress line; a redirected
  // standard error keeps a copy.
  RowWriter row(disp.get(), KindInfo, &aboveLine,
                redirected(err) ? &err : nullptr);
  // From here narration goes to the row writer instead of the plain one set up at the start; the
  // first undo step registered, and so the last to run, takes it off again.
  route(narration, &row);
  if (clip_) {
    clip_->setSay([&row](std::string_view line, bool warn) { row.say(KindClipboard, line, warn); });
    undo.add([this] {
      clip_->setSay(nullptr);
      clip_->finish();
    });
  }
  undo.add([&progress] { endProgress(progress.get()); });

  DisplayResume resumeDisp(disp.get());
  // A remembered PTY is restored only with a status row: prior.PTY 3 gives 3 with the row and 1
  // without it. Values of 0 and 1 both mean the first PTY.
  uint32_t restorePTY = rowUsed && prior.PTY > 1 ? uint32_t(prior.PTY) : 1;
  ResumeState resume(&resumeDisp, restorePTY);

  // The run's PTYs; several only with a status row to show their tabs.
  std::unique_ptr<PtyView> ptyView = newDisplayPtyView(disp.get());
  PtySet ptys(ptyView.get(), &resume, [&pump] { return pump.reads(); });
  if (restorePTY > 1) ptys.setRestore(restorePTY);
  resume.setSwitched([&ptys](uint32_t id) { ptys.switched(id); });
  pump.setPTYs(&ptys);
  markTo.store(&ptys);
  undo.add([&markTo] { markTo.store(nullptr); });
  if (screen) {
    screen->ptys = &ptys;
    screen->ptysChanged = [&ptys] { return ptys.takeChanged(); };
    ptys.setOnChange([&pump] { pump.wake(); });
  }
  // Remembers which PTY was shown, for the next attach to restore. It is skipped when no stream
  // ever opened, so a failed attach leaves the earlier value alone.
  undo.add([&] {
    if (rowUsed && announced.load()) {
      uint32_t shown = uint32_t(disp->Current());
      (void)updateMemory(o_.Memory, name, clock(), [shown](SessionMemory& m) { m.PTY = shown; });
    }
  });

  std::once_flag dispStopped;
  // Reached from the exit hook, from the undo step below and from the finish callback given to
  // attempts; the flag makes Stop run once whichever comes first.
  auto stopDisplay = [&] { std::call_once(dispStopped, [&] { disp->Stop(); }); };
  // A forced exit (a hang-up, a second interrupt) hands the console back as
  // the display had it: the session's modes undone, the status row cleared.
  undo.add(exithook::Register([&stopDisplay] { stopDisplay(); }));
  std::function<void()> stopTick;
  std::unique_ptr<LiveTerminal> liveTerm;
  // The order matters: the tick ends first so that nothing draws on a stopped display, then the
  // display undoes its modes, and only then is the terminal yielded. The finish callback does the
  // same earlier on some ways out; the once flags make the repeated stops harmless.
  undo.add([&] {
    if (stopTick) stopTick();
    stopDisplay();
    yieldTerminal(std::move(liveTerm), &pump, *terminal, disp.get());
  });

  AttemptInputs inputs;
  inputs.disp = disp.get();
  inputs.out = {&outSink, outReaches};
  inputs.err = {&errSink, errReaches};
  inputs.opened = [&resume](bool resident, bool multi) { resume.opened(resident, multi); };
  // Called per attempt but acts once per run, so a reconnect prints no second header and adds no
  // second attach to the memory. It also sets announced, which bannerClosed and the saving of the
  // shown PTY rely on.
  inputs.opening = [&] {
    std::call_once(announceOnce, [&] {
      announced.store(true);
      if (o_.Screen) {
        (void)updateMemory(o_.Memory, name, clock(), [](SessionMemory& m) { m.Attaches++; });
        Winsize::Size size = ws.get();
        std::string header = attachHeader(session, clock(), o_.Escape, true, o_.Look);
        int qcols = termCols(question)();
        (void)question.Write(WrapText(header, qcols > 0 ? qcols : size.cols));
        // The block letters, and on this laptop's first attach to the
        // session the guide lines on the menu keys.
        int ocols = qcols > 0 ? qcols : size.cols;
        std::string text = opening(size.rows, ocols, o_.Escape, ptys.isMulti(), prior.Attaches == 0);
        std::string crlf;
        // Each newline becomes a carriage return plus newline, so that every line starts at the
        // left edge even on a terminal that does not translate newlines itself.
        for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        (void)question.Write(crlf);
        // When the question goes to a separate terminal, err gets a header of its own, without the
        // escape key.
        if (&question != &err) (void)err.Write(attachHeader(session, clock(), 0, false, o_.Look));
      } else {
        (void)wrap.Write(attachHeader(session, clock(), o_.Escape, false, o_.Look));
      }
    });
  };
  // Only the run's first preface is recorded. If it announced a snapshot, the snapshot hook below
  // shows the "Attached to" line and clears the flag, so snapshots after a reconnect stay silent.
  inputs.preface = [&](bool snapshot) { std::call_once(prefaceOnce, [&] { firstSnapshot.store(snapshot); }); };
  inputs.snapshot = [&] {
    if (firstSnapshot.exchange(false) && o_.Screen) {
      std::string text = "Attached to " + style::SanitizeStripNewlines(develop::Label(session));
      if (o_.Escape) text += " · Ctrl+] menu · h help";
      disp->SayIdle(display::MsgKind::Info, text);
    }
  };
  inputs.bannerClosed = [&] { return announced.load(); };
  inputs.live = [&] {
    // The wrapping writer is stopped before the display starts, so the two do not both lay out the
    // screen. This hook can run again after a reconnect; the test on stopTick keeps it to one tick
    // thread.
    wrap.stop();
    disp->Start();
    if (rowUsed && !stopTick) stopTick = tick(disp.get());
  };
  inputs.terminal = terminal;
  inputs.keepTerminal = [&](std::unique_ptr<LiveTerminal> t) { liveTerm = std::move(t); };
  // The run's copy of the workspace keeps what the session refused.
  std::optional<Workspace> runWorkspace;
  if (workspace) runWorkspace = *workspace;
  inputs.workspace = runWorkspace ? &*runWorkspace : nullptr;
  inputs.progress = progress.get();
  inputs.resume = &resume;
  inputs.ptys = &ptys;
  inputs.multiPTY = rowUsed;
  if (o_.Gate) {
    Offer offered = offer(*this, session, row, true);
    inputs.entries = std::move(offered.entries);
    inputs.endpoints = std::move(offered.hosts);
  }

  Status result = attempts(ctx, session, ws, pump, row, inputs, resume, disp.get(), detachRan, [&] {
    if (stopTick) stopTick();
    stopDisplay();
    yieldTerminal(std::move(liveTerm), &pump, *terminal, disp.get());
  }, liveTerm);
  // The undo steps use what this function made: run them before it goes.
  undo.run();
  return result;
}

// Runs one attachOnce after another until a result ends the run. Two limits apply: lost
// connections, rejected uploads and sessions that are not live share a count, where the sixth in a
// row ends it, while refusals by a live session are limited by time. A handoff or an attempt that
// made progress resets both.
Status GRPCAttacher::attempts(const Context& ctx, sv1::Session& session, Winsize& ws, StdinPump& pump,
                              RowWriter& row, AttemptInputs& inputs, ResumeState& resume, display::Display* disp,
                              bool& detachRan, const std::function<void()>& finish,
                              std::unique_ptr<LiveTerminal>& liveTerm) {
  const std::string name = session.name();
  int failures = 0;
  Duration delay = std::chrono::milliseconds(500);
  // When the server began refusing the attach; unset while it accepts.
  Time refusalStart{};
  bool refusing = false;
  auto backOff = [&] {
    (void)sleep(ctx, delay);
    // Doubles up to 5 s: five lost connections in a row wait 0.5, 1, 2, 4 and 5 s, and the sixth
    // returns its error without waiting.
    delay = std::min<Duration>(delay * 2, std::chrono::seconds(5));
  };
  std::unique_ptr<Handoff> adopted;
  for (int index = 0;; ++index) {
    pump.clearSent();
    inputs.reconnecting = index > 0;
    AttemptResult r = attachOnce(*this, ctx, name, ws, pump, row, inputs, std::move(adopted));
    if (r.next) {
      // The attach moved to a stream that is ready: the terminal stays raw
      // and the display goes on where it was.
      failures = 0;
      delay = std::chrono::milliseconds(500);
      refusing = false;
      // Kept tells the resume state that the display was not suspended, so a preface that
      // continues the same screen needs no Continue call.
      resume.setKept(true);
      adopted = std::move(r.next);
      continue;
    }
    // On every path but a handoff the display is suspended before anything else writes to the
    // terminal, and kept is cleared so that the next preface resumes drawing.
    disp->Suspend();
    resume.setKept(false);

    if (r.err.As<ExitError>()) {
      // The terminal is given back before onDetach runs. The exit error stays in the result even
      // when onDetach succeeds, and is joined with onDetach's own error when it fails.
      finish();
      detachRan = true;
      Status d = onDetach(ctx, session, &pump, true);
      return Join({d.ok() ? Error() : d.error(), r.err});
    }
    if (!r.err) {
      finish();
      detachRan = true;
      return onDetach(ctx, session, &pump, true);
    }
    if (r.progress) {
      failures = 0;
      delay = std::chrono::milliseconds(500);
      refusing = false;
    }
    if (Is(r.err, ErrUserDetached())) {
      // A restart chosen in the menu arrives as a user detach but is none: the terminal is
      // released, the host restarted and the loop goes on with a new attempt, which does not count
      // as a failure.
      if (pump.held() && pump.held()->request == sv1::Session::PARK_REQUEST_RESTART) {
        releaseTerminal(std::move(liveTerm));
        restartHost(ctx, name, &pump, row);
        continue;
      }
      finish();
      detachRan = true;
      return onDetach(ctx, session, &pump, false);
    }
    if (Is(r.err, ErrDetached())) {
      finish();
      return displaced(ctx, session);
    }
    if (Is(r.err, ErrAwaitsWorkspace()) || Is(r.err, ErrSendingWorkspace()) || ctx.Done()) return r.err;
    int code = statusCode(r.err);
    if (code != rpccode::kFailedPrecondition) {
      // Retried at once, without the back-off or a message, but counted with the other failures so
      // that an upload refused again and again still ends the run.
      if (Is(r.err, ErrUploadRejected())) {
        releaseTerminal(std::move(liveTerm));
        if (++failures > 5) return r.err;
        continue;
      }
      if (!reconnectable(r.err)) return r.err;
      releaseTerminal(std::move(liveTerm));
      if (++failures > 5) return r.err;
      row.state(fmt::format("connection lost ({}); reconnecting …", RpcCodeName(code)), true, clock());
      backOff();
      continue;
    }
    // The server refuses the attach for now.
    releaseTerminal(std::move(liveTerm));
    // Has to happen before the next attempt reads from the pump; if the rewind fails, the run ends
    // with the refusal and the rewind error together.
    if (Status rw = pump.rewindRefused(!r.sessionSide); !rw.ok()) return Join({r.err, rw.error()});
    auto fresh = get(ctx, name);
    if (!fresh.ok()) return fresh.error();
    if (live(*fresh)) {
      // A zero HoldTimeout means 15 minutes. The time runs from the first refusal and is not
      // restarted by a lost connection in between: refused since 10:00, a refusal at 10:14 is
      // retried and one at 10:16 returns its error. The message is shown once, at the start.
      Duration limit = HoldTimeout.count() ? HoldTimeout : Duration(std::chrono::minutes(15));
      if (!refusing) {
        refusing = true;
        refusalStart = clock();
        row.state(fmt::format("{}; retrying for up to {} …", style::SanitizeStripNewlines(statusMessage(r.err)),
                              spanLabel(limit)),
                  false, clock());
      } else if (clock() - refusalStart > limit) {
        return r.err;
      }
      backOff();
      continue;
    }
    // The session is no longer live, so this counts as a failure and the loop waits for it to come
    // back; the next attempt then follows without a back-off.
    if (++failures > 5) return r.err;
    // The progress line shows only while the display is not drawing.
    auto waited = await(ctx, *fresh, row, disp->Active() ? nullptr : inputs.progress, false);
    if (!waited.ok()) return waited.error();
  }
}

}  // namespace zolva::develop::attach

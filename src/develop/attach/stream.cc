// One attach stream: open it, send the Open, receive until it ends, go live
// (take the terminal, start input) once the session is ready, and say how it
// ended so the run can decide what comes next.
#include "develop/attach/stream.h"

#include <fmt/format.h>

#include "base/rpc_status.h"
#include "develop/attach/sendsched.h"
#include "develop/display/display.h"
#include "platform/sandbox/sessions.h"

namespace zolva::develop::attach {

namespace {

class StreamSender final : public AttachSender {
 public:
  explicit StreamSender(platform::sandbox::AttachStream* s) : s_(s) {}
  Status Send(const sv1::AttachRequest& r) override { return s_->Send(r); }

 private:
  platform::sandbox::AttachStream* s_;
};

Error wrapf(const Error& cause, const std::string& text) { return WrapText(cause, text + ": " + cause.Message()); }

}  // namespace

AttemptResult attachOnce(GRPCAttacher& a, const Context& ctx, const std::string& name, Winsize& ws,
                         StdinPump& pump, RowWriter& row, const AttemptInputs& in) {
  AttemptResult r;
  auto [sctx, cancel] = WithCancel(ctx);
  auto opened = a.options().Sessions->AttachSession(sctx);
  if (!opened.ok()) {
    cancel();
    r.err = wrapf(opened.error(), fmt::format("opening attach stream to {}", name));
    return r;
  }
  std::unique_ptr<platform::sandbox::AttachStream> stream = std::move(*opened);
  StreamSender sender(stream.get());
  auto sched = std::make_unique<SendScheduler>(&sender);
  SendFunc send = [s = sched.get()](const sv1::AttachRequest& req) { return s->send(req); };

  Look look = a.options().Look;
  Narrator* narrator = a.options().Narration.get();
  BannerBlock banner(
      [narrator, &row](const std::string& line) {
        if (narrator) {
          (void)narrator->Write(line + "\n");
        } else {
          (void)row.Write(line + "\n");
        }
      },
      look.On ? "  " + Detail(look, "│") + " " : "  ", in.bannerClosed && in.bannerClosed());

  std::unique_ptr<LiveTerminal> term;
  std::function<void()> stopInput;
  Time liveSince{};

  auto goLive = [&]() {
    if (stopInput) return;
    banner.close();
    if (in.opening) in.opening();
    liveSince = a.clock();
    if (!term) term = a.takeTerminal(ctx, &pump, *in.terminal);
    if (in.live) in.live();
    stopInput = startInput(sctx, cancel, &pump, &term->tty, &ws, send, [send] {
      sv1::AttachRequest eof;
      eof.mutable_stdin_eof();
      return send(eof);
    });
  };

  auto receive = [&]() -> Error {
    ws.refresh();
    Winsize::Size g = ws.guest();
    in.resume->beginStream();
    sv1::AttachRequest open;
    auto* o = open.mutable_open();
    o->set_name(name);
    o->set_rows(g.rows);
    o->set_cols(g.cols);
    *o->mutable_resume() = in.resume->resumeFor(in.resume->current());
    for (const auto& e : in.endpoints) o->add_endpoints(e);
    o->set_org_consent(true);
    o->set_working_dir(a.options().WorkingDir);
    o->set_multi_pty(in.multiPTY);
    if (Status s = send(open); !s.ok()) return wrapf(s.error(), fmt::format("opening attach to {}", name));

    for (;;) {
      auto got = stream->Recv();
      if (!got.ok() || !got->has_value()) {
        if (pump.detached()) return ErrUserDetached();
        if (got.ok()) return Error();
        if (statusCode(got.error()) == rpccode::kFailedPrecondition) return got.error();
        return wrapf(got.error(), fmt::format("attach stream to {}", name));
      }
      const sv1::AttachResponse& resp = **got;
      switch (resp.output_case()) {
        case sv1::AttachResponse::kStdout: {
          r.progress = r.sessionSide = true;
          in.resume->beforeStdout();
          if (Status s = in.disp->WriteTo(in.out.w, resp.stdout(), in.out.reaches); !s.ok()) return s.error();
          in.resume->received(int64_t(resp.stdout().size()));
          break;
        }
        case sv1::AttachResponse::kStderr: {
          r.progress = r.sessionSide = true;
          if (!in.resume->sawStdout() && !in.resume->errCleared()) {
            in.resume->setErrCleared();
            in.resume->display()->Drop();
          }
          if (Status s = in.disp->WriteTo(in.err.w, resp.stderr(), in.err.reaches); !s.ok()) return s.error();
          break;
        }
        case sv1::AttachResponse::kExit:
          r.progress = true;
          return resp.exit().code() != 0 ? NewExitError(resp.exit().code()) : Error();
        case sv1::AttachResponse::kDetached:
          r.progress = true;
          return ErrDetached();
        case sv1::AttachResponse::kOpened: {
          if (stopInput) break;
          const auto& op = resp.opened();
          if (in.reconnecting) row.connected();
          bool multi = op.multi_pty() && in.multiPTY;
          if (in.opened) in.opened(!op.workspace_pending(), multi);
          if (op.workspace_pending()) {
            if (!in.workspace) return ErrAwaitsWorkspace();
            return Errorf("the session awaits its workspace, and this build of zolva cannot upload one yet");
          }
          goLive();
          break;
        }
        case sv1::AttachResponse::kWorkspaceReady:
          goLive();
          break;
        case sv1::AttachResponse::kPreface:
          r.sessionSide = true;
          in.resume->preface(resp.preface());
          if (in.preface) in.preface(resp.preface().snapshot());
          break;
        case sv1::AttachResponse::kPtySnapshot:
          r.progress = r.sessionSide = true;
          in.disp->Snapshot(resp.pty_snapshot().data());
          if (in.snapshot) in.snapshot();
          break;
        default:
          break;
      }
    }
  };

  r.err = receive();

  // Clean-up, in this order.
  in.disp->Pause();
  if (stopInput) stopInput();
  if (term && in.keepTerminal) in.keepTerminal(std::move(term));
  stream->Cancel();
  cancel();
  sched->stop();
  if (stopInput && a.clock() - liveSince >= std::chrono::seconds(10)) r.progress = true;
  return r;
}

}  // namespace zolva::develop::attach

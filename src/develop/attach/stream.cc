// One attach stream: open it (or adopt one a hand-off opened), send the
// first request, receive until it ends, upload the workspace when the
// session waits for it, go live (take the terminal, start input) once the
// session is ready, start the per-stream services, and say how it ended so
// the run can decide what comes next.
#include "develop/attach/stream.h"

#include <fmt/format.h>

#include "base/rpc_status.h"
#include "base/sanitize.h"
#include "develop/attach/forward.h"
#include "develop/attach/google.h"
#include "develop/attach/grants.h"
#include "develop/attach/guard.h"
#include "develop/attach/handoff.h"
#include "develop/attach/model.h"
#include "develop/attach/ptys.h"
#include "develop/attach/sendsched.h"
#include "develop/attach/upload.h"
#include "develop/display/display.h"
#include "develop/session/phrases.h"
#include "develop/workspace/workspace.h"
#include "platform/sandbox/sessions.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

namespace {

using Chunk = sv1::AttachRequest::WorkspaceChunk;

// The grant loop's read of the session record, bounded to 10 s.
std::function<Result<sv1::Session>(const Context&)> recordFetch(GRPCAttacher& a, const std::string& name) {
  // The returned function holds the attacher by reference and the name by copy, so it may outlive
  // this call but not the attacher.
  return [&a, name](const Context& ctx) -> Result<sv1::Session> {
    auto [gctx, cancel] = WithTimeout(ctx, std::chrono::seconds(10));
    auto s = a.get(gctx, name);
    cancel();
    return s;
  };
}

// Puts the context before the cause's text and wraps the cause, so the clean-up in attachOnce can
// still read its status code: "opening attach to dev" with the cause "no route" reads "opening
// attach to dev: no route".
Error wrapf(const Error& cause, const std::string& text) { return WrapText(cause, text + ": " + cause.Message()); }

// The upload of one stream: its task, its result and what the progress
// line reads.
struct Upload {
  // The thread works through a raw pointer to this struct, so the destructor joins it before the
  // other fields go.
  std::thread task;
  std::mutex mu;
  std::optional<UploadResult> result;
  Time start{};
  // Atomic because the upload thread writes sent and done while the progress line reads them.
  std::atomic<int64_t> sent{0};
  std::atomic<bool> done{false};
  bool gzip = false;

  ~Upload() {
    if (task.joinable()) task.join();
  }
  // Waits for the task's result.
  UploadResult take() {
    // Joining first means that a result the thread stored is complete. The result is moved out, so
    // take it once per upload; with none stored, a default UploadResult comes back.
    if (task.joinable()) task.join();
    std::lock_guard<std::mutex> l(mu);
    return result ? std::move(*result) : UploadResult{};
  }
};

bool offersGzip(const sv1::AttachResponse::Opened& op) {
  for (int e : op.workspace_encodings())
    if (e == Chunk::GZIP) return true;
  return false;
}

}  // namespace

// Defined here, where handoff.h is included: stream.h just forward-declares Handoff, and moving or
// destroying the unique_ptr in `next` needs the whole type.
AttemptResult::AttemptResult() = default;
AttemptResult::AttemptResult(AttemptResult&&) noexcept = default;
AttemptResult& AttemptResult::operator=(AttemptResult&&) noexcept = default;
AttemptResult::~AttemptResult() = default;

// Runs in three parts: set up the stream and its sender, define the lambdas that share the locals
// below, then run `receive` and clean up. The receive loop runs on the calling thread and drives
// the rest; the upload runs on its own thread and reports back through Upload. Failures after the
// stream is open leave through r.err and the clean-up, so new exits belong in `receive` rather
// than in a direct return.
AttemptResult attachOnce(GRPCAttacher& a, const Context& ctx, const std::string& name, Winsize& ws,
                         StdinPump& pump, RowWriter& row, const AttemptInputs& in,
                         std::unique_ptr<Handoff> adopted) {
  AttemptResult r;
  auto [sctx, sctxCancel] = WithCancel(ctx);
  std::unique_ptr<platform::sandbox::AttachStream> stream;
  std::unique_ptr<StreamSender> sender;
  std::unique_ptr<SendScheduler> sched;
  CancelFunc streamCancel;
  std::unique_ptr<LiveTerminal> term;
  // Remembered separately because `adopted` is emptied below, while the receive code still has to
  // know which first request to send.
  const bool adoptedStream = adopted != nullptr;
  if (adopted) {
    stream = std::move(adopted->stream);
    sender = std::move(adopted->sender);
    sched = std::move(adopted->sched);
    term = std::move(adopted->term);
    // An adopted stream comes with a cancel of its own, so ending it takes both that one and this
    // attempt's; the hand-off's may be empty.
    streamCancel = [c = sctxCancel, hc = adopted->cancel] {
      c();
      if (hc) hc();
    };
    adopted.reset();
  } else {
    auto opened = a.options().Sessions->AttachSession(sctx);
    if (!opened.ok()) {
      sctxCancel();
      r.err = wrapf(opened.error(), fmt::format("opening attach stream to {}", name));
      return r;
    }
    stream = std::move(*opened);
    sender = std::make_unique<StreamSender>(stream.get());
    sched = std::make_unique<SendScheduler>(sender.get());
    streamCancel = sctxCancel;
  }
  // Holds a raw pointer to the scheduler, so the services and threads given a copy must be
  // finished before `sched` is destroyed at return.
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

  // Also serves as the "is live" flag: empty until goLive sets it, and tested below to ignore a
  // repeated open and to decide when a drain may start a hand-off.
  std::function<void()> stopInput;
  Time liveSince{};
  bool draining = false, handedOff = false;
  std::shared_ptr<HandoffAttempt> attempt;
  std::unique_ptr<Upload> upload;
  // True from the start of an upload that uses a delta or gzip until the session reports the
  // workspace ready. A failure in between may be due to that choice, and the clean-up records it
  // on the workspace.
  bool deltaUnconfirmed = false, gzipUnconfirmed = false;
  std::unique_ptr<StreamForwarding> forwarding;
  GoogleSlot google;
  std::unique_ptr<ShellGrants> grants;
  ModelSlot model;
  auto bannerSay = [&banner](const std::string& line) { banner.say(line); };
  Workspace* workspace = in.workspace;

  auto handOff = [&] {
    // One hand-off per stream. It gets ctx rather than sctx, because the stream it opens must
    // survive the cancelling of this attempt's context.
    if (attempt) return;
    attempt = startHandoff(a, ctx, name, ws, streamCancel, in.endpoints, in.multiPTY);
  };

  auto goLive = [&]() {
    // Reached from both the opened and the workspace-ready message; the second call does nothing.
    if (stopInput) return;
    banner.close();
    if (in.opening) in.opening();
    liveSince = a.clock();
    // An adopted stream may bring a terminal that is already taken, which is kept as it is. A new
    // one is tied to ctx, not sctx, so it can outlast this stream and pass to the next.
    if (!term) term = a.takeTerminal(ctx, &pump, *in.terminal);
    if (in.live) in.live();
    // Input keeps a pointer to term->tty, so stopInput must run before `term` is given away, as
    // the clean-up does.
    stopInput = startInput(sctx, streamCancel, &pump, &term->tty, &ws, send, [send] {
      sv1::AttachRequest eof;
      eof.mutable_stdin_eof();
      return send(eof);
    });
    // A drain notice that came before the stream was live was just remembered; its hand-off starts
    // now.
    if (draining) handOff();
  };

  // Ends as handed off when the attempt produced a stream.
  auto handedOver = [&]() -> bool {
    // Blocks until a started attempt has finished. If it produced no stream, the caller goes on to
    // report the ending it was looking at.
    if (!attempt) return false;
    attempt->wait();
    if (!attempt->next) return false;
    handedOff = true;
    r.progress = true;
    r.next = std::move(attempt->next);
    r.err = errHandoff();
    return true;
  };

  auto startUpload = [&](const sv1::AttachResponse::Opened& op) {
    upload = std::make_unique<Upload>();
    // Gzip needs the session's offer and no earlier rejection: encodingFailed lives on the run's
    // workspace, so it carries over from one attempt to the next.
    upload->gzip = offersGzip(op) && workspace->encodingFailed.empty();
    // Points into the received message, which lasts for one turn of the receive loop. The thread
    // therefore gets baseCopy instead.
    const sv1::WorkspaceBase* base = op.has_workspace_base() ? &op.workspace_base() : nullptr;
    auto planned = workspace->PlanDelta(sctx, base);
    std::string dir = style::SanitizeStripNewlines(workspace->Dir);
    if (planned.delta) {
      (void)row.Write(fmt::format("Syncing {} as a delta over {}@{} …\n", dir,
                                  style::SanitizeStripNewlines(base->repository()), Short(base->commit())));
    } else {
      if (!planned.reason.empty()) {
        (void)row.Write(fmt::format("Sending the whole directory rather than a delta over {}: {}\n",
                                    Short(base ? base->commit() : ""), style::SanitizeStripNewlines(planned.reason)));
      }
      (void)row.Write(style::SanitizeStripNewlines(workspace->Describe()) + "\n");
    }
    deltaUnconfirmed = planned.delta.has_value();
    gzipUnconfirmed = upload->gzip;
    upload->start = a.clock();
    Upload* up = upload.get();
    // Counts payload bytes after a successful send: if a 1000-byte chunk goes out and a 500-byte
    // one fails, sent stays at 1000.
    SendFunc counting = [send, up](const sv1::AttachRequest& req) {
      Status st = send(req);
      if (st.ok() && req.has_workspace_chunk()) up->sent += int64_t(req.workspace_chunk().data().size());
      return st;
    };
    // The callback reads the Upload through a raw pointer, so endProgress has to come before each
    // upload.reset().
    beginProgress(in.progress, [up](Duration elapsed) {
      return uploadStatus(up->sent.load(), up->gzip, up->done.load(), elapsed);
    });
    Chunk::Encoding encoding = up->gzip ? Chunk::GZIP : Chunk::ENCODING_UNSPECIFIED;
    std::optional<sv1::WorkspaceBase> baseCopy;
    if (base) baseCopy = *base;
    // The thread's lambda is not mutable, so its captures are const; going through a shared_ptr
    // still lets the delta be moved out of it.
    auto delta = std::make_shared<std::optional<workspacedelta::Delta>>(std::move(planned.delta));
    up->task = std::thread([up, delta, baseCopy, encoding, counting, workspace, sctx = sctx, streamCancel] {
      guarded([&] {
        // Relies on a delta being planned only when there is a base, since baseCopy is empty
        // otherwise.
        UploadResult res = *delta ? sendDelta(std::move(**delta), *baseCopy, encoding, counting)
                                  : sendWorkspace(sctx, *workspace, encoding, counting);
        up->done.store(!res.err);
        // Decided before `res` is moved into the struct. A failure on the laptop's side would not
        // end the stream by itself, so cancelling it wakes the receive loop, which then collects
        // this result through uploadEnded.
        bool local = res.err && Is(res.err, ErrSendingWorkspace());
        {
          std::lock_guard<std::mutex> l(up->mu);
          up->result = std::move(res);
        }
        if (local) streamCancel();
      });
    });
  };

  // The upload's answer to a failed receive; none when the receive's own
  // error stands.
  auto uploadEnded = [&](const Result<std::optional<sv1::AttachResponse>>& got) -> std::optional<Error> {
    // Joins the upload thread and picks the error that explains the ending best. The upload's own
    // failure wins; a failed send is just a symptom of the broken stream, so the receive's error
    // stands. A clean end during an upload becomes kUnavailable, which `reconnectable` accepts,
    // instead of passing for a normal finish.
    if (!upload) return std::nullopt;
    UploadResult res = upload->take();
    endProgress(in.progress);
    upload.reset();
    bool ownFailure = res.err && !Is(res.err, ErrStreamSendFailed());
    if (got.ok()) {
      if (ownFailure) return res.err;
      return NewRpcError({rpccode::kUnavailable,
                          fmt::format("attach stream to {} ended before the workspace upload completed", name), ""});
    }
    if (ownFailure) return res.err;
    return std::nullopt;
  };

  auto receive = [&]() -> Error {
    in.resume->beginStream();
    // An adopted stream is sent a resume position alone; a new one is sent the full open request
    // with size, endpoints and PTY choice.
    if (adoptedStream) {
      sv1::AttachRequest resume;
      *resume.mutable_resume() = in.resume->resumeFor(in.resume->current());
      if (Status s = send(resume); !s.ok()) {
        Error cause = s.error();
        // A failed send says little about why the stream broke, so the receive is asked for the
        // status and its error, if there is one, replaces the send's.
        auto got = stream->Recv();
        if (!got.ok()) cause = got.error();
        return wrapf(cause, fmt::format("handing the attach to {} off", name));
      }
    } else {
      // The window may have changed since the last attempt, so the size is read again before it
      // goes into the request.
      ws.refresh();
      Winsize::Size g = ws.guest();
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
    }

    for (;;) {
      auto got = stream->Recv();
      if (!got.ok() || !got->has_value()) {
        // The order matters. A detach by the user or a finished hand-off can itself end the
        // stream, so both are tested before the receive error is treated as a failure. The
        // upload's answer comes next, and then a clean end returns an empty Error.
        if (pump.detached()) return ErrUserDetached();
        if (handedOver()) return r.err;
        if (auto up = uploadEnded(got)) return *up;
        if (got.ok()) return Error();
        int code = statusCode(got.error());
        if (code == rpccode::kFailedPrecondition) return got.error();
        // A rejection while the delta or gzip is unconfirmed is marked as ErrUploadRejected, with
        // the session's error kept inside, so the run can tell it from other invalid arguments.
        if (code == rpccode::kInvalidArgument && (deltaUnconfirmed || gzipUnconfirmed)) {
          return wrapf(wrapWith(ErrUploadRejected(), got.error()), fmt::format("attach stream to {}", name));
        }
        return wrapf(got.error(), fmt::format("attach stream to {}", name));
      }
      const sv1::AttachResponse& resp = **got;
      switch (resp.output_case()) {
        case sv1::AttachResponse::kStdout: {
          r.progress = r.sessionSide = true;
          if (in.ptys) in.ptys->settle();
          // The resume state is told before the write and counts the bytes after it, so output
          // that failed to be written is not counted as received.
          in.resume->beforeStdout();
          if (Status s = in.disp->WriteTo(in.out.w, resp.stdout(), in.out.reaches); !s.ok()) return s.error();
          in.resume->received(int64_t(resp.stdout().size()));
          break;
        }
        case sv1::AttachResponse::kStderr: {
          r.progress = r.sessionSide = true;
          // Applies to stderr that arrives before stdout has been seen; the flag keeps the
          // following stderr messages from dropping the display again.
          if (!in.resume->sawStdout() && !in.resume->errCleared()) {
            in.resume->setErrCleared();
            in.resume->display()->Drop();
          }
          if (Status s = in.disp->WriteTo(in.err.w, resp.stderr(), in.err.reaches); !s.ok()) return s.error();
          break;
        }
        case sv1::AttachResponse::kExit:
          r.progress = true;
          // Exit code 0 ends with an empty Error, while code 3 ends with an exit error carrying 3.
          return resp.exit().code() != 0 ? NewExitError(resp.exit().code()) : Error();
        case sv1::AttachResponse::kDetached:
          r.progress = true;
          // A detach can be the old stream's side of a hand-off, so that is ruled out before it is
          // reported as a detach.
          if (handedOver()) return r.err;
          return ErrDetached();
        case sv1::AttachResponse::kOpened: {
          // Ignores a repeated open once live or uploading. The break leaves the switch, not the
          // receive loop.
          if (stopInput || upload) break;
          const auto& op = resp.opened();
          if (in.reconnecting && !adoptedStream) row.connected();
          if (forwarding) forwarding->close();
          forwarding = startForwarding(a, op.forwarding_endpoints(), in.entries, sched.get());
          google.start(a, sctx, name, op.has_google_credential() ? &op.google_credential() : nullptr, send,
                       bannerSay, &banner);
          model.start(a, sctx, name, op.has_model_credential() ? &op.model_credential() : nullptr, send, bannerSay,
                      &banner);
          a.shares().opened(send);
          grants.reset();
          grants = startShellGrants(sctx, a.options().Seat, send, recordFetch(a, name), bannerSay,
                                    [&a] { return a.clock(); });
          // Several PTYs are used when both the session and this run support them.
          bool multi = op.multi_pty() && in.multiPTY;
          if (in.opened) in.opened(!op.workspace_pending(), multi);
          if (in.ptys) {
            in.ptys->opened(multi, !op.workspace_pending(),
                            [q = sched.get()](sv1::AttachRequest req) { return q->queue(std::move(req)); });
          }
          if (op.workspace_pending()) {
            // With no workspace to send, the attempt ends here and the run gets an error it can
            // recognise. Otherwise going live waits for the workspace-ready message.
            if (!workspace) return ErrAwaitsWorkspace();
            startUpload(op);
            break;
          }
          goLive();
          break;
        }
        case sv1::AttachResponse::kWorkspaceReady: {
          if (upload) {
            UploadResult res = upload->take();
            // Taken after the join, so the time covers the whole upload. The start must be read
            // before the reset below frees it.
            Duration took = std::chrono::duration_cast<Duration>(a.clock() - upload->start);
            endProgress(in.progress);
            upload.reset();
            if (res.err) return res.err;
            deltaUnconfirmed = gzipUnconfirmed = false;
            (void)row.Write(Done(look, syncedLine(res, took)) + "\n");
            if (res.stats.Skipped > 0) {
              (void)row.Write(fmt::format(
                  "({} entries a tar cannot carry — sockets, devices, pipes — were left out)\n", res.stats.Skipped));
            }
            r.progress = true;
          }
          goLive();
          break;
        }
        case sv1::AttachResponse::kPreface:
          r.sessionSide = true;
          in.resume->preface(resp.preface());
          if (in.preface) in.preface(resp.preface().snapshot());
          if (in.ptys && in.ptys->isMulti()) {
            // An id of 0 means the preface named no PTY, and PTY 1 is assumed.
            in.ptys->shown(resp.preface().pty_id() ? resp.preface().pty_id() : 1);
            in.ptys->settle();
          }
          break;
        case sv1::AttachResponse::kPtySnapshot:
          r.progress = r.sessionSide = true;
          in.disp->Snapshot(resp.pty_snapshot().data());
          if (in.snapshot) in.snapshot();
          break;
        case sv1::AttachResponse::kPtyList:
          if (in.ptys) in.ptys->list(resp.pty_list());
          break;
        case sv1::AttachResponse::kPtyEvent:
          if (in.ptys) in.ptys->event(resp.pty_event());
          break;
        case sv1::AttachResponse::kPtyControlResult:
          if (in.ptys) in.ptys->result(resp.pty_control_result());
          break;
        case sv1::AttachResponse::kForwardRequest:
          if (forwarding) forwarding->handle(sctx, resp.forward_request());
          break;
        case sv1::AttachResponse::kForwardingEnded:
          if (forwarding) forwarding->close();
          forwarding.reset();
          model.close();
          row.say(KindForwarding, forwardingNote(resp.forwarding_ended().reason()), false);
          break;
        case sv1::AttachResponse::kDraining:
          // Before the stream is live the drain is just noted, and goLive acts on it.
          draining = true;
          if (stopInput) handOff();
          break;
        case sv1::AttachResponse::kGoogleCredentialResult:
          google.offer(resp.google_credential_result());
          break;
        case sv1::AttachResponse::kGoogleCredentialRequest:
          google.start(a, sctx, name, &resp.google_credential_request(), send, bannerSay, nullptr);
          break;
        case sv1::AttachResponse::kModelCredentialRequest:
          model.start(a, sctx, name, &resp.model_credential_request(), send, bannerSay, &banner);
          break;
        case sv1::AttachResponse::kModelCredentialResult:
          model.route(resp.model_credential_result());
          break;
        case sv1::AttachResponse::kGrantResult:
          if (grants) grants->result(resp.grant_result());
          break;
        case sv1::AttachResponse::kShareResult:
          a.shares().result(resp.share_result());
          break;
        // Message kinds without a case above are skipped and the stream goes on.
        default:
          break;
      }
    }
  };

  r.err = receive();

  // Clean-up, in this order.
  in.disp->Pause();
  // Remembers what failed for the run's next attempt. Any error counts against an unconfirmed
  // delta, but gzip is given up just for an invalid-argument status, so a dropped connection does
  // not cost the compression.
  if (r.err && workspace) {
    std::string why = statusMessage(r.err);
    if (deltaUnconfirmed) workspace->deltaFailed = why;
    if (gzipUnconfirmed && statusCode(r.err) == rpccode::kInvalidArgument) workspace->encodingFailed = why;
  }
  // Exits straight from the receive loop can leave the progress line running, and it reads the
  // Upload that is freed further down.
  endProgress(in.progress);
  if (stopInput) stopInput();
  // After a hand-off the terminal travels with the next stream, without leaving raw mode in
  // between; otherwise the run may keep it.
  if (handedOff) {
    r.next->term = std::move(term);
  } else {
    if (term && in.keepTerminal) in.keepTerminal(std::move(term));
    abortHandoff(a, attempt);
  }
  // The stream is cancelled before the scheduler stops and the upload is joined, so that a send
  // still in progress can fail rather than hold them up.
  stream->Cancel();
  streamCancel();
  grants.reset();
  a.shares().ended();
  if (in.ptys) in.ptys->streamEnded();
  sched->stop();
  if (forwarding) forwarding->close();
  google.close();
  model.close();
  upload.reset();
  // A stream that was live for 10 s counts as progress even if it was silent: live at 12:00:00 and
  // ended at 12:00:10 counts, at 12:00:09 it does not.
  if (stopInput && a.clock() - liveSince >= std::chrono::seconds(10)) r.progress = true;
  sctxCancel();
  return r;
}

}  // namespace zolva::develop::attach

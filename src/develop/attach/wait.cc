// Waiting until a session is live: polling it, heartbeating a parked one so
// the plane brings it back, reporting the plane's messages, giving up after
// a limit.
#include <cmath>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "base/sanitize.h"
#include "develop/attach/attach.h"
#include "develop/attach/live_wait.h"
#include "develop/attach/upload.h"
#include "develop/client/summary.h"
#include "develop/session/git.h"
#include "platform/sandbox/sessions.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

namespace {

// The phases that end the wait in await.
bool live(const sv1::Session& s) { return s.phase() == sv1::ATTACHED || s.phase() == sv1::IDLE; }

Error reapedError(const sv1::Session& s, const std::string& label, std::string_view phrase) {
  // The message comes from the session, so control sequences and newlines are removed before it
  // goes into the one-line error.
  std::string msg = style::SanitizeStripNewlines(gotext::TrimSpace(s.message()));
  if (msg.empty()) return Errorf("session {} {}", label, phrase);
  return Errorf("session {} {}: {}", label, phrase, msg);
}

// Elapsed time to the nearest 100 ms, as a duration text (4.2s, 1m3.5s).
std::string elapsedText(Duration d) {
  // Counts tenths of a second: 4230000000 ns gives 42, then 4200 ms.
  int64_t tenths = std::llround(double(d.count()) / 1e8);
  return FormatDuration(std::chrono::milliseconds(tenths * 100));
}

}  // namespace

Time GRPCAttacher::clock() const { return o_.Now ? o_.Now() : std::chrono::system_clock::now(); }

// The wait ends early when the context does. The status is OK even then, so callers have to look
// at the context themselves.
Status GRPCAttacher::sleep(const Context& ctx, Duration d) {
  if (o_.Sleep) return o_.Sleep(ctx, d);
  ctx.WaitFor(d);
  return OkStatus();
}

Result<sv1::Session> GRPCAttacher::get(const Context& ctx, const std::string& name) {
  sv1::GetSessionRequest req;
  req.set_name(name);
  auto got = o_.Sessions->GetSession(ctx, req);
  if (!got.ok()) return WrapText(got.error(), fmt::format("getting session {}: {}", name, got.error().Message()));
  return *got;
}

// Polls the session until it is live and returns its last state. Messages go to `w`; with a
// Progress a running line is shown below them, without one plain text lines are printed. A session
// that is live already skips the loop and gets the closing line at once.
Result<sv1::Session> GRPCAttacher::await(const Context& ctx, const sv1::Session& given, Writer& w, Progress* progress,
                                         bool resume) {
  sv1::Session s = given;
  const std::string name = s.name();
  // The label is cleaned for display only; requests use the raw name.
  const std::string label = style::SanitizeStripNewlines(develop::Label(s));
  const sv1::Phase startPhase = s.phase();
  // A heartbeat asks for a parked session to be brought back. If this first one fails the wait
  // does not begin, unlike the later ones in the loop, whose result is ignored.
  if (startPhase == sv1::PARKED && resume) {
    sv1::HeartbeatSessionRequest hb;
    hb.set_name(name);
    auto got = o_.Sessions->HeartbeatSession(ctx, hb);
    if (!got.ok()) return WrapText(got.error(), fmt::format("resuming session {}: {}", name, got.error().Message()));
  }
  if (startPhase == sv1::REAPED) return reapedError(s, label, "has been reaped and cannot be attached");
  bool creating = startPhase == sv1::CREATING;
  // A timeout of zero means the default: 10 minutes for a session being created, 60 seconds for
  // one being resumed.
  Duration limit = creating ? (StartTimeout.count() ? StartTimeout : Duration(std::chrono::minutes(10)))
                            : (ResumeTimeout.count() ? ResumeTimeout : Duration(std::chrono::seconds(60)));
  const char* verb = creating ? "Starting" : "Resuming";
  const char* doneWord = creating ? "Started" : "Resumed";
  const char* past = creating ? "started" : "resumed";
  if (!progress) (void)w.Write(fmt::format("{} {} …\n", verb, label));
  Time start = clock();
  // The limit sits on a context derived from the caller's, so it also bounds each sleep and
  // request in the loop.
  auto [wctx, cancel] = WithTimeout(ctx, limit);
  // The line shows how long the wait has run; `w` writes above it. It is
  // cleared on every way out.
  beginProgress(progress, [verb, label](Duration elapsed) {
    return fmt::format("{} {}, {}", verb, label, uploadElapsed(elapsed));
  });
  struct EndLine {
    Progress* p;
    ~EndLine() { endProgress(p); }
  } endLine{progress};
  std::string last;
  if (s.phase() == sv1::PARKED && !s.message().empty()) {
    // Remembered so the first poll does not print the same message again.
    last = s.message();
    (void)w.Write(fmt::format("{}: {}\n", label, style::SanitizeStripNewlines(last)));
  }
  Duration delay = std::chrono::milliseconds(200);
  Time lastBeat = start;
  while (!live(s)) {
    (void)sleep(wctx, delay);
    // The phase before this poll, which the timeout error names as the last one seen.
    sv1::Phase before = s.phase();
    sv1::GetSessionRequest req;
    req.set_name(name);
    auto got = o_.Sessions->GetSession(wctx, req);
    // The caller's context is tested before the derived one. Cancelling the caller's also ends
    // wctx, and the other order would report a timeout that did not happen.
    if (ctx.Done()) {
      cancel();
      return ctx.Err();
    }
    // The limit can show up either as the ended context or as a deadline status from the request;
    // both give the same error.
    if (wctx.Done() || (!got.ok() && statusCode(got.error()) == rpccode::kDeadlineExceeded)) {
      cancel();
      return Errorf("session {} did not come back within {} (last phase {}); run the command again to retry", label,
                    FormatDuration(limit), sv1::Phase_Name(before));
    }
    if (!got.ok()) {
      cancel();
      return WrapText(got.error(), fmt::format("getting session {}: {}", name, got.error().Message()));
    }
    if (got->phase() == sv1::REAPED) {
      cancel();
      return reapedError(*got, label, "was reaped while waiting");
    }
    // A parked session gets a further heartbeat once ten seconds have passed since the last,
    // counted from the start of the wait.
    if (got->phase() == sv1::PARKED && clock() - lastBeat >= std::chrono::seconds(10)) {
      sv1::HeartbeatSessionRequest hb;
      hb.set_name(name);
      (void)o_.Sessions->HeartbeatSession(wctx, hb);
      lastBeat = clock();
    }
    if (got->message() != last) {
      if (!got->message().empty()) (void)w.Write(fmt::format("{}: {}\n", verb, style::SanitizeStripNewlines(got->message())));
      // Updated for an empty message too, so a text that goes away and later returns is printed
      // again.
      last = got->message();
    }
    s = *got;
    // The pauses run 200 ms, 400 ms, then 500 ms from there on.
    delay = std::min<Duration>(delay * 2, std::chrono::milliseconds(500));
  }
  cancel();
  // Clears the line before the closing message is written. The second call from endLine then finds
  // nothing to stop.
  endProgress(progress);
  std::string took = elapsedText(std::chrono::duration_cast<Duration>(clock() - start));
  if (progress) {
    (void)w.Write(Done(o_.Look, fmt::format("{} {} in {}", doneWord, Name(o_.Look, label), took)) + "\n");
  } else {
    (void)w.Write(fmt::format("{} in {}\n", past, took));
  }
  // The note belongs to creation, so a resumed session does not repeat it.
  if (creating) {
    std::string note = develop::FallbackNote(s);
    if (!note.empty()) (void)w.Write(Under(o_.Look) + style::SanitizeStripNewlines(note) + "\n");
  }
  return s;
}

// Adapts await to the LiveWait signature. The engine is asked for an attacher at every wait, and
// the shared pointer keeps it alive during the call. The elapsed-time callback is not used, and
// the null Progress selects the plain text lines.
develop::LiveWait ResumingWait(std::function<Result<std::shared_ptr<SessionAttacher>>()> engine) {
  return [engine = std::move(engine)](const Context& ctx, const sv1::Session& session, printable::Writer out,
                                      std::function<void(Duration)>) -> Result<sv1::Session> {
    ZOLVA_ASSIGN_OR_RETURN(std::shared_ptr<SessionAttacher> attacher, engine());
    // await is a member of GRPCAttacher, so another kind of attacher is turned down with an error.
    auto* grpc = dynamic_cast<GRPCAttacher*>(attacher.get());
    if (!grpc) return NewError("waiting for a session: not an attacher over the Sessions API");
    ToolkitWriter lines(out);
    return grpc->await(ctx, session, lines, nullptr, true);
  };
}

}  // namespace zolva::develop::attach

// The attacher over the Sessions API and the pieces of one attach run that
// its files share: the run's inputs to each stream, the live terminal, the
// holds it places and undoes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "develop/attach/attacher.h"
#include "develop/attach/guard.h"
#include "develop/attach/memory.h"
#include "develop/attach/narrator.h"
#include "develop/attach/pump.h"
#include "develop/attach/resume.h"
#include "develop/attach/wrap.h"
#include "develop/term/term.h"
#include "develop/workspace/share_slot.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::display {
class Display;
}  // namespace zolva::display
namespace zolva::platform::sandbox {
class SessionsClient;
}  // namespace zolva::platform::sandbox
namespace zolva::laptop {
class Helper;
}  // namespace zolva::laptop

namespace zolva::develop::attach {

struct AttemptInputs;
class AttachClipboard;
class GoogleADC;
class GoogleLoop;
class GoogleNotes;
class ModelLoop;
class ModelState;
class Progress;

// Whether an error carries a remote status of a lost connection (Unknown,
// DeadlineExceeded, Aborted, Internal, Unavailable).
bool reconnectable(const Error& err);
// The remote status code an error carries (through wrapping), or -1.
int statusCode(const Error& err);
// The server's message of a remote status error, else its text.
std::string statusMessage(const Error& err);

// A writer's file: reachesTerminal is false only for a regular file;
// redirected when it has a descriptor that is not a terminal with a size;
// isPipe for a redirected pipe or socket (or one that cannot be examined).
bool reachesTerminal(const Writer& w);
bool redirected(const Writer& w);
bool isPipe(const Writer& w);

// A writer that drops everything.
class Discard final : public Writer {
 public:
  Status Write(std::string_view) override { return OkStatus(); }
};

// The taken local terminal.
struct LiveTerminal {
  term::Terminal tty;
  CancelFunc stop;
  std::function<void()> unhook;
  std::unique_ptr<JobStops> jobs;  // hands the console back around a stop
};

// The hold --keep placed when the run opened.
struct OpenHold {
  Time until{};
  std::optional<Time> prior;
};

// "Attached to <label> [<state>]" and the key hints, ending in a line break.
std::string attachHeader(const sv1::Session& s, Time now, char escape, bool screen, const Look& look);

// The hold texts.
std::string spanLabel(Duration d);
Duration clampHold(Duration d);
struct HoldAnswer {
  Duration hold{};
  bool clamped = false;
};
Result<HoldAnswer> parseHoldAnswer(std::string_view text, Time now);
Result<Duration> untilClock(std::string_view text, Time now);
std::optional<std::string> typedHoldAnswer(std::string_view text, Time now);
std::string shortID(const sv1::Session& s);
// A time of day on this machine's clock: "14:05".
std::string localClock(Time t);
std::optional<Time> tsTime(const google::protobuf::Timestamp& ts, bool set);
// Under AUTO_HOLD the session keeps running while busy past t.
bool busyPastAt(const sv1::Session& s, Time t);
// t as a clock time ("14:05", or the date and the clock on another day) and
// as a short date, in now's zone.
std::string clockAt(Time t, Time now);
std::string dateAt(Time t, Time now);

class GRPCAttacher final : public SessionAttacher {
 public:
  explicit GRPCAttacher(Options o);
  ~GRPCAttacher() override;

  Status Attach(const Context& ctx, const std::string& name, int rows, int cols, int in, Writer& out,
                Writer& err) override;
  Status AttachWorkspace(const Context& ctx, const std::string& name, int rows, int cols, int in, Writer& out,
                         Writer& err, const Workspace* workspace) override;
  Status AttachFrom(const Context& ctx, const sv1::Session& session, int rows, int cols, int in, Writer& out,
                    Writer& err, const Workspace* workspace) override;

  // Settings no develop command sets (zero selects the default).
  Duration ResumeTimeout{}, StartTimeout{}, HoldTimeout{}, fenceWait{};
  Duration handoffWait{};  // the hand-off window; zero: 30 s
  // The headless watcher's tick; absent: every 30 s on the context.
  std::function<Status(const Context&)> watchTick;
  std::function<term::Terminal(const Context&, int)> prepare;
  std::optional<bool> forceRow;
  std::function<std::optional<Winsize::Size>()> readSize;
  std::shared_ptr<GoogleADC> googleADC;  // absent: the host's credential
  std::string home;                      // the laptop's home for sharing; empty: $HOME
  // Vertex access tokens from a helper of this laptop, used before the
  // Google credential; absent: zolva-credential-vertex on PATH.
  std::function<std::optional<std::shared_ptr<laptop::Helper>>()> vertexHelper;

  // Plain reads and waits.
  Result<sv1::Session> get(const Context& ctx, const std::string& name);
  // With a progress line the wait shows on it; without, it writes lines.
  Result<sv1::Session> await(const Context& ctx, const sv1::Session& s, Writer& w, Progress* progress, bool resume);
  Status sleep(const Context& ctx, Duration d);
  Time clock() const;

  // Holds, detach and park.
  Result<Time> placeHold(const Context& ctx, const sv1::Session& s, Duration d);
  void keepAtOpen(const Context& ctx, const sv1::Session& s);
  void dropKeepAtOpen(const Context& ctx, const std::string& name);
  Result<std::optional<Time>> undoKeepAtOpen(const Context& ctx, const sv1::Session& s);
  std::optional<Time> heldBefore(const sv1::Session& s);
  void holdBeforeDetach(const Context& ctx, const sv1::Session& s, StdinPump* pump);
  Status onDetach(const Context& ctx, const sv1::Session& s, StdinPump* pump, bool ask);
  Status displaced(const Context& ctx, const sv1::Session& s);
  Result<sv1::Session> requestPark(const Context& ctx, const std::string& name, int request);
  void restartHost(const Context& ctx, const std::string& name, StdinPump* pump, RowWriter& w);

  // The terminal.
  std::unique_ptr<LiveTerminal> takeTerminal(const Context& ctx, StdinPump* pump, Writer& terminal);
  void releaseTerminal(std::unique_ptr<LiveTerminal> t);
  void yieldTerminal(std::unique_ptr<LiveTerminal> t, StdinPump* pump, Writer& terminal, display::Display* disp);

  const Options& options() const { return o_; }
  GoogleNotes& googleNotes() { return *google_; }
  // The one share in flight over the current stream.
  shareSlot& shares() { return shares_; }
  ModelState& modelState() { return *model_; }
  // The consent gate allows the claude endpoint for use.
  bool pushesModel();
  // The clipboard line of the status page; empty when nothing was copied.
  std::string clipboardNote() const;

  // The credential loops serving the shell's stream, published for the
  // hold before a detach (none while no loop runs).
  void publishModel(std::shared_ptr<ModelLoop> m);
  std::shared_ptr<ModelLoop> shellModel() const;
  void publishGoogle(std::shared_ptr<GoogleLoop> g);
  std::shared_ptr<GoogleLoop> shellGoogle() const;

  // Serving without a shell (ServeNoShell in attacher.h).
  Status ServeNoShell(const Context& ctx, const std::string& name, Writer& notes, const ServeDeadline& deadline);

 private:
  // The attempts of one run and the reconnect policy between them.
  Status attempts(const Context& ctx, sv1::Session& session, Winsize& ws, StdinPump& pump, RowWriter& row,
                  AttemptInputs& inputs, ResumeState& resume, display::Display* disp, bool& detachRan,
                  const std::function<void()>& finish, std::unique_ptr<LiveTerminal>& liveTerm);

  Options o_;
  std::unique_ptr<GoogleNotes> google_;
  std::unique_ptr<ModelState> model_;
  std::unique_ptr<AttachClipboard> clip_;
  shareSlot shares_;
  std::mutex keptMu_;
  std::optional<OpenHold> keptAtOpen_;
  mutable std::mutex shellMu_;
  std::shared_ptr<ModelLoop> shellModel_;
  std::shared_ptr<GoogleLoop> shellGoogle_;
};

}  // namespace zolva::develop::attach

// What a develop command sees of the attach engine: the three attacher
// interfaces, the results an attach returns (a Detach, an ExitError, the
// run's sentinel errors) and the texts the command prints for them.
//
// The declarations marked "in zolva_develop_attach" are defined by the
// engine's library; the rest is usable from this header alone.
#pragma once

#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <unistd.h>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/printable.h"
#include "base/result.h"
#include "develop/session/held.h"
#include "develop/session/session_fwd.h"

namespace zolva::develop {
struct Workspace;
class CredentialEditor;
}  // namespace zolva::develop
namespace zolva::platform::sandbox {
class SessionsClient;
}  // namespace zolva::platform::sandbox
namespace zolva::forwarding {
class Forwarder;
class Gate;
}  // namespace zolva::forwarding

namespace zolva::develop::attach {

class Seat;
class VertexSetup;

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;
using Time = std::chrono::system_clock::time_point;

// Where an attach writes. A writer backed by a descriptor names it, so the
// attach can tell a terminal from a file or a pipe; -1 means none.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Status Write(std::string_view bytes) = 0;
  virtual int Fd() const { return -1; }
};

// A writer on a descriptor it does not own (standard output, a terminal).
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Status Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Errorf("writing to descriptor {}: {}", fd_, std::strerror(errno));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return OkStatus();
  }
  int Fd() const override { return fd_; }

 private:
  int fd_;
};

// A writer over a printable writer's stream as the terminal toolkit
// reaches it (a command's standard error, its narration): the engine draws
// its own lines, styled, with every value of a server cleaned where it
// makes them.
class ToolkitWriter final : public Writer {
 public:
  explicit ToolkitWriter(printable::Writer out) : out_(printable::ToolkitStream(out)) {}
  Status Write(std::string_view bytes) override {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out_.flush();
    return OkStatus();
  }

 private:
  std::ostream& out_;
};

// Joins the terminal to a session by name. `in` is the descriptor of
// standard input; rows and cols the console size (24 by 80 when unknown).
// The result is always an error value: a Detach (maybe joined with an
// ExitError) when the session was left in an orderly way, else the failure.
class Attacher {
 public:
  virtual ~Attacher() = default;
  virtual Status Attach(const Context& ctx, const std::string& name, int rows, int cols, int in, Writer& out,
                        Writer& err) = 0;
};

// Attach, plus a workspace to upload when the session waits for one
// (absent: nullptr).
class WorkspaceAttacher : public Attacher {
 public:
  virtual Status AttachWorkspace(const Context& ctx, const std::string& name, int rows, int cols, int in,
                                 Writer& out, Writer& err, const Workspace* workspace) = 0;
};

// Both, plus attaching to a session record the command already holds.
class SessionAttacher : public WorkspaceAttacher {
 public:
  virtual Status AttachFrom(const Context& ctx, const sv1::Session& session, int rows, int cols, int in,
                            Writer& out, Writer& err, const Workspace* workspace) = 0;
};

// The session's shell ended with a non-zero status; the process exits with it.
class ExitError final : public ErrorNode {
 public:
  explicit ExitError(int64_t code) : Code(code) {}
  std::string Message() const override { return fmt::format("session shell exited with code {}", Code); }
  int64_t Code;
};

inline Error NewExitError(int64_t code) { return Error(std::make_shared<ExitError>(code)); }

// How the session was left when the user detached, the shell ended, or
// another client took the session over. Found in a result with As<Detach>().
class Detach final : public ErrorNode {
 public:
  Detach();
  ~Detach() override;
  std::string Message() const override { return Displaced ? "detached: another client attached" : "detached"; }

  Boxed<sv1::Session> Session;      // as last read
  std::optional<Time> Until;        // keeps running until then
  bool KeepRunning = false;         // idle policy KEEP_RUNNING
  bool Serve = false;               // this terminal goes on serving credentials
  std::string Served;               // what the laptop serves, as a phrase
  std::string Claude;               // how long Claude keeps working
  std::string GCP;                  // the Google credential's note
  bool Clamped = false;             // the hold was cut to 24 h
  bool ParkNow = false;             // the user chose to park now
  bool Displaced = false;           // another client attached
};

// The run's sentinel errors, compared by identity through any wrapping.
inline const Error& ErrUserDetached() {
  static const Error e = NewError("user detached");
  return e;
}
inline const Error& ErrDetached() {
  static const Error e = NewError("detached");
  return e;
}
inline const Error& ErrAwaitsWorkspace() {
  static const Error e = NewError(
      "the session awaits its workspace, and this attach has no directory to send; run `zolva develop` from the "
      "directory the session was opened on");
  return e;
}
inline const Error& ErrSendingWorkspace() {
  static const Error e = NewError("sending the workspace");
  return e;
}
inline const Error& ErrUploadRejected() {
  static const Error e = NewError("the server rejected the workspace upload");
  return e;
}
inline const Error& ErrStreamSendFailed() {
  static const Error e = NewError("stream send failed");
  return e;
}

// "zolva develop " and the part of the name after its last "/" (all of it
// without one), cut to 8 bytes.
inline std::string ReturnCommand(std::string_view name) {
  size_t slash = name.rfind('/');
  std::string_view tail = slash == std::string_view::npos ? name : name.substr(slash + 1);
  return "zolva develop " + std::string(tail.substr(0, 8));
}

// Whether develop output is decorated: On (progress may show) and Colour
// (colours and renditions; never without On).
struct Look {
  bool On = false;
  bool Colour = false;
};

// The one writer of a command's messages during an attach (narrator.h).
class Narrator;

// The laptop's Anthropic credential as the model credential loop reads it:
// the secret, its expiry (zero: none), its kind (AttachRequest
// .ModelCredential.Anthropic.Source), where it comes from, and how soon it
// wants to be read again (zero: no wish). A source without a credential
// fails with the laptop's "no Claude login or API key on this machine".
struct ClaudeKey {
  std::string Secret;
  Time Expiry{};
  int Source = 0;
  std::string Where;
  Duration Recheck{};
};
using ClaudeSource = std::function<Result<ClaudeKey>(const Context&)>;

// What a develop command sets on the attacher it builds; zero values select
// the defaults.
struct Options {
  platform::sandbox::SessionsClient* Sessions = nullptr;  // not owned; outlives the attacher
  char Escape = '~';                                       // 0: no escapes (ParseEscape)
  Duration Hold{};                                         // --keep; 0 none
  bool Interactive = false;
  bool Screen = false;  // the menu and pages may be drawn on TTY
  bool Progress = false;
  attach::Look Look;
  Writer* TTY = nullptr;                           // absent: standard error
  std::shared_ptr<Narrator> Narration;             // the command's narrator, or none
  std::string Memory;                              // DefaultMemoryPath(); empty: none
  std::string WorkingDir;                          // where the shell starts
  // Writes the session's copies to this machine's clipboard (SystemClipboard);
  // absent: the copies go to the local terminal, capped and rate-limited.
  std::function<Status(const Context&, std::string_view)> Clipboard;
  // --clipboard=false: the session's OSC 52 copies are dropped rather than
  // passed to the local terminal (which might write this machine's
  // clipboard itself).
  bool ClipboardOff = false;
  forwarding::Forwarder* Forwarder = nullptr;  // the laptop forwarder; not owned
  std::shared_ptr<forwarding::Gate> Gate;      // the consent gate; none: nothing is forwarded
  ClaudeSource Claude;                         // the laptop's Anthropic credential; absent: none
  // What this terminal approved of the platform identity; none: this
  // attach uploads no delegation grants.
  std::shared_ptr<attach::Seat> Seat;
  // The laptop's Vertex AI settings for the claude route pages; none: the
  // pages offer no Vertex defaults.
  std::shared_ptr<attach::VertexSetup> Vertex;
  // The session credential editor the Credentials pages write through; not
  // owned; none: those pages only show.
  CredentialEditor* Creds = nullptr;
  // The login of the user's own GitHub account when the session acts on
  // GitHub as its owner (empty otherwise), and the App it goes through.
  std::string GitHubUser, GitHubUserApp;
  Duration KeyDelay = std::chrono::milliseconds(400);
  std::function<Time()> Now;                             // absent: the system clock
  std::function<Status(const Context&, Duration)> Sleep;  // absent: a sleep the context ends
};

// The attacher over the Sessions API (in zolva_develop_attach).
std::unique_ptr<SessionAttacher> NewGRPCAttacher(Options options);

// The errors a headless serving run ends with, compared by identity.
inline const Error& ErrNothingToServe() {
  static const Error e = NewError("nothing to serve");
  return e;
}
inline const Error& ErrShellServes() {
  static const Error e = NewError("a shell attach serves this session's laptop credentials");
  return e;
}
inline const Error& ErrGuestGone() {
  static const Error e = NewError("the session's guest went away");
  return e;
}
inline const Error& ErrHeadlessServes() {
  static const Error e = NewError("a headless laptop serves this session's laptop credentials");
  return e;
}
inline const Error& ErrAnotherAttach() {
  static const Error e = NewError("another attach now serves this session's laptop credentials");
  return e;
}

// Until when a headless run serves a session (the zero time: no longer).
using ServeDeadline = std::function<Time(const sv1::Session&)>;

// Attaches without a shell and serves the session's laptop credentials
// (forwarded requests, the model credential) until the context ends, the
// deadline passes, or another holder takes over. Notes go to `notes` when
// the attacher has no narrator. Without a deadline function it gives up
// after five failed attempts in a row. `attacher` must come from
// NewGRPCAttacher (in zolva_develop_attach).
Status ServeNoShell(SessionAttacher& attacher, const Context& ctx, const std::string& name, Writer& notes,
                    ServeDeadline deadline = nullptr);

// The line printed after a detach (in zolva_develop_attach).
std::string DetachLine(const Detach& d, Time now);

// The value of --escape: "" gives '~', "none" gives 0, one byte gives
// itself; anything else fails (in zolva_develop_attach).
Result<char> ParseEscape(std::string_view value);

// The attach memory file under the user cache folder, empty when there is
// none (in zolva_develop_attach).
std::string DefaultMemoryPath();

}  // namespace zolva::develop::attach

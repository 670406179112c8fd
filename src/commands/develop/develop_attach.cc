// Joining a session to this terminal: the connection of the run, one attach
// and the messages and exit status it ends with, and `develop attach`.
#include <unistd.h>

#include <climits>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "base/url.h"
#include "cli/command.h"
#include "commands/develop/develop.h"
#include "commands/develop/develop_commands.h"
#include "commands/reserved/reserved.h"
#include "develop/attach/clipboard_helper.h"
#include "develop/client/describe.h"
#include "develop/term/term.h"
#include "develop/workspace/workspace.h"
#include "frame/style.h"
#include "frame/zolverr.h"

namespace zolva::commands::develop {
namespace {


// Runs its operations newest first when it goes out of scope.
class closers {
 public:
  ~closers() {
    for (auto it = ops_.rbegin(); it != ops_.rend(); ++it)
      if (*it) (*it)();
  }
  void add(std::function<void()> op) { ops_.push_back(std::move(op)); }

 private:
  std::vector<std::function<void()>> ops_;
};

attach::Time sysOf(const Time& t) {
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(t.UTC());
}

Error exitStatus(int64_t code) {
  return zolverr::Exit(static_cast<int>(std::clamp<int64_t>(code, INT_MIN, INT_MAX)));
}

// What a directory is, for the refusal of a checkout of another repository.
std::string whatItIs(const dv::Ref& ref) {
  if (!ref.Repository.empty()) return "a checkout of " + ref.Repository;
  if (!ref.Origin.empty()) return "a checkout with origin " + ref.Origin;
  if (!ref.Toplevel.empty()) return "a checkout with no origin";
  return "a plain directory";
}

}  // namespace

const attach::ExitError* exitErrorOf(const Error& err) { return err ? err.As<attach::ExitError>() : nullptr; }

Error withoutExit(const Error& err) {
  if (!err) return Error();
  std::vector<Error> parts = err.Causes();
  bool joined = parts.size() > 1;
  if (joined) {
    std::vector<Error> kept;
    for (const Error& part : parts)
      if (Error rest = withoutExit(part)) kept.push_back(rest);
    if (kept.empty()) return Error();
    return kept.size() == 1 ? kept.front() : Join(std::move(kept));
  }
  return exitErrorOf(err) ? Error() : err;
}

Time headlessDeadline(const sv1::Session& s) { return dv::HeadlessDeadline(s); }

Status developImpl::connect(const Context& ctx) {
  if (sessions) return OkStatus();
  bool unambiguous = opts->NonInteractive || !isTTY;
  ZOLVA_ASSIGN_OR_RETURN(std::string group,
                         sandbox::sandboxInstance(ctx, opts->Instance, sandbox::platformGroups(*In, Out, Err, unambiguous)));
  ZOLVA_ASSIGN_OR_RETURN(sandbox::Dialled dialled, sandbox::dialSandbox(ctx, *this, opts->SandboxURL, ""));
  token = dialled.token;
  sessions = dv::NewClient(dialled.conn, group);
  ZOLVA_ASSIGN_OR_RETURN(char escape, seams().parseEscape(opts->Escape));
  attach::Options o;
  o.Sessions = &sessions->sessions();
  o.Escape = escape;
  o.Hold = opts->KeepFor;
  o.Interactive = interactive();
  o.Progress = o.Interactive && isTerminalFd(STDERR_FILENO);
  o.Look = {o.Progress, o.Progress && !style::ColorOff()()};
  o.Memory = seams().memoryPath();
  // --clipboard=false keeps every copy off this machine, the terminal's
  // clipboard included; on, a helper writes them when this machine has one.
  o.ClipboardOff = !opts->Clipboard;
  if (opts->Clipboard && isTTY && attach::systemClipboardCommand().ok()) o.Clipboard = attach::SystemClipboard;
  o.Now = [] { return std::chrono::system_clock::now(); };
  look = o.Look;
  engine = o;
  if (seams().newForwarder) forwarderClose = seams().newForwarder(*this);
  return OkStatus();
}

std::function<void()> developImpl::openScreen() {
  if (!engine || !engine->Interactive) return [] {};
  if (isTerminalFd(STDERR_FILENO)) {
    engine->Screen = true;
    return [] {};
  }
  Result<int> fd = openTTY ? openTTY() : term::OpenTTY();
  if (!fd.ok()) {
    engine->Screen = false;
    Infof("No terminal to ask on: requests beyond this session's defaults are refused; allow them ahead of time "
          "with --with\n");
    return [] {};
  }
  ttyFd = *fd;
  tty = std::make_unique<attach::FdWriter>(ttyFd);
  engine->TTY = tty.get();
  engine->Screen = true;
  return [this] {
    engine->TTY = nullptr;
    engine->Screen = false;
    tty.reset();
    ::close(ttyFd);
    ttyFd = -1;
  };
}

void developImpl::closeForwarder() {
  if (!forwarderClose) return;
  if (Status s = forwarderClose(); !s.ok()) Warnf("closing the credential forwarder: {}\n", clean(s.error().Message()));
}

std::pair<dv::Ref, bool> developImpl::remoteFor(const Context& ctx, const std::function<bool(const std::string&)>& match,
                                                dv::Ref ref) {
  if (match(ref.Repository)) return {ref, true};
  if (!ref.Toplevel.empty()) {
    for (const auto& remote : git.GitHubRemotes(ctx, ref.Toplevel)) {
      if (!match(remote.Repository)) continue;
      ref.Repository = remote.Repository;
      ref.Remote = remote.Name;
      return {ref, true};
    }
  }
  return {ref, false};
}

Result<std::optional<dv::Workspace>> developImpl::planFromLabel(const Context& ctx, const sv1::Session& session) {
  dv::SessionRecord s = dv::RecordOf(session);
  const std::string& label = s.workspaceLabel;
  const std::string& repository = s.repository;
  dv::Ref dir;
  dir.Kind = dv::Kind::Directory;
  dir.Dir = label;
  auto local = git.Local(ctx, dir);
  if (!local.ok()) return std::optional<dv::Workspace>();
  dv::Ref ref = *local;
  auto [pointed, matched] =
      remoteFor(ctx, [&](const std::string& url) { return !url.empty() && url == repository; }, ref);
  if (matched) ref = pointed;
  if (!repository.empty() && ref.Repository != repository) {
    return zolva::Errorf(
        "{} is {}, but {} was opened on a checkout of {}; run `zolva develop` from that checkout, or open a new "
        "session on this one",
        clean(label), clean(whatItIs(ref)), clean(dv::Label(session)), clean(repository));
  }
  auto plan = dv::PlanWorkspace(ctx, git, ref);
  if (!plan.ok()) return Wrapf(plan.error(), "{}", clean(label));
  return std::optional<dv::Workspace>(std::move(*plan));
}

Status developImpl::attachSession(const Context& ctxIn, const sv1::Session& sessionIn, const dv::Workspace* plan) {
  if (OutputFormat == "json") return PrintJSON(dv::SummaryJSON(sessionIn));
  dv::Boxed<sv1::Session> session = dv::BoxOf(sessionIn);
  std::optional<dv::Workspace> own;
  dv::SessionRecord first = dv::RecordOf(sessionIn);
  if (!plan && first.hasWorkspace && (first.workspacePending || first.phase == "CREATING")) {
    ZOLVA_ASSIGN_OR_RETURN(own, planFromLabel(ctxIn, session));
    if (own) plan = &*own;
  }
  if (seams().attachGitHubUser) seams().attachGitHubUser(*this, ctxIn, session);
  std::vector<std::string> bannerLines;
  if (seams().attachClaudeUser) {
    ZOLVA_ASSIGN_OR_RETURN(session, seams().attachClaudeUser(*this, ctxIn, session, &bannerLines));
  }
  if (dv::RecordOf(*session).workspacePending && plan)
    Infof("The previous sync of {} did not complete; syncing again.\n", clean(dv::ShownDir(*plan)));
  term::Size size{24, 80};
  if (auto found = term::Find(isTerminalFd(STDIN_FILENO), {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})) size = *found;

  closers deferred;
  deferred.add(openScreen());
  if (engine) engine->WorkingDir = startIn;
  if (seams().backfillDenies) {
    ZOLVA_ASSIGN_OR_RETURN(session, seams().backfillDenies(*this, ctxIn, session));
  }
  bool menu = engine && engine->Screen && engine->Escape != 0;
  if (seams().prepareGate) ZOLVA_RETURN_IF_ERROR(seams().prepareGate(*this, ctxIn, session, menu));
  for (const std::string& line : bannerLines) banner(line);
  deferred.add([this] { closeForwarder(); });
  Context ctx = sandbox::withNoLogin(ctxIn);
  if (token) token->setNoLogin(true);
  const printable::Writer narration = saidTo();
  deferred.add(sandbox::keepToken(ctx, token, [narration] { return narration; }));
  deferred.add([this] {
    if (token) token->setNoLogin(false);
  });

  ZOLVA_RETURN_IF_ERROR(builtAttacher());
  attach::FdWriter out(STDOUT_FILENO);
  streamWriter err(Err);
  Status result;
  if (auto* from = dynamic_cast<attach::SessionAttacher*>(attacher.get())) {
    result = from->AttachFrom(ctx, session, size.Rows, size.Cols, STDIN_FILENO, out, err, plan);
  } else if (auto* ws = dynamic_cast<attach::WorkspaceAttacher*>(attacher.get()); ws && plan) {
    result = ws->AttachWorkspace(ctx, dv::RecordOf(*session).name, size.Rows, size.Cols, STDIN_FILENO, out, err, plan);
  } else {
    result = attacher->Attach(ctx, dv::RecordOf(*session).name, size.Rows, size.Cols, STDIN_FILENO, out, err);
  }
  return afterAttach(ctx, session, result.ok() ? Error() : result.error());
}

Status developImpl::afterAttach(const Context& ctx, const sv1::Session& session, const Error& result) {
  const attach::ExitError* exit = exitErrorOf(result);
  if (const attach::Detach* d = result ? result.As<attach::Detach>() : nullptr) {
    ZOLVA_RETURN_IF_ERROR(detached(ctx, session, *d));
    if (!exit) return OkStatus();
    Infof("{}\n", exit->Message());
    return exitStatus(exit->Code);
  }
  if (result && Is(result, attach::ErrAwaitsWorkspace())) {
    return WrapText(result, fmt::format("{}: {} was opened on {}", result.Message(), clean(dv::Label(session)),
                                        clean(dv::RecordOf(session).workspaceLabel)));
  }
  if (result && !exit) return result;
  dv::Boxed<sv1::Session> current = dv::BoxOf(session);
  if (auto got = sessions->GetSession(ctx, dv::RecordOf(session).name); got.ok()) current = *got;
  attach::Detach record;
  record.Session = current;
  record.KeepRunning = dv::RecordOf(*current).idle == "KEEP_RUNNING";
  Time at = now();
  if (Time until = headlessDeadline(current); until.set && until.UTC() > at.UTC()) record.Until = sysOf(until);
  tell(wrapped(seams().detachLine(record, sysOf(at))) + "\n");
  if (!exit) return OkStatus();
  if (Error rest = withoutExit(result)) Infof("{}\n", clean(rest.Message()));
  Infof("{}\n", exit->Message());
  return exitStatus(exit->Code);
}

Status developImpl::detached(const Context& ctx, const sv1::Session& session, const attach::Detach& in) {
  attach::Detach record = in;
  if (dv::RecordOf(*record.Session).name.empty()) record.Session = dv::BoxOf(session);
  tell(wrapped(seams().detachLine(record, sysOf(now()))) + "\n");
  if (record.Serve) return serveHeadless(ctx, record.Session);
  return OkStatus();
}

Status developImpl::serveHeadless(const Context& ctx, const sv1::Session& session) {
  if (!engine || !seams().serveNoShell) return OkStatus();
  Status served = seams().serveNoShell(*this, ctx, session);
  if (!served.ok() && !ctx.Done()) {
    std::string why = served.error().Message();
    if (why == "another attach now serves this session's laptop credentials" ||
        why == "a shell attach serves this session's laptop credentials") {
      tell("Stopped serving from this terminal: a shell attach serves the session now\n");
      return OkStatus();
    }
    if (why == "the session's guest went away") {
      tell("Stopped serving from this terminal: the session's guest went away\n");
      return OkStatus();
    }
    return served;
  }
  tell(fmt::format("Stopped serving from this terminal. Return with: {}\n", attach::ReturnCommand(dv::RecordOf(session).name)));
  return OkStatus();
}

Status developImpl::Attach(const Context& ctx, const std::string& arg) {
  ZOLVA_RETURN_IF_ERROR(opts->ReadKeep());
  if (opts->KeepAlways || opts->KeepPark) {
    std::string keep = gotext::TrimSpace(opts->Keep);
    return zolva::Errorf(
        "--keep {0} opens a new session, and {1} names an existing one; run `zolva develop [DIR|REPO] --new --keep "
        "{0}` instead",
        keep, clean(arg));
  }
  ZOLVA_RETURN_IF_ERROR(connect(ctx));
  ZOLVA_ASSIGN_OR_RETURN(dv::Boxed<sv1::Session> session, resolveOne(ctx, arg, true));
  return reattach(ctx, *session);
}

std::unique_ptr<cli::Command> developAttach(std::shared_ptr<family> fam) {
  auto cmd = std::make_unique<cli::Command>(reserved::Attach.Use({"SESSION", outputUse({"json"})}),
                                            "Reattach to a development session.");
  cmd->hidden = true;
  cmd->long_help =
      "Reattach to a live session named by display name, short id, or (when it has exactly one live session) "
      "repository URL or checkout path. A parked session is resumed from its snapshot first.\n\n"
      "This verb is hidden: bare `zolva develop SESSION` is the documented reattach path and does the same thing.";
  cmd->args = exactArgs(1);
  cmd->disable_flags_in_use_line = true;
  fam->opts.AddAttachFlags(*cmd);
  cmd->run = [fam](cli::Command& c, const cli::Args& args) { return fam->impl->Attach(c.GetContext(), args[0]); };
  return cmd;
}

}  // namespace zolva::commands::develop

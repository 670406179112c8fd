// The session beside the terminal panel: the panel on the command's task,
// the session on a task of its own, events one way over a bounded channel
// and answers the other way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <iostream>
#include <thread>

#include "base/file_stream.h"
#include "agent/panel/panel.h"
#include "agent/shared/progress.h"
#include "commands/agent/agent.h"
#include "ui/program.h"

namespace zolva::commands::agent {

namespace {

namespace shared = ::zolva::agent::shared;
namespace panel = ::zolva::agent::panel;

class nullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The log file holds "[exec]" lines with command lines: owner-only.
// A path the user named: inside the working folder its links stay inside.
Result<std::shared_ptr<files::FileStream>> openLogFile(const std::string& path) {
  Result<std::shared_ptr<files::FileStream>> f =
      files::OpenStream(path, O_RDWR | O_TRUNC, 0600, files::Confinement::OfNamed(path));
  if (!f.ok()) return Wrap(f.error(), "failed to create log file");
  Status narrowed = files::ChmodConfined(path, 0600, files::Confinement::OfNamed(path));
  if (!narrowed.ok()) return Wrap(narrowed.error(), "failed to create log file");
  return f;
}

}  // namespace

Status runWithTUI(cli::Command& cmd, const dockerfileFlags& flags, const SessionFunc& session) {
  if (!ui::IsTTY()) return session(cmd.GetContext());

  auto events = std::make_shared<shared::EventChannel>(shared::kInterfaceChannelCapacity);
  auto [sctx, cancel] = WithCancel(cmd.GetContext());
  auto answers = std::make_shared<panel::AnswerChannel>();
  nullBuffer nothing;
  std::ostream discard(&nothing);
  struct restore {
    CancelFunc& cancel;
    ~restore() {
      cancel();
      shared::SetUserInputFunc(nullptr);
      shared::SetUserOutput(nullptr);
      shared::SetProgressSink(nullptr);
    }
  } restoreOnReturn{cancel};
  shared::SetProgressSink(shared::NewChannelSink(events, sctx));
  shared::SetUserOutput(&discard);
  shared::SetUserInputFunc([events, answers, sctx = sctx](const std::string& question,
                                                          const std::vector<std::string>& suggestions,
                                                          const std::string& context) -> Result<std::string> {
    shared::ProgressEvent ev;
    ev.Type = shared::EventType::UserInput;
    ev.Question = question;
    ev.Suggestions = suggestions;
    ev.Message = context;
    ZOLVA_RETURN_IF_ERROR(events->Send(sctx, ev));
    auto answer = answers->Receive();
    if (!answer) return NewError("TUI closed before input was provided");
    return *answer;
  });

  panel::Model model(answers);
  std::shared_ptr<files::FileStream> logFile;
  if (!flags.logFile.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(logFile, openLogFile(flags.logFile));
    model.SetLogWriter(logFile.get());
  }

  // The session's own outcome, kept apart from the panel's.
  auto outcome = std::make_shared<std::promise<Status>>();
  std::future<Status> finished = outcome->get_future();
  std::thread worker([session, sctx = sctx, events, outcome] {
    Status s = session(sctx);
    if (!s.ok()) {
      shared::ProgressEvent ev;
      ev.Type = shared::EventType::Error;
      ev.Error = s.error();
      (void)events->Send(sctx, ev);
    }
    events->Close();
    outcome->set_value(s);
  });

  ui::ProgramOptions options;
  options.in = &cmd.InOrStdin();
  options.out = &printable::ToolkitStream(cmd.ErrOrStderr());
  options.ctx = cmd.GetContext();
  Status ran = OkStatus();
  auto program = ui::NewProgram(model, options);
  if (!program.ok()) {
    ran = program.error();
  } else {
    ui::Program& prog = **program;
    auto [pumpCtx, stopPump] = WithCancel(Context::Background());
    std::thread pump([&prog, events, pumpCtx = pumpCtx] {
      while (auto ev = events->Receive(pumpCtx)) {
        if (!prog.Send(ui::ValueMsg{*ev})) return;
      }
      if (!pumpCtx.Done()) prog.Send(ui::ValueMsg{panel::ChannelClosed{}});
    });
    ran = prog.Run();
    stopPump();
    pump.join();
  }
  cancel();
  answers->Close();
  cmd.ErrOrStderr() << style::KeepLines(model.FinalView()) << std::flush;

  // The session's context is cancelled, which ends its stream and its tools.
  // The worker uses the command's session, so it is never left running: one
  // still busy after 5 s is waited for with a note (a second Ctrl+C forces
  // the exit).
  if (finished.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    cmd.ErrOrStderr() << "Waiting for the agent session to stop...\n" << std::flush;
  }
  worker.join();
  Status result = finished.get();
  if (!ran.ok()) return Wrap(ran.error(), "TUI error");
  if (model.Cancelled()) return NewError("migration cancelled");
  if (model.Err()) return *model.Err();
  return result;
}

}  // namespace zolva::commands::agent

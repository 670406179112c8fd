// `develop check`: the checks of a session's working tree run inside its
// guest, each step's output streamed, exit 0 on a pass and 1 on a failed
// step; the laptop's credentials served for the run when no other attach
// serves them.
#include <future>
#include <thread>

#include "base/gotext.h"
#include "cli/command.h"
#include "commands/develop/develop.h"
#include "commands/develop/develop_commands.h"
#include "commands/reserved/reserved.h"
#include "develop/attach/live_wait.h"
#include "develop/client/check.h"
#include "develop/forwarding/consent.h"
#include "frame/zolverr.h"

namespace zolva::commands::develop {

std::function<void()> developImpl::serveCheck(const Context& ctx, const sv1::Session& sessionIn) {
  if (!seams().grpcAttacher || !seams().grpcAttacher(*this)) return [] {};
  dv::Boxed<sv1::Session> session = backfillDenies(ctx, sessionIn);
  githubUser gh = readGitHubUser(ctx);
  (void)prepareGate(ctx, *session, false, false, gh);
  auto [served, cancel] = WithCancel(ctx);
  auto result = std::make_shared<std::promise<Status>>();
  std::shared_future<Status> done = result->get_future().share();
  std::string name = dv::RecordOf(*session).name;
  const printable::Writer narration = saidTo();
  std::thread task([this, served = served, name, result, narration] {
    Status s = seams().serveCheckNoShell ? seams().serveCheckNoShell(*this, served, name, narration)
                                         : Status(NewError("serving laptop credentials without a shell is not available in this build of zolva"));
    result->set_value(s);
  });
  // Waits for the serving to be established, testing the task every 10 ms
  // and reading the session at most every 250 ms.
  bool taken = false;
  auto start = std::chrono::steady_clock::now();
  auto lastRead = start - std::chrono::seconds(1);
  while (!ctx.Done() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      taken = true;
      break;
    }
    if (std::chrono::steady_clock::now() - lastRead >= std::chrono::milliseconds(250)) {
      lastRead = std::chrono::steady_clock::now();
      auto read = sessions->GetSession(ctx, name);
      if (read.ok() && dv::RecordOf(**read).forwardingNoShell) break;
    }
    ctx.WaitFor(std::chrono::milliseconds(10));
  }
  (void)taken;
  auto joined = std::make_shared<std::thread>(std::move(task));
  return [this, cancel = cancel, done, joined] {
      cancel();
      if (joined->joinable()) joined->join();
      Status s = done.get();
      if (s.ok() || Is(s.error(), Canceled())) return;
      std::string why = s.error().Message();
      if (why == "a shell attach serves this session's laptop credentials" ||
          why == "another attach now serves this session's laptop credentials") {
        Infof("laptop credentials: a shell attach took over serving them during the run\n");
      } else if (why == "a headless laptop serves this session's laptop credentials") {
        Infof("laptop credentials: a headless laptop serves them; this check served nothing\n");
      } else if (why != "nothing to serve") {
        Warnf("serving laptop credentials for the run: {}\n", clean(why));
      }
  };
}

Status developImpl::Check(const Context& ctx, const std::string& arg, const std::string& check) {
  ZOLVA_RETURN_IF_ERROR(connect(ctx));
  ZOLVA_ASSIGN_OR_RETURN(dv::Boxed<sv1::Session> session, resolveOne(ctx, arg, true));
  // A session that is not live is waited for as an attach waits, resumed
  // when parked; a wait that ends without it is the command's error.
  ZOLVA_ASSIGN_OR_RETURN(session,
                         sessions->Resumed(ctx, *session, Err, attach::ResumingWait([this] { return sessionAttacher(); })));
  bool json = OutputFormat == "json";
  // The steps' output is what the run shows, so under -o json it reaches
  // the error stream still, standard output keeping the outcome alone; the
  // run's own progress lines are a person's reading, dropped there.
  const printable::Writer stepErr = json ? printable::Stated(Err) : Err;
  const printable::Writer stepOut = json ? stepErr : Out;
  const std::string name = dv::RecordOf(*session).name;
  if (auto again = sessions->GetSession(ctx, name); again.ok()) session = *again;
  std::function<void()> stop = [] {};
  Time at = now();
  if (dv::HeadlessServes(*session, at)) {
    Infof("laptop credentials: served by {}; that attach's approvals decide what is answered, and this check serves "
          "nothing\n",
          dv::ServingText(*session, at));
  } else if (dv::NeedsLaptop(*session)) {
    stop = serveCheck(ctx, *session);
  }
  struct closing {
    developImpl* dev;
    ~closing() { dev->closeForwarder(); }
  } closeAtEnd{this};
  Result<dv::CheckOutcome> ran = sessions->RunCheck(ctx, name, check, stepOut, stepErr, Err);
  stop();
  if (!ran.ok()) {
    if (const auto* failed = ran.error().As<dv::CheckFailedError>()) {
      if (json) ZOLVA_RETURN_IF_ERROR(PrintJSON(dv::CheckJSON(failed->Outcome())));
      return zolverr::Exit(1);
    }
    return ran.error();
  }
  if (json) return PrintJSON(dv::CheckJSON(*ran));
  return OkStatus();
}

std::unique_ptr<cli::Command> developCheck(std::shared_ptr<family> fam) {
  auto check = std::make_shared<std::string>();
  auto cmd = std::make_unique<cli::Command>(reserved::Check.Use({"SESSION", "[--check CHECK]", outputUse({"json"})}),
                                            "Run the repository's checks inside a development session.");
  cmd->long_help =
      "Run the checks of the session's working tree — the .zolvane/ documents as they are in the session right now, "
      "uncommitted edits included — inside the session's guest, streaming each step's output as it happens, and exit "
      "0 when they pass or 1 when a step fails.\n\n"
      "The result is advisory. The checks run against the dirty tree in the session as it is (packages installed "
      "since it opened count), where the gate runs the committed ref in a fresh guest and mints the verdict on push. "
      "A pass here is a strong predictor of the gate's, never a guarantee, and nothing here signs.\n\n"
      "--check names one check; without it every check with steps runs in document order, stopping at the first "
      "failure. A parked session is resumed first. The same runner is the guest's own run-ci command.";
  cmd->example =
      "  # Run every check of the session's tree\n"
      "  zolva develop check parser/brave-otter\n\n"
      "  # One check, by short id\n"
      "  zolva develop check 3f9a2c1e --check test";
  cmd->args = exactArgs(1);
  cmd->disable_flags_in_use_line = true;
  options::AddCheckFlags(*cmd, check.get());
  cmd->run = [fam, check](cli::Command& c, const cli::Args& args) {
    return fam->impl->Check(c.GetContext(), args[0], *check);
  };
  return cmd;
}

}  // namespace zolva::commands::develop

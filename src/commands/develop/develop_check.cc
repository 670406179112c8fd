// `develop check`: the checks of a session's working tree run inside its
// guest, each step's output streamed, exit 0 on a pass and 1 on a failed
// step; the laptop's credentials served for the run when no other attach
// serves them.
#include <ctime>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/gotext.h"
#include "cli/command.h"
#include "commands/develop/develop.h"
#include "commands/develop/develop_commands.h"
#include "commands/reserved/reserved.h"
#include "develop/client/check.h"
#include "develop/forwarding/consent.h"
#include "frame/zolverr.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::commands::develop {
namespace {

namespace fw = forwarding;

int64_t nanosOf(const Time& t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.UTC().time_since_epoch()).count();
}

// Waits for a parked or starting session: a heartbeat resumes it, then it
// is read again until it is live.
Result<sv1::Session> resumeAndWait(const dv::Client& client, const Context& ctx, const sv1::Session& session,
                                   std::ostream& out) {
  out << "Resuming " << clean(dv::Label(session)) << " …\n" << std::flush;
  ZOLVA_ASSIGN_OR_RETURN(sv1::Session current, client.Heartbeat(ctx, session.name()));
  while (current.phase() != sv1::ATTACHED && current.phase() != sv1::IDLE) {
    if (current.phase() == sv1::REAPED) return zolva::Errorf("session {} expired while resuming", clean(session.name()));
    if (!ctx.WaitFor(std::chrono::seconds(1))) return ctx.Err();
    ZOLVA_ASSIGN_OR_RETURN(current, client.Get(ctx, session.name()));
  }
  return current;
}

}  // namespace

// What the laptop serves right now, for the user.
std::string servingText(const sv1::Session& s, const Time& now) {
  const sv1::ForwardingClaim* claim = s.has_forwarding() ? &s.forwarding() : nullptr;
  if (!fw::ClaimLive(claim, nanosOf(now))) return "no laptop attached";
  std::string out = claim->kind() == sv1::ForwardingClaim::NO_SHELL ? "a headless laptop" : "a shell attach";
  if (claim->has_since()) {
    std::time_t t = static_cast<std::time_t>(claim->since().seconds());
    std::tm local{};
    ::localtime_r(&t, &local);
    out += fmt::format(" since {:02d}:{:02d}", local.tm_hour, local.tm_min);
  }
  std::vector<std::string> laptop;
  for (const std::string& name : claim->endpoints()) {
    const sv1::EndpointConsent* c = fw::ConsentEntry(s, name);
    bool fromLaptop = c && c->source() == sv1::EndpointConsent::LAPTOP;
    bool githubNever = name == fw::kGitHubHostname && (!c || (c->source() == sv1::EndpointConsent::NONE && c->revision() == 0));
    if (fromLaptop || githubNever) laptop.push_back(name);
  }
  if (!laptop.empty()) out += " (" + clean(gotext::Join(laptop, ", ")) + ")";
  return out;
}

bool needsLaptop(const sv1::Session& s) {
  for (const auto& c : s.endpoint_consent())
    if (c.source() == sv1::EndpointConsent::LAPTOP) return true;
  if (s.has_github_routed() && s.github_routed()) {
    auto [source, revision] = fw::Consented(fw::Catalog::Default(), s, fw::kGitHubHostname);
    return !(source == sv1::EndpointConsent::NONE && revision >= 1);
  }
  return false;
}

std::function<void()> developImpl::serveCheck(const Context& ctx, const sv1::Session& sessionIn) {
  if (!seams().grpcAttacher || !seams().grpcAttacher(*this)) return [] {};
  sv1::Session session = backfillDenies(ctx, sessionIn);
  githubUser gh = readGitHubUser(ctx);
  (void)prepareGate(ctx, session, false, false, gh);
  auto [served, cancel] = WithCancel(ctx);
  auto result = std::make_shared<std::promise<Status>>();
  std::shared_future<Status> done = result->get_future().share();
  std::string name = session.name();
  std::ostream& narration = saidTo();
  std::thread task([this, served = served, name, result, &narration] {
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
      auto read = sessions->Get(ctx, name);
      if (read.ok() && read->has_forwarding() && read->forwarding().kind() == sv1::ForwardingClaim::NO_SHELL) break;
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
  ZOLVA_ASSIGN_OR_RETURN(sv1::Session session, resolveOne(ctx, arg, true));
  ZOLVA_ASSIGN_OR_RETURN(session, sessions->AwaitLive(ctx, session, *Err, nullptr,
                                                      [this](const Context& c, const sv1::Session& s, std::ostream& out,
                                                             std::function<void(Duration)>) {
                                                        return resumeAndWait(*sessions, c, s, out);
                                                      }));
  bool json = OutputFormat == "json";
  std::ostream& stepOut = json ? *Err : *Out;
  if (auto again = sessions->Get(ctx, session.name()); again.ok()) session = *again;
  std::function<void()> stop = [] {};
  Time at = now();
  const sv1::ForwardingClaim* claim = session.has_forwarding() ? &session.forwarding() : nullptr;
  if (fw::ClaimBlocks(claim, "", sv1::ForwardingClaim::NO_SHELL, nanosOf(at))) {
    Infof("laptop credentials: served by {}; that attach's approvals decide what is answered, and this check serves "
          "nothing\n",
          servingText(session, at));
  } else if (needsLaptop(session)) {
    stop = serveCheck(ctx, session);
  }
  struct closing {
    developImpl* dev;
    ~closing() { dev->closeForwarder(); }
  } closeAtEnd{this};
  Result<dv::CheckOutcome> ran = sessions->RunCheck(ctx, session.name(), check, stepOut, *Err, *Err);
  stop();
  if (!ran.ok()) {
    if (const auto* failed = ran.error().As<dv::CheckFailedError>()) {
      if (json) ZOLVA_RETURN_IF_ERROR(PrintJSON(dv::ToJSON(failed->Outcome())));
      return zolverr::Exit(1);
    }
    return ran.error();
  }
  if (json) return PrintJSON(dv::ToJSON(*ran));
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

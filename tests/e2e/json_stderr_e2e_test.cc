// Under -o json a program reads the run's two streams: standard output
// holds the result alone, and standard error nothing but, on failure, the
// error's one JSON object (or the output of the steps `develop check`
// runs, which it shows in every format). Commands that print progress, notes, warnings
// or a waiting notice in text, run through the built program against the
// fakes: the Sessions plane, the platform, a plane that never answers and
// endpoints that refuse.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/loopback_port.h"
#include "tests/e2e/develop_fixture.h"
#include "tests/fake/rawhttp/stalling_peer.h"

namespace zolva::testing {
namespace {

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;

class JSONStderrE2E : public DevelopFixture {
 protected:
  JSONStderrE2E() : DevelopFixture("zolva-json-stderr-e2e") {}

  // A check run that announces its jobs, skips one, streams a step's output
  // and fails it.
  void scriptFailingCheck() {
    putDirectorySession("aaaa1111", "work/brave-otter");
    fake::sessions::StreamScript<sv1::RunCIResponse> run = fake::sessions::FailingStepRun();
    auto& started = *run.events.front().mutable_started();
    auto& skip = *started.add_skipped_checks();
    skip.set_job("deploy");
    skip.set_reason("secrets");
    started.add_environment_drift("test");
    sessions_.ScriptRunCI(run);
  }

  void scriptGeneratedEnvironment() {
    fake::sessions::StreamScript<sv1::GenerateEnvironmentResponse> gen;
    gen.events.emplace_back().mutable_progress()->set_message("probing go.mod");
    auto& result = *gen.events.emplace_back().mutable_result();
    result.set_document("version: 1\n# generated\n");
    result.set_locked_package_count(7);
    sessions_.ScriptGenerateEnvironment(gen);
  }
};

// Whether `text` is one JSON value of `kind` and nothing more (a line feed
// after it aside).
bool isOneJSON(const std::string& text, nlohmann::json::value_t kind) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  return !doc.is_discarded() && doc.type() == kind;
}

TEST_F(JSONStderrE2E, StandardErrorHoldsTheErrorsObjectAloneAndStandardOutputTheResult) {
  HeldLoopbackPort refusing = HoldRefusingLoopbackPort();
  const std::string refusingURL = "http://127.0.0.1:" + std::to_string(refusing.port);
  fake::StallingPeer plane(fake::StallingPeer::Mode::kSilent);

  using Kind = nlohmann::json::value_t;
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::function<void()> arrange;
    std::map<std::string, std::string> env;
    int status;
    Kind out;  // null: nothing on standard output
    bool failed;  // standard error holds the error's object
    // A wait that never ends is interrupted once its notice would show.
    std::chrono::seconds interruptAfter{0};
    // What standard error holds beside no object: what a child printed
    // that the command shows whatever the format.
    std::string shown = "";
  } cases[] = {
      {"the plane's notes while an environment is generated",
       {"develop", "--non-interactive", "--parent", kGroup, "--env", "generate", "-o", "json"},
       [&] { scriptGeneratedEnvironment(); },
       {},
       0,
       Kind::object,
       false},
      {"a check's progress, beside its steps' output",
       {"develop", "check", "aaaa1111", "--parent", kGroup, "-o", "json"},
       [&] { scriptFailingCheck(); },
       {},
       1,
       Kind::object,
       false,
       std::chrono::seconds(0),
       "compiling\nboom\n"},
      {"the sessions plane that never answers",
       {"develop", "list", "--parent", kGroup, "-o", "json"},
       [] {},
       {{"ZOLVA_SESSIONS_URL", "http://" + plane.host()}, {"ZOLVA_NETWORK_IDLE_TIMEOUT", "2s"}},
       1,
       Kind::null,
       true},
      {"libraries verify waiting for the platform",
       {"--api", refusingURL, "libraries", "verify", "gone.jar", "-o", "json"},
       [] {},
       {},
       1,
       Kind::null,
       true,
       std::chrono::seconds(6)},
      {"a platform listing waiting for the platform",
       {"--api", refusingURL, "iam", "organizations", "list", "-o", "json"},
       [] {},
       {},
       1,
       Kind::null,
       true,
       std::chrono::seconds(6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    std::vector<std::string> a = command(c.words);
    ProgramOptions o;
    o.path = a[0];
    o.args.assign(a.begin() + 1, a.end());
    o.env = env(c.env);
    o.cwd = work_;
    if (c.interruptAfter.count() > 0) {
      o.whileRunning = [&](pid_t pid) {
        std::this_thread::sleep_for(c.interruptAfter);
        ::kill(pid, SIGINT);
      };
    }
    ProgramResult r = RunProgram(o);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.out == Kind::null) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_TRUE(isOneJSON(r.out, c.out)) << r.out;
    }
    if (c.failed) {
      EXPECT_TRUE(isOneJSON(r.err, Kind::object)) << r.err;
    } else {
      EXPECT_EQ(r.err, c.shown);
    }
  }
  // Each reached what it waited on: the waits were real.
  EXPECT_EQ(sessions_.Calls("GenerateEnvironment").size(), 1u);
  EXPECT_EQ(sessions_.Calls("RunCI").size(), 1u);
  EXPECT_GT(plane.connections(), 0);
  ::close(refusing.fd);
}

}  // namespace
}  // namespace zolva::testing

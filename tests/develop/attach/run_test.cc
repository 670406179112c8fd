// Attach runs against the Sessions fake: reconnects and their back-off,
// refusals, holds, displacement, the shell's exit and output resume.
#include <regex>
#include <sstream>

#include "base/rpc_status.h"
#include "run_fixture.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach::testing {
namespace {

using namespace std::chrono;

TEST_F(RunFixture, LossesBeforeAnyOutputBackOffThenFail) {
  fake_.FailWith("AttachSession", grpc::Status(grpc::StatusCode::UNAVAILABLE, "plane away"), 6);
  attacher();
  Status st = start().get();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(statusCode(st.error()), rpccode::kUnavailable) << st.error().Message();
  EXPECT_EQ(sleeps(), (std::vector<Duration>{milliseconds(500), seconds(1), seconds(2), seconds(4), seconds(5)}));
  EXPECT_NE(err_.get().find("connection lost (Unavailable); reconnecting …"), std::string::npos) << err_.get();
  EXPECT_EQ(fake_.Calls("AttachSession").size(), 6u);
}

TEST_F(RunFixture, PermissionDeniedEndsAtOnce) {
  fake_.FailWith("AttachSession", grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "not yours"), 1);
  attacher();
  Status st = start().get();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(statusCode(st.error()), rpccode::kPermissionDenied);
  EXPECT_TRUE(sleeps().empty());
  EXPECT_EQ(fake_.Calls("AttachSession").size(), 1u);
}

TEST_F(RunFixture, RefusalsAreRetriedWithOneStateThenAttach) {
  ScriptedGuest& guest = scripted();
  fake_.FailWith("AttachSession", grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "the session is busy"), 3);
  Options o;
  o.Escape = '~';
  attacher(o);
  auto run = start();
  waitFor([&] { return guest.openCount() == 1; });
  ASSERT_EQ(guest.openCount(), 1u);
  std::this_thread::sleep_for(milliseconds(100));
  type("~.");
  Status st = run.get();
  const Detach* d = st.error().As<Detach>();
  ASSERT_NE(d, nullptr) << st.error().Message();
  std::string err = err_.get();
  size_t first = err.find("the session is busy; retrying for up to 15m …");
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("retrying for up to", first + 30), std::string::npos) << err;
  EXPECT_EQ(sleeps().size(), 3u);
  EXPECT_EQ(DetachLine(*d, system_clock::now()), "Detached from app; it parks.\nReturn with: zolva develop abcdefgh");
}

// A refusal of a stream the session already ran input on does not run it
// again on the retry.
TEST_F(RunFixture, RefusalAfterLiveInputDoesNotReplayIt) {
  ScriptedGuest& guest = scripted();
  Options o;
  o.Escape = '~';
  attacher(o);
  auto run = start();
  waitFor([&] { return guest.openCount() == 1; });
  std::this_thread::sleep_for(milliseconds(100));
  type("rm -rf build\r");
  waitFor([&] { return guest.typed() == "rm -rf build\r"; });
  ASSERT_EQ(guest.typed(), "rm -rf build\r");
  fake_.FailWith("AttachSession", grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "the session is busy"), 2);
  fake_.EndStream(fake_.NewestStream(), grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "moving"));
  waitFor([&] { return guest.openCount() == 2; });
  ASSERT_EQ(guest.openCount(), 2u);
  std::this_thread::sleep_for(milliseconds(100));
  type("~.");
  Status st = run.get();
  ASSERT_NE(st.error().As<Detach>(), nullptr) << st.error().Message();
  EXPECT_EQ(guest.typed(), "rm -rf build\r");
  // The fake's own log of every request agrees.
  std::string all;
  for (const auto& e : fake_.Log())
    if (e.request_json.find("\"stdin\"") != std::string::npos) all += e.request_json;
  EXPECT_EQ(all.find("stdin"), all.rfind("stdin")) << all;
}

TEST_F(RunFixture, KeepOf30HoursIsCappedAtTheOpen) {
  ScriptedGuest& guest = scripted();
  Options o;
  o.Escape = '~';
  o.Hold = hours(30);
  attacher(o);
  auto run = start();
  waitFor([&] { return guest.openCount() == 1; });
  std::this_thread::sleep_for(milliseconds(100));
  type("~.");
  Status st = run.get();
  const Detach* d = st.error().As<Detach>();
  ASSERT_NE(d, nullptr) << st.error().Message();
  auto beats = heartbeats();
  ASSERT_GE(beats.size(), 1u);
  EXPECT_EQ(beats[0].hold_for().seconds(), 24 * 3600);
  EXPECT_TRUE(d->Clamped);
  EXPECT_EQ(DetachLine(*d, system_clock::now()).rfind("keep running is capped at 24h; keeping it running that long\n", 0),
            0u);
}

TEST_F(RunFixture, DisplacementUndoesTheOpensHold) {
  ScriptedGuest& guest = scripted();
  Options o;
  o.Hold = hours(1);
  attacher(o);
  auto run = start();
  waitFor([&] { return guest.openCount() == 1; });
  sv1::AttachResponse detached;
  detached.mutable_detached();
  fake_.PushTo(fake_.NewestStream(), detached);
  Status st = run.get();
  const Detach* d = st.error().As<Detach>();
  ASSERT_NE(d, nullptr) << st.error().Message();
  EXPECT_TRUE(d->Displaced);
  auto beats = heartbeats();
  ASSERT_EQ(beats.size(), 2u);
  EXPECT_EQ(beats[0].hold_for().seconds(), 3600);
  // There was no hold before: the undo asks for the shortest one.
  EXPECT_EQ(beats[1].hold_for().seconds(), 0);
  EXPECT_EQ(beats[1].hold_for().nanos(), 1000);
}

TEST_F(RunFixture, ShellExitEndsWithTheDetachAndTheExitStatus) {
  ScriptedGuest& guest = scripted();
  attacher();
  auto run = start();
  waitFor([&] { return guest.openCount() == 1; });
  sv1::AttachResponse out, exit;
  out.set_stdout("bye\r\n");
  exit.mutable_exit()->set_code(3);
  fake_.PushTo(fake_.NewestStream(), out);
  fake_.PushTo(fake_.NewestStream(), exit);
  Status st = run.get();
  ASSERT_NE(st.error().As<Detach>(), nullptr) << st.error().Message();
  ASSERT_NE(st.error().As<ExitError>(), nullptr);
  EXPECT_EQ(st.error().As<ExitError>()->Code, 3);
  EXPECT_NE(out_.get().find("bye\r\n"), std::string::npos);
}

TEST_F(RunFixture, ParkedSessionIsHeartbeatedAndPolled) {
  session_.set_phase(sv1::PARKED);
  session_.set_message("waking the host");
  fake_.Put(session_);
  ScriptedGuest& guest = scripted();
  Options o;
  o.Escape = '~';
  attacher(o);
  auto run = start();
  waitFor([&] { return fake_.Calls("GetSession").size() >= 1; });
  fake_.SetPhase(kName, sv1::IDLE);
  waitFor([&] { return guest.openCount() == 1; });
  std::this_thread::sleep_for(milliseconds(100));
  type("~.");
  Status st = run.get();
  ASSERT_NE(st.error().As<Detach>(), nullptr) << st.error().Message();
  EXPECT_GE(heartbeats().size(), 1u);
  std::string err = err_.get();
  EXPECT_NE(err.find("Resuming app …\n"), std::string::npos) << err;
  EXPECT_NE(err.find("app: waking the host\n"), std::string::npos) << err;
  EXPECT_NE(err.find("resumed in "), std::string::npos) << err;
}

// A stream cut in the middle of the shell's output: the next open resumes
// where the display stopped, and nothing shows twice or goes missing. The
// reconnect waits out its real back-off, so the shell prints on meanwhile,
// as it does for a user whose link drops; the session's ring holds all of
// it (with the default 1 MiB, how much a resume finds depended on how fast
// the reconnect came, and a slow one got a repaint: guest_test covers that).
TEST_F(RunFixture, CutMidOutputResumesAtTheOffsetReached) {
  fs::ShellGuest::Options shellOptions;
  shellOptions.ring = 8 << 20;  // seq's 3.1 MB and the prompts
  fs::ShellGuest& guest = shell(shellOptions);
  Options o;
  o.Escape = '~';
  sleepForReal_ = true;
  attacher(o);
  auto run = start();
  waitFor([&] { return guest.StreamOf(kName) >= 0; });
  std::this_thread::sleep_for(milliseconds(300));
  type("seq 1 400000; echo FINISHED\r");
  waitFor([&] { return out_.get().find("\n20000\r") != std::string::npos; });
  fake_.EndStream(fake_.NewestStream(), grpc::Status(grpc::StatusCode::UNAVAILABLE, "cut"), true);
  waitFor([&] { return out_.get().find("\r\nFINISHED") != std::string::npos; }, 20000);
  type("~.");
  Status st = run.get();
  ASSERT_NE(st.error().As<Detach>(), nullptr) << st.error().Message();
  EXPECT_GE(fake_.AttachStreams(), 2u);
  // The second open asked to resume where the display stopped.
  bool resumed = false;
  for (const auto& e : fake_.Log())
    if (e.stream == 1 && e.request_json.find("\"incarnation\"") != std::string::npos) resumed = true;
  EXPECT_TRUE(resumed);
  std::string text = out_.get();
  size_t from = text.find("1\r\n2\r\n");
  size_t to = text.find("\r\nFINISHED");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  std::istringstream lines(text.substr(from, to - from));
  std::string line;
  int want = 1;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ASSERT_EQ(line, std::to_string(want)) << "after " << want - 1;
    ++want;
  }
  EXPECT_EQ(want, 400001);
}

}  // namespace
}  // namespace zolva::develop::attach::testing

// The Sessions fake's HTTP side channel: phases, refusals, injected frames
// and the log, as a test outside the process drives them.
#include "sandbox/runtime/session/v1/session.pb.h"
#include "tests/fake/sessions/side_channel.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "base/json.h"
#include "develop/attach/attach.h"
#include "develop/client/client.h"
#include "platform/sandbox/sessions.h"
#include "tests/fake/sessions/sessions_server.h"

namespace zolva::develop::attach::testing {
namespace {

namespace fs = zolva::fake::sessions;
namespace sv1 = ::zolvane::sandbox::runtime::session::v1;

// One fake sits behind both servers, so a phase set over plain HTTP is what the gRPC attach then
// meets, and the attach in turn shows up in the HTTP log.
TEST(SideChannel, SteersTheFake) {
  fs::SessionsFake fake;
  // The server, and the side channel further down, hold the address of the fake, so it is declared
  // before them and destroyed after them.
  fs::SessionsServer server(&fake);
  ASSERT_TRUE(server.Start().ok());
  sv1::Session s;
  s.set_name("instances/g1/sessions/s1");
  s.set_phase(sv1::IDLE);
  fake.Put(s);
  fs::SideChannel side(&fake, nullptr);
  ASSERT_TRUE(side.Start().ok());
  httplib::Client http(side.url());

  auto phase = http.Post("/phase?session=instances/g1/sessions/s1&phase=PARKED&message=asleep&refuse=2", "", "text/plain");
  ASSERT_TRUE(phase);
  EXPECT_EQ(phase->status, 200);
  EXPECT_EQ(fake.Find("instances/g1/sessions/s1")->phase(), sv1::PARKED);
  EXPECT_EQ(fake.Find("instances/g1/sessions/s1")->message(), "asleep");
  // An unknown session answers 404 and a body that does not parse answers 400; neither is dropped
  // in silence.
  EXPECT_EQ(http.Post("/phase?session=nope&phase=IDLE", "", "text/plain")->status, 404);
  EXPECT_EQ(http.Post("/inject?kind=response", "{not json", "application/json")->status, 400);

  auto conn = develop::Dial(Context::Background(), "http://" + server.address(), nullptr);
  ASSERT_TRUE(conn.ok());
  auto client = NewClient(*conn, "g1");
  auto opened = client->sessions().AttachSession(Context::Background());
  ASSERT_TRUE(opened.ok());
  sv1::AttachRequest open;
  open.mutable_open()->set_name("instances/g1/sessions/s1");
  ASSERT_TRUE((*opened)->Send(open).ok());
  auto refused = (*opened)->Recv();
  // The refusal comes out of Recv: opening the stream and sending the open frame both succeed
  // first. Status 9 is gRPC's FAILED_PRECONDITION.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(statusCode(refused.error()), 9) << refused.error().Message();

  auto log = http.Get("/log");
  ASSERT_TRUE(log);
  auto j = nlohmann::json::parse(log->body);
  ASSERT_TRUE(j.is_array());
  // The log holds the attach alone. The three HTTP posts above leave no entry, so the attach is
  // entry 0.
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["method"], "/zolvane.sandbox.runtime.session.v1.Sessions/AttachSession");
  EXPECT_EQ(j[0]["stream"], 0);
  EXPECT_EQ(j[0]["request"]["open"]["name"], "instances/g1/sessions/s1");
  side.Stop();
  server.Shutdown();
}

}  // namespace
}  // namespace zolva::develop::attach::testing

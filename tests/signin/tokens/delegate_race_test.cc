// Two processes finding or creating the same develop delegate at once, over
// the real identity client against the stateful fake: the second racer runs
// whole between two calls of the first, and both must end with one delegate
// and the same answer, whichever of them got the lower id.
#include <gtest/gtest.h>

#include "platform/connection/connection.h"
#include "platform/facade/identities.h"
#include "platform/iamv2/clients.h"
#include "signin/tokens/delegates.h"
#include "tests/fake/iam/roles_service.h"
#include "tests/signin/tokens/delegate_ids.h"

namespace zolva::tokens {
namespace {

namespace facade = platform::facade;

using delegate_ids::kIssuer;
using delegate_ids::kMe;
using delegate_ids::kOrg;

TEST(DelegateRace, BothRacersEndWithOneDelegateAndTheSameAnswer) {
  struct Case {
    const char* name;
    bool afterFirstCreates;        // the second racer runs after the first's create, else just before it
    std::vector<std::string> ids;  // in the order the fake hands them out
  } cases[] = {
      // The second racer creates first but gets the higher id: under the
      // lowest-id rule each racer would keep its own.
      {"second creates first, higher id", false, {kOrg + "/00000000000000f0", kOrg + "/0000000000000010"}},
      {"second creates first, lower id", false, {kOrg + "/0000000000000010", kOrg + "/00000000000000f0"}},
      {"second lists after the first created", true, {kOrg + "/00000000000000f0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::iam::AccessFake access;
    access.state.PutGroup(kOrg, "acme");
    access.state.QueueIdentityIDs(c.ids);
    auto server = fake::StartFakePlatform(access.services());
    ASSERT_TRUE(server);
    auto conn = platform::connection::Dial(server->url(), {});
    ASSERT_TRUE(conn.ok());
    auto iam = platform::iamv2::NewClientsFromConnection(*conn);
    auto first = facade::NewIdentitiesClient(*iam, 1000, *conn);
    auto second = facade::NewIdentitiesClient(*iam, 1000, *conn);
    Context ctx = Context::Background();

    Result<FoundDelegate> secondGot = NewError("not run");
    auto runSecond = [&] { secondGot = FindOrCreateDelegate(ctx, *second, kIssuer, kMe, kOrg, "seat"); };
    std::string create = fake::iam::IdentitiesMethod("CreateIdentity");
    if (c.afterFirstCreates) {
      // The next listing after the first racer's create is its second one.
      access.state.BeforeNext(
          create, [&] { access.state.BeforeNext(fake::iam::IdentitiesMethod("ListIdentities"), runSecond); });
    } else {
      access.state.BeforeNext(create, runSecond);
    }
    auto firstGot = FindOrCreateDelegate(ctx, *first, kIssuer, kMe, kOrg, "seat");
    ASSERT_TRUE(firstGot.ok()) << firstGot.error().Message();
    ASSERT_TRUE(secondGot.ok()) << secondGot.error().Message();
    EXPECT_EQ(firstGot->identity.ID, secondGot->identity.ID);
    EXPECT_NE(firstGot->created, secondGot->created);

    std::lock_guard<std::mutex> held(access.state.mu);
    EXPECT_EQ(access.state.identities.size(), 1u);
    EXPECT_EQ(access.state.identities.begin()->first, firstGot->identity.ID);
  }
}

}  // namespace
}  // namespace zolva::tokens

// The seat: the consent page's body and keys, the widen syntax, what counts
// as approved, and the grant's text and log forms, which never carry the
// token.
#include "develop/attach/seat.h"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "develop/forwarding/gate.h"
#include "frame/logger.h"

namespace zolva::develop::attach {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

SeatPlan plan(SeatScope def, SeatScope requested) { return SeatPlan{std::move(def), std::move(requested)}; }

const SeatScope kDefault{{"mcp.use", "groups.list"}, {{"org1", "acme"}}};

TEST(SeatConsent, AWiderPlanMarksWhatItAddsAndOffersBothAnswers) {
  SeatScope wider = kDefault;
  wider.Capabilities.push_back("repo.push");
  wider.Groups.push_back({"org1/f2", "org1/f2"});  // a name equal to the id shows the id alone
  auto lines = plan(kDefault, wider).ConsentLines();
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[4], "At these groups, each including every group under it:");
  EXPECT_EQ(lines[5], "  acme (org1)");
  EXPECT_EQ(lines[6], "  org1/f2   \u2190 wider than the default");
  EXPECT_EQ(lines[7], "these 3 capabilities:");
  EXPECT_EQ(lines[8], "  mcp.use");
  EXPECT_EQ(lines[10], "  repo.push   \u2190 wider than the default");
  EXPECT_THAT(lines.back(), HasSubstr("y approves the wider grant above; d approves only the default"));

  auto same = plan(kDefault, kDefault);
  auto narrow = same.ConsentLines();
  EXPECT_EQ(narrow.back(), "y or d approves; Enter, n, or Esc approves nothing.");
  for (const auto& l : narrow) EXPECT_THAT(l, Not(HasSubstr("wider than")));
  EXPECT_EQ(SeatAnswerFor('y', same).first, SeatDefault);
}

TEST(SeatConsent, KeysDecideOrAreIgnored) {
  SeatScope wider = kDefault;
  wider.Capabilities.push_back("repo.push");
  SeatPlan p = plan(kDefault, wider);
  struct Case {
    unsigned char key;
    SeatAnswer answer;
    bool known;
  } cases[] = {{'y', SeatWider, true}, {'Y', SeatWider, true}, {'d', SeatDefault, true}, {'D', SeatDefault, true},
               {'n', SeatNone, true},  {'N', SeatNone, true},  {'q', SeatNone, true},    {13, SeatNone, true},
               {10, SeatNone, true},   {27, SeatNone, true},   {3, SeatNone, true},      {'x', SeatNone, false},
               {' ', SeatNone, false}};
  for (const Case& c : cases) {
    auto [answer, known] = SeatAnswerFor(c.key, p);
    EXPECT_EQ(answer, c.answer) << int(c.key);
    EXPECT_EQ(known, c.known) << int(c.key);
  }
}

TEST(SeatWidenSyntax, ListsAndRefusals) {
  auto w = ParseSeatWiden("a.read,b.write IN g1, g2");
  ASSERT_TRUE(w.ok()) << w.error().Message();
  EXPECT_THAT(w->Capabilities, ElementsAre("a.read", "b.write"));
  EXPECT_THAT(w->Groups, ElementsAre("g1", "g2"));

  auto dup = ParseSeatWiden("a.read,, b.write a.read");
  ASSERT_TRUE(dup.ok());
  EXPECT_THAT(dup->Capabilities, ElementsAre("a.read", "b.write"));
  EXPECT_TRUE(dup->Groups.empty());

  struct Case {
    const char* text;
    const char* err;
  } refused[] = {
      {"  ", "name at least one capability, as CAP[,CAP...] [in GROUP[,GROUP...]]"},
      {"in g1", "name at least one capability before `in`"},
      {"a.read in", "name at least one group after `in`"},
      {"a.read in g1 in g2", "`in` may appear once"},
      {", in g1", "name at least one capability before `in`"},
  };
  for (const Case& c : refused) {
    auto r = ParseSeatWiden(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().Message(), c.err) << c.text;
  }
}

TEST(SeatApproval, NeedsTheGatesMarkAndCountsNarrowOnlyForTheRecordedDefault) {
  auto gate = forwarding::NewGate(forwarding::GateConfig{});
  Seat seat(nullptr, gate);

  EXPECT_EQ(seat.ApproveDefault(SeatScope{{}, kDefault.Groups}).error().Message(),
            "the zolvane default scope is empty");
  EXPECT_EQ(seat.ApproveDefault(SeatScope{kDefault.Capabilities, {}}).error().Message(),
            "the zolvane default scope is empty");
  EXPECT_FALSE(seat.Narrow());
  EXPECT_FALSE(seat.TakeWake());

  // Stored, but the gate has no approval of its own yet.
  ASSERT_TRUE(seat.ApproveDefault(kDefault).ok());
  EXPECT_TRUE(seat.TakeWake());
  EXPECT_TRUE(seat.Narrow());
  EXPECT_FALSE(seat.Approved().second);

  SeatScope wider = kDefault;
  wider.Capabilities.push_back("repo.push");
  ASSERT_TRUE(seat.Approve(wider).ok());
  EXPECT_TRUE(seat.TakeWake());
  EXPECT_FALSE(seat.Narrow());
  auto [scope, ok] = seat.Approved();
  ASSERT_TRUE(ok);
  EXPECT_TRUE(scope.equal(wider));

  SeatScope renamed = kDefault;
  renamed.Groups[0].Name = "other name";  // names do not count
  ASSERT_TRUE(seat.Approve(renamed).ok());
  EXPECT_TRUE(seat.Narrow());

  ASSERT_TRUE(seat.Withdraw().ok());
  EXPECT_FALSE(seat.Approved().second);
  EXPECT_FALSE(seat.Narrow());

  // A seat approved without a recorded default is wider whatever it holds.
  Seat fresh(nullptr, gate);
  ASSERT_TRUE(fresh.Approve(kDefault).ok());
  EXPECT_FALSE(fresh.Narrow());
}

TEST(SeatGrantForms, TextAndLogFormsLeaveTheTokenOut) {
  SeatGrant g;
  g.Token = "eyJ-secret-token";
  g.Identity = "identities/delegate";
  g.IdentityName = "develop delegate";
  g.Owner = {"identities/me", "me"};
  g.Expiry = std::chrono::system_clock::time_point(std::chrono::seconds(1797508800));  // 2026-12-17T12:00:00Z
  EXPECT_EQ(g.String(), "delegation grant for identities/delegate, expiring 2026-12-17T12:00:00Z");
  EXPECT_EQ(fmt::format("{}", g), g.String());

  std::ostringstream out;
  std::atomic<int> level{loglevel::kDebug};
  auto logger = logging::New(logging::NewTextHandler(&out, &level));
  logger.Debug("minted", "grant", g);
  EXPECT_THAT(out.str(), HasSubstr("identities/delegate"));
  EXPECT_THAT(out.str(), HasSubstr("2026-12-17T12:00:00Z"));
  EXPECT_THAT(out.str(), Not(HasSubstr("eyJ-secret-token")));
  EXPECT_THAT(out.str(), Not(HasSubstr("develop delegate")));
  EXPECT_THAT(out.str(), Not(HasSubstr("identities/me")));
}

}  // namespace
}  // namespace zolva::develop::attach

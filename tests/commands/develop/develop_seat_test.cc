// The seat source: the scope a grant asks for from the capabilities the
// login holds, widening inside the session's organization only, the owner
// check before any identity call, and mints only after a plan.
#include <atomic>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json.h"
#include "commands/develop/develop_seat.h"
#include "primitives/capabilities/capabilities.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::commands::develop {
namespace {

// Two distinct IDs of 40 hex digits: sessions here live under kOrg, and kOther stands for a group
// outside it.
constexpr char kOrg[] = "0123456789abcdef0123456789abcdef01234567";
constexpr char kOther[] = "fedcba9876543210fedcba9876543210fedcba98";

// A group below kOrg, written as the parent's ID, a slash and 16 more hex digits. The leading ID
// is what places it inside the organization.
std::string folder() { return std::string(kOrg) + "/0123456789abcdef"; }

// The token's capability lists hold numbers, so names go through the same parser the product code
// offers.
int number(const char* name) { return static_cast<int>(capabilities::Parse(name)); }

// An unsigned token of the subject holding `caps` (group key to names).
std::string login(const std::string& subject, const std::map<std::string, std::vector<std::string>>& caps,
                  int64_t exp = 4102444800) {
  nlohmann::json claims = {{"sub", subject}, {"email", "me@example.test"}, {"exp", exp}};
  // Starts as an object because a default JSON value is null: a login with no capabilities then
  // carries an empty object, not null.
  nlohmann::json cap = nlohmann::json::object();
  for (const auto& [key, names] : caps) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& n : names) list.push_back(number(n.c_str()));
    cap[key] = list;
  }
  claims["cap"] = cap;
  // Only the middle part varies. The claims are encoded as unpadded base64url, as a JWT payload
  // is, between a fixed header and a fixed signature part.
  return "e30." + base64::EncodeURL(claims.dump(), false) + ".sig";
}

// The name puts the session under kOrg. An empty owner gives a session that names none.
sv1::Session sessionOf(const std::string& owner) {
  sv1::Session s;
  s.set_name(std::string("instances/") + kOrg + "/sessions/aaaa1111");
  s.set_owner(owner);
  return s;
}

// A seat source whose token, clients, delegate and mint calls are replaced by local functions, the
// last three counted so a test can tell how far a request got. The functions capture this fixture,
// so it must outlive every use of the source.
struct seatFixture {
  std::string token;
  std::atomic<int> clientCalls{0}, delegateCalls{0}, mints{0};
  std::shared_ptr<developSeatSource> source;

  explicit seatFixture(std::string t) : token(std::move(t)) {
    // Static, so the streams outlive every source that is built on them.
    static std::istringstream in;
    static std::ostringstream out, err;
    source = std::make_shared<developSeatSource>(Impl(in, out, err));
    source->token = [this](const Context&) -> Result<std::string> { return token; };
    source->clients = [this](const Context&) -> Result<developSeatSource::Clients> {
      ++clientCalls;
      developSeatSource::Clients c;
      // A group resolves from its name or its ID to the same result: "eng" and folder() both give
      // the folder's ID. Other values, the empty string included, are errors, so blanks must be
      // dropped before they get here.
      c.validate = [](const Context&, const std::string& value) -> Result<SeatGroup> {
        if (value == kOrg || value == "acme") return SeatGroup{kOrg, "acme"};
        if (value == "eng" || value == folder()) return SeatGroup{folder(), "eng"};
        if (value == "rival") return SeatGroup{kOther, "rival"};
        return NewError("No group found");
      };
      return c;
    };
    source->delegate = [this](const Context&, const developSeatSource::Clients&, const std::string&,
                              const std::string&) -> Result<developSeatSource::Delegate> {
      ++delegateCalls;
      return developSeatSource::Delegate{"identities/d1", "zolva-develop", "https://issuer.test/delegation/abc"};
    };
    source->mint = [this](const Context&, const std::string& audience, const std::vector<std::string>&,
                          const std::vector<std::string>&) -> Result<std::string> {
      ++mints;
      // The audience has to be the third value of the delegate returned above, not the login's own
      // audience.
      EXPECT_EQ(audience, "https://issuer.test/delegation/abc");
      // Padded with a space and a newline on purpose, so SeatMint can check that the grant's token
      // comes out trimmed.
      return " " + login("identities/d1", {}, 4102444800) + "\n";
    };
  }
};

TEST(SeatDefaults, FiftyOneNamesWithMCPFirstAndChecksLast) {
  const auto& names = seatDefaultCapabilities();
  // Fatal on a mismatch, so the step back of three from the end below cannot run on a shorter
  // list.
  ASSERT_EQ(names.size(), 51u);
  EXPECT_EQ(names.front(), "mcp.tool.call");
  EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
            (std::vector<std::string>{"sandbox.run.list", "sandbox.run.create", "sandbox.run.cancel"}));
}

TEST(SeatPlan, TheDefaultScopeIsWhatTheLoginHoldsAtTheOrganization) {
  // An empty err marks a case that must succeed with exactly the capabilities in want. For
  // example, groups.list at kOrg with repo.list at "ffff" gives only groups.list, and a capability
  // held only at the folder does not count for the organization above it.
  struct Case {
    std::string name;
    std::map<std::string, std::vector<std::string>> caps;
    std::vector<std::string> want;
    std::string err;
  } cases[] = {
      {"one capability at the organization", {{kOrg, {"sandbox.run.list"}}}, {"sandbox.run.list"}, ""},
      {"held at another key does not count", {{kOrg, {"groups.list"}}, {"ffff", {"repo.list"}}}, {"groups.list"}, ""},
      {"held only at a folder", {{folder(), {"sandbox.run.list"}}}, {},
       std::string("your login holds none of the MCP, read or Checks capabilities at the session's organization ") + kOrg},
      {"none of the seat's", {{kOrg, {"identity.create"}}}, {}, "holds none"},
  };
  for (const auto& c : cases) {
    // A new fixture for each case, because a source keeps its first plan and would answer later
    // cases with it.
    seatFixture f(login("identities/me", c.caps));
    auto plan = f.source->Plan(Context::Background(), sessionOf("identities/me"));
    if (!c.err.empty()) {
      ASSERT_FALSE(plan.ok()) << c.name;
      EXPECT_NE(plan.error().Message().find(c.err), std::string::npos) << c.name << ": " << plan.error().Message();
      continue;
    }
    ASSERT_TRUE(plan.ok()) << c.name << ": " << plan.error().Message();
    EXPECT_EQ(plan->Default.Capabilities, c.want) << c.name;
    ASSERT_EQ(plan->Default.Groups.size(), 1u);
    EXPECT_EQ(plan->Default.Groups[0].ID, kOrg);
    EXPECT_EQ(plan->Default.Groups[0].Name, "acme");
  }
}

TEST(SeatPlan, AnotherOwnersSessionIsRefusedBeforeAnyIdentityCall) {
  // The login holds a usable capability at the organization, so only the owner can be the reason
  // for the refusal.
  seatFixture f(login("identities/me", {{kOrg, {"groups.list"}}}));
  auto plan = f.source->Plan(Context::Background(), sessionOf("identities/someone"));
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().Message(),
            "you are logged in to zolva as identities/me, but the session belongs to identities/someone: only its "
            "owner's login can act for it");
  auto unowned = f.source->Plan(Context::Background(), sessionOf(""));
  EXPECT_EQ(unowned.error().Message(), "the session names no owner, so no login can act for it");
  // Both refusals together must leave the counters at zero: the owner is compared using the token
  // and the session alone.
  EXPECT_EQ(f.clientCalls, 0);
  EXPECT_EQ(f.delegateCalls, 0);
}

TEST(SeatPlan, PlanIsKeptAndWideningPlansAfreshInsideTheOrganization) {
  // The login also holds groups.list at kOther, so the refusal of "rival" below comes from the
  // organization boundary and not from a missing capability.
  seatFixture f(login("identities/me", {{kOrg, {"groups.list", "repo.list"}}, {kOther, {"groups.list"}}}));
  auto s = sessionOf("identities/me");
  ASSERT_TRUE(f.source->Plan(Context::Background(), s).ok());
  ASSERT_TRUE(f.source->Plan(Context::Background(), s).ok());
  EXPECT_EQ(f.delegateCalls, 1) << "a second Plan planned again";

  // In the first case names are trimmed and blanks dropped, and the result has its own order:
  // repo.list is asked for first but comes back second, and kOrg comes before the folder. The
  // tag.list case names no group, and its error shows that the organization is then used.
  struct Case {
    std::vector<std::string> caps, groups;
    std::vector<std::string> wantCaps, wantGroups;
    std::string err;
  } cases[] = {
      {{" repo.list ", "", "groups.list"}, {" eng ", "", "acme"}, {"groups.list", "repo.list"}, {kOrg, folder()}, ""},
      {{}, {"rival"}, {}, {},
       std::string("widen: group \"rival\": rival is outside the session's organization ") + kOrg},
      {{"tag.list"}, {}, {}, {}, "you do not hold tag.list at acme"},
      {{"no.such.capability"}, {}, {}, {}, "widen: invalid capability: no.such.capability"},
  };
  for (const auto& c : cases) {
    auto wider = f.source->PlanWider(Context::Background(), s, c.caps, c.groups);
    if (!c.err.empty()) {
      ASSERT_FALSE(wider.ok());
      EXPECT_NE(wider.error().Message().find(c.err), std::string::npos) << wider.error().Message();
      continue;
    }
    ASSERT_TRUE(wider.ok()) << wider.error().Message();
    EXPECT_EQ(wider->Requested.Capabilities, c.wantCaps);
    std::vector<std::string> ids;
    for (const auto& g : wider->Requested.Groups) ids.push_back(g.ID);
    EXPECT_EQ(ids, c.wantGroups);
  }
  // One delegate call from the kept plan and one from the only successful widening. The three
  // refused requests end before reaching the delegate.
  EXPECT_EQ(f.delegateCalls, 2) << "PlanWider used the cached plan";
}

TEST(SeatMint, OnlyAfterAPlanAndWithTheGrantsExpiry) {
  seatFixture f(login("identities/me", {{kOrg, {"groups.list"}}}));
  // Mint needs the delegate that Plan obtains, so calling it first fails without reaching the mint
  // function.
  auto early = f.source->Mint(Context::Background(), {"groups.list"}, {{kOrg, "acme"}});
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().Message(), "no develop delegate yet: approve zolvane on this terminal first");
  EXPECT_EQ(f.mints, 0);

  ASSERT_TRUE(f.source->Plan(Context::Background(), sessionOf("identities/me")).ok());
  auto grant = f.source->Mint(Context::Background(), {"groups.list"}, {{kOrg, "acme"}});
  ASSERT_TRUE(grant.ok()) << grant.error().Message();
  EXPECT_EQ(grant->Token.find_first_of(" \n"), std::string::npos);
  // Identity and its name come from the delegate, while the owner's ID and name come from the sub
  // and email claims of the login token.
  EXPECT_EQ(grant->Identity, "identities/d1");
  EXPECT_EQ(grant->IdentityName, "zolva-develop");
  EXPECT_EQ(grant->Owner.ID, "identities/me");
  EXPECT_EQ(grant->Owner.Name, "me@example.test");
  EXPECT_EQ(std::chrono::system_clock::to_time_t(grant->Expiry), 4102444800);
}

TEST(SeatOrg, ASessionOutsideAGroupHasNoOrganization) {
  sv1::Session s;
  s.set_name(std::string("instances/") + folder() + "/sessions/x");
  // A session under a folder still belongs to the organization, whose ID is the part of the group
  // path before the first slash.
  EXPECT_EQ(*sessionOrg(s), kOrg);
  s.set_name("instances/not-a-group/sessions/x");
  EXPECT_EQ(sessionOrg(s).error().Message(),
            "session instances/not-a-group/sessions/x does not live under a group ID, so its organization is unknown");
}

TEST(SeatApprove, TheDefaultScopeMustNotBeEmpty) {
  // Both arguments are null, so this test is limited to calls that work without them.
  Seat seat(nullptr, nullptr);
  // Naming a group is not enough: a scope with no capabilities counts as empty.
  EXPECT_EQ(seat.ApproveDefault(SeatScope{{}, {{kOrg, ""}}}).error().Message(), "the zolvane default scope is empty");
  ASSERT_TRUE(seat.ApproveDefault(SeatScope{{"groups.list"}, {{kOrg, ""}}}).ok());
  // An approval leaves one wake to collect. Taking it clears it, so the second call returns false.
  EXPECT_TRUE(seat.TakeWake());
  EXPECT_FALSE(seat.TakeWake());
}

}  // namespace
}  // namespace zolva::commands::develop

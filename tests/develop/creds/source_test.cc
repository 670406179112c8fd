// --source and the model route against the fake plane.
#include <gtest/gtest.h>

#include "base/gotext.h"
#include "develop/creds/readings.h"
#include "develop/forwarding/catalog.h"
#include "sandbox/runtime/session/v1/session.pb.h"
#include "tests/develop/creds/creds_fixture.h"

namespace zolva::develop {
namespace {

using testing::kRepo;
using EC = sv1::EndpointConsent;

// The cases use ctx_, client_, fake_, store_ and dir_ from the fixture; nothing is added here.
class SourceTest : public testing::CredsFixture {};

// Parsing and printing are not inverses. Four words can be typed, and "off" stands for NONE, while
// the enum's own word "none" is refused.
TEST(SourceSpelling, ReadsFourWordsInAnyCase) {
  struct Case {
    const char* text;
    EC::Source want;
  };
  // The blanks around " ORG " and the tab after "laptop" show that space is trimmed on both ends
  // before the word is matched.
  for (const Case& c :
       {Case{"off", EC::NONE}, Case{" ORG ", EC::ORG}, Case{"Owner", EC::OWNER}, Case{"laptop\t", EC::LAPTOP}}) {
    Result<EC::Source> got = ParseSourceSpelling(c.text);
    ASSERT_TRUE(got.ok()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  for (const char* text : {"seat", "default", "", "none"}) {
    Result<EC::Source> got = ParseSourceSpelling(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().Message(), gotext::Quote(text) + ": want laptop, org, owner, or off");
  }
  // Printing has words for values that cannot be typed: "default" and "seat" come out here, though
  // both were refused as input above.
  EXPECT_EQ(sourceSpelling(EC::SOURCE_UNSPECIFIED), "default");
  EXPECT_EQ(sourceSpelling(EC::NONE), "off");
  EXPECT_EQ(sourceSpelling(EC::SEAT), "seat");
  EXPECT_EQ(sourceSpelling(EC::LAPTOP), "laptop");
}

TEST_F(SourceTest, RefusesWhatTheEndpointDoesNotTake) {
  sv1::Session s = onRepo("s1", kRepo);
  struct Case {
    const char* host;
    EC::Source source;
    const char* want;
  };
  // Each host is paired with one source it refuses. The message repeats the flag as the user would
  // have typed it, so claude with ORG reads claude=org.
  for (const Case& c : {Case{"claude", EC::ORG, "--source claude=org: claude does not take it"},
                        Case{"zolvane", EC::LAPTOP, "--source zolvane=laptop: zolvane does not take it"},
                        Case{"github", EC::OWNER, "--source github=owner: github does not take it"}}) {
    CredsResult r = editor({}).SetSource(ctx_, s, c.host, c.source, sv1::ConsentChange::CONSENT_CLI);
    ASSERT_TRUE(r.err) << c.host;
    EXPECT_FALSE(r.session);
    EXPECT_EQ(r.err.Message(), c.want);
  }
  CredsResult unknown = editor({}).SetSource(ctx_, s, "gitlab", EC::LAPTOP, sv1::ConsentChange::CONSENT_CLI);
  ASSERT_TRUE(unknown.err);
  // A search limited to position 0 is a starts-with test. The expected text ends after github, so
  // the endpoints listed behind it can change without touching this case.
  EXPECT_EQ(unknown.err.Message().rfind("\"gitlab\" is not a credential endpoint (want one of claude, github, ", 0),
            0u);
  // This has to come before the accepted call below. It shows that all four refusals were decided
  // without sending a consent write.
  EXPECT_TRUE(consentWrites().empty());
  // Turning an endpoint off is accepted even for zolvane, which would not take laptop above.
  CredsResult off = editor({}).SetSource(ctx_, s, "zolvane", EC::NONE, sv1::ConsentChange::CONSENT_CLI);
  EXPECT_FALSE(off.err) << off.err.Message();
}

TEST_F(SourceTest, GitHubOffRemovesPositiveScopesAndIsResentOnceAfterAChange) {
  // The first flag makes acme/lib an allowance and acme/x a restriction. Off has to withdraw the
  // allowance only, since a restriction grants nothing.
  sv1::Session s = onRepo("s1", kRepo, {binding("acme/lib", true, false), binding("acme/x", false, false)});
  // The failure hits the first write only. SetSource answers it with one GetSession and a second
  // write that goes through, which is why two writes are recorded and no error comes back.
  fake_.FailWith("SetEndpointConsent", grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "changed"));
  CredsResult r = editor({}).SetSource(ctx_, s, "github", EC::NONE, sv1::ConsentChange::CONSENT_CLI);
  ASSERT_FALSE(r.err) << r.err.Message();
  auto writes = consentWrites();
  ASSERT_EQ(writes.size(), 2u);
  for (const auto& w : writes) {
    EXPECT_EQ(w.source(), EC::NONE);
    ASSERT_EQ(w.remove_scopes_size(), 1);
    EXPECT_EQ(w.remove_scopes(0), "acme/lib");
  }
  EXPECT_EQ(fake_.Calls("GetSession").size(), 1u);
  EXPECT_EQ(r.lines[0], "acme/s1: github \u2190 off");
}

TEST_F(SourceTest, TheRegistryFromTheLaptopIsRememberedUnderItsHostnameAlone) {
  sv1::Session s = onRepo("s1", kRepo);
  const std::string host = forwarding::Catalog::Default().RegistryHostname();
  // The editor stands in the checkout of s1, which lets the laptop remember an allow. For the
  // registry that allow names the host and no repository after it.
  CredsResult r = editor(testing::CredsFixture::inCheckout("s1"))
                      .SetSource(ctx_, s, host, EC::LAPTOP, sv1::ConsentChange::CONSENT_CLI);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.lines,
            (std::vector<std::string>{"acme/s1: " + host + " \u2190 laptop", "this laptop: remembered allow " + host}));
}

TEST_F(SourceTest, OrgForgetsTheRememberedAllowsAndSaysHowMany) {
  sv1::Session s = onRepo("s1", kRepo);
  Creds& c = editor(testing::CredsFixture::inCheckout("s1"));
  // Both allows are stored under the editor's own Session, the one SetSource works for, so the
  // switch to org finds and counts them.
  ASSERT_TRUE(store_->Allow("github", "acme/lib", "with", false, c.Session).ok());
  ASSERT_TRUE(store_->Allow("github", "acme/x", "with", false, c.Session).ok());
  CredsResult r = c.SetSource(ctx_, s, "github", EC::ORG, sv1::ConsentChange::CONSENT_CLI);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.lines.back(), "this laptop: forgot 2 remembered allow(s) for github");
  // The allows are already gone by now, so the second change reports the session's line and has
  // nothing to say about the laptop.
  CredsResult again = c.SetSource(ctx_, s, "github", EC::NONE, sv1::ConsentChange::CONSENT_CLI);
  ASSERT_FALSE(again.err) << again.err.Message();
  EXPECT_EQ(again.lines.size(), 1u);
}

TEST_F(SourceTest, GitHubFromTheLaptopOutsideTheCheckoutTakesBackDeniesAndRemembersNoAllow) {
  sv1::Session s = onRepo("s1", kRepo, {binding("acme/app", false, false)});
  forwarding::GateSession g = testing::CredsFixture::inCheckout("s1");
  // With no repository but a deny_repository, the editor knows whose denies to lift and yet has no
  // checkout to tie a new allow to.
  g.repository.clear();
  g.deny_repository = kRepo;
  Creds& c = editor(g);
  // acme/app is now restricted twice, by the binding on the session and by this deny on the
  // laptop. Switching to laptop must lift both, and each gets its own line in the result.
  ASSERT_TRUE(store_->Deny("github", "acme/app", "menu", c.Session).ok());
  CredsResult r = c.SetSource(ctx_, s, "github", EC::LAPTOP, sv1::ConsentChange::CONSENT_CLI);
  ASSERT_FALSE(r.err) << r.err.Message();
  const std::vector<std::string> want = {
      "acme/s1: github \u2190 laptop",
      "acme/s1: the restriction of acme/app taken back on the session",
      "this laptop: took back the denies of acme/app; run this from its checkout to remember an allow",
  };
  EXPECT_EQ(r.lines, want);
  // An empty store proves two things at once: the deny was removed and no allow took its place.
  EXPECT_TRUE(store_->Entries().empty());
  ASSERT_EQ(consentWrites().size(), 2u);
  // The session's restriction is lifted by the second consent write, which names the scope to
  // remove.
  EXPECT_EQ(consentWrites()[1].remove_scopes(0), "acme/app");
}

TEST_F(SourceTest, AFailedGitHubLaptopWritePutsTheDeniesBack) {
  sv1::Session s = onRepo("s1", kRepo);
  Creds& c = editor(testing::CredsFixture::inCheckout("s1"));
  ASSERT_TRUE(store_->Deny("github", "acme/lib", "menu", c.Session).ok());
  ASSERT_TRUE(store_->Deny("github", "acme/app+push", "menu", c.Session).ok());
  // An allow for another endpoint sits among the denies, and the denies differ in scope and in
  // origin ("menu", "prompt"). Comparing the whole file afterwards shows a change to any of them.
  ASSERT_TRUE(store_->Allow("claude", "", "with", false, c.Session).ok());
  ASSERT_TRUE(store_->Deny("github", "acme/app", "prompt", c.Session).ok());
  // Read after the last store call and before the failing write, so it holds exactly the state
  // that has to come back.
  const std::string before = testing::readFile(dir_ + "/approvals.json");
  // UNAVAILABLE ends the call with an error, unlike the FAILED_PRECONDITION in the GitHub off
  // case, where a second write succeeded.
  fake_.FailWith("SetEndpointConsent", grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  CredsResult r = c.SetSource(ctx_, s, "github", EC::LAPTOP, sv1::ConsentChange::CONSENT_CLI);
  ASSERT_TRUE(r.err);
  EXPECT_FALSE(r.session);
  EXPECT_EQ(r.err.Message().rfind("setting github consent on instances/g1/sessions/s1: ", 0), 0u) << r.err.Message();
  EXPECT_EQ(testing::readFile(dir_ + "/approvals.json"), before);
}

TEST_F(SourceTest, ARouteSwitchSendsTheRouteAlone) {
  sv1::Session s = onRepo("s1", kRepo);
  sv1::ClaudeVertex vertex;
  vertex.set_project("p");
  vertex.set_region("europe-west4");
  Result<sv1::Session> got = writeClaudeRoute(ctx_, client_->sessions(), s.name(), vertex, sv1::ConsentChange::MENU);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->claude_vertex().project(), "p");
  // Passing no vertex selects the Anthropic route. It is sent as an explicit value, as the last
  // check shows, and not as an absent route.
  Result<sv1::Session> back =
      writeClaudeRoute(ctx_, client_->sessions(), s.name(), std::nullopt, sv1::ConsentChange::MENU);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  auto writes = consentWrites();
  ASSERT_EQ(writes.size(), 2u);
  // The source stays unspecified and no bindings are sent in either direction, so switching the
  // route carries no consent change with it.
  for (const auto& w : writes) {
    EXPECT_EQ(w.hostname(), "claude");
    EXPECT_EQ(w.source(), EC::SOURCE_UNSPECIFIED);
    EXPECT_FALSE(w.has_bindings());
    EXPECT_EQ(w.upsert_bindings_size(), 0);
    EXPECT_EQ(w.via(), sv1::ConsentChange::MENU);
  }
  EXPECT_TRUE(writes[0].claude_route().has_vertex());
  EXPECT_TRUE(writes[1].claude_route().has_anthropic());
}

}  // namespace
}  // namespace zolva::develop
